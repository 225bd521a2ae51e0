/*
 * Runs recordings through their whole life: the writer appends frame records to a video file and
 * ends it with a 24-byte trailer of frame count, start tick and end tick, and the reader opens the
 * file and hands the records out one by one. The trailer has to be written last, after the frames
 * still queued, because it closes the file and holds their count. Audio files are raw samples
 * followed by a 12-byte trailer. Intact files are compared with what ffmpeg and a separate Python
 * parser make of them, and damaged ones must be refused or read to an end.
 */
#include "uRecordingFile.h"

#include "StreamLE.h"

#include "TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

extern "C" {
#include <libavutil/samplefmt.h>
}

#include <cstring>
#include <random>

namespace {

constexpr int kWidth = 160, kHeight = 120;

// Adds two ffmpeg helpers to the temporary-folder fixture: one makes the source pictures, the
// other reduces an input to one checksum per frame, so that two inputs can be compared frame by
// frame.
class RecordingFileTest : public vtest::TempDirTest {
protected:
    // testsrc2 frames as 24-bit BGR, one QImage per frame.
    std::vector<QImage> SourceFrames(int count, const QString& rawPath)
    {
        const auto made = vtest::RunFFmpeg(
            {"-f", "lavfi", "-i", QString("testsrc2=size=%1x%2:rate=25").arg(kWidth).arg(kHeight),
             "-frames:v", QString::number(count), "-pix_fmt", "bgr24", "-f", "rawvideo", "-y", rawPath});
        EXPECT_EQ(made.exitCode, 0) << made.standardError.toStdString();
        const QByteArray raw = vtest::ReadFile(rawPath);
        const int frameBytes = kWidth * kHeight * 3;
        std::vector<QImage> frames;
        // A QImage built on raw only borrows its bytes, and raw ends with this call, so each frame
        // is copied. One frame takes 160 x 120 x 3 = 57,600 bytes; a shorter rest at the end is
        // not read.
        for (int i = 0; i + frameBytes <= raw.size(); i += frameBytes)
            frames.push_back(QImage(reinterpret_cast<const uchar*>(raw.constData() + i), kWidth, kHeight,
                                    kWidth * 3, QImage::Format_BGR888)
                                 .copy());
        EXPECT_EQ(int(frames.size()), count);
        return frames;
    }

