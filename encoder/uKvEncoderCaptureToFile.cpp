// Recording capture devices into a file: their packets are copied into the container as they
// arrive, without decoding.
#include "uKvEncoder.h"

#include "FileNameBytes.h"
#include "uCaptureInputs.h"
#include "uMuxerOutput.h"

#include <QDebug>
#include <QElapsedTimer>

#include <cmath>

namespace {


// One output stream per input stream, with the stamps that place its packets.
struct TCopiedStream {
    AVStream* Output = nullptr;
    AVRational InputTimeBase{0, 1};
    int64_t FirstPts = AV_NOPTS_VALUE;
    int64_t LastDts = AV_NOPTS_VALUE;
};

// Creates the output streams for every stream of every input, in order.
bool AddOutputStreams(const TCaptureInputs& inputs, AVFormatContext* output, double FrameRate,
                      std::vector<std::vector<TCopiedStream>>& streams)
{
    // The container's frame rate is whole: 29.97 is written as 30 (halves to even).
    const int rate = int(std::nearbyint(FrameRate));
    for (int source = 0; source < inputs.Count(); ++source) {
        const AVFormatContext* input = inputs.Input(source);
        streams.emplace_back();
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            const AVStream* in = input->streams[i];
            AVStream* out = avformat_new_stream(output, nullptr);
            if (!out) {
                qDebug().noquote() << QStringLiteral("Failed to create output stream");
                return false;
            }
            if (avcodec_parameters_copy(out->codecpar, in->codecpar) < 0) {
                qDebug().noquote() << QStringLiteral("Failed to copy codec parameters");
                return false;
            }
            out->codecpar->codec_tag = 0;
            if (in->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && rate > 0) {
                out->time_base = {1, rate};
                out->avg_frame_rate = out->r_frame_rate = {rate, 1};
            } else if (in->codecpar->codec_type != AVMEDIA_TYPE_VIDEO && in->codecpar->sample_rate > 0) {
                out->time_base = {1, in->codecpar->sample_rate};
            }
            streams.back().push_back({out, in->time_base});
        }
    }
    return true;
}

// Places a packet on its output stream's time line, counted from that stream's first packet.
// Wall-clock stamps rounded into a coarse time base can collide after a burst of packets; a
// packet that would not advance its stream's decoding stamp gets the next tick instead.
void StampCopiedPacket(AVPacket* packet, TCopiedStream& stream)
{
    if (stream.FirstPts == AV_NOPTS_VALUE)
        stream.FirstPts = packet->pts;
    if (stream.FirstPts != AV_NOPTS_VALUE) {
        if (packet->pts != AV_NOPTS_VALUE)
            packet->pts -= stream.FirstPts;
        if (packet->dts != AV_NOPTS_VALUE)
            packet->dts -= stream.FirstPts;
    }
    av_packet_rescale_ts(packet, stream.InputTimeBase, stream.Output->time_base);
    packet->pos = -1;
    packet->stream_index = stream.Output->index;
    if (packet->dts != AV_NOPTS_VALUE) {
        if (stream.LastDts != AV_NOPTS_VALUE && packet->dts <= stream.LastDts)
            packet->dts = stream.LastDts + 1;
        if (packet->pts != AV_NOPTS_VALUE && packet->pts < packet->dts)
            packet->pts = packet->dts;
        stream.LastDts = packet->dts;
    }
}

}  // namespace

bool KvEncoder::DirectshowCaptureToFile(const QString& VideoDevice, const QString& AudioDevice,
                                        const QString& OutputFile, int Width, int Height, double FrameRate,
                                        int SampleRate, int SampleSize, int Channels, int DurationSecs)
{
    if (!m_Loaded)
        return false;
    const platform::TCapturePlan plan =
        platform::MapCaptureRequest({VideoDevice, AudioDevice, Width, Height, FrameRate, {}, {}, SampleRate,
                                     SampleSize, Channels},
                                    platform::TCaptureOperation::ToFile);
    TCaptureInputs inputs(nullptr, plan.QueueLimitBytes);
    if (const int ret = inputs.OpenAll(plan); ret < 0) {
        qDebug().noquote() << (ret == kCaptureNoInputFormat ? QStringLiteral("dshow input format not found")
                                              : QStringLiteral("Failed to open dshow input: %1").arg(ret));
        return false;
    }
    if (inputs.FindStreamInfo() < 0) {
        qDebug().noquote() << QStringLiteral("Failed to find stream info");
        return false;
    }

    AVFormatContext* context = nullptr;
    const QByteArray path = FileNameToBytes(OutputFile);
    if (const int ret = avformat_alloc_output_context2(&context, nullptr, nullptr, path.constData());
        ret < 0 || !context) {
        qDebug().noquote() << (QStringLiteral("Failed to alloc output context: %1").arg(ret));
        return false;
    }
    ff::OutputFormat output(context);
    std::vector<std::vector<TCopiedStream>> streams;
    if (!AddOutputStreams(inputs, output.get(), FrameRate, streams))
        return false;
    if (OpenMuxerFile(output.get(), OutputFile) < 0) {
        qDebug().noquote() << QStringLiteral("Failed to open output file");
        return false;
    }
    if (avformat_write_header(output.get(), nullptr) < 0) {
        qDebug().noquote() << QStringLiteral("Failed to write header");
        return false;
    }

    // A failed write still finishes the file, so what was recorded stays playable, but the
    // recording is not reported as complete.
    bool complete = true;
    QElapsedTimer clock;
    clock.start();
    const qint64 limitMs = DurationSecs >= 1 ? qint64(DurationSecs) * 1000 : -1;
    inputs.StartReaders();
    while (limitMs < 0 || clock.elapsed() < limitMs) {
        std::optional<TCaptureItem> item = inputs.Next(kCaptureIdleWait);
        if (!item)
            continue;
        if (!item->Packet)
            break;
        AVPacket* packet = item->Packet.get();
        std::vector<TCopiedStream>& copied = streams[size_t(item->Source)];
        if (packet->stream_index >= int(copied.size()))
            continue;  // a stream that appeared after the header has no place in the file
        StampCopiedPacket(packet, copied[size_t(packet->stream_index)]);
        if (const int ret = av_interleaved_write_frame(output.get(), packet); ret < 0) {
            qDebug().noquote() << (QStringLiteral("Error writing frame: %1").arg(ret));
            complete = false;
            break;
        }
    }
    inputs.Stop();
    if (av_write_trailer(output.get()) < 0)
        complete = false;
    if (!(output->oformat->flags & AVFMT_NOFILE) && avio_closep(&output->pb) < 0)
        complete = false;
    return complete;
}
