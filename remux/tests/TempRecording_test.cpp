// The preview recorder's ".video" and ".audio" files turned into MP4, Matroska and NUT files,
// checked against what ffmpeg and ffprobe read from them.
#include "uTFFmpegRemuxer.h"

#include "../../encoder/tests/EncoderJobTestSupport.h"
#include "MediaProbe.h"
#include "TestSupport.h"
#include "uPaddedPicture.h"
#include "uRecordingFile.h"
#include "StreamLE.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

extern "C" {
#include <libavutil/imgutils.h>
}

using namespace vtest;

namespace {

// Builds small synthetic recordings whose pictures can be recomputed from their index, so a test
// can work out the expected pixels without keeping the input. WriteRecording lays down records and
// trailer, a remuxer method converts the file, and the result is read back through ffprobe and
// ffmpeg for stamps, codec, tags and decoded pictures. SwsConvert gives the expected bytes by
// running swscale on the regenerated picture. The combining tests build on the video conversion:
// they first turn a recording into a video file, then join it with the sound from WriteAudio.
// Error paths use a corrupt record, a missing input and outputs linked to /dev/full.
QColor ColourOf(int k)
{
    // Hue and brightness both move with k, so neighbouring records differ clearly: k = 0 gives hue
    // 0 and value 60, k = 1 gives 67 and 97, k = 5 gives 335 and 65. The value stays within 60 to
    // 239.
    return QColor::fromHsv((k * 67) % 360, 200, 60 + (k * 37) % 180);
}

// The body is one flat colour that identifies the record. The yellow top row makes a picture
// stored upside down show up.
QImage RecordPicture(int width, int height, int k)
{
    // The bytes lie in memory as B, G, R, which is what AV_PIX_FMT_BGR24 means in SwsConvert. Qt
    // pads rows to a multiple of 4 bytes: 161 pixels take 483 bytes but the row step is 484.
    QImage picture(width, height, QImage::Format_BGR888);
    picture.fill(ColourOf(k));
    for (int x = 0; x < width; ++x)  // a distinct top row
        picture.setPixelColor(x, 0, QColor(250, 250, 20));
    return picture;
}

// A ".video" file: one record per stamp (ms), then the trailer.
QString WriteRecording(const QString& path, int width, int height, const std::vector<int64_t>& stamps,
                       int64_t start, int64_t end)
{
    TFileStream file(path, fmCreate);
    for (size_t k = 0; k < stamps.size(); ++k) {
        TRecordFrame record;
        record.pts = stamps[k];
        // The picture follows the record's index, not its stamp, so two records with the same
        // stamp still hold different pictures.
        record.bmpEx = RecordPicture(width, height, int(k));
        record.Write(file);
    }
    // The trailer is three 64-bit numbers in this order: record count, start, end. The stream
    // closes when the function returns, so the caller gets a finished file.
    WriteLE(file, int64_t(stamps.size()));
    WriteLE(file, start);
    WriteLE(file, end);
    return path;
}

// Steps of 40, 40, 70, 40 and 0 ms from a start that is not zero: an uneven gap and a repeated
// stamp in one list.
const std::vector<int64_t> kIrregular = {1000, 1040, 1080, 1150, 1190, 1190};
// The first stamp is subtracted, so 1150 becomes 150. The second 1190 would give 190 again and is
// expected one millisecond later, at 191, because stamps must keep rising.
const std::vector<int64_t> kExpectedPtsMs = {0, 40, 80, 150, 190, 191};

// Raw pictures of a stream decoded by the ffmpeg command line.
QByteArray DecodeRaw(const QString& path, const QString& pixFmt)
{
    // Passthrough gives one output picture per decoded one. With a constant rate ffmpeg could
    // repeat or drop pictures to even out the irregular stamps, and the callers' size checks would
    // fail.
    return RunFFmpeg({"-i", path, "-map", "0:v", "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", pixFmt, "-"}).standardOutput;
}

// If the probe yields no video stream, Qt's JSON lookups fall through to an empty object instead
// of failing, and its fields then read as empty strings.
QJsonObject ProbeVideoStream(const QString& path)
{
    const auto r = RunFFprobe({"-v", "error", "-select_streams", "v:0", "-show_streams", "-of", "json", path});
    return QJsonDocument::fromJson(r.standardOutput).object()["streams"].toArray().at(0).toObject();
}

// Changes the pixel format at the same size and returns the planes without row padding, the layout
// of ffmpeg's rawvideo output. The flags matter for an exact match, since the scaler chosen
// decides how chroma is averaged.
QByteArray SwsConvert(const QImage& picture, AVPixelFormat format, int flags)
{
    const int w = picture.width(), h = picture.height();
    ff::Sws sws(sws_getContext(w, h, AV_PIX_FMT_BGR24, w, h, format, flags, nullptr, nullptr, nullptr));
    ff::Frame frame = ff::MakeFrame();
    frame->width = w, frame->height = h, frame->format = format;
    av_frame_get_buffer(frame.get(), 32);
    // swscale reads past a bitmap's last row: it gets a padded copy, as the conversion does.
    ff::Frame source;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // be used in a function that returns one. The real row step is passed since it can exceed
    // three bytes per pixel.
    EXPECT_TRUE(CopyIntoPaddedFrame(source, picture.constBits(), int(picture.bytesPerLine()), AV_PIX_FMT_BGR24, w, h));
    sws_scale(sws.get(), source->data, source->linesize, 0, h, frame->data, frame->linesize);
    // Alignment 1 drops the padding the frame's rows may have. Chroma sizes round up: 161x120 in
    // yuv420p takes 161 * 120 + 2 * 81 * 60 = 29040 bytes.
    QByteArray packed(av_image_get_buffer_size(format, w, h, 1), '\0');
    av_image_copy_to_buffer(reinterpret_cast<uint8_t*>(packed.data()), packed.size(), frame->data, frame->linesize,
                            format, w, h, 1);
    return packed;
}

class TempRecording : public TempDirTest {};

struct FormCase {
    // Also selects the remuxer method and the pixel checks that apply to the row.
    const char* name;
    const char* file;
    int width;
    const char* codec;
    const char* pixFmt;
    // ffprobe's full format name, compared as a whole. It need not match the file's extension: the
    // "mov" row writes out.mov and expects a NUT file.
    const char* container;
    // The exact debug lines in order. The second entry, where there is one, holds a %1 for the
    // width.
    QStringList debugTexts;
};

TEST_F(TempRecording, EachFormStampsFramesWithTheirRecordTimes)
{
    const QStringList all = {"vid, frames: 6,Start: 1000,End: 1230", "vid, width: %1,Height: 120",
                             "vid, opened codec", "vid, created stream", "vid, copied codec params",
                             "vid, wrote header", "vid, allocated frame buffer", "vid, got first frame"};
    // The 161-pixel rows exercise padded source rows and, in yuv420p, a chroma width that rounds
    // up. The mkv row expects the list without its last line, the mov row just the first line.
    const FormCase cases[] = {
        {"mp4", "out.mp4", 160, "h264", "yuv420p", "mov,mp4,m4a,3gp,3g2,mj2", all},
        {"mkv", "out.mkv", 161, "ffv1", "yuv420p", "matroska,webm", all.mid(0, 7)},
        {"mov", "out.mov", 161, "rawvideo", "rgb24", "nut", all.mid(0, 1)},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString in = WriteRecording(TempPath(QString(c.name) + ".video"), c.width, 120, kIrregular, 1000, 1230);
        const QString out = TempPath(c.file);
        TFFmpegRemuxer remuxer;
        // Must exist before the conversion starts to catch its lines. A new one per row keeps the
        // rows' lines apart.
        etest::DebugTexts debug;
        const QString form(c.name);
        const bool ok = form == "mp4"   ? remuxer.TempVideoFile2MP4(out, in, "")
                        : form == "mkv" ? remuxer.TempVideoFile2MKV(out, in, "")
                                        : remuxer.TempVideoFile2MOV(out, in, "");
        ASSERT_TRUE(ok);
        QStringList expectedTexts = c.debugTexts;
        // The mov row's list has a single entry, so there is no width line to fill in and index 1
        // would be out of range.
        if (expectedTexts.size() > 1)
            expectedTexts[1] = expectedTexts[1].arg(c.width);
        EXPECT_EQ(debug.lines, expectedTexts);

        const ProbedFile probe = ProbeFile(out);
        EXPECT_EQ(probe.formatName, c.container);
        ASSERT_EQ(probe.streams.size(), 1u);
        EXPECT_EQ(probe.streams[0].codec, c.codec);
        EXPECT_EQ(probe.streams[0].pixelFormat, c.pixFmt);
        EXPECT_EQ(probe.streams[0].width, c.width);
        if (form == "mp4") {
            EXPECT_GT(probe.streams[0].extradataSize, 0);  // avcC
        }
        // ASSERT, because the loop below indexes the packets. They are taken in file order, so the
        // rising list also requires that the H.264 pictures are not reordered. Stamps are
        // converted from the stream's time base to milliseconds.
        ASSERT_EQ(probe.packets.size(), kExpectedPtsMs.size());
        for (size_t k = 0; k < kExpectedPtsMs.size(); ++k)
            EXPECT_EQ(av_rescale_q(probe.packets[k].pts, probe.streams[0].timeBase, {1, 1000}), kExpectedPtsMs[k])
                << k;

        // Pixels: the raw form is the records themselves, FFV1 the same swscale conversion, H.264 close.
        const int w = c.width, frameBytes = w * 120 * 3;
        const QByteArray rgb = DecodeRaw(out, "rgb24");
        // Stops here on a wrong size, since the pointers below step through six whole pictures: 6
        // * 57600 bytes at width 160, 6 * 57960 at width 161.
        ASSERT_EQ(rgb.size(), frameBytes * 6);
        for (int k = 0; k < 6; ++k) {
            const QImage source = RecordPicture(w, 120, k);
            const auto* decoded = reinterpret_cast<const uint8_t*>(rgb.constData()) + k * frameBytes;
            if (form == "mov") {
                EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(decoded), frameBytes),
                          SwsConvert(source, AV_PIX_FMT_RGB24, SWS_POINT));
            }
            if (k == 0) {  // the record's top row stays on top
                // The integer divisions round the offset down to a whole pixel: for both 160 and
                // 161 it is 240, the red byte of pixel 80 in the top row. The margin of 40 allows
                // for lossy coding and for chroma shared with the row below.
                EXPECT_NEAR(decoded[w * 3 / 2 / 3 * 3 + 0], 250, 40);
                EXPECT_NEAR(decoded[w * 3 / 2 / 3 * 3 + 1], 250, 40);
                if (form == "mov") {  // one row of colour survives only without chroma subsampling
                    EXPECT_EQ(decoded[w * 3 / 2 / 3 * 3 + 2], 20);
                }
            }
        }
        if (form == "mkv") {
            const QByteArray yuv = DecodeRaw(out, "yuv420p");
            QByteArray expected;
            for (int k = 0; k < 6; ++k)
                expected += SwsConvert(RecordPicture(w, 120, k), AV_PIX_FMT_YUV420P, SWS_BILINEAR);
            ASSERT_EQ(yuv.size(), expected.size());
            // Counting the differing bytes makes a failure print one number instead of two dumps
            // of raw video.
            int differing = 0;
            for (int i = 0; i < yuv.size(); ++i)
                differing += yuv[i] != expected[i];
            EXPECT_EQ(differing, 0);
        }
        if (form == "mp4") {  // against the encoder's own input
            const QByteArray yuv = DecodeRaw(out, "yuv420p");
            QByteArray expected;
            for (int k = 0; k < 6; ++k)
                expected += SwsConvert(RecordPicture(w, 120, k), AV_PIX_FMT_YUV420P, SWS_BILINEAR);
            ASSERT_EQ(yuv.size(), expected.size());
            double squaredYuv = 0;
            for (int i = 0; i < yuv.size(); ++i) {
                // QByteArray holds char, which may be signed. Without the casts a sample of 200
                // could read as -56 and distort the error.
                const double d = double(uint8_t(yuv[i])) - uint8_t(expected[i]);
                squaredYuv += d * d;
            }
            const double mse = squaredYuv / yuv.size();
            // PSNR over the luma and chroma of the six pictures together. Identical data would
            // divide by zero, so it counts as 99 dB. The 35 dB limit corresponds to a mean squared
            // error of about 20.6.
            EXPECT_GE(mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse), 35.0);
        }
    }
}