    // The MD5 column of `ffmpeg -f framemd5` for the input arguments given.
    QStringList FrameMd5Column(const QStringList& input)
    {
        // Both inputs are converted to bgr24 first, so equal pictures give equal checksums
        // whatever layout they were stored in.
        const auto result = vtest::RunFFmpeg(input + QStringList{"-pix_fmt", "bgr24", "-f", "framemd5", "-"});
        EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
        QStringList md5s;
        // Lines starting with # are framemd5's header; in the others the checksum is the last
        // field after a comma.
        for (const QByteArray& line : result.standardOutput.split('\n'))
            if (!line.isEmpty() && !line.startsWith('#'))
                md5s << QString::fromLatin1(line.split(',').last().trimmed());
        return md5s;
    }
};

TEST_F(RecordingFileTest, RecordsOfTestsrc2DecodeToTheSourceFrames)
{
    const QString rawPath = TempPath("source.bgr");
    const std::vector<QImage> source = SourceFrames(250, rawPath);
    const QString videoPath = TempPath("clip_mp4_rec.video");
    int64_t start = 0;
    {
        // The block destroys the writer and then closes the file before the reader opens the same
        // path.
        TFileStream file(videoPath, fmCreate);
        TRecordingWriter writer(file);
        for (size_t k = 0; k < source.size(); ++k) {
            TRecordFrame frame;
            frame.Add(source[k]);
            // Replaces the stamp that Add set, so that the stamps are exactly 40 ms apart.
            frame.pts = 5000 + int64_t(k) * 40;
            writer.Append(frame);
        }
        start = writer.StartTick();
        // 250 frames over 10,000 ms give the 25/1 expected below. The rate comes from these ticks,
        // not from the records' stamps, which start at 5000.
        writer.WriteTrailer(start + 10000);
    }

    TRecordingReader reader;
    ASSERT_TRUE(reader.Open(videoPath)) << reader.LastError.toStdString();
    EXPECT_EQ(reader.Trailer().FrameCount, 250);
    EXPECT_EQ(reader.Trailer().EndTick - reader.Trailer().StartTick, 10000);
    ASSERT_TRUE(reader.FrameRate());
    EXPECT_EQ(reader.FrameRate()->num, 25);
    EXPECT_EQ(reader.FrameRate()->den, 1);
    EXPECT_EQ(reader.Width(), kWidth);
    EXPECT_EQ(reader.Height(), kHeight);
    TRecordFrame frame;
    int64_t duration = -1;
    int records = 0;
    while (reader.Next(frame, &duration)) {
        EXPECT_EQ(frame.pts, 5000 + records * 40);
        // A duration is the distance to the next record's stamp. The last record, number 249, has
        // no next one and gives 0.
        EXPECT_EQ(duration, records == 249 ? 0 : 40) << records;
        ++records;
    }
    EXPECT_EQ(records, 250);

    // Each record's PNG, cut out by an independent parser, decodes in ffmpeg to its source frame.
    const QString pngFolder = TempPath("png");
    QDir().mkpath(pngFolder);
    // The script knows the format on its own, so an error shared by writer and reader would still
    // show. It steps over 12 header bytes plus the PNG length until the 24 trailer bytes remain,
    // then prints the records it counted and the three trailer fields.
    const char* cutter = R"(
import struct, sys
data = open(sys.argv[1], 'rb').read()
end = len(data) - 24
pos = k = 0
while pos < end:
    pts, n = struct.unpack_from('<qi', data, pos)
    open('%s/rec%03d.png' % (sys.argv[2], k), 'wb').write(data[pos + 12:pos + 12 + n])
    pos += 12 + n
    k += 1
print(k, *struct.unpack_from('<3q', data, end))
)";
    const auto cut = vtest::RunProcess("python3", {"-c", cutter, videoPath, pngFolder});
    ASSERT_EQ(cut.exitCode, 0) << cut.standardError.toStdString();
    // The first 250 is the script's own count, the second the one stored in the trailer.
    EXPECT_EQ(cut.standardOutput.trimmed(),
              QString("250 250 %1 %2").arg(start).arg(start + 10000).toLatin1());
    const QStringList ours = FrameMd5Column({"-f", "image2", "-i", pngFolder + "/rec%03d.png"});
    const QStringList theirs = FrameMd5Column(
        {"-f", "rawvideo", "-pix_fmt", "bgr24", "-s", QString("%1x%2").arg(kWidth).arg(kHeight), "-i", rawPath});
    EXPECT_EQ(ours.size(), 250);
    EXPECT_EQ(ours, theirs);
}

TEST_F(RecordingFileTest, TheTrailerCountsRecordsStillQueuedAtTheStop)
{
    const std::vector<QImage> source = SourceFrames(40, TempPath("source.bgr"));
    const QString videoPath = TempPath("stop.video");
    int64_t stopTick = 0;
    {
        TFileStream file(videoPath, fmCreate);
        TRecordingWriter writer(file);
        TRecordQueue queue(3);
        // All 40 pushes come before the first Pop and on the same thread, so Push must not wait
        // for room or the test would hang.
        for (size_t k = 0; k < source.size(); ++k) {
            auto frame = std::make_unique<TRecordFrame>();
            frame->Add(source[k]);
            frame->FrameNumber = int64_t(k);
            queue.Push(std::move(frame));
        }
        // Recording runs: the recorder thread writes all but three, in order and encoded.
        for (int k = 0; k < 37; ++k) {
            std::unique_ptr<TRecordFrame> frame = queue.Pop();
            ASSERT_TRUE(frame);
            EXPECT_EQ(frame->FrameNumber, k);
            EXPECT_GT(frame->ms.Size(), 0);
            writer.Append(*frame);
        }
        // The stop: the queued three are written before the trailer and counted.
        EXPECT_EQ(queue.Count(), 3u);
        // After Close, Pop still hands out the three queued frames and then a null pointer, which
        // ends the loop. Writing the trailer before that loop would leave them out of its count.
        queue.Close();
        stopTick = writer.StartTick();  // a stop in the same millisecond as the start
        while (std::unique_ptr<TRecordFrame> frame = queue.Pop())
            writer.Append(*frame);
        writer.WriteTrailer(stopTick);
    }
    TRecordingReader reader;
    ASSERT_TRUE(reader.Open(videoPath)) << reader.LastError.toStdString();
    EXPECT_EQ(reader.Trailer().FrameCount, 40);
    EXPECT_FALSE(reader.FrameRate());  // end = start: no rate rather than a division by zero
    TRecordFrame frame;
    int records = 0;
    while (reader.Next(frame)) {
        // PNG loses nothing, so the pictures must be equal exactly, which also proves the order.
        EXPECT_EQ(frame.bmpEx, source[size_t(records)]) << records;
        ++records;
    }
    EXPECT_EQ(records, 40);
}

