#pragma once
// Decoded pictures of a clip and ffmpeg's verdict on encoded results: the pictures the re-encoding
// tests feed to the H.264 packet encoder, a PSNR against a reference, and a check for decode errors.

#include "FFmpegHolders.h"
#include "TestSupport.h"
#include "uYUVFrame.h"

#include <QRegularExpression>
#include <QStringList>

#include <memory>
#include <vector>

namespace vtest {

struct Pictures {
    std::vector<std::unique_ptr<TYUVFrame>> owned;
    std::vector<TYUVFrame*> list;
};

// Every picture of the first video stream, decoded by libavcodec, dpn counting from 100, each
// with its packet's duration.
inline Pictures DecodePictures(const QString& path)
{
    Pictures out;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.toUtf8().constData(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path.toStdString();
        return out;
    }
    ff::InputFormat input(raw);
    avformat_find_stream_info(input.get(), nullptr);
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodecParameters* par = input->streams[index]->codecpar;
    ff::CodecContext dec(avcodec_alloc_context3(avcodec_find_decoder(par->codec_id)));
    avcodec_parameters_to_context(dec.get(), par);
    avcodec_open2(dec.get(), nullptr, nullptr);
    ff::Packet packet = ff::MakePacket();
    ff::Frame frame(av_frame_alloc());
    auto drain = [&]() {
        while (avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
            auto picture = std::make_unique<TYUVFrame>();
            picture->Allocate(frame.get());
            picture->pkt_duration = frame->pkt_duration;
            picture->dpn = 100 + int64_t(out.owned.size());
            out.list.push_back(picture.get());
            out.owned.push_back(std::move(picture));
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(dec.get(), packet.get()) >= 0)
            drain();
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(dec.get(), nullptr);
    drain();
    return out;
}

// ffmpeg's average PSNR of a against b (same frame count); -1 when it can't be read.
inline double AveragePsnr(const QStringList& aInput, const QString& reference)
{
    QStringList args = {"-hide_banner", "-nostats"};
    args << aInput << "-i" << reference << "-lavfi" << "[0:v][1:v]psnr" << "-f" << "null" << "-";
    const ProcessResult result = RunProcess("ffmpeg", args);
    const QRegularExpressionMatch m =
        QRegularExpression("PSNR .*average:([0-9.]+|inf)").match(QString::fromUtf8(result.standardError));
    if (!m.hasMatch())
        return -1;
    return m.captured(1) == "inf" ? 1000 : m.captured(1).toDouble();
}

inline bool DecodesCleanly(const QStringList& input)
{
    QStringList args = {"-v", "error", "-xerror"};
    args << input << "-f" << "null" << "-";
    const ProcessResult result = RunProcess("ffmpeg", args);
    return result.exitCode == 0 && result.standardError.trimmed().isEmpty();
}

}  // namespace vtest
