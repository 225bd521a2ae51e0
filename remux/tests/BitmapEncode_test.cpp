// Still bitmaps, bitmap sequences and YUV sequences encoded to video, checked with what ffprobe
// and ffmpeg read back; the codec, pixel-format and time-base lookups.
#include "uTFFmpegRemuxer.h"

#include "NalTestMedia.h"
#include "RemuxErrorText.h"
#include "TestSupport.h"
#include "uNalUnits.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
}

using namespace vtest;

namespace {

// Each test feeds synthetic pictures to TFFmpegRemuxer, then judges the written file with separate
// ffprobe and ffmpeg processes rather than with the encoder's own results. Pictures carry a mark
// that survives encoding, a red top edge or a distinct grey level, so orientation, order and loss
// can be read from decoded pixels. For sequences the encoder calls GreyBitmaps or YuvPictures with
// rising numbers, and the test's state travels through the untyped param pointer. ProbeDecoded
// supplies codec names, frame counts and decoder complaints. g_debugLines is shared state that has
// to be cleared before CaptureDebug is installed.
class BitmapEncode : public TempDirTest {};

// Red top rows over a blue picture: an upside-down video shows the red at the bottom.
QImage RedTopBitmap(int width, int height)
{
    QImage image(width, height, QImage::Format_BGR888);
    image.fill(QColor(0, 0, 255));
    // Four rows cover two whole chroma rows in 4:2:0 video, so row 0 stays clearly red after the
    // colour planes are halved.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, y, QColor(255, 0, 0));
    return image;
}

// Stream gives the first stream of a type. Without one it gives an empty object, whose fields read
// as empty strings, so a missing stream fails a comparison instead of crashing the test.
struct Probed {
    QString stderrText;
    QJsonArray streams;
    QJsonObject Stream(const QString& type) const
    {
        for (const QJsonValue& s : streams)
            if (s.toObject()["codec_type"].toString() == type)
                return s.toObject();
        return {};
    }
};

// Every stream decoded by ffprobe (frames counted); decoding errors land in stderrText.
Probed ProbeDecoded(const QString& path)
{
    // Counting frames forces a full decode, so nb_read_frames tells what came out of the decoder,
    // not what the container claims. ffprobe writes this count and the sample rate as JSON
    // strings, which is why the tests compare them as text, while width and height are numbers.
    const ProcessResult r = RunFFprobe({"-v", "error", "-count_frames", "-show_entries",
                                        "stream=codec_type,codec_name,nb_read_frames,sample_rate,width,height,"
                                        "pix_fmt,time_base",
                                        "-of", "json", path});
    Probed probed;
    probed.stderrText = QString::fromUtf8(r.standardError).trimmed();
    // Output that is not JSON parses to an empty document and so to an empty stream list; the
    // checks on Stream then fail by themselves.
    probed.streams = QJsonDocument::fromJson(r.standardOutput).object()["streams"].toArray();
    return probed;
}

// The first audio stream decoded to mono 16-bit samples by ffmpeg.
std::vector<int16_t> DecodedAudio(const QString& path)
{
    // Mixing down to one channel makes the vector's length the number of samples per channel: one
    // second of 44100 Hz stereo gives 44100 entries.
    const QByteArray pcm = RunFFmpeg({"-v", "error", "-i", path, "-map", "0:a:0", "-ac", "1", "-f", "s16le", "-"})
                               .standardOutput;
    std::vector<int16_t> samples(size_t(pcm.size()) / 2);
    std::memcpy(samples.data(), pcm.constData(), samples.size() * 2);
    return samples;
}

// The first video frame as RGB rows, by ffmpeg.
QByteArray FirstFrameRgb(const QString& path)
{
    // Raw video has neither header nor row padding, so a 64x48 picture is exactly 64 * 48 * 3 =
    // 9216 bytes. A failed decode gives fewer, which the caller has to check before indexing.
    return RunFFmpeg({"-v", "error", "-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"})
        .standardOutput;
}

// The size assertion guards the pointer arithmetic below it. Being in a helper, a failed assertion
// leaves just this function, and the calling test goes on.
void ExpectRedOnTop(const QString& path, int width, int height)
{
    const QByteArray rgb = FirstFrameRgb(path);
    ASSERT_EQ(rgb.size(), width * height * 3) << path.toStdString();
    // Rows follow each other without a gap: at width 64 the pixel (32, 47) starts at (47 * 64 +
    // 32) * 3 = 9120.
    const auto pixel = [&](int x, int y) { return reinterpret_cast<const uint8_t*>(rgb.constData()) + (y * width + x) * 3; };
    const uint8_t* top = pixel(width / 2, 0);
    const uint8_t* bottom = pixel(width / 2, height - 1);
    // Byte 0 is red and byte 2 is blue. The limits are wide because lossy coding and the
    // conversion to YUV and back shift pure colours, yet a flipped picture would still fail all
    // four checks.
    EXPECT_GT(top[0], 180) << path.toStdString();
    EXPECT_LT(top[2], 80) << path.toStdString();
    EXPECT_LT(bottom[0], 80) << path.toStdString();
    EXPECT_GT(bottom[2], 180) << path.toStdString();
}

// The NAL unit types of every video packet (Annex B, as TS carries HEVC).
std::vector<int> HevcUnitTypes(const QString& path)
{
    // An HEVC unit's type sits in six bits of its first header byte, so a byte 0x4E gives type 39.
    // Types are gathered in stream order over all packets.
    std::vector<int> types;
    for (const QByteArray& packet : vtest::ReadVideoTrack(path).packets)
        for (const nal::TUnitSpan& unit : nal::SplitAnnexB(vtest::Bytes(packet), size_t(packet.size())))
            types.push_back(nal::HevcType(unit.data[0]));
    return types;
}

// A Qt message handler is a plain function that can't capture anything, hence the global list.
// CaptureDebug ignores the message type, so warnings land here as well as debug lines.
QStringList g_debugLines;
void CaptureDebug(QtMsgType, const QMessageLogContext&, const QString& text)
{
    g_debugLines << text;
}

}  // namespace

