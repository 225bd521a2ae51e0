#include "uMacroblockView.h"

#include "FFmpegHolders.h"
#include "FFmpegLog.h"
#include "TDiagramExecution.h"
#include "uFFTranscoder.h"
#include "uMacroblockLegend.h"
#include "uTranscodeOptions.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/video_enc_params.h>
}

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <vector>

namespace {

constexpr int kMacroblock = 16;
// How far the probe for quantizer data reads before it gives up on a first picture.
constexpr int kProbePackets = 500;

// Adds a flag to a flags option of the list, or the option with the flag.
void AddFlag(QStringList& arguments, const QString& option, const QString& flag)
{
    for (int i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == option) {
            arguments[i + 1] += "+" + flag;
            return;
        }
    }
    arguments << option << flag;
}

// The value of an option of the list; '' when absent.
QString OptionValue(const QStringList& arguments, const QString& option)
{
    for (int i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == option)
            return arguments[i + 1];
    return QString();
}

// The decoder's "mb_type" report, in the order the pictures are output: "New frame, type: X",
// then a row per macroblock row of three characters per macroblock (type, partition, interlacing).
class TTypeReport {
public:
    using TGrid = std::vector<QByteArray>;

    void Add(const char* text)
    {
        m_Pending += text;
        for (qsizetype end = m_Pending.indexOf('\n'); end >= 0; end = m_Pending.indexOf('\n')) {
            Line(m_Pending.left(end));
            m_Pending.remove(0, end + 1);
        }
    }

    // The next picture's grid once its rows have come.
    bool Take(int rows, TGrid& grid)
    {
        if (m_Grids.empty() || (int(m_Grids.front().size()) < rows && m_Grids.size() < 2))
            return false;
        grid = std::move(m_Grids.front());
        m_Grids.pop_front();
        return true;
    }

private:
    void Line(const QByteArray& line)
    {
        if (line.startsWith("New frame, type: ")) {
            m_Grids.emplace_back();
            return;
        }
        // Rows of one grid have one length; other debug lines of the decoder do not count.
        if (m_Grids.empty() || line.isEmpty() || line.size() % 3 != 0)
            return;
        TGrid& grid = m_Grids.back();
        if (grid.empty() || grid.front().size() == line.size())
            grid.push_back(line);
    }

    QByteArray m_Pending;
    std::deque<TGrid> m_Grids;
};

// An 8-bit planar YUV picture's chroma layout; false for any other picture.
bool PlanarYuv(const AVFrame* frame, int& shiftX, int& shiftY)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    if (!desc || desc->nb_components < 3 || !(desc->flags & AV_PIX_FMT_FLAG_PLANAR)
        || (desc->flags & AV_PIX_FMT_FLAG_RGB) || desc->comp[0].depth != 8)
        return false;
    shiftX = desc->log2_chroma_w;
    shiftY = desc->log2_chroma_h;
    return true;
}

// Sets both chroma samples of a luma rectangle.
void FillChroma(AVFrame* frame, int shiftX, int shiftY, int x, int y, int width, int height, uint8_t cb, uint8_t cr)
{
    const int chromaWidth = AV_CEIL_RSHIFT(frame->width, shiftX);
    const int chromaHeight = AV_CEIL_RSHIFT(frame->height, shiftY);
    const int x0 = std::clamp(x >> shiftX, 0, chromaWidth);
    const int x1 = std::clamp(AV_CEIL_RSHIFT(x + width, shiftX), 0, chromaWidth);
    const int y0 = std::clamp(y >> shiftY, 0, chromaHeight);
    const int y1 = std::clamp(AV_CEIL_RSHIFT(y + height, shiftY), 0, chromaHeight);
    for (int row = y0; row < y1; ++row) {
        std::fill(frame->data[1] + row * frame->linesize[1] + x0, frame->data[1] + row * frame->linesize[1] + x1, cb);
        std::fill(frame->data[2] + row * frame->linesize[2] + x0, frame->data[2] + row * frame->linesize[2] + x1, cr);
    }
}

