// The preview recorder's temporary files turned into video files: the recording encoded to
// H.264/MP4, FFV1/Matroska or raw RGB in NUT, and such a video combined with the recorded audio.
#include "uTFFmpegRemuxer.h"

#include "FileNameBytes.h"
#include "uAudioReblock.h"
#include "uLocalMediaInput.h"
#include "uMuxerOutput.h"
#include "uPaddedPicture.h"
#include "uRecordingFile.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <QImage>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace {

struct TColourTags {
    AVColorPrimaries primaries;
    AVColorTransferCharacteristic transfer;
    AVColorSpace matrix;
};

// The tags for the source's colour-space name; none for an empty or unknown name. "bt2020c" is
// tagged as the non-constant matrix too, as the player has always written it.
std::optional<TColourTags> ColourTagsFor(const QString& colorSpace)
{
    if (colorSpace.isEmpty())
        return std::nullopt;
    if (colorSpace.contains("709"))
        return TColourTags{AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709};
    if (colorSpace.contains("2020"))
        return TColourTags{AVCOL_PRI_BT2020, AVCOL_TRC_BT2020_10, AVCOL_SPC_BT2020_NCL};
    if (colorSpace.contains("170m"))
        return TColourTags{AVCOL_PRI_SMPTE170M, AVCOL_TRC_SMPTE170M, AVCOL_SPC_SMPTE170M};
    if (colorSpace.contains("240m"))
        return TColourTags{AVCOL_PRI_SMPTE240M, AVCOL_TRC_SMPTE240M, AVCOL_SPC_SMPTE240M};
    return std::nullopt;
}

constexpr AVRational kMillisecond{1, 1000};
constexpr int64_t kDefaultDurationMs = 40;

// Writes every packet the encoder has ready. Packets keep the encoder's stamps (the records'
// own times in milliseconds); their durations are looked up by presentation time.
void WriteVideoPackets(AVCodecContext* encoder, AVFormatContext* output, AVStream* stream,
                       std::map<int64_t, int64_t>& durations, AVPacket* pkt)
{
    for (;;) {
        const int r = avcodec_receive_packet(encoder, pkt);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return;
        if (r < 0)
            throw ERemuxError(QStringLiteral("Failed to receive packet"));
        pkt->stream_index = stream->index;
        const auto it = durations.find(pkt->pts);
        pkt->duration = it != durations.end() ? it->second : kDefaultDurationMs;
        if (it != durations.end())
            durations.erase(it);
        av_packet_rescale_ts(pkt, kMillisecond, stream->time_base);
        const int written = av_interleaved_write_frame(output, pkt);
        av_packet_unref(pkt);
        if (written < 0)
            throw ERemuxError(QStringLiteral("Failed to write packet"));
    }
}

// Makes the items of a sequence on a thread of its own, a few ahead of the caller, so that making
// them overlaps what the caller does with them: the packets of a large input file read while the
// audio is encoded and the output written (as many ahead as the command line queues per input),
// the records' pictures converted while the encoder works on earlier ones. What `make` uses is
// the thread's alone from construction until the object is destroyed.
template <class T>
class TReadAhead {
public:
    // make fills in the next item and answers true, or answers false at the end (it is not
    // called again). What it raises ends the sequence and is raised again by Next.
    TReadAhead(size_t ahead, std::function<bool(T&)> make)
        : m_ahead(std::max<size_t>(ahead, 1)), m_make(std::move(make)), m_thread([this] { Run(); })
    {
    }
    ~TReadAhead()
    {
        {
            std::lock_guard lock(m_lock);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    TReadAhead(const TReadAhead&) = delete;
    TReadAhead& operator=(const TReadAhead&) = delete;

    // The next item, moved into item; false at the end.
    bool Next(T& item)
    {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [&] { return !m_queue.empty() || m_ended; });
        if (m_queue.empty()) {
            if (m_failure)
                std::rethrow_exception(std::exchange(m_failure, nullptr));
            return false;
        }
        item = std::move(m_queue.front());
        m_queue.pop_front();
        m_changed.notify_all();
        return true;
    }

private:
    void Run()
    {
        for (;;) {
            T item{};
            bool made = false;
            std::exception_ptr failure;
            try {
                made = m_make(item);
            } catch (...) {
                failure = std::current_exception();
            }
            std::unique_lock lock(m_lock);
            if (!made) {
                m_failure = failure;
                m_ended = true;
                m_changed.notify_all();
                return;
            }
            m_queue.push_back(std::move(item));
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return m_stop || m_queue.size() < m_ahead; });
            if (m_stop)
                return;
        }
    }

    const size_t m_ahead;
    const std::function<bool(T&)> m_make;
    std::mutex m_lock;  // guards the queue and the flags
    std::condition_variable m_changed;
    std::deque<T> m_queue;
    std::exception_ptr m_failure;  // what ended the sequence, until Next raises it
    bool m_ended = false;
    bool m_stop = false;
    std::thread m_thread;  // last: starts once the members above are ready
};

