#include "uPreviewRecorder.h"

#include "StreamLE.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

TEST(PreviewRecorderNames, ColourSpaceIsTheFirstNameTheInformationGives)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Stream #0:0: Video: h264 (High), yuv420p(tv, bt709, progressive), 320x240", "bt709"},
        {"yuv420p10le(tv, bt2020nc/bt2020/smpte2084)", "bt2020nc"},
        {"yuv420p(tv, bt2020c)", "bt2020c"},
        {"yuv420p(tv, smpte170m/bt470bg/smpte170m)", "smpte170m"},
        // The list's order decides, not the text's.
        {"yuv420p(tv, smpte170m/bt470bg/bt709)", "bt709"},
        {"yuv420p(smpte240m)", "smpte240m"},
        {"yuv420p(tv, progressive)", ""},
        {"", ""}};
    for (const auto& [info, name] : cases)
        EXPECT_EQ(ColorSpaceOfSource(info), name) << info;
}

TEST(PreviewRecorderNames, TheBudgetIsAtMost512MiB)
{
    const int64_t budget = DefaultRecordingByteBudget();
    EXPECT_GT(budget, 0);
    EXPECT_LE(budget, int64_t(512) << 20);
}

QImage Picture(int k, QSize size = {64, 48})
{
    QImage picture(size, QImage::Format_BGR888);
    picture.fill(QColor((k * 40) % 256, 255 - (k * 40) % 256, 90));
    return picture;
}

std::unique_ptr<TRecordFrame> Frame(int k)
{
    auto frame = std::make_unique<TRecordFrame>();
    frame->Add(Picture(k));
    frame->FrameNumber = k;
    return frame;
}

class PreviewRecorderTest : public vtest::TempDirTest {
protected:
    void Create(bool withAudio)
    {
        QString error;
        ASSERT_TRUE(m_recorder.CreateTempFiles(TempPath(), "clip_mp4_1", withAudio, 8, 44100, 2, error))
            << error.toStdString();
        m_base = m_recorder.VideoFilePath().chopped(int(qstrlen(".video")));
    }
    void StartAndWaitable()
    {
        m_recorder.Start(int64_t(64) << 20, [this] { m_endedSignal = true; });
    }
    void WaitForEnd()
    {
        QElapsedTimer timer;
        timer.start();
        while (!m_endedSignal && timer.elapsed() < 30000)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(m_endedSignal);
        m_recorder.Join();
    }
    QStringList Files() const { return QDir(TempPath()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot); }

    TPreviewRecorder m_recorder;
    QString m_base;
    std::atomic<bool> m_endedSignal{false};
};

// Every record pushed up to the stop is written, the last ones after the stop included, and the
// trailer counts them all. A folder where the result would go makes the conversion fail, so the
// temporary file stays to be read.
TEST_F(PreviewRecorderTest, RecordsPushedJustBeforeTheStopAreWrittenAndCounted)
{
    Create(false);
    StartAndWaitable();
    const int count = 40;
    for (int k = 0; k < count; ++k)
        ASSERT_TRUE(m_recorder.Push(Frame(k)));
    ASSERT_TRUE(QDir().mkpath(m_base + ".mov"));
    const int64_t endTick = GetTickCount64();
    m_recorder.Stop(endTick, {true, "mov", ""});
    WaitForEnd();

    EXPECT_TRUE(m_recorder.Outcome().Failed);
    EXPECT_FALSE(m_recorder.Outcome().Error.isEmpty());
    EXPECT_EQ(m_recorder.FramesWritten(), count);
    TRecordingReader reader;
    ASSERT_TRUE(reader.Open(m_recorder.VideoFilePath())) << reader.LastError.toStdString();
    EXPECT_EQ(reader.Trailer().FrameCount, count);
    EXPECT_EQ(reader.Trailer().EndTick, endTick);
    TRecordFrame record;
    int read = 0;
    while (reader.Next(record)) {
        EXPECT_EQ(record.bmpEx, Picture(read)) << read;
        ++read;
    }
    EXPECT_EQ(read, count);

    // Kept when the recorder goes, for the user to find.
    m_recorder.Close();
    EXPECT_TRUE(QFileInfo::exists(m_base + ".video"));
}

