/*
 * Supplies the re-wrap tests with inputs and with ways to read results back. RewrapInput turns a
 * name into a clip, mostly through RewrapClip and MakeClip, and returns its path. Outputs are then
 * read either by ffprobe, for stream kinds and times, or by libavformat, for raw packets, which
 * CorePayload strips of what a container may change. An unknown input name or a file StreamPackets
 * cannot open records a test failure and returns an empty value, while ProbeOutput gives an empty
 * list when ffprobe reports nothing, so callers should check sizes first.
 */
#pragma once
// Inputs and readers for the re-wrap tests: small clips made once by ffmpeg, one ffprobe call
// that gives an output's streams and packet times, and a packet's NAL units without framing,
// parameter sets or delimiters, so copies can be compared byte for byte across containers.

#include "FFmpegHolders.h"
#include "TestMedia.h"
#include "TestSupport.h"
#include "uNalUnits.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <vector>

namespace vtest {

// Settings not assigned here keep the defaults of ClipSpec. Callers may change the returned copy,
// for example its duration or extra arguments, before handing it to MakeClip.
inline ClipSpec RewrapClip(const QString& container, const QString& video, const QString& audio)
{
    ClipSpec clipSpec;
    clipSpec.container = container;
    clipSpec.videoCodec = video;
    clipSpec.audioCodec = audio;
    clipSpec.width = 160;
    clipSpec.height = 120;
    clipSpec.duration = 1.0;
    return clipSpec;
}

// The inputs of the container matrix.
inline QString RewrapInput(const QString& name)
{
    if (name == "mp4-h264-aac") {
        ClipSpec c = RewrapClip("mp4", "libx264", "aac");
        // B-frames make presentation and decoding times differ, so a copy that mixes them up is
        // noticed.
        c.bFrames = true;
        return MakeClip(c);
    }
    if (name == "mkv-h264-opus") {
        ClipSpec c = RewrapClip("mkv", "libx264", "libopus");
        c.sampleRate = 48000;
        return MakeClip(c);
    }
    if (name == "mkv-h264-pcm") {
        // Quiet PCM: a 1 every 100 samples, zeros between (looks like start codes to a careless probe).
        ClipSpec c = RewrapClip("mkv", "libx264", "pcm_s16le");
        // 1/32768 is one step of 16-bit audio, so samples 0, 100, 200 and so on become 1. The
        // backslashes keep the commas inside the expression from ending the filter.
        c.extraArgs = {"-af", "aeval=exprs='if(eq(mod(n\\,100)\\,0)\\,1/32768\\,0)'"};
        return MakeClip(c);
    }
    if (name == "ts-h264-mp2")
        return MakeClip(RewrapClip("ts", "libx264", "mp2"));
    if (name == "ts-hevc-aac")
        return MakeClip(RewrapClip("ts", "libx265", "aac"));
    if (name == "mp4-movtext") {
        const QByteArray srt = "1\n00:00:00,000 --> 00:00:00,800\nhello\n";
        // The subtitle travels inside the command as a base64 data URL, so no extra file is
        // needed. The three maps fix the stream order as video, audio, subtitle.
        return MakeMedia({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i",
                          "sine=frequency=440:sample_rate=44100:duration=1", "-f", "srt", "-i",
                          "data:text/plain;base64," + QString::fromLatin1(srt.toBase64()), "-map", "0", "-map",
                          "1", "-map", "2", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-c:s",
                          "mov_text", "-fflags", "+bitexact"},
                         "mp4");
    }
    if (name == "mov-tmcd") {
        ClipSpec c = RewrapClip("mov", "libx264", "aac");
        // The timecode option makes the MOV muxer add a tmcd track, a data stream beside the video
        // and audio.
        c.extraArgs = {"-timecode", "00:00:00:00"};
        return MakeClip(c);
    }
    ADD_FAILURE() << "no input " << name.toStdString();
    return {};
}

struct ProbedOutStream {
    QString type, codec;
    int sampleRate = 0;
    // The limits start reversed so that the first packet replaces both. A stream without packets
    // keeps start greater than end.
    double start = 1e9, end = -1e9;  // seconds, from the packets
    int packets = 0;
};

// One ffprobe call: the streams and their first and last packet times.
inline std::vector<ProbedOutStream> ProbeOutput(const QString& path)
{
    std::vector<ProbedOutStream> streams;
    const ProcessResult r =
        RunFFprobe({"-v", "error", "-show_entries",
                    "stream=index,codec_type,codec_name,sample_rate"
                    ":packet=stream_index,pts_time,dts_time,duration_time",
                    "-of", "json", path});
    const QJsonObject root = QJsonDocument::fromJson(r.standardOutput).object();
    for (const QJsonValue& v : root["streams"].toArray()) {
        const QJsonObject s = v.toObject();
        ProbedOutStream p;
        p.type = s["codec_type"].toString();
        p.codec = s["codec_name"].toString();
        // ffprobe writes the sample rate as a JSON string, so it is converted from text. Video has
        // none and gets 0.
        p.sampleRate = s["sample_rate"].toString().toInt();
        streams.push_back(p);
    }
    for (const QJsonValue& v : root["packets"].toArray()) {
        const QJsonObject p = v.toObject();
        const int index = p["stream_index"].toInt();
        // The packet's stream index is used as a position in the list, which holds because ffprobe
        // lists streams in index order. Anything outside is skipped.
        if (index < 0 || index >= int(streams.size()))
            continue;
        // Some packets carry no presentation time; their decoding time stands in for it.
        const QString ptsText = p.contains("pts_time") ? p["pts_time"].toString() : p["dts_time"].toString();
        const double pts = ptsText.toDouble();
        const double duration = p["duration_time"].toString().toDouble();
        ProbedOutStream& s = streams[index];
        // Packets arrive in decoding order, so with B-frames the first one read need not be the
        // earliest nor the last one the latest.
        s.start = std::min(s.start, pts);
        // A missing duration counts as 0. A last frame at 0.96 s lasting 0.04 s gives an end of
        // 1.0.
        s.end = std::max(s.end, pts + duration);
        ++s.packets;
    }
    return streams;
}

// The pointer leads into the caller's vector, so it is valid only while that vector lives
// unchanged. It is null when no stream has the type.
inline const ProbedOutStream* FirstOf(const std::vector<ProbedOutStream>& streams, const QString& type)
{
    for (const ProbedOutStream& s : streams)
        if (s.type == type)
            return &s;
    return nullptr;
}

// The packets of one stream, raw.
inline std::vector<QByteArray> StreamPackets(const QString& path, const QString& type, QByteArray* extradata = nullptr,
                                             std::vector<bool>* keys = nullptr)
{
    std::vector<QByteArray> packets;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.toUtf8().constData(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path.toStdString();
        return packets;
    }
    ff::InputFormat input(raw);
    // A transport stream has no global header, so its extradata is known only after this call has
    // read some packets.
    avformat_find_stream_info(input.get(), nullptr);
    // Any type other than "video" is taken as audio.
    const AVMediaType mt = type == "video" ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
    const int index = av_find_best_stream(input.get(), mt, -1, -1, nullptr, 0);
    // A missing stream gives an empty list without a recorded failure and leaves extradata and
    // keys untouched.
    if (index < 0)
        return packets;
    if (extradata) {
        const AVCodecParameters* par = input->streams[index]->codecpar;
        *extradata = QByteArray(reinterpret_cast<const char*>(par->extradata), par->extradata_size);
    }
    ff::Packet packet = ff::MakePacket();
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == index) {
            // The bytes are copied, because the packet is released and reused for the next read.
            packets.emplace_back(reinterpret_cast<const char*>(packet->data), packet->size);
            // Flags are appended in step with the packets, so the caller should pass an empty
            // vector for the indexes to match.
            if (keys)
                keys->push_back(packet->flags & AV_PKT_FLAG_KEY);
        }
        av_packet_unref(packet.get());
    }
    return packets;
}

