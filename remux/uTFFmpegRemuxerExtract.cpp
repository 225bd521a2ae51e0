// One stream copied without decoding into the container that suits its codec, as a file or into
// memory; and a video re-timed to a constant frame rate. Stamps are rescaled into the time base
// the muxer settled on at the header, and re-timing keeps the frames' display order, so videos
// with B-frames are not shown in decode order.
#include "uTFFmpegRemuxer.h"

#include "FileNameBytes.h"
#include "uLocalMediaInput.h"
#include "uMuxerOutput.h"
#include "uYUVFrame.h"

#include <QFileInfo>

#include <algorithm>
#include <numeric>

namespace {

// Where the output's bytes go: a file, or a growing memory buffer whose bytes are handed to the
// caller's stream at the end.
class TOutputTarget {
public:
    TOutputTarget(AVFormatContext* output, TMemoryStream* ms, const QString& path) : m_Output(output), m_Ms(ms)
    {
        if (ms) {
            m_Ok = avio_open_dyn_buf(&output->pb) >= 0;
            output->flags |= AVFMT_FLAG_CUSTOM_IO;
        } else {
            m_Ok = OpenMuxerFile(output, path) >= 0;
        }
    }
    ~TOutputTarget() { CloseBuffer(false, false); }
    TOutputTarget(const TOutputTarget&) = delete;
    TOutputTarget& operator=(const TOutputTarget&) = delete;
    bool Ok() const { return m_Ok; }
    // Writes the trailer and delivers the output; the memory stream is rewound when asked.
    bool Finish(bool rewind)
    {
        if (!m_Ms)
            return FinishMuxerFile(m_Output);
        const bool ok = av_write_trailer(m_Output) >= 0;
        CloseBuffer(true, rewind);
        return ok;
    }

private:
    void CloseBuffer(bool deliver, bool rewind)
    {
        if (!m_Ms || !m_Output->pb)
            return;
        uint8_t* buffer = nullptr;
        const int size = avio_close_dyn_buf(m_Output->pb, &buffer);
        m_Output->pb = nullptr;
        if (deliver && size > 0)
            m_Ms->WriteBuffer(buffer, size);
        if (deliver && rewind)
            m_Ms->SetPosition(0);
        av_free(buffer);
    }