TEST_F(BitmapEncode, BitmapToMp4HasExactlyTheFramesUpright)
{
    TFFmpegRemuxer remuxer;
    const QString out = TempPath("still.mp4");
    remuxer.EncodeBitmapToMP4(RedTopBitmap(64, 48), out, 3, 25);
    const Probed probed = ProbeDecoded(out);
    EXPECT_EQ(probed.stderrText, "");
    EXPECT_EQ(probed.Stream("video")["codec_name"].toString(), "h264");
    // 3 seconds at 25 frames per second make 75. The count comes out right when the frames an
    // encoder holds back are drained before the trailer is written.
    EXPECT_EQ(probed.Stream("video")["nb_read_frames"].toString(), "75");
    ExpectRedOnTop(out, 64, 48);
}

// Every codec row, the short form (no audio) and the long form with silent audio: the codec,
// exactly FrameRate x seconds decoded frames, clean decoding, the row's audio as long as the video.
struct TCodecRowCase {
    // sCodec is passed to EncodeBitmap exactly as written, letter case included; video and audio
    // are the names ffprobe has to report for the result.
    const char* sCodec;
    const char* file;
    const char* video;
    const char* audio;
    // The rate expected in the file, not the one asked for: each audio run asks for 44100, but
    // Opus works at 48000.
    int audioRate;
    int fps;
    int frames;        // decoded frames; Theora stores an unchanged picture as no packet at all
    int extraSamples;  // AAC's encoder delay, which only MP4's edit list takes off again
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TCodecRowCase; without it a failing row would be printed as raw bytes.
void PrintTo(const TCodecRowCase& row, std::ostream* os)
{
    *os << row.sCodec << " -> " << row.file;
}

// TEST_P needs the parameter interface, so the rows get their own fixture with the same temporary
// directory support.
class BitmapEncodeCodecRow : public TempDirTest, public ::testing::WithParamInterface<TCodecRowCase> {};

TEST_P(BitmapEncodeCodecRow, ShortAndLongForm)
{
    const TCodecRowCase& row = GetParam();
    TFFmpegRemuxer remuxer;
    const QImage bitmap = RedTopBitmap(64, 48);
    // One remuxer runs both forms, so the second pass also shows that the first left nothing
    // behind that disturbs another encode.
    for (bool withAudio : {false, true}) {
        SCOPED_TRACE(withAudio ? "with audio" : "short form");
        // The prefix keeps the two outputs apart and leaves the extension unchanged.
        const QString out = TempPath((withAudio ? "audio-" : "") + QString(row.file));
        const QString error = RemuxErrorOf([&] {
            if (withAudio)
                remuxer.EncodeBitmap(bitmap, out, row.sCodec, 1, row.fps, true, 44100, 2, "ignored");
            else
                remuxer.EncodeBitmap(bitmap, out, row.sCodec, 1, row.fps);
        });
        // A failed encode leaves nothing worth probing, so the row ends here, including the audio
        // form if the short form was the one that failed.
        ASSERT_EQ(error, "no error");
        const Probed probed = ProbeDecoded(out);
        EXPECT_EQ(probed.stderrText, "");
        EXPECT_EQ(probed.Stream("video")["codec_name"].toString(), row.video);
        EXPECT_EQ(probed.Stream("video")["nb_read_frames"].toString(), QString::number(row.frames));
        if (!withAudio) {
            EXPECT_TRUE(probed.Stream("audio").isEmpty());
            continue;
        }
        const QJsonObject audio = probed.Stream("audio");
        EXPECT_EQ(audio["codec_name"].toString(), row.audio);
        EXPECT_EQ(audio["sample_rate"].toString(), QString::number(row.audioRate));
        const std::vector<int16_t> samples = DecodedAudio(out);
        // The tolerance is one video frame of audio, by integer division: 44100 / 25 = 1764
        // samples, so an MP4 row accepts 42336 to 45864. The AV1 row at 5 frames per second allows
        // 8820.
        EXPECT_NEAR(double(samples.size()), row.audioRate + row.extraSamples, row.audioRate / row.fps);
        int loudest = 0;
        for (int16_t sample : samples)
            loudest = std::max(loudest, std::abs(int(sample)));
        // Silence through a lossy codec may round to one step away from zero. An empty decode
        // would pass here, but the length check above has already failed it.
        EXPECT_LE(loudest, 1);
    }
}

// The two ProRes rows show that letter case counts in EncodeBitmap: "prores" gives ProRes with
// PCM, while "ProRes" ends as H.264 with AAC. The extra 1024 samples stand in the AAC rows outside
// MP4; FLAC, Opus, WMA and PCM rows expect none.
INSTANTIATE_TEST_SUITE_P(
    Rows, BitmapEncodeCodecRow,
    ::testing::Values(TCodecRowCase{"hevc", "a.mp4", "hevc", "aac", 44100, 25, 25, 0},
                      TCodecRowCase{"avc1", "b.mp4", "h264", "aac", 44100, 25, 25, 0},
                      TCodecRowCase{"ffv1", "c.mkv", "ffv1", "flac", 44100, 25, 25, 0},
                      TCodecRowCase{"vp8", "d.webm", "vp8", "opus", 48000, 25, 25, 0},
                      TCodecRowCase{"vp9", "e.webm", "vp9", "opus", 48000, 25, 25, 0},
                      TCodecRowCase{"wmv", "f.wmv", "wmv2", "wmav2", 44100, 25, 25, 0},
                      TCodecRowCase{"mpeg2", "g.ts", "mpeg2video", "aac", 44100, 25, 25, 1024},
                      TCodecRowCase{"mpeg4", "h.avi", "mpeg4", "aac", 44100, 25, 25, 1024},
                      TCodecRowCase{"av1", "i.mkv", "av1", "aac", 44100, 5, 5, 1024},
                      TCodecRowCase{"theora", "j.mkv", "theora", "aac", 44100, 25, 1, 1024},
                      TCodecRowCase{"prores", "k.mov", "prores", "pcm_s16le", 44100, 25, 25, 0},
                      TCodecRowCase{"ProRes", "l.mp4", "h264", "aac", 44100, 25, 25, 0}),
    [](const ::testing::TestParamInfo<TCodecRowCase>& info) {
        // The index keeps the names unique, which GoogleTest demands: H.264 is expected twice and
        // gives 1_h264 and 11_h264.
        return std::to_string(info.index) + "_" + info.param.video;
    });

TEST_F(BitmapEncode, HevcPacketsOfTheLongFormHoldNoPrefixSei)
{
    TFFmpegRemuxer remuxer;
    const QImage bitmap = RedTopBitmap(64, 48);
    remuxer.EncodeBitmap(bitmap, TempPath("plain.ts"), "hevc", 1, 25);
    remuxer.EncodeBitmap(bitmap, TempPath("tuned.ts"), "hevc", 1, 25, true, 44100, 2, "");
    // The encoder writes one (so the check below can fail); the long form leaves it out.
    const std::vector<int> plain = HevcUnitTypes(TempPath("plain.ts"));
    // In HEVC, unit type 39 is a prefix SEI and type 32 the video parameter set.
    EXPECT_NE(std::find(plain.begin(), plain.end(), 39), plain.end());
    const std::vector<int> tuned = HevcUnitTypes(TempPath("tuned.ts"));
    // An empty list would also hold no type 39, so the absence check below means something only
    // after this one.
    ASSERT_FALSE(tuned.empty());
    EXPECT_EQ(std::find(tuned.begin(), tuned.end(), 39), tuned.end());
    EXPECT_NE(std::find(tuned.begin(), tuned.end(), 32), tuned.end());  // the parameter sets stay
    // Leaving units out must not damage the stream: it still has to decode without complaint to
    // all 25 frames with the picture upright.
    const Probed probed = ProbeDecoded(TempPath("tuned.ts"));
    EXPECT_EQ(probed.stderrText, "");
    EXPECT_EQ(probed.Stream("video")["nb_read_frames"].toString(), "25");
    ExpectRedOnTop(TempPath("tuned.ts"), 64, 48);
}

TEST_F(BitmapEncode, FailuresRaiseTheirTexts)
{
    TFFmpegRemuxer remuxer;
    const QImage bitmap = RedTopBitmap(64, 48);
    // The encoder is found but refuses a 64x48 picture at this point, so the text tells of
    // opening, not of an unknown codec.
    EXPECT_EQ(RemuxErrorOf([&] { remuxer.EncodeBitmap(bitmap, TempPath("d.mov"), "dnxhd", 1, 25); }),
              "Failed to open codec");
    EXPECT_EQ(RemuxErrorOf([&] { remuxer.EncodeBitmap(bitmap, TempPath("no/such/x.mp4"), "h264", 1, 25); }),
              "Failed to open output file");
    // A writer that keeps failing ends the job instead of sending pictures for ever.
    ASSERT_TRUE(QFile::link("/dev/full", TempPath("full.mkv")));
    QImage noise(160, 120, QImage::Format_BGR888);  // large lossless packets: the first write fails
    // A fixed seed gives the same noise on each run, and the unsigned product wraps by definition.
    // Bits 16 to 23 are taken because the low bits of such a generator repeat quickly: the first
    // seed becomes 1103527590, and the first byte 198.
    uint32_t seed = 1;
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.bytesPerLine(); ++x)
            noise.scanLine(y)[x] = uchar((seed = seed * 1103515245u + 12345u) >> 16);
    EXPECT_EQ(RemuxErrorOf([&] { remuxer.EncodeBitmap(noise, TempPath("full.mkv"), "ffv1", 2, 25); }),
              "Failed to write packet");
    // The plain bitmap packs into so few bytes that buffering may put off the failure to a later
    // step than the packet write, so just the presence of an error is checked.
    EXPECT_NE(RemuxErrorOf([&] {
                  remuxer.EncodeBitmap(bitmap, TempPath("full.mkv"), "ffv1", 1, 25, true, 44100, 2, "");
              }),
              "no error");
    // With the last constructor argument true the remuxer acts as if its libraries were missing,
    // and the encode has to raise that instead of calling into them.
    TFFmpegRemuxer notLoaded({}, {}, nullptr, true);
    EXPECT_EQ(RemuxErrorOf([&] { notLoaded.EncodeBitmapToMP4(bitmap, TempPath("n.mp4"), 1, 25); }),
              "Failed to load DLL");
}