// Records of every width from 1 to 64 and a few large ones, with odd heights: raw RGB (and FFV1,
// whose level 3 slices need a picture of some size) hold exactly swscale's conversion of each
// record, read from padded memory.
TEST_F(TempRecording, EveryWidthConvertsAsSwscaleDoes)
{
    std::vector<std::pair<int, int>> sizes;
    // Odd widths get height 3 and even ones 5. Both heights are odd, so the chroma rows round up
    // as well.
    for (int width = 1; width <= 64; ++width)
        sizes.push_back({width, width % 2 ? 3 : 5});
    sizes.insert(sizes.end(), {{426, 241}, {200, 113}, {1279, 31}});
    for (const auto& [width, height] : sizes) {
        const std::string what = std::to_string(width) + "x" + std::to_string(height);
        QImage picture(width, height, QImage::Format_BGR888);
        // Neighbouring pixels differ in both directions, (1, 0) being 37, 5, 1 and (0, 1) being
        // 11, 29, 1, so a shifted row or column changes the hash.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                picture.setPixelColor(x, y, QColor((x * 37 + y * 11) % 256, (x * 5 + y * 29) % 256, (x ^ y) % 256));
        const QString in = TempPath("w.video");
        {
            // The inner block closes the stream before the remuxer opens the file. The path is
            // reused for each size, and fmCreate empties the old content.
            TFileStream file(in, fmCreate);
            TRecordFrame record;
            record.pts = 0;
            record.bmpEx = picture;
            record.Write(file);
            WriteLE(file, int64_t(1));
            WriteLE(file, int64_t(0));
            WriteLE(file, int64_t(40));
        }
        TFFmpegRemuxer remuxer;
        if (width > 64) {
            ASSERT_TRUE(remuxer.TempVideoFile2MKV(TempPath("w.mkv"), in, "")) << what;
            EXPECT_EQ(FrameMD5s(TempPath("w.mkv"), 0),
                      QStringList{Md5Hex(SwsConvert(picture, AV_PIX_FMT_YUV420P, SWS_BILINEAR))})
                << what;
        }
        ASSERT_TRUE(remuxer.TempVideoFile2MOV(TempPath("w.nut"), in, "")) << what;
        EXPECT_EQ(FrameMD5s(TempPath("w.nut"), 0), QStringList{Md5Hex(SwsConvert(picture, AV_PIX_FMT_RGB24, SWS_POINT))})
            << what;
    }
}