    AVFormatContext* m_Output;
    TMemoryStream* m_Ms;
    bool m_Ok = false;
};

// Null when the input can't be opened or read; error gets the reason when it could not be opened.
ff::InputFormat OpenForExtract(const QString& path, const QString& forceFormat, const QString& editList,
                               QString& error)
{
    const AVInputFormat* format =
        forceFormat.isEmpty() ? nullptr : av_find_input_format(forceFormat.toUtf8().constData());
    ff::Dictionary options;
    if (!editList.isEmpty())
        options.Set("advanced_editlist", "0");
    ff::InputFormat input;
    if (const int opened = OpenLocalMediaInput(path, input, format, &options); opened < 0) {
        error = LocalMediaOpenError(path, opened);
        return nullptr;
    }
    if (avformat_find_stream_info(input.get(), nullptr) < 0)
        return nullptr;
    return input;
}

// An output stream copying source's parameters, its container tag cleared (a tag of the source
// container, such as an AVI's "H264", would make other muxers refuse the header). Null on failure.
AVStream* CopyStream(AVFormatContext* output, const AVStream* source)
{
    AVStream* out = avformat_new_stream(output, nullptr);
    if (!out || avcodec_parameters_copy(out->codecpar, source->codecpar) < 0)
        return nullptr;
    out->codecpar->codec_tag = 0;
    return out;
}

// The output context for a file (muxer from its name unless given) or, without a path, memory.
ff::OutputFormat AllocOutput(const char* muxer, const QString& path)
{
    AVFormatContext* raw = nullptr;
    avformat_alloc_output_context2(&raw, nullptr, muxer, path.isEmpty() ? nullptr : FileNameToBytes(path).constData());
    return ff::OutputFormat(raw);
}

struct TExtractJob {
    QString path;                 // the output file, or
    TMemoryStream* ms = nullptr;  // the caller's stream
    bool rewind = false;
    bool inputTimeBase = false;   // keep the input's time base (else the inverse frame rate)
    int64_t startPos = -1, endPos = -1, startPts = 0;  // a byte range of the input when startPos >= 0
};

bool ExtractCore(AVFormatContext* input, int index, const char* muxer, const TExtractJob& job)
{
    AVStream* source = input->streams[index];
    ff::OutputFormat output = AllocOutput(muxer, job.ms ? QString() : job.path);
    AVStream* out = output ? CopyStream(output.get(), source) : nullptr;
    if (!out)
        return false;
    out->avg_frame_rate = source->avg_frame_rate;
    out->r_frame_rate = source->r_frame_rate;
    // A stream without a frame rate (audio) has no inverse to take: the muxer picks its time base.
    if (job.inputTimeBase)
        out->time_base = source->time_base;
    else if (source->avg_frame_rate.num > 0 && source->avg_frame_rate.den > 0)
        out->time_base = av_inv_q(source->avg_frame_rate);

    TOutputTarget target(output.get(), job.ms, job.path);
    if (!target.Ok() || avformat_write_header(output.get(), nullptr) < 0)
        return false;

    const int64_t T = TFFmpegRemuxer::GetTicksPerFrame(out->time_base.den, 25);
    int64_t R = 0, refused = 0;
    ff::Packet pkt = ff::MakePacket();
    while (av_read_frame(input, pkt.get()) >= 0) {
        if (pkt->stream_index != index) {
            av_packet_unref(pkt.get());
            continue;
        }
        if (job.startPos >= 0) {
            if (pkt->pos > job.endPos) {
                av_packet_unref(pkt.get());
                break;
            }
            if (pkt->pos < job.startPos) {
                av_packet_unref(pkt.get());
                continue;
            }
            if (pkt->pts != AV_NOPTS_VALUE)
                pkt->pts -= job.startPts;
            if (pkt->dts != AV_NOPTS_VALUE)
                pkt->dts -= job.startPts;
        }
        pkt->stream_index = 0;
        av_packet_rescale_ts(pkt.get(), source->time_base, out->time_base);
        if (pkt->pts == AV_NOPTS_VALUE && pkt->dts == AV_NOPTS_VALUE)
            pkt->pts = pkt->dts = R, pkt->duration = T;
        R += T;
        pkt->pos = -1;
        // A packet the muxer refuses (a full disk, a stamp out of order) leaves the stream
        // incomplete: the rest is still written, and the result says so.
        if (av_interleaved_write_frame(output.get(), pkt.get()) < 0)
            ++refused;
        av_packet_unref(pkt.get());
    }
    return target.Finish(job.rewind) && refused == 0;
}

bool ValidIndex(const AVFormatContext* input, int index)
{
    return input && index >= 0 && unsigned(index) < input->nb_streams;
}

// The input opened for copying stream index out (null when it can't be, or there is no such
// stream), with the extension and muxer that suit the stream's codec.
ff::InputFormat OpenStreamSource(const QString& path, const QString& forceFormat, const QString& editList,
                                 int index, QString& ext, QString& muxer, QString& error)
{
    ff::InputFormat input = OpenForExtract(path, forceFormat, editList, error);
    if (!ValidIndex(input.get(), index))
        return nullptr;
    ext = TFFmpegRemuxer::GetFormatFromCodecID(input->streams[index]->codecpar->codec_id, muxer);
    return input;
}

// Opens the input and copies the stream as job says; ext gets the container's extension.
bool ExtractInto(const QString& path, const QString& forceFormat, const QString& editList, int index, QString& ext,
                 const TExtractJob& job, QString& error)
{
    QString muxer;
    ff::InputFormat input = OpenStreamSource(path, forceFormat, editList, index, ext, muxer, error);
    return input && ExtractCore(input.get(), index, muxer.toUtf8().constData(), job);
}

// Display ranks of the video packets in decode order: ranks[k] is the place of packet k's pts
// among all of them. Packets without a pts take their dts, else the stamp before them.
std::vector<int64_t> DisplayRanks(const QString& path, int index, bool& ok)
{
    ok = false;
    ff::InputFormat input;
    if (OpenLocalMediaInput(path, input) < 0)
        return {};
    std::vector<int64_t> keys;
    ff::Packet pkt = ff::MakePacket();
    int64_t last = INT64_MIN;
    while (av_read_frame(input.get(), pkt.get()) >= 0) {
        if (pkt->stream_index == index) {
            last = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts != AV_NOPTS_VALUE ? pkt->dts : last;
            keys.push_back(last);
        }
        av_packet_unref(pkt.get());
    }
    std::vector<size_t> order(keys.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
    std::vector<int64_t> ranks(keys.size());
    for (size_t r = 0; r < order.size(); ++r)
        ranks[order[r]] = int64_t(r);
    ok = true;
    return ranks;
}

struct TRetimeJob {
    QString in;
    QString outFile;              // a file (container from its name), or
    TMemoryStream* ms = nullptr;  // appended, the container from the codec
    QString* ext = nullptr;
    double fps = 25;
    bool keepAudio = false;
    QString* error = nullptr;     // gets the reason when the input can't be opened
};

bool RetimeCore(const TRetimeJob& job)
{
    if (!(job.fps > 0) || RoundHalfEven(job.fps) <= 0)
        return false;
    ff::InputFormat input;
    if (const int opened = OpenLocalMediaInput(job.in, input); opened < 0) {
        if (job.error)
            *job.error = LocalMediaOpenError(job.in, opened);
        return false;
    }
    if (avformat_find_stream_info(input.get(), nullptr) < 0)
        return false;
    const int videoIndex = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (videoIndex < 0)
        return false;
    const int audioIndex =
        job.keepAudio ? av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) : -1;
    AVStream* videoSource = input->streams[videoIndex];

    bool ranked = false;
    const std::vector<int64_t> ranks = DisplayRanks(job.in, videoIndex, ranked);
    if (!ranked)
        return false;
    int64_t depth = 0;  // how far decode order runs ahead of display order
    for (size_t k = 0; k < ranks.size(); ++k)
        depth = std::max(depth, int64_t(k) - ranks[k]);

    QString muxer;
    if (job.ms) {
        const QString ext = TFFmpegRemuxer::GetFormatFromCodecID(videoSource->codecpar->codec_id, muxer);
        if (job.ext)
            *job.ext = ext;
    }
    ff::OutputFormat output =
        AllocOutput(job.ms ? muxer.toUtf8().constData() : nullptr, job.ms ? QString() : job.outFile);
    AVStream* videoOut = output ? CopyStream(output.get(), videoSource) : nullptr;
    if (!videoOut)
        return false;
    videoOut->time_base = AVRational{1, int(RoundHalfEven(job.fps))};
    AVStream* audioOut = nullptr;
    if (audioIndex >= 0) {
        audioOut = CopyStream(output.get(), input->streams[audioIndex]);
        if (!audioOut)
            return false;
        audioOut->time_base = input->streams[audioIndex]->time_base;
    }

    TOutputTarget target(output.get(), job.ms, job.outFile);
    if (!target.Ok())
        return false;
    if (const int r = avformat_write_header(output.get(), nullptr); r < 0) {
        RemuxDebugOut(QStringLiteral("WriteHeader: ") + QString::fromStdString(ff::ErrorText(r)).left(63));
        return false;
    }

    const int64_t T = job.ms ? TFFmpegRemuxer::GetTicksPerFrame(videoOut->time_base.den, job.fps)
                             : RoundHalfEven(videoOut->time_base.den / job.fps);
    ff::Packet pkt = ff::MakePacket();
    size_t k = 0;
    int64_t refused = 0;
    while (av_read_frame(input.get(), pkt.get()) >= 0) {
        if (pkt->stream_index == videoIndex && k < ranks.size()) {
            pkt->pts = T * ranks[k];
            pkt->dts = T * (int64_t(k) - depth);
            pkt->duration = T;
            pkt->stream_index = videoOut->index;
            ++k;
        } else if (pkt->stream_index == audioIndex && audioOut) {
            av_packet_rescale_ts(pkt.get(), input->streams[audioIndex]->time_base, audioOut->time_base);
            pkt->stream_index = audioOut->index;
        } else {
            av_packet_unref(pkt.get());
            continue;
        }
        pkt->pos = -1;
        if (av_interleaved_write_frame(output.get(), pkt.get()) < 0)
            ++refused;
        av_packet_unref(pkt.get());
    }
    return target.Finish(false) && refused == 0;
}

}  // namespace

