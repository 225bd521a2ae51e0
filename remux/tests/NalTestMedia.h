#pragma once
// Fixtures for the parameter-set tests: small H.264/HEVC clips made by ffmpeg, with the first
// video stream's extradata and packets read back through libavformat.

#include "FFmpegHolders.h"
#include "TestMedia.h"
#include "TestSupport.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace vtest {

inline ClipSpec NalClip(const QString& container, const QString& codec, bool bFrames = false,
                        double duration = 0.4)
{
    ClipSpec clipSpec;
    clipSpec.container = container;
    clipSpec.videoCodec = codec;
    clipSpec.audioCodec = "";
    clipSpec.width = 160;
    clipSpec.height = 120;
    clipSpec.duration = duration;
    clipSpec.gop = 25;
    clipSpec.bFrames = bFrames;
    return clipSpec;
}

struct VideoTrack {
    QByteArray extradata;
    std::vector<QByteArray> packets;
    std::vector<int> flags;  // each packet's AV_PKT_FLAG_* bits
};

// The first video stream's extradata (after stream info, so raw streams have theirs) and up to
// maxPackets of its packets.
inline VideoTrack ReadVideoTrack(const QString& path, size_t maxPackets = 1000)
{
    VideoTrack track;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.toUtf8().constData(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path.toStdString();
        return track;
    }
    ff::InputFormat input(raw);
    avformat_find_stream_info(input.get(), nullptr);
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        ADD_FAILURE() << "no video in " << path.toStdString();
        return track;
    }
    const AVCodecParameters* par = input->streams[index]->codecpar;
    track.extradata = QByteArray(reinterpret_cast<const char*>(par->extradata), par->extradata_size);
    ff::Packet packet = ff::MakePacket();
    while (track.packets.size() < maxPackets && av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == index) {
            track.packets.emplace_back(reinterpret_cast<const char*>(packet->data), packet->size);
            track.flags.push_back(packet->flags);
        }
        av_packet_unref(packet.get());
    }
    return track;
}

inline const uint8_t* Bytes(const QByteArray& a) { return reinterpret_cast<const uint8_t*>(a.constData()); }

}  // namespace vtest