// The partition lines the removed visualisation drew: luma flipped by XOR 0x80 along the
// macroblock's middle row (16x8, 8x8) and middle column (8x16, 8x8).
void DrawPartition(AVFrame* frame, int x, int y, char partition)
{
    const bool across = partition == '+' || partition == '-';
    const bool down = partition == '+' || partition == '|';
    const int width = std::min(kMacroblock, frame->width - x);
    const int height = std::min(kMacroblock, frame->height - y);
    uint8_t* luma = frame->data[0];
    const int stride = frame->linesize[0];
    if (across && height > 8)
        for (int i = 0; i < width; ++i)
            luma[(y + 8) * stride + x + i] ^= 0x80;
    if (down && width > 8)
        for (int i = 0; i < height; ++i)
            luma[(y + i) * stride + x + 8] ^= 0x80;
}

void PaintTypes(AVFrame* frame, const TTypeReport::TGrid& grid)
{
    int shiftX = 0, shiftY = 0;
    if (!PlanarYuv(frame, shiftX, shiftY))
        return;
    const int columns = (frame->width + kMacroblock - 1) / kMacroblock;
    const int rows = std::min<int>(int(grid.size()), (frame->height + kMacroblock - 1) / kMacroblock);
    for (int row = 0; row < rows; ++row) {
        const QByteArray& line = grid[size_t(row)];
        for (int column = 0; column < columns && 3 * column + 1 < line.size(); ++column) {
            uint8_t cb = 0, cr = 0;
            LegendChroma(MacroblockLegendColour(line[3 * column]), cb, cr);
            const int x = column * kMacroblock, y = row * kMacroblock;
            FillChroma(frame, shiftX, shiftY, x, y, kMacroblock, kMacroblock, cb, cr);
            DrawPartition(frame, x, y, line[3 * column + 1]);
        }
    }
}

// H.264's quantizers as a tint; the MPEG family's are drawn by codecview.
void PaintQuantizers(AVFrame* frame)
{
    const AVFrameSideData* data = av_frame_get_side_data(frame, AV_FRAME_DATA_VIDEO_ENC_PARAMS);
    int shiftX = 0, shiftY = 0;
    if (!data || !PlanarYuv(frame, shiftX, shiftY))
        return;
    auto* params = reinterpret_cast<AVVideoEncParams*>(data->data);
    if (params->type != AV_VIDEO_ENC_PARAMS_H264)
        return;
    if (params->nb_blocks == 0) {
        const uint8_t tint = H264QuantizerChroma(params->qp);
        FillChroma(frame, shiftX, shiftY, 0, 0, frame->width, frame->height, tint, tint);
        return;
    }
    for (unsigned i = 0; i < params->nb_blocks; ++i) {
        const AVVideoBlockParams* block = av_video_enc_params_block(params, i);
        const uint8_t tint = H264QuantizerChroma(params->qp + block->delta_qp);
        FillChroma(frame, shiftX, shiftY, block->src_x, block->src_y, block->w, block->h, tint, tint);
    }
}

enum class TQuantizerKind { None, Mpeg, H264 };