TEST_F(TempRecording, ColourTagsFollowTheColourSpaceName)
{
    // The matrix has its own column because it can differ from the name passed in: bt2020c is read
    // back as bt2020nc.
    struct Row {
        const char* space;
        const char* primaries;
        const char* transfer;
        const char* matrix;
    };
    const Row rows[] = {
        {"bt709", "bt709", "bt709", "bt709"},
        {"bt2020nc", "bt2020", "bt2020-10", "bt2020nc"},
        {"bt2020c", "bt2020", "bt2020-10", "bt2020nc"},
        {"smpte170m", "smpte170m", "smpte170m", "smpte170m"},
        {"smpte240m", "smpte240m", "smpte240m", "smpte240m"},
        {"", "", "", ""},
    };
    // One recording serves the whole table, as the rows differ just in the name given to the
    // conversion.
    const QString in = WriteRecording(TempPath("c.video"), 160, 120, {0, 40}, 0, 80);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.space);
        const QString out = TempPath(QString("c_%1.mkv").arg(row.space));
        TFFmpegRemuxer remuxer;
        ASSERT_TRUE(remuxer.TempVideoFile2MKV(out, in, row.space));
        const QJsonObject stream = ProbeVideoStream(out);
        EXPECT_EQ(stream["color_primaries"].toString(), row.primaries);
        EXPECT_EQ(stream["color_transfer"].toString(), row.transfer);
        EXPECT_EQ(stream["color_space"].toString(), row.matrix);
    }
}

