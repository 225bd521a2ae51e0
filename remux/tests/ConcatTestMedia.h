#pragma once
// Clips and byte-level readers shared by the concatenation tests: tiny H.264 clips with
// B-frames in several containers, and the video samples of a file exactly as they are stored.

#include "FFmpegHolders.h"
#include "TestMedia.h"
#include "TestSupport.h"
#include "uNalUnits.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <vector>

namespace concattest {

// 160x120, 1 s at 25 per second, libx264 with two B-frames; hue tells the inputs apart.
inline vtest::ClipSpec BClip(const QString& container, int hue, int width = 160, int height = 120,
                             const QString& codec = "libx264")
{
    vtest::ClipSpec clipSpec;
    clipSpec.container = container, clipSpec.width = width, clipSpec.height = height, clipSpec.videoCodec = codec;
    clipSpec.audioCodec = "", clipSpec.bFrames = true;
    clipSpec.extraArgs = {"-vf", QString("hue=h=%1").arg(hue)};
    return clipSpec;
}

// The three joins of the remuxer, and the stream copy that puts inputs one after another too.
enum class Op { Simple, Ex, Videos, Copy };

inline const char* Name(Op op)
{
    return op == Op::Simple ? "ConcatenateSimple"
           : op == Op::Ex   ? "ConcatenateEx"
           : op == Op::Copy ? "CopyVideoStream"
                            : "ConcatenateVideos";
}

struct TSample {
    int64_t pts = 0, dts = 0;
    bool key = false;
    nal::TBytes bytes;
};

struct TStoredVideo {
    AVRational timeBase{0, 1};
    AVCodecID codec = AV_CODEC_ID_NONE;
    nal::TBytes extradata;
    std::vector<TSample> samples;
};

// The first video stream's samples as the container stores them.
inline TStoredVideo ReadStoredVideo(const QString& path, const char* format = nullptr)
{
    TStoredVideo v;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.toUtf8().constData(), format ? av_find_input_format(format) : nullptr,
                            nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path.toStdString();
        return v;
    }
    ff::InputFormat in(raw);
    avformat_find_stream_info(in.get(), nullptr);
    const int index = av_find_best_stream(in.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0)
        return v;
    const AVStream* st = in->streams[index];
    v.timeBase = st->time_base;
    v.codec = st->codecpar->codec_id;
    v.extradata.assign(st->codecpar->extradata, st->codecpar->extradata + st->codecpar->extradata_size);
    ff::Packet pkt = ff::MakePacket();
    while (av_read_frame(in.get(), pkt.get()) >= 0) {
        if (pkt->stream_index == index)
            v.samples.push_back({pkt->pts, pkt->dts, (pkt->flags & AV_PKT_FLAG_KEY) != 0,
                                 nal::TBytes(pkt->data, pkt->data + pkt->size)});
        av_packet_unref(pkt.get());
    }
    return v;
}

// The units of a sample: Annex B when it starts with a start code, else 4-byte lengths that
// must tile it exactly (tiled is false otherwise).
inline std::vector<nal::TBytes> Units(const nal::TBytes& s, bool annexB, bool* tiled = nullptr)
{
    std::vector<nal::TUnitSpan> spans;
    bool ok = true;
    if (annexB)
        spans = nal::SplitAnnexB(s.data(), s.size());
    else
        ok = nal::SplitLengthPrefixed(s.data(), s.size(), 4, spans);
    if (tiled)
        *tiled = ok;
    std::vector<nal::TBytes> out;
    for (const nal::TUnitSpan& u : spans)
        out.emplace_back(u.data, u.data + u.size);
    return out;
}

inline int H264Type(const nal::TBytes& unit)
{
    return unit.empty() ? -1 : nal::H264Type(unit[0]);
}

enum class TUnitKind { Vps, Sps, Pps, Delimiter, Slice, Other };

inline TUnitKind KindOf(AVCodecID codec, const nal::TBytes& unit)
{
    if (unit.empty())
        return TUnitKind::Other;
    if (codec == AV_CODEC_ID_HEVC) {
        const int t = nal::HevcType(unit[0]);
        return t == 32 ? TUnitKind::Vps : t == 33 ? TUnitKind::Sps : t == 34 ? TUnitKind::Pps
               : t == 35 ? TUnitKind::Delimiter : t < 32 ? TUnitKind::Slice : TUnitKind::Other;
    }
    const int t = nal::H264Type(unit[0]);
    return t == 7 ? TUnitKind::Sps : t == 8 ? TUnitKind::Pps : t == 9 ? TUnitKind::Delimiter
           : (t == 1 || t == 5) ? TUnitKind::Slice : TUnitKind::Other;
}

}  // namespace concattest