namespace {

// Bitmaps whose grey level tells their number; number 2 is an empty bitmap, 6 ends the list.
void GreyBitmaps(int64_t number, void* param, int width, int height, bool& valid, QImage& bitmap)
{
    // The number is noted before anything is decided, so the list also shows the requests for the
    // empty bitmap and for the end.
    static_cast<QList<int64_t>*>(param)->append(number);
    // The end is told by valid alone. Number 6 still gets a bitmap of level 220, which must not
    // turn up in the video.
    valid = number < 6;
    if (number == 2) {
        bitmap = QImage();
        return;
    }
    bitmap = QImage(width, height, QImage::Format_BGR888);
    // Steps of 30 lie far beyond the tolerance of 3 used later, so a lost or swapped picture can't
    // pass: numbers 0, 1, 3 and 5 give 40, 70, 130 and 190.
    const int level = 40 + 30 * int(number);
    bitmap.fill(QColor(level, level, level));
}

// One row of each decoded picture's first pixel, as grey levels.
QList<int> FirstPixelGreys(const QString& path, int width, int height)
{
    // Passthrough stops ffmpeg from repeating or dropping frames to hold a constant rate, so the
    // list has one level for each decoded frame.
    const QByteArray grey =
        RunFFmpeg({"-v", "error", "-i", path, "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "gray", "-"}).standardOutput;
    QList<int> levels;
    // One grey picture is width * height bytes, 3072 at 64x48, and an incomplete last one is left
    // out. Both sizes have to be above zero, or the loop would not advance.
    for (int at = 0; at + width * height <= grey.size(); at += width * height)
        levels << uint8_t(grey[at]);
    return levels;
}

}  // namespace

TEST_F(BitmapEncode, BitmapSequenceInCallbackOrder)
{
    TFFmpegRemuxer remuxer;
    QList<int64_t> asked;
    g_debugLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(CaptureDebug);
    // The spaces and capitals are deliberate input: this entry point has to find FFV1 all the
    // same.
    const bool ok = remuxer.EncodeBitmaps(TempPath("seq.mkv"), 25, " FFV1 ", "yuv444p", 64, 48, GreyBitmaps, &asked);
    // Put back before the first assertion, since a failing ASSERT returns from the test and would
    // leave the capturing handler installed for later tests.
    qInstallMessageHandler(previous);
    ASSERT_TRUE(ok);
    EXPECT_EQ(asked, QList<int64_t>({0, 1, 2, 3, 4, 5, 6}));
    // The empty bitmap is logged once and the run goes on; number 6 is asked for once and ends it
    // without a message.
    EXPECT_EQ(g_debugLines, QStringList{"error"});
    const Probed probed = ProbeDecoded(TempPath("seq.mkv"));
    EXPECT_EQ(probed.stderrText, "");
    EXPECT_EQ(probed.Stream("video")["codec_name"].toString(), "ffv1");
    EXPECT_EQ(probed.Stream("video")["pix_fmt"].toString(), "yuv444p");
    const QList<int> levels = FirstPixelGreys(TempPath("seq.mkv"), 64, 48);
    // Level 100 is absent because number 2 was the empty bitmap: it takes no frame, and its
    // neighbours 70 and 130 follow each other directly.
    const QList<int> expected{40, 70, 130, 160, 190};
    ASSERT_EQ(levels.size(), expected.size());
    for (int i = 0; i < levels.size(); ++i)
        EXPECT_NEAR(levels[i], expected[i], 3) << i;

    // A picture of another size is fitted; an output that can't be made gives False.
    EXPECT_FALSE(remuxer.EncodeBitmaps(TempPath("no/such/seq.mkv"), 25, "ffv1", "yuv444p", 64, 48, GreyBitmaps, &asked));
    // An unknown pixel format falls back to yuv420p, as the lookup test shows, so the zero width
    // and height are what is left to make this fail.
    EXPECT_FALSE(remuxer.EncodeBitmaps(TempPath("odd.mkv"), 25, "ffv1", "bogus-but-yuv420p", 0, 0, GreyBitmaps, &asked));
}

namespace {

// Pictures handed out by number: a size of -1 skips, the end of the list ends the sequence.
struct TYuvSource {
    // Of size just the sign counts here: YuvPictures works out the true byte count from format,
    // width and height.
    struct Picture {
        int64_t size;  // -1: no picture under this number
        AVPixelFormat format;
        int width, height;
        uint8_t luma;
    };
    std::vector<Picture> pictures;
    // Holds the picture handed out last. The next call overwrites it, so a pointer from
    // YuvPictures is good until then, and the source has to outlive the encode.
    std::vector<uint8_t> buffer;
};

void YuvPictures(int64_t number, void* param, void*& ptr, int64_t& size, int& format, int& width, int& height)
{
    auto* source = static_cast<TYuvSource*>(param);
    // Zero means the end and a negative size a number without a picture; in both cases the other
    // outputs are left as they were.
    if (number >= int64_t(source->pictures.size())) {
        size = 0;
        return;
    }
    const TYuvSource::Picture& p = source->pictures[size_t(number)];
    size = p.size;
    if (size < 0)
        return;
    // Alignment 1 means rows without padding: 64x48 takes 3072 bytes of luma and 1536 of chroma,
    // 4608 together, in YUV420P and NV12 alike.
    size = av_image_get_buffer_size(p.format, p.width, p.height, 1);
    // 128 is neutral chroma, so the picture is a plain grey whose brightness is the luma written
    // next.
    source->buffer.assign(size_t(size), 128);
    std::fill_n(source->buffer.begin(), p.width * p.height, p.luma);  // the Y plane leads in both formats
    ptr = source->buffer.data();
    format = p.format, width = p.width, height = p.height;
}

}  // namespace

TEST_F(BitmapEncode, YuvSequenceContainersAndSkippedNumbers)
{
    TFFmpegRemuxer remuxer;
    struct Row {
        const char* file;
        const char* format;
        const char* codec;
    };
    // The third row shows that mkv within the file name decides, not the extension: mkvclip.mp4
    // has to become Matroska with FFV1.
    for (const Row& row : {Row{"clip.mkv", "matroska", "ffv1"}, Row{"clip.mp4", "mov", "h264"},
                           Row{"mkvclip.mp4", "matroska", "ffv1"}}) {
        SCOPED_TRACE(row.file);
        TYuvSource source;
        // Number 0 has no picture and number 1 has one, so a skipped number must neither end the
        // sequence nor add a frame.
        source.pictures = {{-1, AV_PIX_FMT_YUV420P, 0, 0, 0}, {1, AV_PIX_FMT_YUV420P, 64, 48, 100}};
        const QString out = TempPath(row.file);
        ASSERT_TRUE(remuxer.EncodeYUVs("", out, 25, YuvPictures, &source));
        const ProcessResult format = RunFFprobe({"-v", "error", "-show_entries", "format=format_name", "-of", "csv=p=0", out});
        // ffprobe names a whole family of formats, such as matroska,webm, so the test looks for a
        // part of the text.
        EXPECT_TRUE(QString::fromUtf8(format.standardOutput).contains(row.format));
        const Probed probed = ProbeDecoded(out);
        EXPECT_EQ(probed.stderrText, "");
        EXPECT_EQ(probed.Stream("video")["codec_name"].toString(), row.codec);
        EXPECT_EQ(probed.Stream("video")["nb_read_frames"].toString(), "1");
        EXPECT_EQ(probed.Stream("video")["width"].toInt(), 64);
    }

    // A source that ends at number 0 counts as success and leaves a file of zero bytes.
    TYuvSource none;
    ASSERT_TRUE(remuxer.EncodeYUVs("", TempPath("empty.mkv"), 25, YuvPictures, &none));
    // QFileInfo gives size 0 for a missing file too, so existence needs its own check.
    EXPECT_TRUE(QFileInfo::exists(TempPath("empty.mkv")));
    EXPECT_EQ(QFileInfo(TempPath("empty.mkv")).size(), 0);

    TYuvSource shortPicture;
    shortPicture.pictures = {{1, AV_PIX_FMT_YUV420P, 64, 48, 100}};
    // Capturing nothing lets the lambda pass as a plain callback. It turns 4608 into 4607 and
    // leaves the end mark 0 untouched.
    const auto tooSmall = [](int64_t n, void* param, void*& ptr, int64_t& size, int& format, int& width, int& height) {
        YuvPictures(n, param, ptr, size, format, width, height);
        if (size > 0)
            size -= 1;  // one byte fewer than the picture needs
    };
    EXPECT_FALSE(remuxer.EncodeYUVs("", TempPath("short.mkv"), 25, tooSmall, &shortPicture));
}

// Pictures of another size or format mid-stream are scaled to the first one's; every picture
// gives one decodable frame in both containers.
TEST_F(BitmapEncode, YuvSequenceKeepsTheFirstSizeAndFormat)
{
    TFFmpegRemuxer remuxer;
    for (const char* file : {"change.mkv", "change.mp4"}) {
        SCOPED_TRACE(file);
        TYuvSource source;
        // Six numbers with one skipped give five frames. The first picture fixes 64x48 and
        // YUV420P; the 32x24 ones are enlarged and the NV12 one converted.
        source.pictures = {{1, AV_PIX_FMT_YUV420P, 64, 48, 60},  {1, AV_PIX_FMT_YUV420P, 64, 48, 60},
                           {1, AV_PIX_FMT_YUV420P, 32, 24, 200}, {-1, AV_PIX_FMT_YUV420P, 0, 0, 0},
                           {1, AV_PIX_FMT_YUV420P, 32, 24, 200}, {1, AV_PIX_FMT_NV12, 64, 48, 120}};
        const QString out = TempPath(file);
        ASSERT_TRUE(remuxer.EncodeYUVs("", out, 29.97, YuvPictures, &source));
        const Probed probed = ProbeDecoded(out);
        EXPECT_EQ(probed.stderrText, "");
        const QJsonObject video = probed.Stream("video");
        EXPECT_EQ(video["nb_read_frames"].toString(), "5");
        EXPECT_EQ(video["width"].toInt(), 64);
        EXPECT_EQ(video["height"].toInt(), 48);
        EXPECT_EQ(video["pix_fmt"].toString(), "yuv420p");
        const QList<int> levels = FirstPixelGreys(out, 64, 48);
        ASSERT_EQ(levels.size(), 5);
        // Grey levels through the full-range conversion: the scaled pictures keep their brightness.
        const QList<int> luma{60, 60, 200, 200, 120};
        // Luma 16 to 235 is stretched to 0 to 255, so 60, 200 and 120 are expected as 51, 214 and
        // 121. The margin of 6 covers scaling and lossy H.264.
        for (int i = 0; i < 5; ++i)
            EXPECT_NEAR(levels[i], (luma[i] - 16) * 255 / 219, 6) << i;
    }
}

TEST(BitmapEncodeLookups, CodecPixelFormatAndTimeBase)
{
    // Spaces and case are ignored, and an unknown name gives H.264 instead of an error; unknown
    // pixel formats likewise give YUV420P.
    EXPECT_EQ(TFFmpegRemuxer::GetCodecID(" H264 "), AV_CODEC_ID_H264);
    EXPECT_EQ(TFFmpegRemuxer::GetCodecID("hevc"), AV_CODEC_ID_HEVC);
    EXPECT_EQ(TFFmpegRemuxer::GetCodecID("zzz"), AV_CODEC_ID_H264);
    EXPECT_EQ(TFFmpegRemuxer::GetPixFmtFromString("nv12"), AV_PIX_FMT_NV12);
    EXPECT_EQ(TFFmpegRemuxer::GetPixFmtFromString("bogus"), AV_PIX_FMT_YUV420P);

    QTemporaryDir dir;
    TFFmpegRemuxer remuxer;
    struct Row {
        const char* ext;
        double rate;
        int64_t num, den, ticks;
    };
    // ticks is the length of one frame in units of num/den: 12800 / 25 = 512 and 1000 / 25 = 40.
    // The rate 29.97 is taken as 30000/1001, so one frame lasts 1001 ticks of 1/30000 second.
    for (const Row& row : {Row{"mp4", 25, 1, 12800, 512}, Row{"matroska", 25, 1, 1000, 40},
                           Row{"mp4", 29.97, 1, 30000, 1001}}) {
        int64_t num = 0, den = 0, ticks = 0;
        // The file name has no extension, so the muxer can come from the ext argument alone, which
        // holds a muxer name such as matroska.
        const QString temp = dir.filePath(QString("tb-%1-%2").arg(row.ext).arg(row.rate));
        ASSERT_TRUE(remuxer.GetTimeBaseData(temp, row.ext, row.rate, num, den, ticks));
        EXPECT_EQ(num, row.num) << row.ext << row.rate;
        EXPECT_EQ(den, row.den) << row.ext << row.rate;
        EXPECT_EQ(ticks, row.ticks) << row.ext << row.rate;
        EXPECT_TRUE(QFileInfo::exists(temp));  // the header stays for the caller to delete
    }
    EXPECT_EQ(RemuxErrorOf([&] {
                  int64_t n, d, t;
                  remuxer.GetTimeBaseData(dir.filePath("x"), "nosuchmuxer", 25, n, d, t);
              }),
              "Could not allocate output format context");

    EXPECT_TRUE(remuxer.OpenYUVEncoder(dir.filePath("probe.mp4"), "h264", 29.97, 64, 48, AV_PIX_FMT_NV12));
    // A path that can't be opened is told by false here, where EncodeBitmap raises an error.
    EXPECT_FALSE(remuxer.OpenYUVEncoder(dir.filePath("no/such/probe.mp4"), "h264", 25, 64, 48, 0));
}