// Blocks keep coming on another thread while the recording stops: the trailer is the file's last
// twelve bytes, after whole blocks only.
TEST_F(PreviewRecorderTest, TheAudioTrailerFollowsTheLastBlock)
{
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        m_endedSignal = false;
        Create(true);
        StartAndWaitable();
        ASSERT_TRUE(m_recorder.Push(Frame(0)));
        ASSERT_TRUE(QDir().mkpath(m_base + "_video.mp4"));
        std::atomic<bool> stop{false};
        std::atomic<int> appended{0};
        std::vector<uint8_t> block(4 * 441, uint8_t(round + 1));
        std::thread audio([&] {
            while (!stop) {
                // One tick for all: as fast as blocks come, never a stall.
                m_recorder.AppendAudio(block.data(), int(block.size()), 48000, 2, 0);
                ++appended;
            }
        });
        while (appended < 10)
            std::this_thread::yield();
        m_recorder.Stop(GetTickCount64(), {true, "mp4", ""});
        WaitForEnd();
        stop = true;
        audio.join();

        EXPECT_TRUE(m_recorder.Outcome().Failed);
        TAudioTrailer trailer;
        ASSERT_TRUE(ReadAudioTrailer(m_recorder.AudioFilePath(), trailer));
        EXPECT_EQ(trailer.SampleFormat, 8);
        EXPECT_EQ(trailer.SampleRate, 48000);
        EXPECT_EQ(trailer.Channels, 2);
        EXPECT_GT(trailer.DataLength, 0);
        EXPECT_EQ(trailer.DataLength % int64_t(block.size()), 0);
        QDir().rmdir(m_base + "_video.mp4");
        QFile::remove(m_recorder.VideoFilePath());
        QFile::remove(m_recorder.AudioFilePath());
    }
}