TEST_F(TempRecording, OneRecordAndADegenerateTrailer)
{
    TFFmpegRemuxer remuxer;
    // Start and end are equal, so the trailer spans no time and no frame duration can be derived
    // from it. The expected fallback is 40 ms, or 25 frames per second, with the lone stamp of
    // 5000 moved to 0.
    const QString one = WriteRecording(TempPath("one.video"), 160, 120, {5000}, 5000, 5000);
    ASSERT_TRUE(remuxer.TempVideoFile2MKV(TempPath("one.mkv"), one, ""));
    const ProbedFile probe = ProbeFile(TempPath("one.mkv"));
    ASSERT_EQ(probe.packets.size(), 1u);
    EXPECT_EQ(probe.packets[0].pts, 0);
    EXPECT_EQ(av_rescale_q(probe.packets[0].duration, probe.streams[0].timeBase, {1, 1000}), 40);
    EXPECT_EQ(av_q2d(probe.streams[0].frameRate), 25.0);
}

TEST_F(TempRecording, AnUnreadableFirstRecordGivesFalseAndNoFile)
{
    const QString in = TempPath("bad.video");
    {
        TFileStream file(in, fmCreate);
        // A record written by hand: stamp, 32-bit byte count, then the picture's bytes. The count
        // matches the 50 bytes and the trailer is well formed, so the picture data alone is at
        // fault.
        WriteLE(file, int64_t(0));
        WriteLE(file, int32_t(50));
        file.WriteBuffer(QByteArray(50, 'x').constData(), 50);  // not a PNG
        WriteLE(file, int64_t(1));
        WriteLE(file, int64_t(0));
        WriteLE(file, int64_t(40));
    }
    TFFmpegRemuxer remuxer;
    EXPECT_FALSE(remuxer.TempVideoFile2MP4(TempPath("bad.mp4"), in, ""));
    EXPECT_FALSE(QFile::exists(TempPath("bad.mp4")));
    // An input that cannot be opened raises an exception, unlike an undecodable record, which
    // gives false.
    EXPECT_THROW(remuxer.TempVideoFile2MP4(TempPath("x.mp4"), TempPath("missing.video"), ""), EFOpenError);
}