bool TFFmpegRemuxer::ExtractStream(const QString& InFile, const QString& outFile, const QString& ForceFormat,
                                   const QString& EditList, int StreamIndex, QString& FilePath)
{
    if (!m_Loaded)
        return false;
    QString muxer, ext;
    ff::InputFormat input = OpenStreamSource(InFile, ForceFormat, EditList, StreamIndex, ext, muxer, m_LastError);
    if (!input)
        return false;
    const QFileInfo info(outFile);
    const QString suffix = info.suffix();
    FilePath = (suffix.isEmpty() ? outFile : outFile.left(outFile.size() - suffix.size() - 1)) + ext;
    TExtractJob job;
    job.path = FilePath;
    return ExtractCore(input.get(), StreamIndex, muxer.toUtf8().constData(), job);
}

bool TFFmpegRemuxer::ExtractStream(const QString& InFile, const QString& ForceFormat, const QString& EditList,
                                   int StreamIndex, TMemoryStream& ms, QString& outputExtension)
{
    if (!m_Loaded)
        return false;
    TExtractJob job;
    job.ms = &ms, job.rewind = true;
    return ExtractInto(InFile, ForceFormat, EditList, StreamIndex, outputExtension, job, m_LastError);
}

bool TFFmpegRemuxer::ExtractStream(const QString& InFile, const QString& ForceFormat, const QString& EditList,
                                   int StreamIndex, TMemoryStream& ms, int64_t StartPOS, int64_t EndPOS,
                                   int64_t StartPTS, QString& outputExtension)
{
    if (!m_Loaded)
        return false;
    TExtractJob job;
    job.ms = &ms, job.rewind = true, job.inputTimeBase = true;
    job.startPos = std::max<int64_t>(StartPOS, 0), job.endPos = EndPOS, job.startPts = StartPTS;
    return ExtractInto(InFile, ForceFormat, EditList, StreamIndex, outputExtension, job, m_LastError);
}