// What the first decoded picture's encoding parameters are.
TQuantizerKind ProbeQuantizers(const TMacroblockViewJob& job)
{
    ff::Dictionary openOptions;
    const QString format = OptionValue(job.InputArguments, "-f");
    const AVInputFormat* forced = format.isEmpty() ? nullptr : av_find_input_format(format.toUtf8().constData());
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, QFile::encodeName(job.Input).constData(), forced, &openOptions) < 0)
        return TQuantizerKind::None;
    ff::InputFormat input(opened);
    if (avformat_find_stream_info(input.get(), nullptr) < 0)
        return TQuantizerKind::None;
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream < 0 || !codec)
        return TQuantizerKind::None;
    ff::CodecContext decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), input->streams[stream]->codecpar) < 0)
        return TQuantizerKind::None;
    decoder->export_side_data |= AV_CODEC_EXPORT_DATA_VIDEO_ENC_PARAMS;
    decoder->thread_count = 1;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return TQuantizerKind::None;
    ff::Packet packet = ff::MakePacket();
    ff::Frame frame = ff::MakeFrame();
    for (int read = 0; read < kProbePackets; ++read) {
        const bool end = av_read_frame(input.get(), packet.get()) < 0;
        if (!end && packet->stream_index != stream) {
            av_packet_unref(packet.get());
            continue;
        }
        avcodec_send_packet(decoder.get(), end ? nullptr : packet.get());
        av_packet_unref(packet.get());
        if (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            const AVFrameSideData* data = av_frame_get_side_data(frame.get(), AV_FRAME_DATA_VIDEO_ENC_PARAMS);
            if (!data)
                return TQuantizerKind::None;
            const auto type = reinterpret_cast<const AVVideoEncParams*>(data->data)->type;
            return type == AV_VIDEO_ENC_PARAMS_MPEG2  ? TQuantizerKind::Mpeg
                   : type == AV_VIDEO_ENC_PARAMS_H264 ? TQuantizerKind::H264
                                                      : TQuantizerKind::None;
        }
        if (end)
            break;
    }
    return TQuantizerKind::None;
}

// Only the picture decoder's reports: the encoders and the audio decoder log on the same thread.
bool FromVideoDecoder(void* context)
{
    if (!context || *static_cast<const AVClass**>(context) != avcodec_get_class())
        return false;
    const auto* codec = static_cast<const AVCodecContext*>(context);
    return codec->codec && av_codec_is_decoder(codec->codec) && codec->codec_type == AVMEDIA_TYPE_VIDEO;
}

}  // namespace

void LegendChroma(uint32_t rgb, uint8_t& cb, uint8_t& cr)
{
    // Fixed point with 10 fraction bits, rounded as libavutil's colour drawing rounds, so a legend
    // colour's chroma is the one FFmpeg's own colour source gives.
    constexpr auto fix = [](double x) { return int(x * 1024 + 0.5); };
    constexpr int half = 511;
    const int r = int((rgb >> 16) & 0xFF), g = int((rgb >> 8) & 0xFF), b = int(rgb & 0xFF);
    const double scale = 224.0 / 255.0;
    cb = uint8_t(((-fix(0.16874 * scale) * r - fix(0.33126 * scale) * g + fix(0.5 * scale) * b + half) >> 10) + 128);
    cr = uint8_t(((fix(0.5 * scale) * r - fix(0.41869 * scale) * g - fix(0.08131 * scale) * b + half) >> 10) + 128);
}

uint8_t H264QuantizerChroma(int qp)
{
    return uint8_t(std::clamp(qp, 0, 51) * 128 / 51);
}

bool ParseMacroblockViewArguments(const QStringList& arguments, TMacroblockViewJob& job, QString& error)
{
    job = TMacroblockViewJob();
    QStringList rest;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == "-y" || argument == "-nostdin" || argument == "-hide_banner")
            continue;
        if ((argument == "-loglevel" || argument == "-v") && i + 1 < arguments.size()) {
            ++i;
            continue;
        }
        rest << argument;
    }
    const qsizetype input = rest.indexOf("-i");
    if (input < 0 || input + 1 >= rest.size()) {
        error = QStringLiteral("No input file given: use -i");
        return false;
    }
    if (input + 2 >= rest.size()) {
        error = QStringLiteral("At least one output file must be specified");
        return false;
    }
    job.Input = rest[input + 1];
    job.Output = rest.last();
    job.OutputArguments = rest.mid(input + 2, rest.size() - input - 3);
    // The drawing flags FFmpeg no longer knows become what the view is made from.
    QStringList before = rest.mid(0, input);
    for (int i = 0; i + 1 < before.size(); ++i) {
        if (before[i] != "-debug")
            continue;
        QStringList flags = before[i + 1].split('+', Qt::SkipEmptyParts);
        job.Types |= flags.removeAll("vis_mb_type") > 0;
        job.Quantizers |= flags.removeAll("vis_qp") > 0;
        before[i + 1] = flags.join('+');
    }
    for (int i = 0; i < before.size(); ++i) {
        const bool valued = i + 1 < before.size();
        if (valued && before[i] == "-debug" && before[i + 1].isEmpty()) {
            ++i;
            continue;
        }
        // The type report of one picture must not interleave with another's, and each picture's
        // quantizers must be its own: one decoding thread.
        if (valued && (job.Types || job.Quantizers) && before[i] == "-threads") {
            ++i;
            continue;
        }
        job.InputArguments << before[i];
    }
    if (job.Types)
        AddFlag(job.InputArguments, "-debug", "mb_type");
    if (job.Quantizers)
        AddFlag(job.InputArguments, "-export_side_data", "venc_params");
    if (job.Types || job.Quantizers)
        job.InputArguments << "-threads" << "1";
    // The ffmpeg program's protocol prefix names the plain file.
    for (QString* path : {&job.Input, &job.Output})
        if (path->startsWith("file:"))
            path->remove(0, 5);
    return true;
}

