#pragma once
// Helpers for the encoder's whole-file job tests: packets read from a clip (optionally through a
// bitstream filter), the jobs' debug texts, and a queue that serves packets to a pull callback.

#include "FFmpegHolders.h"
#include "TestSupport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace etest {

struct SourcePacket {
    QByteArray data;
    int64_t pts = AV_NOPTS_VALUE, dts = AV_NOPTS_VALUE, duration = 0;
    int flags = 0;
    AVRational timeBase{0, 1};
};

// Every packet of the first stream of the given type, in file order; bsf names a bitstream
// filter to pass them through ("h264_mp4toannexb"), empty for none. extradata receives the
// stream's codec configuration.
inline std::vector<SourcePacket> ReadPackets(const QString& path, AVMediaType type, const char* bsfName = nullptr,
                                             QByteArray* extradata = nullptr)
{
    std::vector<SourcePacket> result;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.toUtf8().constData(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path.toStdString();
        return result;
    }
    ff::InputFormat input(raw);
    avformat_find_stream_info(input.get(), nullptr);
    const int index = av_find_best_stream(input.get(), type, -1, -1, nullptr, 0);
    if (index < 0) {
        ADD_FAILURE() << "no stream of the type in " << path.toStdString();
        return result;
    }
    AVStream* st = input->streams[index];
    if (extradata)
        *extradata = QByteArray(reinterpret_cast<const char*>(st->codecpar->extradata), st->codecpar->extradata_size);
    ff::Bsf bsf;
    if (bsfName) {
        AVBSFContext* ctx = nullptr;
        if (av_bsf_alloc(av_bsf_get_by_name(bsfName), &ctx) < 0) {
            ADD_FAILURE() << "no bitstream filter " << bsfName;
            return result;
        }
        bsf.reset(ctx);
        avcodec_parameters_copy(bsf->par_in, st->codecpar);
        bsf->time_base_in = st->time_base;
        if (av_bsf_init(bsf.get()) < 0) {
            ADD_FAILURE() << "cannot start " << bsfName;
            return result;
        }
    }
    ff::Packet pkt = ff::MakePacket();
    auto keep = [&](AVPacket* p) {
        SourcePacket out;
        out.data = QByteArray(reinterpret_cast<const char*>(p->data), p->size);
        out.pts = p->pts;
        out.dts = p->dts;
        out.duration = p->duration;
        out.flags = p->flags;
        out.timeBase = st->time_base;
        result.push_back(out);
    };
    auto drain = [&] {
        while (av_bsf_receive_packet(bsf.get(), pkt.get()) >= 0) {
            keep(pkt.get());
            av_packet_unref(pkt.get());
        }
    };
    while (av_read_frame(input.get(), pkt.get()) >= 0) {
        if (pkt->stream_index == index) {
            if (bsf) {
                av_bsf_send_packet(bsf.get(), pkt.get());
                drain();
            } else {
                keep(pkt.get());
            }
        }
        av_packet_unref(pkt.get());
    }
    if (bsf) {
        av_bsf_send_packet(bsf.get(), nullptr);
        drain();
    }
    return result;
}

// Collects qDebug texts while alive (the jobs' diagnostic output).
class DebugTexts {
public:
    DebugTexts()
    {
        s_lines = &lines;
        m_previous = qInstallMessageHandler(&DebugTexts::Handler);
    }
    ~DebugTexts()
    {
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }
    bool Contains(const QString& text) const { return lines.contains(text); }
    QStringList lines;

private:
    static void Handler(QtMsgType, const QMessageLogContext&, const QString& text)
    {
        if (s_lines)
            s_lines->append(text);
    }
    static inline QStringList* s_lines = nullptr;
    QtMessageHandler m_previous = nullptr;
};

// Interleaved 16-bit PCM of a sine per channel (different frequencies), deterministic.
inline QByteArray SinePCM16(int sampleRate, int channels, int samples)
{
    QByteArray out(samples * channels * 2, '\0');
    auto* p = reinterpret_cast<int16_t*>(out.data());
    for (int i = 0; i < samples; ++i)
        for (int c = 0; c < channels; ++c)
            *p++ = int16_t(12000 * std::sin(2 * M_PI * (440.0 + 110 * c) * i / sampleRate));
    return out;
}

// The audio of a file decoded by the ffmpeg command line to raw samples of the given format
// ("s16le", "s24le", "s32le", "u8").
inline QByteArray DecodedAudio(const QString& path, const QString& format)
{
    return vtest::RunFFmpeg({"-i", path, "-map", "0:a:0", "-f", format, "-"}).standardOutput;
}

}  // namespace etest