TEST_F(TempRecording, AFullDiskRaisesForEveryVideoForm)
{
    const QString in = WriteRecording(TempPath("d.video"), 160, 120, {0, 40, 80}, 0, 120);
    TFFmpegRemuxer remuxer;
    for (const char* name : {"full.mp4", "full.mkv", "full.mov"}) {
        const QString out = TempPath(name);
        // On Linux /dev/full can be opened, but writes to it fail with "no space left". The error
        // therefore comes while writing or flushing, not on opening the output.
        ASSERT_TRUE(QFile::link("/dev/full", out));
        EXPECT_THROW(QString(name) == "full.mp4"   ? remuxer.TempVideoFile2MP4(out, in, "")
                     : QString(name) == "full.mkv" ? remuxer.TempVideoFile2MKV(out, in, "")
                                                   : remuxer.TempVideoFile2MOV(out, in, ""),
                     ERemuxError)
            << name;
    }
}

// ---- combining with the recorded audio ----

// A ".audio" file: ffmpeg's sine as s16le, then the 12-byte trailer. raw receives the PCM alone.
QString WriteAudio(const QString& path, int rate, int channels, double seconds, const QString& raw)
{
    // The raw file stays behind as the reference input for the command line's own encoding, made
    // from the very same samples.
    EXPECT_EQ(RunFFmpeg({"-f", "lavfi", "-i", QString("sine=frequency=500:sample_rate=%1:duration=%2").arg(rate).arg(seconds),
                         "-ac", QString::number(channels), "-f", "s16le", "-y", raw})
                  .exitCode,
              0);
    QByteArray data = ReadFile(raw);
    WriteFile(path, data);
    // Opened for reading and writing because fmCreate would discard the samples. Without the seek
    // to the end, the trailer would overwrite the first of them.
    TFileStream file(path, fmOpenReadWrite);
    file.Seek(0, TSeekOrigin::soEnd);
    WriteAudioTrailer(file, 1, rate, channels);
    return path;
}