bool RunMacroblockView(const TMacroblockViewJob& job, QString& error)
{
    QString outputText = JoinCommandLine(job.OutputArguments);
    TQuantizerKind quantizers = TQuantizerKind::None;
    if (job.Quantizers) {
        quantizers = ProbeQuantizers(job);
        if (quantizers == TQuantizerKind::None) {
            error = QStringLiteral("No quantizer data in this video");
            return false;
        }
        // codecview draws the MPEG family's quantizers as the removed visualisation did; it
        // needs the decoder's parameters, which a filter before it would drop.
        if (quantizers == TQuantizerKind::Mpeg)
            outputText = ImageOutputOptions(QStringLiteral("codecview=qp=1"), outputText);
    }

    TTypeReport report;
    TFFTranscoder transcoder;
    const int task = transcoder.AddTask(job.Input, JoinCommandLine(job.InputArguments));
    if (task < 0 || !transcoder.SetOutput(task, job.Output, outputText)) {
        error = transcoder.LastErrMsg();
        return false;
    }
    if (job.Types || quantizers == TQuantizerKind::H264) {
        transcoder.SetDecodedVideoHook(task, [&report, &job, quantizers](AVFrame* frame) {
            if (job.Types) {
                TTypeReport::TGrid grid;
                if (report.Take((frame->height + kMacroblock - 1) / kMacroblock, grid))
                    PaintTypes(frame, grid);
            }
            if (quantizers == TQuantizerKind::H264)
                PaintQuantizers(frame);
        });
    }
    bool failed = false;
    QObject::connect(&transcoder, &TFFTranscoder::Terminated, [&](const TFFTerminate& result) {
        if (result.Failed && !failed) {
            failed = true;
            error = result.ErrorText;
        }
    });
    // The task runs on this thread, so the decoder's report comes to this thread's hook.
    TFFmpegMessageHook previous;
    if (job.Types)
        previous = SetThreadFFmpegMessageHook([&report](void* context, int level, const char* text) {
            if (level < AV_LOG_DEBUG || !FromVideoDecoder(context))
                return false;
            report.Add(text);
            return true;
        });
    const bool started = transcoder.Start(0);
    if (job.Types)
        SetThreadFFmpegMessageHook(std::move(previous));
    if (!started && !failed) {
        failed = true;
        error = transcoder.LastErrMsg();
    }
    return !failed;
}

int MacroblockViewMain(const QStringList& arguments)
{
    TMacroblockViewJob job;
    QString error;
    bool made = ParseMacroblockViewArguments(arguments, job, error);
    if (made) {
        // A first line at once: the caller's runner watches for a stop once the child has spoken.
        std::fprintf(stderr, "Macroblock view of \"%s\" into \"%s\"\n", qPrintable(job.Input), qPrintable(job.Output));
        std::fflush(stderr);
        made = RunMacroblockView(job, error);
        if (!made)
            QFile::remove(job.Output);
    }
    if (made)
        return 0;
    std::fprintf(stderr, "%s\n", qPrintable(error));
    return 1;
}
