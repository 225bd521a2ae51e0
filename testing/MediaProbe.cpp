/*
 * Gives tests a view of a media file's container, packets and decoded frames. Part of the code
 * works in-process through the FFmpeg libraries, the rest runs the ffmpeg and ffprobe programs and
 * parses what they print. Frame content is reduced to one MD5 string per frame, so two decodes can
 * be compared as lists. Problems are recorded as non-fatal GoogleTest failures: the functions
 * still return, with an empty or partial result, and the calling test carries on.
 */
#include "MediaProbe.h"

#include "FFmpegHolders.h"
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace vtest {

namespace {

QString Md5OfBytes(const uint8_t* data, size_t size)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArrayView(data, qsizetype(size)), QCryptographicHash::Md5).toHex());
}

ff::InputFormat OpenInput(const QString& path)
{
    AVFormatContext* raw = nullptr;
    // On failure avformat_open_input leaves the pointer null, so the error branch has nothing to
    // free.
    const int opened = avformat_open_input(&raw, path.toUtf8().constData(), nullptr, nullptr);
    if (opened < 0) {
        ADD_FAILURE() << "cannot open " << path.toStdString() << ": " << ff::ErrorText(opened);
        return {};
    }
    // The context goes into its holder before the next check, so the early return there needs no
    // explicit close.
    ff::InputFormat input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) {
        ADD_FAILURE() << "no stream info in " << path.toStdString();
        return {};
    }
    return input;
}

}  // namespace

// The result points into this object's own vector: it is valid only while the ProbedFile lives and
// its streams stay unchanged. Null means no stream of that type.
const ProbedStream* ProbedFile::FirstOfType(const QString& mediaType) const
{
    for (const ProbedStream& stream : streams)
        if (stream.mediaType == mediaType)
            return &stream;
    return nullptr;
}

// Returns copies in the order the packets were read, so the result does not depend on this
// object's lifetime.
std::vector<ProbedPacket> ProbedFile::PacketsOf(int stream) const
{
    std::vector<ProbedPacket> result;
    for (const ProbedPacket& packet : packets)
        if (packet.stream == stream)
            result.push_back(packet);
    return result;
}

ProbedFile ProbeFile(const QString& path, bool withPackets)
{
    ProbedFile result;
    ff::InputFormat input = OpenInput(path);
    if (!input)
        return result;
    result.formatName = QString::fromLatin1(input->iformat->name);
    // In microseconds, unlike the stream times below, which count in each stream's own time base:
    // with 1/1000 a duration of 2500 is 2.5 seconds. Either can be AV_NOPTS_VALUE when the file
    // does not tell.
    result.durationUs = input->duration;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* st = input->streams[i];
        const AVCodecParameters* par = st->codecpar;
        ProbedStream s;
        s.index = int(i);
        // FFmpeg's name lookups can return null for an unknown value; here and below that becomes
        // an empty string.
        const char* type = av_get_media_type_string(par->codec_type);
        s.mediaType = type ? QString::fromLatin1(type) : QString();
        s.codec = QString::fromLatin1(avcodec_get_name(par->codec_id));
        s.timeBase = st->time_base;
        s.startTime = st->start_time;
        s.duration = st->duration;
        s.width = par->width;
        s.height = par->height;
        s.extradataSize = par->extradata_size;
        // The meaning of par->format depends on the stream type: a pixel format for video, a
        // sample format for audio. It must not be cast before the type is known.
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            const char* name = av_get_pix_fmt_name(AVPixelFormat(par->format));
            s.pixelFormat = name ? QString::fromLatin1(name) : QString();
            s.frameRate = st->avg_frame_rate;
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            const char* name = av_get_sample_fmt_name(AVSampleFormat(par->format));
            s.sampleFormat = name ? QString::fromLatin1(name) : QString();
            s.sampleRate = par->sample_rate;
            s.channels = par->ch_layout.nb_channels;
        }
        result.streams.push_back(s);
    }
    // Packets are optional because collecting them means reading and hashing the whole file.
    if (!withPackets)
        return result;
    ff::Packet packet = ff::MakePacket();
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        ProbedPacket p;
        p.stream = packet->stream_index;
        p.pts = packet->pts;
        p.dts = packet->dts;
        p.duration = packet->duration;
        p.flags = packet->flags;
        p.size = packet->size;
        p.md5 = Md5OfBytes(packet->data, size_t(packet->size));
        result.packets.push_back(p);
        // The same packet object is reused on each pass; without this its reference to the payload
        // would be lost and the memory leaked.
        av_packet_unref(packet.get());
    }
    return result;
}