TEST_F(TempRecording, CombineCopiesTheVideoAndEncodesTheAudioLikeTheCommandLine)
{
    const QString rec = WriteRecording(TempPath("v.video"), 160, 120, {0, 40, 80, 120, 160, 200, 240, 280, 320, 360,
                                                                       400, 440, 480, 520, 560, 600, 640, 680},
                                       0, 720);
    TFFmpegRemuxer remuxer;
    ASSERT_TRUE(remuxer.TempVideoFile2MKV(TempPath("v_video.mkv"), rec, ""));
    ASSERT_TRUE(remuxer.TempVideoFile2MP4(TempPath("v_video.mp4"), rec, ""));
    struct Case {
        int rate, channels;
        const char* out;
    };
    for (const Case& c : {Case{48000, 2, "c.mkv"}, Case{44100, 1, "c.mp4"}}) {
        SCOPED_TRACE(c.out);
        // The video input has the same extension as the output, so the mkv case copies FFV1 and
        // the mp4 case H.264.
        const QString video = TempPath(QString("v_video.") + QString(c.out).section('.', -1));
        const QString raw = TempPath(QString("a%1.raw").arg(c.rate));
        const QString audio = WriteAudio(TempPath(QString("a%1.audio").arg(c.rate)), c.rate, c.channels, 0.7, raw);
        const QString out = TempPath(c.out);
        etest::DebugTexts debug;
        ASSERT_TRUE(remuxer.CombineTempFiles(video, audio, out, "bt709"));
        EXPECT_EQ(debug.lines, QStringList({"muxer", "opened audio file"}));

        const ProbedFile probe = ProbeFile(out);
        const ProbedStream* a = probe.FirstOfType("audio");
        const ProbedStream* v = probe.FirstOfType("video");
        ASSERT_TRUE(a && v);
        EXPECT_EQ(a->codec, "aac");
        EXPECT_EQ(a->sampleRate, c.rate);
        EXPECT_EQ(a->channels, c.channels);
        const auto bitRate = RunFFprobe({"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=bit_rate",
                                         "-of", "csv=p=0", out});
        if (QString(c.out).endsWith(".mp4")) {
            EXPECT_NEAR(bitRate.standardOutput.trimmed().toInt(), 128000, 30000);
        }
        EXPECT_EQ(ProbeVideoStream(out)["color_primaries"].toString(), "bt709");

        // The video's packets unchanged.
        const ProbedFile source = ProbeFile(video);
        // Equal hashes packet by packet show that the video was copied, not encoded again.
        const auto copied = probe.PacketsOf(v->index);
        ASSERT_EQ(copied.size(), source.packets.size());
        for (size_t i = 0; i < copied.size(); ++i)
            EXPECT_EQ(copied[i].md5, source.packets[i].md5) << i;

        // The same AAC as the command line makes from the same samples (so the trailer is not
        // decoded as sound and the last short frame is kept).
        const QString peer = TempPath(QString("peer_") + c.out);
        // Raw PCM has no header, so format, rate and channels are spelled out. At 44100 Hz, 0.7 s
        // is 30870 samples: 30 AAC frames of 1024 and a short one of 150. A lost last frame or a
        // trailer taken for sound would make the lists differ.
        ASSERT_EQ(RunFFmpeg({"-f", "s16le", "-ar", QString::number(c.rate), "-ac", QString::number(c.channels), "-i",
                             raw, "-c:a", "aac", "-b:a", "128k", "-y", peer})
                      .exitCode,
                  0);
        const QStringList ours = FFmpegFrameMD5s(out, a->index), theirs = FFmpegFrameMD5s(peer, 0);
        EXPECT_EQ(ours.size(), theirs.size());
        EXPECT_EQ(ours, theirs);

        // Audio and video alternate by time in the file.
        int switches = 0;
        // Counts the places where neighbouring packets belong to different streams. A file with
        // the whole video followed by the whole audio would give 1.
        for (size_t i = 1; i < probe.packets.size(); ++i)
            switches += probe.packets[i].stream != probe.packets[i - 1].stream;
        EXPECT_GE(switches, 6);
    }
}

TEST_F(TempRecording, CombiningOntoAFullDiskRaises)
{
    const QString rec = WriteRecording(TempPath("f.video"), 160, 120, {0, 40, 80}, 0, 120);
    TFFmpegRemuxer remuxer;
    // The inputs are made on the normal disk and asserted first, so the exception expected below
    // can come just from the combining step. One H.264 file serves the three outputs.
    ASSERT_TRUE(remuxer.TempVideoFile2MP4(TempPath("f_video.mp4"), rec, ""));
    const QString audio = WriteAudio(TempPath("f.audio"), 48000, 2, 0.2, TempPath("f.raw"));
    for (const char* name : {"full.mp4", "full.mkv", "full.mov"}) {
        const QString out = TempPath(name);
        ASSERT_TRUE(QFile::link("/dev/full", out));
        EXPECT_THROW(remuxer.CombineTempFiles(TempPath("f_video.mp4"), audio, out, ""), ERemuxError) << name;
    }
}

}  // namespace