// A video packet's slice and SEI units, whatever its framing; an audio packet without an ADTS
// header (the TS muxer adds one to AAC).
inline QByteArray CorePayload(const QByteArray& packet, const QString& codec)
{
    const auto* data = reinterpret_cast<const uint8_t*>(packet.constData());
    const size_t size = size_t(packet.size());
    if (codec == "h264" || codec == "hevc") {
        std::vector<nal::TUnitSpan> units;
        // Framing is judged from the packet itself, so one call serves TS as well as MP4 and
        // Matroska with 4-byte lengths.
        if (nal::StartsWithStartCode(data, size))
            units = nal::SplitAnnexB(data, size);
        else
            nal::SplitLengthPrefixed(data, size, 4, units);
        QByteArray core;
        for (const nal::TUnitSpan& u : units) {
            // Skipped are H.264 types 7 to 9 (SPS, PPS, delimiter) and HEVC types 32 to 35 (VPS,
            // SPS, PPS, delimiter), which muxers may add or remove.
            const bool skip = codec == "h264"
                                  ? (nal::H264Type(u.data[0]) >= 7 && nal::H264Type(u.data[0]) <= 9)
                                  : (nal::HevcType(u.data[0]) >= 32 && nal::HevcType(u.data[0]) <= 35);
            // The bar after each unit makes the boundaries count: "ab|c|" differs from "a|bc|".
            if (!skip)
                core += QByteArray(reinterpret_cast<const char*>(u.data), int(u.size)) + '|';
        }
        return core;
    }
    // ADTS starts with twelve set bits. The lowest bit of the second byte says that no checksum
    // follows: FF F1 means a header of 7 bytes, FF F0 one of 9.
    if (codec == "aac" && size >= 7 && data[0] == 0xFF && (data[1] & 0xF0) == 0xF0)
        return packet.mid((data[1] & 1) ? 7 : 9);
    return packet;
}

}  // namespace vtest