namespace {

// Hashes the pixels without the padding that decoders may add to each row, so the result does not
// depend on linesize. An alignment of 1 packs the planes tightly: a 64x48 yuv420p frame gives 3072
// + 768 + 768 = 4608 bytes.
QString VideoFrameMd5(const AVFrame* frame)
{
    const auto format = AVPixelFormat(frame->format);
    const int size = av_image_get_buffer_size(format, frame->width, frame->height, 1);
    // A failed size query returns a negative code, which would turn into a huge size_t without the
    // lower bound of 0.
    std::vector<uint8_t> packed(size_t(std::max(size, 0)));
    av_image_copy_to_buffer(packed.data(), size, frame->data, frame->linesize, format, frame->width,
                            frame->height, 1);
    return Md5OfBytes(packed.data(), packed.size());
}

}  // namespace

QStringList FrameMD5s(const QString& path, int streamIndex)
{
    QStringList md5s;
    ff::InputFormat input = OpenInput(path);
    if (!input)
        return md5s;
    // The index counts all streams of the file, not those of one type.
    if (streamIndex < 0 || unsigned(streamIndex) >= input->nb_streams) {
        ADD_FAILURE() << "no stream " << streamIndex << " in " << path.toStdString();
        return md5s;
    }
    const AVCodecParameters* par = input->streams[streamIndex]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    ff::CodecContext decoder(avcodec_alloc_context3(codec));
    // avcodec_alloc_context3 accepts a null codec, so a missing decoder can be caught here
    // together with the other failures, ahead of the calls that depend on it.
    if (!codec || !decoder || avcodec_parameters_to_context(decoder.get(), par) < 0
        || avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        ADD_FAILURE() << "cannot decode stream " << streamIndex << " of " << path.toStdString();
        return md5s;
    }
    ff::Swr resampler;
    ff::Frame frame = ff::MakeFrame();
    // One packet can yield no frame, one or several. The loop takes frames until the decoder
    // reports a negative code, either because it wants more input or because it has ended.
    // Emptying it after each packet keeps it ready to accept the next one.
    const auto drain = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
                md5s << VideoFrameMd5(frame.get());
            } else {
                // Created on the first audio frame, when layout, format and rate are known; later
                // frames are taken to have the same. Rate and layout are kept and only the samples
                // become interleaved 16-bit, so planar and interleaved decoders give comparable
                // bytes. framemd5 also uses 16-bit audio by default.
                if (!resampler) {
                    SwrContext* raw = nullptr;
                    swr_alloc_set_opts2(&raw, &frame->ch_layout, AV_SAMPLE_FMT_S16, frame->sample_rate,
                                        &frame->ch_layout, AVSampleFormat(frame->format),
                                        frame->sample_rate, 0, nullptr);
                    resampler.reset(raw);
                    swr_init(resampler.get());
                }
                const int channels = frame->ch_layout.nb_channels;
                // Two bytes per sample and channel: 1024 stereo samples need 4096 bytes.
                // Interleaved output has a single plane, so one output pointer is enough.
                std::vector<uint8_t> samples(size_t(frame->nb_samples) * channels * 2);
                uint8_t* out = samples.data();
                const int converted = swr_convert(resampler.get(), &out, frame->nb_samples,
                                                  const_cast<const uint8_t**>(frame->extended_data),
                                                  frame->nb_samples);
                md5s << Md5OfBytes(samples.data(), size_t(std::max(converted, 0)) * channels * 2);
            }
            av_frame_unref(frame.get());
        }
    };
    ff::Packet packet = ff::MakePacket();
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == streamIndex) {
            avcodec_send_packet(decoder.get(), packet.get());
            drain();
        }
        av_packet_unref(packet.get());
    }
    // A null packet tells the decoder that the input has ended. It then releases the frames it
    // held back, for instance for reordering; without this the last ones would be missing from the
    // list.
    avcodec_send_packet(decoder.get(), nullptr);
    drain();
    return md5s;
}