// Pictures converted ahead of the encoder at most: with the reader's own read-ahead this bounds
// the memory a conversion holds, whatever the recording's length.
constexpr size_t kConvertedAhead = 3;

// One record's picture as the encoder takes it, with its record's time and the time to the next.
struct TConvertedRecord {
    ff::Frame picture;  // a reference; null: the record's picture does not have the recording's size
    int64_t pts = 0;
    int64_t intervalMs = 0;
};

}  // namespace

bool TFFmpegRemuxer::TempVideoFile2MP4(const QString& OutFile, const QString& InFile, const QString& ColorSpace)
{
    return TempVideoFile2(TTempForm::Mp4, OutFile, InFile, ColorSpace);
}

bool TFFmpegRemuxer::TempVideoFile2MKV(const QString& OutFile, const QString& InFile, const QString& ColorSpace)
{
    return TempVideoFile2(TTempForm::Mkv, OutFile, InFile, ColorSpace);
}

bool TFFmpegRemuxer::TempVideoFile2MOV(const QString& OutFile, const QString& InFile, const QString& ColorSpace)
{
    return TempVideoFile2(TTempForm::Mov, OutFile, InFile, ColorSpace);
}

bool TFFmpegRemuxer::TempVideoFile2(TTempForm form, const QString& OutFile, const QString& InFile,
                                    const QString& ColorSpace)
{
    RequireLoaded();
    const bool mp4 = form == TTempForm::Mp4, mkv = form == TTempForm::Mkv;
    // The MP4 form reports every step, the Matroska form all but one, the raw form only the count.
    auto debug = [&](const QString& text, bool inMkv = true) {
        if (mp4 || (mkv && inMkv))
            RemuxDebugOut(text);
    };

    AVFormatContext* rawOutput = nullptr;
    const char* formatName = mp4 ? "mp4" : mkv ? "matroska" : "nut";
    avformat_alloc_output_context2(&rawOutput, nullptr, formatName, FileNameToBytes(OutFile).constData());
    if (!rawOutput)
        throw ERemuxError(QStringLiteral("Could not allocate output format context"));
    ff::OutputFormat output(rawOutput);

    const AVCodec* codec = avcodec_find_encoder(mp4 ? AV_CODEC_ID_H264 : mkv ? AV_CODEC_ID_FFV1 : AV_CODEC_ID_RAWVIDEO);
    if (!codec)
        throw ERemuxError(mp4 ? QStringLiteral("H.264 encoder not found")
                              : mkv ? QStringLiteral("FFV1 encoder not found")
                                    : QStringLiteral("Raw video encoder not found"));
    ff::CodecContext encoder(avcodec_alloc_context3(codec));
    if (!encoder)
        throw ERemuxError(QStringLiteral("Could not allocate codec context"));

    { TFileStream probe(InFile, fmOpenRead); }  // a missing or unreadable file raises its own error
    // The records' PNG pictures decode on workers ahead of the conversion and the encoder.
    TRecordingReader reader(TRecordingReader::DefaultDecodeThreads());
    const bool opened = reader.Open(InFile);
    const TVideoTrailer& trailer = reader.Trailer();
    RemuxDebugOut(QStringLiteral("vid, frames: %1,Start: %2,End: %3")
                      .arg(trailer.FrameCount)
                      .arg(trailer.StartTick)
                      .arg(trailer.EndTick));
    if (!opened)
        return false;
    const int width = reader.Width(), height = reader.Height();
    debug(QStringLiteral("vid, width: %1,Height: %2").arg(width).arg(height));

    encoder->width = width;
    encoder->height = height;
    encoder->pix_fmt = form == TTempForm::Mov ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_YUV420P;
    encoder->time_base = kMillisecond;
    // A trailer without a usable span (one record, or a stop in the same millisecond) gets 25/s.
    encoder->framerate = reader.FrameRate().value_or(AVRational{25, 1});
    if (mp4) {
        encoder->gop_size = 15;
        encoder->max_b_frames = 0;
        encoder->bit_rate = 8000000;
        encoder->rc_max_rate = 8000000;
        encoder->rc_buffer_size = 16000000;
        av_opt_set_int(encoder->priv_data, "qp", 23, 0);
        av_opt_set(encoder->priv_data, "preset", "slow", 0);
        av_opt_set(encoder->priv_data, "profile", "main", 0);
    } else if (mkv) {
        encoder->gop_size = 15;
        av_opt_set(encoder.get(), "level", "3", AV_OPT_SEARCH_CHILDREN);
        av_opt_set(encoder.get(), "coder", "1", AV_OPT_SEARCH_CHILDREN);
        av_opt_set(encoder.get(), "context", "1", AV_OPT_SEARCH_CHILDREN);
        av_opt_set(encoder.get(), "slicecrc", "1", AV_OPT_SEARCH_CHILDREN);
        // The slices (the encoder's own choice for the size, as on the command line) are encoded
        // on as many threads as there are cores; the stream is the same bytes on any number.
        encoder->thread_count = 0;
        encoder->thread_type = FF_THREAD_SLICE;
    }
    if (output->oformat->flags & AVFMT_GLOBALHEADER)
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (const auto tags = ColourTagsFor(ColorSpace)) {
        encoder->color_primaries = tags->primaries;
        encoder->color_trc = tags->transfer;
        encoder->colorspace = tags->matrix;
    }
    if (avcodec_open2(encoder.get(), codec, nullptr) < 0)
        throw ERemuxError(QStringLiteral("Failed to open codec"));
    debug(QStringLiteral("vid, opened codec"));

    AVStream* stream = avformat_new_stream(output.get(), nullptr);
    if (!stream)
        throw ERemuxError(QStringLiteral("Failed to create stream"));
    debug(QStringLiteral("vid, created stream"));
    stream->time_base = encoder->time_base;
    stream->avg_frame_rate = encoder->framerate;
    if (avcodec_parameters_from_context(stream->codecpar, encoder.get()) < 0)
        throw ERemuxError(QStringLiteral("Failed to copy codec parameters"));
    debug(QStringLiteral("vid, copied codec params"));

    if (OpenMuxerFile(output.get(), OutFile) < 0)
        throw ERemuxError(QStringLiteral("Failed to open output file"));
    if (avformat_write_header(output.get(), nullptr) < 0)
        throw ERemuxError(QStringLiteral("Failed to write header"));
    debug(QStringLiteral("vid, wrote header"));

    // The first picture's memory is made here, so that a failure reads as it always has; more
    // are made while the encoder holds earlier ones.
    const AVPixelFormat encoderFormat = encoder->pix_fmt;
    TPictureRing pictures(encoderFormat, width, height);
    AVFrame* picture = nullptr;
    if (pictures.Next(picture) < 0)
        throw ERemuxError(QStringLiteral("Failed to allocate frame buffer"));
    debug(QStringLiteral("vid, allocated frame buffer"));
    ff::Sws scaler(sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height, encoderFormat,
                                  form == TTempForm::Mov ? SWS_POINT : SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler)
        throw ERemuxError(QStringLiteral("Failed to allocate frame buffer"));
    debug(QStringLiteral("vid, got first frame"), false);

    // The pictures are converted on a thread of their own, a few ahead of the encoder, while the
    // records' PNG pictures decode on the reader's workers ahead of that: the encoder's thread
    // only encodes and writes. Each converted picture has memory of its own, which the encoder
    // may keep while later ones are converted: the converted pictures are references to
    // pictures of a ring, each reused once the encoder has let it go.
    bool allocationFailed = false;
    ff::Frame padded;  // the picture's rows, where swscale may read past them
    TRecordFrame record;
    TReadAhead<TConvertedRecord> converted(kConvertedAhead, [&](TConvertedRecord& out) {
        if (!reader.Next(record, &out.intervalMs))
            return false;
        out.pts = record.pts;
        const QImage source = record.bmpEx.format() == QImage::Format_BGR888
                                  ? std::move(record.bmpEx)
                                  : record.bmpEx.convertToFormat(QImage::Format_BGR888);
        if (source.width() != width || source.height() != height)
            return true;  // no picture: the encoder's thread reports it
        if (pictures.Next(picture) < 0
            || !CopyIntoPaddedFrame(padded, source.constBits(), int(source.bytesPerLine()), AV_PIX_FMT_BGR24, width,
                                    height)) {
            allocationFailed = true;
            return false;
        }
        sws_scale(scaler.get(), padded->data, padded->linesize, 0, height, picture->data, picture->linesize);
        out.picture.reset(av_frame_clone(picture));
        if (!out.picture) {
            allocationFailed = true;
            return false;
        }
        return true;
    });

    ff::Packet pkt = ff::MakePacket();
    std::map<int64_t, int64_t> durations;  // presentation time -> duration, both in milliseconds
    int64_t firstPts = 0, previous = -1;
    TConvertedRecord item;
    for (int64_t k = 0; converted.Next(item); ++k) {
        if (!item.picture)
            throw ERemuxError(QStringLiteral("Failed to send frame"));
        // Each frame carries its own record's time, so an encoder that holds frames back cannot
        // shift them; equal or falling stamps move just past the previous frame.
        if (k == 0)
            firstPts = item.pts;
        int64_t pts = item.pts - firstPts;
        if (k > 0 && pts <= previous)
            pts = previous + 1;
        previous = pts;
        durations[pts] = item.intervalMs > 0 ? item.intervalMs : kDefaultDurationMs;
        item.picture->pts = pts;
        if (avcodec_send_frame(encoder.get(), item.picture.get()) < 0)
            throw ERemuxError(QStringLiteral("Failed to send frame"));
        item.picture.reset();
        WriteVideoPackets(encoder.get(), output.get(), stream, durations, pkt.get());
    }
    if (allocationFailed)
        throw ERemuxError(QStringLiteral("Failed to allocate frame buffer"));
    if (avcodec_send_frame(encoder.get(), nullptr) < 0)
        throw ERemuxError(QStringLiteral("Failed to send frame"));
    WriteVideoPackets(encoder.get(), output.get(), stream, durations, pkt.get());
    if (!FinishMuxerFile(output.get()))
        throw ERemuxError(QStringLiteral("Failed to write trailer"));
    return true;
}