TEST(RecordingFrameRate, ComputesIn64BitsAndRefusesEmptySpans)
{
    struct Case {
        TVideoTrailer trailer;
        int num, den;  // 0/0: no rate
    };
    // The rate is count x 1000 / (end - start), reduced: 250,000 / 10,000 becomes 25/1, while
    // 30,000 / 1001 cannot be reduced. An empty or negative span gives no rate, and neither does a
    // count of zero or less.
    const Case cases[] = {
        {{250, 1000, 11000}, 25, 1},
        {{3000000, 0, 100000000}, 30, 1},     // count x 1000 passes 32 bits
        {{30, 0, 1001}, 30000, 1001},
        {{10, 500, 500}, 0, 0},
        {{10, 600, 500}, 0, 0},
        {{0, 0, 1000}, 0, 0},
        {{-5, 0, 1000}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trailer.FrameCount);
        const std::optional<AVRational> rate = RecordingFrameRate(c.trailer);
        if (c.den == 0) {
            EXPECT_FALSE(rate);
        } else {
            ASSERT_TRUE(rate);
            EXPECT_EQ(rate->num, c.num);
            EXPECT_EQ(rate->den, c.den);
        }
    }
}

TEST_F(RecordingFileTest, UnusableRecordingsAreRefused)
{
    TRecordingReader reader;
    // One byte less than a trailer, so there is nothing to parse. The same reader is used for all
    // three files and must cope with another Open after a refusal.
    vtest::WriteFile(TempPath("short.video"), QByteArray(23, '\0'));
    EXPECT_FALSE(reader.Open(TempPath("short.video")));
    // A trailer with no record in front of it.
    vtest::WriteFile(TempPath("empty.video"), QByteArray(24, '\0'));
    EXPECT_FALSE(reader.Open(TempPath("empty.video")));
    EXPECT_FALSE(reader.LastError.isEmpty());
    EXPECT_FALSE(reader.Open(TempPath("missing.video")));
}

TEST_F(RecordingFileTest, AudioFileDataAndTrailer)
{
    const QString source = TempPath("sine.wav");
    ASSERT_EQ(vtest::RunFFmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=0.5",
                                "-ac", "2", "-c:a", "pcm_s16le", "-y", source})
                  .exitCode,
              0);
    const QString audioPath = TempPath("rec.audio");
    ASSERT_EQ(vtest::RunFFmpeg({"-i", source, "-f", "s16le", "-y", audioPath}).exitCode, 0);
    {
        // Opens the existing sample file, so that the trailer lands behind its data.
        TFileStream file(audioPath, fmOpenReadWrite);
        WriteAudioTrailer(file, AV_SAMPLE_FMT_S16, 48000, 2);
    }
    TAudioTrailer trailer;
    ASSERT_TRUE(ReadAudioTrailer(audioPath, trailer));
    EXPECT_EQ(trailer.SampleFormat, AV_SAMPLE_FMT_S16);
    EXPECT_EQ(trailer.SampleRate, 48000);
    EXPECT_EQ(trailer.Channels, 2);
    EXPECT_EQ(trailer.DataLength, QFileInfo(audioPath).size() - 12);
    // Half a second at 48,000 Hz is 24,000 samples, times two channels and two bytes: 96,000
    // bytes.
    EXPECT_EQ(trailer.DataLength, 24000 * 2 * 2);

    const QString data = TempPath("data.raw");
    // Cut at DataLength, since the 12 trailer bytes would otherwise be decoded as three more
    // stereo samples and change the checksum.
    vtest::WriteFile(data, vtest::ReadFile(audioPath).left(int(trailer.DataLength)));
    const auto ours = vtest::RunFFmpeg({"-f", "s16le", "-ar", "48000", "-ac", "2", "-i", data, "-f", "md5", "-"});
    const auto theirs = vtest::RunFFmpeg({"-i", source, "-f", "md5", "-"});
    EXPECT_EQ(ours.standardOutput, theirs.standardOutput);
    EXPECT_FALSE(ours.standardOutput.isEmpty());

    vtest::WriteFile(TempPath("short.audio"), QByteArray(11, '\0'));
    EXPECT_FALSE(ReadAudioTrailer(TempPath("short.audio"), trailer));
}