namespace {

// The MD5 column of what the framemd5 muxer wrote.
QStringList FrameMD5Column(const QByteArray& written)
{
    QStringList md5s;
    for (const QByteArray& line : written.split('\n')) {
        // Header lines start with "#". A data line such as "0, 0, 0, 1, 4608, <hash>" has six
        // fields: stream, dts, pts, duration, size and the hash, which is trimmed of its leading
        // space.
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> fields = line.split(',');
        if (fields.size() >= 6)
            md5s << QString::fromLatin1(fields.last().trimmed());
    }
    return md5s;
}

}  // namespace

QStringList FFmpegFrameMD5s(const QString& path, int streamIndex, QByteArray* complaints)
{
    // "0:N" is the absolute index within the first input, the same numbering as in FrameMD5s. The
    // "-" sends the hashes to standard output, apart from the messages on standard error.
    const ProcessResult run = RunFFmpeg({"-i", path, "-map", QString("0:%1").arg(streamIndex), "-f", "framemd5", "-"});
    EXPECT_EQ(run.exitCode, 0) << path.toStdString() << ": " << run.standardError.toStdString();
    if (complaints)
        *complaints = run.standardError.trimmed();
    return FrameMD5Column(run.standardOutput);
}

QMap<QString, QString> FFprobeStreamEntries(const QString& path, const QString& stream, const QStringList& entries)
{
    QStringList arguments;
    // ffprobe fills nb_read_frames only with this option, which makes it decode the stream, so the
    // cost is paid only on request.
    if (entries.contains("nb_read_frames"))
        arguments << "-count_frames";
    arguments << "-select_streams" << stream << "-show_entries" << "stream=" + entries.join(',') << "-of"
              << "default=nw=1" << path;
    const ProcessResult run = RunFFprobe(arguments);
    EXPECT_EQ(run.exitCode, 0) << path.toStdString() << ": " << run.standardError.toStdString();
    QMap<QString, QString> values;
    for (const QString& line : QString::fromUtf8(run.standardOutput).split('\n')) {
        const qsizetype equals = line.indexOf('=');
        // Skips lines without a key. The split is at the first "=", so a value may contain more of
        // them. If the selector matches several streams, the last value for a key wins.
        if (equals > 0)
            values.insert(line.left(equals), line.mid(equals + 1).trimmed());
    }
    return values;
}

// Tries all files in one ffmpeg run and falls back to one run per file if that run fails or prints
// anything. Either way the results, and the complaints if asked for, follow the order of paths.
std::vector<QStringList> FFmpegFrameMD5sOfFiles(const QStringList& paths, int streamIndex,
                                                std::vector<QByteArray>* complaints)
{
    std::vector<QStringList> md5s;
    if (complaints)
        complaints->clear();
    // Deleted with its content at the end of the function, so the hash files have to be read
    // before returning.
    QTemporaryDir folder;
    EXPECT_TRUE(folder.isValid());
    QStringList inputs, outputs;
    // One decoding thread each: a decoder's frame threads would cost more to start than the
    // small clips cost to decode, and they decode the same pictures.
    for (qsizetype k = 0; k < paths.size(); ++k) {
        // An input option applies only to the next "-i", so it is repeated for each file. For k =
        // 1 and stream 0 the matching output is "-map 1:0 -f framemd5 <folder>/1.md5".
        inputs << "-threads" << "1" << "-i" << paths[k];
        outputs << "-map" << QString("%1:%2").arg(k).arg(streamIndex) << "-f" << "framemd5"
                << folder.filePath(QString("%1.md5").arg(k));
    }
    const ProcessResult run = RunFFmpeg(inputs + outputs);
    // All files share one standard error, where a message cannot be assigned to its file, so even
    // a successful run has to be silent to count.
    if (run.exitCode == 0 && run.standardError.trimmed().isEmpty()) {
        for (qsizetype k = 0; k < paths.size(); ++k) {
            QFile written(folder.filePath(QString("%1.md5").arg(k)));
            EXPECT_TRUE(written.open(QIODevice::ReadOnly)) << paths[k].toStdString();
            md5s.push_back(FrameMD5Column(written.readAll()));
            // An empty entry per file keeps the complaints at the same indexes as paths.
            if (complaints)
                complaints->emplace_back();
        }
        return md5s;
    }
    // Whose complaint it was, and each file's own failure.
    for (const QString& path : paths) {
        QByteArray said;
        // md5s is still empty at this point because the branch above returns once it has filled
        // it, so no file is listed twice.
        md5s.push_back(FFmpegFrameMD5s(path, streamIndex, &said));
        if (complaints)
            complaints->push_back(said);
    }
    return md5s;
}

}  // namespace vtest