bool TFFmpegRemuxer::CombineTempFilesMKV(const QString& VideoFile, const QString& AudioFile,
                                         const QString& OutputFile, const QString& ColorSpace)
{
    return CombineTempFiles(VideoFile, AudioFile, OutputFile, ColorSpace);
}

bool TFFmpegRemuxer::CombineTempFiles(const QString& VideoFile, const QString& AudioFile,
                                      const QString& OutputFile, const QString& ColorSpace)
{
    RequireLoaded();
    RemuxDebugOut(QStringLiteral("muxer"));
    TAudioTrailer trailer;
    if (!ReadAudioTrailer(AudioFile, trailer) || trailer.SampleRate <= 0 || trailer.Channels <= 0
        || trailer.Channels > 64)
        throw ERemuxError(QStringLiteral("Failed to open audio file"));
    RemuxDebugOut(QStringLiteral("opened audio file"));

    ff::InputFormat videoIn;
    if (OpenLocalMediaInput(VideoFile, videoIn) < 0)
        throw ERemuxError(WithLocalMediaRefusal(QStringLiteral("Failed to open video file"), VideoFile));
    if (avformat_find_stream_info(videoIn.get(), nullptr) < 0 || videoIn->nb_streams == 0)
        throw ERemuxError(QStringLiteral("Failed to find video stream info"));

    AVChannelLayout layout{};
    av_channel_layout_default(&layout, trailer.Channels);
    char layoutName[64] = {};
    av_channel_layout_describe(&layout, layoutName, sizeof layoutName);
    ff::Dictionary options;
    options.Set("sample_rate", QByteArray::number(trailer.SampleRate).constData());
    options.Set("ch_layout", layoutName);
    ff::InputFormat audioIn;
    if (OpenLocalMediaInput(AudioFile, audioIn, av_find_input_format("s16le"), &options) < 0)
        throw ERemuxError(QStringLiteral("Failed to open audio file"));
    if (avformat_find_stream_info(audioIn.get(), nullptr) < 0 || audioIn->nb_streams == 0)
        throw ERemuxError(QStringLiteral("Failed to find audio stream info"));
    AVStream* videoSource = videoIn->streams[0];
    AVStream* audioSource = audioIn->streams[0];

    AVFormatContext* rawOutput = nullptr;
    avformat_alloc_output_context2(&rawOutput, nullptr, nullptr, FileNameToBytes(OutputFile).constData());
    if (!rawOutput)
        throw ERemuxError(QStringLiteral("Failed to allocate output context"));
    ff::OutputFormat output(rawOutput);

    AVStream* videoOut = avformat_new_stream(output.get(), nullptr);
    if (!videoOut || avcodec_parameters_copy(videoOut->codecpar, videoSource->codecpar) < 0)
        throw ERemuxError(QStringLiteral("Failed to create stream"));
    videoOut->codecpar->codec_tag = 0;
    videoOut->time_base = videoSource->time_base;
    videoOut->avg_frame_rate = videoSource->avg_frame_rate;
    videoOut->id = 0;
    if (const auto tags = ColourTagsFor(ColorSpace)) {
        videoOut->codecpar->color_primaries = tags->primaries;
        videoOut->codecpar->color_trc = tags->transfer;
        videoOut->codecpar->color_space = tags->matrix;
    }

    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!aac)
        throw ERemuxError(QStringLiteral("AAC encoder not found"));
    ff::CodecContext encoder(avcodec_alloc_context3(aac));
    if (!encoder)
        throw ERemuxError(QStringLiteral("Could not allocate codec context"));
    encoder->bit_rate = 128000;
    encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder->sample_rate = trailer.SampleRate;
    av_channel_layout_copy(&encoder->ch_layout, &layout);
    encoder->time_base = AVRational{1, trailer.SampleRate};
    if (output->oformat->flags & AVFMT_GLOBALHEADER)
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (const int r = avcodec_open2(encoder.get(), aac, nullptr); r < 0)
        throw ERemuxError(QStringLiteral("Failed to open AAC encoder, ") + QString::fromStdString(ff::ErrorText(r)));
    AVStream* audioOut = avformat_new_stream(output.get(), nullptr);
    if (!audioOut || avcodec_parameters_from_context(audioOut->codecpar, encoder.get()) < 0)
        throw ERemuxError(QStringLiteral("Failed to create stream"));
    audioOut->time_base = encoder->time_base;
    audioOut->id = 1;

    const AVCodec* pcm = avcodec_find_decoder(AV_CODEC_ID_PCM_S16LE);
    ff::CodecContext decoder(pcm ? avcodec_alloc_context3(pcm) : nullptr);
    if (!decoder || avcodec_parameters_to_context(decoder.get(), audioSource->codecpar) < 0
        || avcodec_open2(decoder.get(), pcm, nullptr) < 0)
        throw ERemuxError(QStringLiteral("Failed to open audio decoder"));

    bool written = true;
    TAudioReblock reblock;
    if (!reblock.Init(layout, AV_SAMPLE_FMT_S16, trailer.SampleRate, encoder.get(), 1024, [&](AVFrame* f) {
            return EncodeAudioFrame(encoder.get(), f, output.get(), audioOut, true);
        }))
        throw ERemuxError(QStringLiteral("Failed to open audio decoder"));
    av_channel_layout_uninit(&layout);

    if (OpenMuxerFile(output.get(), OutputFile) < 0)
        throw ERemuxError(QStringLiteral("Failed to open output file"));
    if (avformat_write_header(output.get(), nullptr) < 0)
        throw ERemuxError(QStringLiteral("Failed to write header"));

    // Video and audio go in together, in time order, so the muxer's queue stays short.
    ff::Packet videoPkt = ff::MakePacket(), audioPkt = ff::MakePacket();
    ff::Frame decoded = ff::MakeFrame();
    TReadAhead<ff::Packet> videoPackets(8, [input = videoIn.get()](ff::Packet& pkt) {
        pkt = ff::MakePacket();
        return pkt && av_read_frame(input, pkt.get()) >= 0;
    });
    auto nextVideo = [&] {
        for (ff::Packet read; videoPackets.Next(read);) {
            if (read->stream_index == videoSource->index) {
                av_packet_move_ref(videoPkt.get(), read.get());
                return true;
            }
        }
        return false;
    };
    const int bytesPerSample = 2 * trailer.Channels;
    int64_t audioBytes = 0;  // PCM bytes handed to the decoder; the trailer behind them never is
    bool haveVideo = nextVideo(), audioDone = false;
    while (haveVideo || !audioDone) {
        const int64_t videoTime = videoPkt->dts != AV_NOPTS_VALUE ? videoPkt->dts : videoPkt->pts;
        const bool takeVideo =
            haveVideo
            && (audioDone || videoTime == AV_NOPTS_VALUE
                || av_compare_ts(videoTime, videoSource->time_base, audioBytes / bytesPerSample,
                                 AVRational{1, trailer.SampleRate}) <= 0);
        if (takeVideo) {
            videoPkt->stream_index = videoOut->index;
            av_packet_rescale_ts(videoPkt.get(), videoSource->time_base, videoOut->time_base);
            videoPkt->pos = -1;
            if (av_interleaved_write_frame(output.get(), videoPkt.get()) < 0)
                written = false;
            av_packet_unref(videoPkt.get());
            haveVideo = nextVideo();
            continue;
        }
        if (av_read_frame(audioIn.get(), audioPkt.get()) < 0 || audioBytes >= trailer.DataLength) {
            audioDone = true;
            avcodec_send_packet(decoder.get(), nullptr);
        } else {
            const int64_t room = trailer.DataLength - audioBytes;
            if (audioPkt->size > room)
                av_shrink_packet(audioPkt.get(), int(room - room % bytesPerSample));
            audioBytes += audioPkt->size;
            if (audioPkt->size > 0)
                avcodec_send_packet(decoder.get(), audioPkt.get());
            av_packet_unref(audioPkt.get());
        }
        while (avcodec_receive_frame(decoder.get(), decoded.get()) >= 0) {
            if (!reblock.Add(decoded->extended_data, decoded->nb_samples))
                written = false;
            av_frame_unref(decoded.get());
        }
        if (!written)
            break;
    }
    if (written && !reblock.Finish(false))
        written = false;
    if (written && !EncodeAudioFrame(encoder.get(), nullptr, output.get(), audioOut, true))
        written = false;
    if (!written)
        throw ERemuxError(QStringLiteral("Failed to write packet"));
    if (!FinishMuxerFile(output.get()))
        throw ERemuxError(QStringLiteral("Failed to write trailer"));
    return true;
}