// Corrupted ".video" and ".audio" files, hostile stamps and trailers among them: each is read to
// its end or refused, never read with wrapped arithmetic (the sanitizers stop on it).
TEST_F(RecordingFileTest, MutatedRecordingsAreReadOrRefused)
{
    // An intact recording of four small pictures, from which each damaged version is made. Its
    // trailer says 4 frames in 160 ms.
    TMemoryStream seed;
    const int64_t pts[] = {1000, 1040, 1080, 1120};
    for (int i = 0; i < 4; ++i) {
        QImage picture(8 + i, 6, QImage::Format_BGR888);
        picture.fill(QColor(40 * i, 200, 100));
        QByteArray png;
        QBuffer buffer(&png);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "PNG"));
        WriteLE<int64_t>(seed, pts[i]);
        WriteLE<int32_t>(seed, int32_t(png.size()));
        seed.WriteBuffer(png.constData(), png.size());
    }
    for (int64_t v : {int64_t(4), int64_t(1000), int64_t(1160)})
        WriteLE<int64_t>(seed, v);
    const QByteArray video(reinterpret_cast<const char*>(seed.Memory()), qsizetype(seed.Size()));
    const QByteArray audio = QByteArray(4000, '\x11') + QByteArray::fromHex("010000008bbb000002000000");

    // The fixed seed repeats the same damage on each run of the same build, so a failing round
    // number can be looked up again.
    std::mt19937 random(8);
    // Gives 0 to n - 1, and 0 when n is zero or less, where the remainder could not be taken.
    auto pick = [&random](int64_t n) { return n <= 0 ? 0 : int(random() % uint64_t(n)); };
    // The last value is the smallest count whose product with 1000 no longer fits in 64 bits.
    const int64_t extremes[] = {0, -1, 1, INT64_MAX, INT64_MIN, INT32_MAX, INT32_MIN, INT64_MAX / 1000 + 1};
    auto mutate = [&](QByteArray bytes) {
        // Copies the low bytes of the value on a little-endian machine: with a width of 4,
        // INT64_MAX becomes -1 and INT64_MIN becomes 0. A field that would reach outside the bytes
        // is left alone.
        const auto setField = [&](int at, int width) {
            const int64_t value = extremes[pick(int64_t(std::size(extremes)))];
            if (at >= 0 && at + width <= bytes.size())
                std::memcpy(bytes.data() + at, &value, size_t(width));
        };
        switch (pick(5)) {
        case 0:
            for (int n = 1 + pick(4); n > 0; --n)
                bytes[pick(bytes.size())] = char(random());
            break;
        case 1:  // a trailer field
            // In the video these offsets hit the end tick, the start tick or the count. The
            // audio's trailer is shorter: 8 from the end covers its last eight bytes, 16 straddles
            // samples and trailer.
            setField(int(bytes.size()) - 8 * (1 + pick(3)), 8);
            break;
        case 2:  // a record's stamp or size, or any 8 bytes
            setField(pick(2) ? 0 : pick(bytes.size() - 8), pick(2) ? 8 : 4);
            break;
        case 3:
            // The new length is below the old one, so at least one byte is lost, and with it the
            // trailer's place.
            bytes.truncate(pick(bytes.size()));
            break;
        default:
            // One to 32 copies of a byte shift all that follows, so a length in front of them no
            // longer leads to the next record.
            bytes.insert(pick(bytes.size()), QByteArray(1 + pick(32), char(random())));
        }
        return bytes;
    };

    const QString videoPath = TempPath("mutated.video"), audioPath = TempPath("mutated.audio");
    // Each round's file is written anew: truncating the last one would have ext4 write it out first.
    const auto rewrite = [](const QString& path, const QByteArray& bytes) {
        QFile::remove(path);
        vtest::WriteFile(path, bytes);
    };
    // Thousands of damaged PNGs: the image reader's complaints would bury the test's own output.
    const QtMessageHandler previousHandler =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    int opened = 0;
    for (int round = 0; round < 3000; ++round) {
        QByteArray bytes = mutate(video);
        // Hostile stamps side by side: the difference of two neighbours leaves 64 bits.
        if (round % 10 == 0) {
            const int64_t low = INT64_MIN + round, high = INT64_MAX - round;
            std::memcpy(bytes.data(), round % 20 ? &low : &high, 8);
        }
        rewrite(videoPath, bytes);
        TRecordingReader reader;
        if (reader.Open(videoPath)) {
            ++opened;
            (void)reader.FrameRate();
            TRecordFrame frame;
            int64_t duration = 0;
            // The intact file has four records; the limit of eight ends the round even if damage
            // made the reader find more.
            for (int records = 0; records < 8 && reader.Next(frame, &duration); ++records)
                EXPECT_FALSE(frame.bmpEx.isNull()) << round;
        }
        rewrite(audioPath, mutate(audio));
        TAudioTrailer trailer;
        if (ReadAudioTrailer(audioPath, trailer)) {
            // The length has to follow from the real size of the file, whatever the damaged fields
            // say.
            EXPECT_EQ(trailer.DataLength, QFileInfo(audioPath).size() - kAudioTrailerSize);
        }
    }
    // The handler is process-wide and must be put back for the tests that follow. The loop uses
    // only EXPECT, since a failing ASSERT would leave the test with messages still muted.
    qInstallMessageHandler(previousHandler);
    // Guards the test itself: if nearly all files failed at Open, the reading of records would
    // hardly be exercised.
    EXPECT_GT(opened, 1000);

    // The stamps of a first and second record that are as far apart as 64 bits reach.
    QByteArray wrapped = video;
    // The second stamp is 1040, so the distance is 2^63 + 1035, more than a signed 64-bit number
    // holds.
    const int64_t first = INT64_MIN + 5;
    std::memcpy(wrapped.data(), &first, 8);
    vtest::WriteFile(videoPath, wrapped);
    TRecordingReader reader;
    ASSERT_TRUE(reader.Open(videoPath));
    TRecordFrame frame;
    int64_t duration = -1;
    EXPECT_FALSE(reader.Next(frame, &duration));
    // The -1 from before the call is gone: a refused Next still sets the duration.
    EXPECT_EQ(duration, 0);
    EXPECT_EQ(reader.LastError, "The recording's time stamps are damaged");
    // A trailer whose ticks span more than 64 bits gives no rate.
    EXPECT_FALSE(RecordingFrameRate(TVideoTrailer{10, INT64_MIN, INT64_MAX}));
}

TEST_F(RecordingFileTest, FileNamesJoinSourceAndStartTime)
{
    const QDateTime start(QDate(2024, 3, 5), QTime(14, 7, 9));
    const QLocale german(QLocale::German, QLocale::Germany);
    // The folder goes, dots in the name become underscores, and the colon and question mark of the
    // second name are dropped. The date follows the locale passed in, so the result does not
    // depend on the machine's settings.
    EXPECT_EQ(RecordingBaseName("/cases/17/cam.v2.mp4", start, german), "cam_v2_mp4_05.03.24 140709");
    EXPECT_EQ(RecordingBaseName("/cases/a:b?.mkv", start, german), "ab_mkv_05.03.24 140709");

    const QString output = TempPath("out");
    const QString folder = RecordingFolder(output);
    EXPECT_EQ(QFileInfo(folder).fileName(), "Recordings");
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // A second call finds the folder in place and gives the same path.
    EXPECT_EQ(RecordingFolder(output), folder);
}

}  // namespace