// The output buffers 200 ms ahead and asks for a 20 ms block every 20 ms; when it stood still for
// a while (a pause, or a starved player), that time is in the file as silence where it happened.
TEST_F(PreviewRecorderTest, TimeTheSoundStoodStillIsWrittenAsSilence)
{
    constexpr int kRate = 8000, kBlockFrames = 160, kBlockBytes = kBlockFrames * 4;  // 20 ms, stereo s16
    struct Case {
        const char* name;
        int64_t lateMs;       // how much later than due the block after the 20th comes
        int64_t silentFrames;  // written before it
    };
    const Case cases[] = {{"on time", 0, 0}, {"uneven, not stalled", 90, 0}, {"paused 2 s", 2000, 16000},
                          {"starved 450 ms", 450, 3600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_endedSignal = false;
        Create(true);
        StartAndWaitable();
        ASSERT_TRUE(m_recorder.Push(Frame(0)));
        ASSERT_TRUE(QDir().mkpath(m_base + "_video.mp4"));
        std::vector<uint8_t> block(kBlockBytes, 1);
        int64_t now = 1000;
        for (int k = 0; k < 10; ++k)  // the buffer filled at once
            m_recorder.AppendAudio(block.data(), kBlockBytes, kRate, 2, now);
        for (int k = 0; k < 10; ++k)
            m_recorder.AppendAudio(block.data(), kBlockBytes, kRate, 2, now += 20);
        now += c.lateMs;
        for (int k = 0; k < 10; ++k)
            m_recorder.AppendAudio(block.data(), kBlockBytes, kRate, 2, now += 20);
        m_recorder.Stop(GetTickCount64(), {true, "mp4", ""});
        WaitForEnd();

        TAudioTrailer trailer;
        ASSERT_TRUE(ReadAudioTrailer(m_recorder.AudioFilePath(), trailer));
        EXPECT_EQ(trailer.DataLength, 30 * kBlockBytes + c.silentFrames * 4);
        const QByteArray data = vtest::ReadFile(m_recorder.AudioFilePath()).left(int(trailer.DataLength));
        const int silenceStart = 20 * kBlockBytes, silenceEnd = silenceStart + int(c.silentFrames * 4);
        EXPECT_EQ(data.mid(silenceStart, silenceEnd - silenceStart), QByteArray(silenceEnd - silenceStart, 0));
        EXPECT_EQ(data.left(silenceStart) + data.mid(silenceEnd), QByteArray(30 * kBlockBytes, 1));
        QDir().rmdir(m_base + "_video.mp4");
        QFile::remove(m_recorder.VideoFilePath());
        QFile::remove(m_recorder.AudioFilePath());
    }
}

TEST_F(PreviewRecorderTest, PicturesAboveTheBoundAreDroppedAndCounted)
{
    Create(false);
    const int64_t one = Picture(0).sizeInBytes();
    // Room for two pictures: how many more fit depends on how fast the thread writes.
    m_recorder.Start(2 * one, [this] { m_endedSignal = true; });
    int taken = 0;
    for (int k = 0; k < 10; ++k)
        taken += m_recorder.Push(Frame(k)) ? 1 : 0;
    EXPECT_GE(taken, 2);
    EXPECT_EQ(m_recorder.Queued(), taken);
    EXPECT_EQ(m_recorder.Dropped(), 10 - taken);
    EXPECT_LE(m_recorder.MaxQueueDepth(), 2);
    m_recorder.SetByteBudget(0);
    EXPECT_FALSE(m_recorder.Push(Frame(10)));
    EXPECT_EQ(m_recorder.Dropped(), 11 - taken);
    m_recorder.Stop(GetTickCount64(), {false, "", ""});
    WaitForEnd();
    EXPECT_FALSE(m_recorder.Outcome().Failed);
    EXPECT_TRUE(Files().isEmpty()) << Files().join(",").toStdString();
}

// The recorder goes while recording: nothing more is written, no trailer, and both files go.
TEST_F(PreviewRecorderTest, ClosingWhileRecordingWritesNoTrailerAndDeletesTheFiles)
{
    Create(true);
    // Other names for the same files, to look at them after they are deleted.
    ASSERT_EQ(::link(QFile::encodeName(m_base + ".video"), QFile::encodeName(TempPath("v.link"))), 0);
    ASSERT_EQ(::link(QFile::encodeName(m_base + ".audio"), QFile::encodeName(TempPath("a.link"))), 0);
    StartAndWaitable();
    const uint8_t block[64] = {};
    m_recorder.AppendAudio(block, sizeof block, 44100, 2);
    for (int k = 0; k < 200; ++k)
        m_recorder.Push(Frame(k));
    QElapsedTimer timer;
    timer.start();
    m_recorder.Close();
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_TRUE(m_endedSignal);
    EXPECT_FALSE(QFileInfo::exists(m_base + ".video"));
    EXPECT_FALSE(QFileInfo::exists(m_base + ".audio"));
    EXPECT_EQ(QFileInfo(TempPath("a.link")).size(), 64);
    // Whole records only: no trailer behind them.
    TFileStream video(TempPath("v.link"), fmOpenRead);
    int64_t records = 0;
    TRecordFrame record;
    while (record.Read(video))
        ++records;
    EXPECT_EQ(video.Position(), video.Size());
    EXPECT_LE(records, 200);
    m_recorder.AppendAudio(block, sizeof block, 44100, 2);
    EXPECT_EQ(QFileInfo(TempPath("a.link")).size(), 64);
}

TEST_F(PreviewRecorderTest, NamesOfAnEarlierRecordingAreNotReused)
{
    vtest::WriteFile(TempPath("clip_mp4_1.mp4"), "an earlier recording");
    vtest::WriteFile(TempPath("clip_mp4_1 (2)_video.mkv"), "kept after a failure");
    Create(false);
    EXPECT_EQ(QFileInfo(m_recorder.VideoFilePath()).fileName(), "clip_mp4_1 (3).video");
    EXPECT_EQ(vtest::ReadFile(TempPath("clip_mp4_1.mp4")), "an earlier recording");
}

TEST_F(PreviewRecorderTest, AFileThatCannotBeCreatedIsNamed)
{
    QString error;
    const QString folder = TempPath("missing");
    EXPECT_FALSE(m_recorder.CreateTempFiles(folder, "clip", true, 1, 44100, 2, error));
    EXPECT_TRUE(error.contains(folder + "/clip.video")) << error.toStdString();
    EXPECT_TRUE(Files().isEmpty());
}

}  // namespace