bool TFFmpegRemuxer::SetConstantFPS(const QString& InFile, const QString& OutFile, double NewFPS)
{
    if (!m_Loaded)
        return false;
    TRetimeJob job;
    job.in = InFile, job.outFile = OutFile, job.fps = NewFPS, job.keepAudio = true;
    job.error = &m_LastError;
    return RetimeCore(job);
}

bool TFFmpegRemuxer::ChangeVideoFPS(const QString& InFile, const QString& OutFile, double /*OldFrameRate*/,
                                    double NewFrameRate)
{
    if (!m_Loaded)
        return false;
    TRetimeJob job;
    job.in = InFile, job.outFile = OutFile, job.fps = NewFrameRate;
    job.error = &m_LastError;
    return RetimeCore(job);
}

bool TFFmpegRemuxer::ChangeVideoFPS(const QString& InFile, double /*OldFrameRate*/, double NewFrameRate,
                                    TMemoryStream& ms, QString& ext)
{
    if (!m_Loaded)
        return false;
    TRetimeJob job;
    job.in = InFile, job.ms = &ms, job.ext = &ext, job.fps = NewFrameRate;
    job.error = &m_LastError;
    return RetimeCore(job);
}

bool TFFmpegRemuxer::ExtractPackets(const QString& InFile, const QString& ForceFormat, const QString& EditList,
                                    int StreamIndex, TEncodedPackets& oEncodedPackets, int64_t StartPOS,
                                    int64_t StartPTS, int64_t EndPOS)
{
    if (!m_Loaded)
        return false;
    ff::InputFormat input = OpenForExtract(InFile, ForceFormat, EditList, m_LastError);
    if (!ValidIndex(input.get(), StreamIndex))
        return false;
    ff::Packet pkt = ff::MakePacket();
    while (av_read_frame(input.get(), pkt.get()) >= 0) {
        if (pkt->stream_index != StreamIndex || pkt->pos < StartPOS) {
            av_packet_unref(pkt.get());
            continue;
        }
        if (pkt->pos > EndPOS) {
            av_packet_unref(pkt.get());
            break;
        }
        TEncodedPacket* item = oEncodedPackets.Add(pkt->pos);
        item->Allocate(pkt->data, pkt->size);
        item->pkt_pos = pkt->pos;
        item->pkt_size = pkt->size;
        // Unknown stamps stay unknown rather than becoming a meaningless offset.
        item->pkt_pts = pkt->pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : pkt->pts - StartPTS;
        item->pkt_dts = pkt->dts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : pkt->dts - StartPTS;
        item->pkt_duration = pkt->duration;
        item->ptrSize = pkt->size;
        item->flags = pkt->flags;
        av_packet_unref(pkt.get());
    }
    return true;
}
