/*
 * Plays generated clips through TMediaPlayer and compares what it hands out with what the ffmpeg
 * command line decodes from the same file. Most tests attach a Recorder before Open; the player's
 * hooks then fill it with picture checksums, times and samples while the test waits on it with a
 * time limit. Pictures are matched by MD5 and by a time of 40000 microseconds each, so a test can
 * tell exactly which picture was shown. Recorders and other objects used by hooks are declared
 * before the player, so that they are destroyed after it. The last test checks the hand-over of
 * calls to the main thread without a player.
 */
#include "uMediaPlayer.h"

#include "MediaProbe.h"
#include "PrivatePulse.h"
#include "TestMedia.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

extern "C" {
#include <libavutil/imgutils.h>
}

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

namespace {

// The MD5 of a picture packed without padding, as `ffmpeg -f framemd5` prints it.
QString PictureMd5(const AVFrame* frame)
{
    const auto format = AVPixelFormat(frame->format);
    // An alignment of 1 packs the rows tightly. The frame's own rows may carry padding, which
    // would change the checksum. A negative size means an error, and the buffer is then empty.
    const int size = av_image_get_buffer_size(format, frame->width, frame->height, 1);
    QByteArray packed(std::max(size, 0), '\0');
    av_image_copy_to_buffer(reinterpret_cast<uint8_t*>(packed.data()), size, frame->data, frame->linesize, format,
                            frame->width, frame->height, 1);
    return vtest::Md5Hex(packed);
}

// The framemd5 column of the ffmpeg command line for the first stream, with extra output options.
QStringList FFmpegMd5s(const QString& path, const QStringList& options = {})
{
    const auto run = vtest::RunFFmpeg(QStringList{"-i", path, "-map", "0:v:0"} + options + QStringList{"-f", "framemd5", "-"});
    // A helper that returns a value cannot use ASSERT, so a failed run is recorded here and the
    // caller goes on with a short or empty list.
    EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    QStringList md5s;
    // Header lines start with '#'. A data line has at least six comma-separated fields with the
    // checksum last, so the list index is the picture's number in presentation order.
    for (const QByteArray& line : run.standardOutput.split('\n'))
        if (!line.isEmpty() && !line.startsWith('#') && line.split(',').size() >= 6)
            md5s << QString::fromLatin1(line.split(',').last().trimmed());
    return md5s;
}

// The usual clip: at 25 pictures a second it holds 50, numbered 0 to 49, with picture k at k *
// 40000 microseconds when the first is at 0.
vtest::ClipSpec TwoSeconds()
{
    vtest::ClipSpec wanted;
    wanted.duration = 2.0;
    return wanted;
}

// For tests that watch the player while it runs and must not reach the end of the clip meanwhile.
vtest::ClipSpec TenSeconds()
{
    vtest::ClipSpec wanted;
    wanted.duration = 10.0;
    return wanted;
}

struct Presented {
    int64_t ptsUs = 0;
    // Stays 0 unless the recorder was attached with withClock.
    int64_t clockUs = 0;
    QString md5;
    int width = 0, height = 0;
};

// Everything a player reported, filled by its hooks and signals.
struct Recorder {
    // Guards the pictures and sound that the hooks store while the test reads them.
    std::mutex mutex;
    std::vector<Presented> frames;
    QByteArray audio;
    int audioBlocks = 0;
    std::vector<std::pair<qint64, qint64>> positions;
    std::vector<TMediaPlayer::TPlayState> states;
    // -2 means not reported yet. It cannot be -1, because the player reports that for a stream
    // without a known duration.
    qint64 duration = -2;

    void Attach(TMediaPlayer& player, bool withClock = false)
    {
        player.SetVideoHook([this, &player, withClock](const AVFrame* frame, int64_t ptsUs) {
            // Braced initialisers are evaluated from left to right, so the clock is read before
            // the checksum is computed and the hashing time does not distort it. The lock is taken
            // only afterwards, to keep it short.
            Presented p{ptsUs, withClock ? player.MasterClockUs() : 0, PictureMd5(frame), frame->width, frame->height};
            std::lock_guard lock(mutex);
            frames.push_back(p);
        });
        player.SetAudioHook([this](const uint8_t* samples, int bytes, int64_t) {
            std::lock_guard lock(mutex);
            audio.append(reinterpret_cast<const char*>(samples), bytes);
            ++audioBlocks;
        });
        QObject::connect(&player, &TMediaPlayer::fileOpened, [this](qint64 us) { duration = us; });
        QObject::connect(&player, &TMediaPlayer::position,
                         [this](qint64 pts, qint64 pos) { positions.emplace_back(pts, pos); });
        QObject::connect(&player, &TMediaPlayer::stateChanged,
                         [this](TMediaPlayer::TPlayState state) { states.push_back(state); });
    }
    size_t FrameCount()
    {
        std::lock_guard lock(mutex);
        return frames.size();
    }
    Presented Frame(size_t i)
    {
        // A copy is returned because a later push_back may move the vector's contents once the
        // lock is released. An index beyond the end throws.
        std::lock_guard lock(mutex);
        return frames.at(i);
    }
    Presented Last()
    {
        // Needs at least one stored picture, so tests wait for the first one before they call
        // this.
        std::lock_guard lock(mutex);
        return frames.back();
    }
    bool Saw(TMediaPlayer::TPlayState state) const
    {
        return std::find(states.begin(), states.end(), state) != states.end();
    }
    // Waits until count pictures came.
    bool WaitFrames(size_t count, int timeoutMs = 10000)
    {
        // qWaitFor runs the event loop between its checks, so queued signals and calls to the main
        // thread are still served during the wait.
        return QTest::qWaitFor([&] { return FrameCount() >= count; }, timeoutMs);
    }
    bool WaitEnd(int timeoutMs = 20000)
    {
        // States are only added, so an End from an earlier playback would satisfy this at once; a
        // recorder serves one run to the end.
        return QTest::qWaitFor([&] { return Saw(TMediaPlayer::TPlayState::End); }, timeoutMs);
    }
};

// Plays the whole clip with every picture presented (no late pictures dropped).
void PlayToTheEnd(TMediaPlayer& player, Recorder& rec, const QString& clip, const QString& filters)
{
    player.SetDropLateFrames(false);
    rec.Attach(player);
    // A failed ASSERT leaves this helper only, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    ASSERT_TRUE(player.Open(clip, "", filters, false)) << player.LastError().toStdString();
    ASSERT_TRUE(rec.WaitEnd());
}

// Every test plays into a null sink of its own sound server.
class MediaPlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The server has to be up before a test opens its player. It goes away in TearDown, after
        // the players local to the test body are gone.
        m_pulse = std::make_unique<vtest::PrivatePulse>(
            vtest::PrivatePulseOptions{{vtest::PrivatePulse::NullSink("player_null")}, "player_null", {}});
        ASSERT_TRUE(m_pulse->IsRunning()) << m_pulse->Error().toStdString();
    }
    void TearDown() override { m_pulse.reset(); }

    std::unique_ptr<vtest::PrivatePulse> m_pulse;
};

TEST_F(MediaPlayerTest, PausedOpenPresentsTheFirstPictureOnly)
{
    const QString clip = vtest::MakeClip(TwoSeconds());
    Recorder rec;  // outlives the player's threads
    TMediaPlayer player;
    rec.Attach(player);
    ASSERT_TRUE(player.Open(clip, "", "", true)) << player.LastError().toStdString();
    ASSERT_TRUE(rec.WaitFrames(1));
    // The duration arrives through a signal, possibly after the first picture, so it is waited for
    // separately.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rec.duration != -2; }));
    QTest::qWait(300);  // nothing more may come while paused
    EXPECT_EQ(rec.FrameCount(), 1u);
    EXPECT_EQ(rec.Frame(0).ptsUs, 0);
    EXPECT_EQ(rec.Frame(0).md5, FFmpegMd5s(clip).at(0));
    // The container's duration may differ from two seconds by up to one picture.
    EXPECT_NEAR(double(rec.duration), 2000000.0, 40000.0);
    EXPECT_EQ(player.State(), TMediaPlayer::TPlayState::Pause);
    EXPECT_TRUE(rec.Saw(TMediaPlayer::TPlayState::Pause));
    EXPECT_TRUE(player.HasSoundOutput());
    const auto info = player.StreamInfo();
    EXPECT_EQ(info.Width, 320);
    EXPECT_EQ(info.Height, 240);
    EXPECT_EQ(av_q2d(info.FrameRate), 25.0);
    EXPECT_EQ(info.SampleRate, 44100);
    EXPECT_EQ(info.SampleFormat, AV_SAMPLE_FMT_FLTP);
}

TEST_F(MediaPlayerTest, PlaysEveryPictureInOrderToTheEnd)
{
    const QString clip = vtest::MakeClip(TwoSeconds());
    Recorder rec;  // outlives the player's threads
    TMediaPlayer player;
    ASSERT_NO_FATAL_FAILURE(PlayToTheEnd(player, rec, clip, ""));
    const QStringList expected = FFmpegMd5s(clip);
    // Two seconds at 25 pictures a second, with late pictures kept, must give exactly 50.
    ASSERT_EQ(rec.FrameCount(), 50u);
    QStringList md5s;
    for (size_t i = 0; i < rec.FrameCount(); ++i) {
        md5s << rec.Frame(i).md5;
        if (i > 0) {
            // Strictly rising times rule out both a repeated picture and a wrong order.
            EXPECT_GT(rec.Frame(i).ptsUs, rec.Frame(i - 1).ptsUs);
        }
    }
    // Comparing the whole lists also shows a picture that was skipped or swapped for another.
    EXPECT_EQ(md5s, expected);
    EXPECT_EQ(player.State(), TMediaPlayer::TPlayState::End);
    EXPECT_EQ(player.DroppedFrames(), 0);
}

TEST_F(MediaPlayerTest, PicturesFollowTheSoundClock)
{
    const QString clip = vtest::MakeClip(TwoSeconds());
    Recorder rec;  // outlives the player's threads
    TMediaPlayer player;
    rec.Attach(player, true);
    ASSERT_TRUE(player.Open(clip, "", "", false)) << player.LastError().toStdString();
    ASSERT_TRUE(player.HasSoundOutput());
    ASSERT_TRUE(rec.WaitEnd());
    int checked = 0;
    for (size_t i = 0; i < rec.FrameCount(); ++i) {
        const Presented p = rec.Frame(i);
        // The first 200 ms are left out to give the sound output time to start.
        if (p.ptsUs < 200000)
            continue;
        // 100 ms is two and a half pictures, which allows for scheduling delays but not for a
        // clock that drifts away.
        EXPECT_LT(std::abs(p.ptsUs - p.clockUs), 100000) << "picture at " << p.ptsUs;
        ++checked;
    }
    // Keeps the test from passing when hardly any picture was compared. Pictures 5 to 49 qualify,
    // so 45 are checked if none is dropped.
    EXPECT_GT(checked, 10);
}

struct SeekCase {
    const char* name;
    bool bFrames;
    const char* container;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const SeekCase& c, std::ostream* os)
{
    *os << c.name;
}

class MediaPlayerSeekTest : public MediaPlayerTest, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(MediaPlayerSeekTest, SeeksExactlyToEveryKindOfPicture)
{
    vtest::ClipSpec wanted = TwoSeconds();
    wanted.bFrames = GetParam().bFrames;
    wanted.container = GetParam().container;
    const QString clip = vtest::MakeClip(wanted);
    const QStringList expected = FFmpegMd5s(clip);
    // The seeks below index this list up to 49, so a wrong length must stop the test.
    ASSERT_EQ(expected.size(), 50);
    Recorder rec;  // outlives the player's threads
    TMediaPlayer player;
    rec.Attach(player);
    ASSERT_TRUE(player.Open(clip, "", "", true)) << player.LastError().toStdString();
    ASSERT_TRUE(rec.WaitFrames(1));
    // Matroska's pictures start after the sound's priming samples, not at 0.
    const int64_t first = rec.Frame(0).ptsUs;
    EXPECT_EQ(rec.Frame(0).md5, expected[0]);
    // The targets cover a jump forward, the first picture, the last of a 12-picture group, the key
    // picture that opens the next group, the last picture of the clip, and a jump back to that key
    // picture.
    for (const int k : {37, 0, 11, 12, 49, 12}) {
        const size_t before = rec.FrameCount();
        // Picture 37, for example, lies 1480000 microseconds after the first.
        player.SeekTime(first + int64_t(k) * 40000);
        ASSERT_TRUE(rec.WaitFrames(before + 1)) << "frame " << k;
        // This is the first picture shown after the seek, not just the latest, so a leftover from
        // before the seek or one decoded on the way to the target fails the test.
        const Presented p = rec.Frame(before);
        EXPECT_EQ(p.ptsUs, first + int64_t(k) * 40000) << "frame " << k;
        EXPECT_EQ(p.md5, expected[k]) << "frame " << k;
    }
}

// Seeks that follow each other faster than pictures come (a dragged seek bar) must still end on the
// last one: the key frame the last seek reads first may not be taken by a thread still waiting for
// an earlier seek's packets.
TEST_F(MediaPlayerTest, BurstsOfSeeksEndOnTheLastTarget)
{
    const QString clip = vtest::MakeClip(TwoSeconds());
    const QStringList expected = FFmpegMd5s(clip);
    ASSERT_EQ(expected.size(), 50);
    Recorder rec;  // outlives the player's threads
    TMediaPlayer player;
    rec.Attach(player);
    ASSERT_TRUE(player.Open(clip, "", "", true)) << player.LastError().toStdString();
    ASSERT_TRUE(rec.WaitFrames(1));
    // A fixed seed repeats the same bursts on every run, so a failing round can be reproduced.
    std::mt19937 random(7);
    for (int round = 0; round < 40; ++round) {
        // Between 2 and 6 seeks are made without waiting between them; only the last value of k is
        // kept as the target.
        const int count = 2 + int(random() % 5);
        int k = 0;
        for (int i = 0; i < count; ++i) {
            k = int(random() % 50);
            player.SeekTime(int64_t(k) * 40000);
        }
        const int64_t target = int64_t(k) * 40000;
        // Pictures of earlier seeks may still appear, so the wait is for the target's time and not
        // for a number of pictures.
        EXPECT_TRUE(QTest::qWaitFor([&] { return rec.Last().ptsUs == target; }, 5000))
            << "round " << round << ": frame " << k << ", shown " << rec.Last().ptsUs;
        EXPECT_EQ(rec.Last().md5, expected[k]) << "round " << round << ": frame " << k;
        // The reported position must agree with the picture on show.
        EXPECT_EQ(player.PositionUs(), target);
    }
}

// The second case adds B-frames, whose packets are stored in another order than the pictures are
// shown. The names become part of the test names, which may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Containers, MediaPlayerSeekTest,
                         ::testing::Values(SeekCase{"Mp4", false, "mp4"}, SeekCase{"MkvBFrames", true, "mkv"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MediaPlayerTest, StepsBackAndForward)
{
    const QString clip = vtest::MakeClip(TwoSeconds());
    const QStringList expected = FFmpegMd5s(clip);
    Recorder rec;  // outlives the player's threads
    TMediaPlayer player;
    rec.Attach(player);
    ASSERT_TRUE(player.Open(clip, "", "", true));
    ASSERT_TRUE(rec.WaitFrames(1));
    // Stepping starts from picture 20, at 800000 microseconds, inside a group and not on its key
    // picture.
    player.SeekTime(20 * 40000);
    ASSERT_TRUE(rec.WaitFrames(2));
    struct Step {
        bool back;
        int frame;
    };
    // Each entry holds the direction and the picture expected after it: from 20 back to 19 and 18,
    // then forward to 19 and 20. A step back needs pictures decoded before the current one, so it
    // is tried twice in a row.
    for (const Step step : {Step{true, 19}, Step{true, 18}, Step{false, 19}, Step{false, 20}}) {
        const size_t before = rec.FrameCount();
        step.back ? player.StepBackward() : player.StepForward();
        ASSERT_TRUE(rec.WaitFrames(before + 1)) << step.frame;
        EXPECT_EQ(rec.Last().ptsUs, step.frame * 40000);
        EXPECT_EQ(rec.Last().md5, expected[step.frame]);
    }
    player.SeekTime(0);
    // Waiting for time 0 makes sure the seek is finished before the pictures are counted for the
    // next step.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rec.Last().ptsUs == 0; }, 5000));
    const size_t before = rec.FrameCount();
    // There is nothing before the first picture, so a step back shows that one again.
    player.StepBackward();
    ASSERT_TRUE(rec.WaitFrames(before + 1));
    EXPECT_EQ(rec.Last().ptsUs, 0);
    EXPECT_EQ(rec.Last().md5, expected[0]);
    // A short wait gives a surplus picture the chance to appear; the step must bring exactly one.
    QTest::qWait(100);
    EXPECT_EQ(rec.FrameCount(), before + 1);
    EXPECT_TRUE(player.IsPaused());
}

TEST_F(MediaPlayerTest, RawStreamReportsBytePositionsAndSeeksByBytes)
{
    vtest::ClipSpec wanted = TwoSeconds();
    wanted.container = "h264";
    wanted.audioCodec = "";
    const QString clip = vtest::MakeClip(wanted);
    const QStringList expected = FFmpegMd5s(clip);
    Recorder rec;  // outlives the player's threads
    TMediaPlayer player;
    ASSERT_NO_FATAL_FAILURE(PlayToTheEnd(player, rec, clip, ""));
    // A raw H.264 stream has no container to state its length, so the duration is reported as
    // unknown.
    EXPECT_EQ(rec.duration, -1);
    ASSERT_EQ(rec.positions.size(), 50u);
    // With no duration to go by, the second value of the position signal tells the progress, so it
    // has to rise with each picture.
    for (size_t i = 1; i < rec.positions.size(); ++i)
        EXPECT_GT(rec.positions[i].second, rec.positions[i - 1].second) << i;

    // The picture whose packet holds the middle byte, and its group's key picture.
    const qint64 size = QFileInfo(clip).size();
    const auto packets = vtest::ProbeFile(clip).packets;
    // Packet sizes are added up until the sum passes the middle of the file. With sizes 600, 300
    // and 300 the middle is byte 600, which is the first byte of the second packet, so middle
    // becomes 1.
    qint64 end = 0;
    int middle = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        end += packets[i].size;
        if (end > size / 2) {
            middle = int(i);
            break;
        }
    }
    // Rounds down to the start of the 12-picture group: picture 30 gives 24.
    const int groupStart = middle / 12 * 12;
    // The pictures of the first playback are still in the recorder, so the new ones start at this
    // index.
    const size_t before = rec.FrameCount();
    player.SeekBytes(size / 2);
    player.Play();
    ASSERT_TRUE(rec.WaitFrames(before + 1));
    const int index = int(expected.indexOf(rec.Frame(before).md5));
    // Decoding can only start at a key picture, so the first one shown may belong to this group or
    // a later one but not to an earlier one. A picture that matches none gives -1 and fails here
    // too.
    EXPECT_GE(index, groupStart);
}

// The description goes to the player and ffmpegOptions ask the command line for the same filter.
// Width and height are those of the filtered picture.
struct FilterCase {
    const char* name;
    const char* description;
    QStringList ffmpegOptions;
    int width, height;
};

void PrintTo(const FilterCase& c, std::ostream* os)
{
    *os << c.description;
}

class MediaPlayerFilterTest : public MediaPlayerTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(MediaPlayerFilterTest, PicturesGoThroughTheFilterGraph)
{
    const QString clip = vtest::MakeClip(TwoSeconds());
    Recorder rec;  // outlives the player's threads
    TMediaPlayer player;
    ASSERT_NO_FATAL_FAILURE(PlayToTheEnd(player, rec, clip, GetParam().description));
    QStringList md5s;
    for (size_t i = 0; i < rec.FrameCount(); ++i) {
        md5s << rec.Frame(i).md5;
        // The size is checked apart from the checksums, so that a wrong size is reported as such.
        EXPECT_EQ(rec.Frame(i).width, GetParam().width);
        EXPECT_EQ(rec.Frame(i).height, GetParam().height);
    }
    // Comparing the lists also checks that the filter graph neither loses nor adds pictures.
    EXPECT_EQ(md5s, FFmpegMd5s(clip, GetParam().ffmpegOptions));
}

INSTANTIATE_TEST_SUITE_P(
    Filters, MediaPlayerFilterTest,
    ::testing::Values(FilterCase{"Hflip", "hflip", {"-vf", "hflip"}, 320, 240},
                      FilterCase{"Scale", "scale=160:120", {"-vf", "scale=160:120"}, 160, 120}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MediaPlayerTest, RefusedFilterFailsOpenWithFFmpegsText)
{
    const QString clip = vtest::MakeClip(TwoSeconds());
    TMediaPlayer player;
    EXPECT_FALSE(player.Open(clip, "", "nosuchfilter", true));
    // The text has to name the refused filter, so that a user can see which part of the
    // description was wrong.
    EXPECT_TRUE(player.LastError().contains("No such filter: 'nosuchfilter'")) << player.LastError().toStdString();
    // A failed Open must not leave the player half open.
    EXPECT_FALSE(player.IsOpen());
}

TEST_F(MediaPlayerTest, AudioHookGivesTheDecodedSamplesAsS16)
{
    const QString clip = vtest::MakeClip(TwoSeconds());
    Recorder rec;  // outlives the player's threads
    TMediaPlayer player;
    ASSERT_NO_FATAL_FAILURE(PlayToTheEnd(player, rec, clip, ""));
    const auto info = player.StreamInfo();
    // The command line is given the player's own channel count and sample rate, so both sides
    // decode to the same layout and can be compared sample by sample.
    const auto run = vtest::RunFFmpeg({"-i", clip, "-map", "0:a:0", "-f", "s16le", "-ac", QString::number(info.Channels),
                                       "-ar", QString::number(info.SampleRate), "-"});
    ASSERT_EQ(run.exitCode, 0);
    const QByteArray& theirs = run.standardOutput;
    // The loop below indexes both buffers by one length, so unequal sizes must end the test here.
    ASSERT_EQ(rec.audio.size(), theirs.size());
    const auto* a = reinterpret_cast<const int16_t*>(rec.audio.constData());
    const auto* b = reinterpret_cast<const int16_t*>(theirs.constData());
    int worst = 0;
    // Two bytes make one sample. The values are widened to int because the difference of two
    // 16-bit samples may not fit in 16 bits.
    for (qsizetype i = 0; i < theirs.size() / 2; ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    // Turning decoded floating-point sound into 16 bits may round differently on the two sides, so
    // one step of difference is allowed.
    EXPECT_LE(worst, 1);
}

// The sink input of this player as `pactl list sink-inputs` prints it.
QString SinkInputText(int64_t index)
{
    const auto run = vtest::RunProcess("pactl", {"list", "sink-inputs"});
    const QString all = QString::fromUtf8(run.standardOutput);
    // pactl separates its entries with blank lines. The line break after the number keeps a search
    // for input 1 from finding input 12. When the input is not listed the result is empty, and the
    // callers' checks for a text in it fail.
    for (const QString& block : all.split("\n\n"))
        if (block.contains(QString("Sink Input #%1\n").arg(index)))
            return block;
    return {};
}

TEST_F(MediaPlayerTest, VolumeMuteAndCorkShowOnTheServer)
{
    Recorder rec;  // outlives the player's threads
    TMediaPlayer player;
    rec.Attach(player);
    ASSERT_TRUE(player.Open(vtest::MakeClip(TenSeconds()), "", "", false));
    ASSERT_TRUE(rec.WaitFrames(2));
    const int64_t index = player.SinkInputIndex();
    // Without a valid index the lookups below could not find this player's entry.
    ASSERT_GE(index, 0);
    player.SetVolume(64);
    // The server takes changes over with some delay, so its listing is polled. The spaces around
    // the value keep "150%" from matching.
    EXPECT_TRUE(QTest::qWaitFor([&] { return SinkInputText(index).contains(" 50% "); }, 5000))
        << SinkInputText(index).toStdString();
    player.SetMute(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return SinkInputText(index).contains("Mute: yes"); }, 5000));
    // Muting only silences the stream, which goes on running; pausing is what corks it.
    EXPECT_TRUE(SinkInputText(index).contains("Corked: no"));
    player.Pause();
    EXPECT_TRUE(QTest::qWaitFor([&] { return SinkInputText(index).contains("Corked: yes"); }, 5000));
    player.Play();
    EXPECT_TRUE(QTest::qWaitFor([&] { return SinkInputText(index).contains("Corked: no"); }, 5000));
}

class MediaPlayerSpeedTest : public MediaPlayerTest, public ::testing::WithParamInterface<double> {};

TEST_P(MediaPlayerSpeedTest, SpeedScalesTheExternalClock)
{
    Recorder rec;  // outlives the player's threads
    TMediaPlayer player;
    rec.Attach(player);
    ASSERT_TRUE(player.Open(vtest::MakeClip(TenSeconds()), "", "", true));
    ASSERT_TRUE(rec.WaitFrames(1));
    // The speed is set while the player is still paused, so the whole measured stretch runs at it.
    player.SetSpeed(GetParam(), 2);
    player.Play();
    // The clock gets 300 ms to settle, so the start-up does not count in the measurement.
    QTest::qWait(300);
    const int64_t start = player.PositionUs();
    QElapsedTimer timer;
    timer.start();
    QTest::qWait(1000);
    // The wait may last longer than asked for, so the advance is divided by the time that really
    // passed.
    const double seconds = double(timer.elapsed()) / 1000.0;
    const double advanced = double(player.PositionUs() - start) / 1e6;
    // A quarter either way is accepted: 1.5 to 2.5 for double speed, 0.375 to 0.625 for half.
    EXPECT_NEAR(advanced / seconds, GetParam(), GetParam() * 0.25);
    // The hook must go on delivering sound at a changed speed.
    EXPECT_GT(rec.audioBlocks, 0);
}

INSTANTIATE_TEST_SUITE_P(Speeds, MediaPlayerSpeedTest, ::testing::Values(2.0, 0.5),
                         [](const auto& info) { return info.param == 2.0 ? std::string("Twice") : std::string("Half"); });

// A plain test, because the fixture would start a sound server.
TEST(MediaPlayerNoServerTest, PlaysWithoutASoundServer)
{
    // The old value is kept for the end of the test, since the environment is shared by the whole
    // process and later tests need theirs.
    const QByteArray previous = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/varnholt-no-server");
    {
        // The inner block destroys the player before the variable is restored, so the player sees
        // the unreachable address for its whole life.
        const QString clip = vtest::MakeClip(TwoSeconds());
        Recorder rec;  // outlives the player's threads
        TMediaPlayer player;
        rec.Attach(player);
        ASSERT_TRUE(player.Open(clip, "", "", false)) << player.LastError().toStdString();
        EXPECT_FALSE(player.HasSoundOutput());
        EXPECT_TRUE(rec.WaitEnd());
        EXPECT_GT(rec.FrameCount(), 40u);
        // At two bytes a sample this is more than 44100 samples: the hook gets the sound even
        // though no server plays it.
        EXPECT_GT(rec.audio.size(), 2 * 44100);
    }
    // A null array means the variable was not set, which is different from set but empty, so it is
    // removed again.
    if (previous.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", previous);
}

TEST_F(MediaPlayerTest, CloseCancelsAHookWaitingForTheMainThread)
{
    const QString clip = vtest::MakeClip(TwoSeconds());
    // handed starts as true, so finding it false later shows that Invoke itself returned false.
    std::atomic<bool> waiting{false}, ran{false}, handed{true};
    QObject context;
    TMediaPlayer player;
    player.SetVideoHook([&](const AVFrame*, int64_t) {
        waiting = true;
        // This runs outside the main thread and blocks until the main thread takes the call or the
        // call is cancelled.
        handed = TMainThreadCall::Invoke(&context, [&] { ran = true; }, player.MainThreadCall());
    });
    ASSERT_TRUE(player.Open(clip, "", "", true));
    // The main thread does not run its events here, so the hand-over waits.
    while (!waiting)
        std::this_thread::yield();
    QElapsedTimer timer;
    timer.start();
    // Close runs on the very thread the hook is waiting for. It has to cancel the call, or the two
    // would wait for each other for good.
    player.Close();
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_FALSE(handed);
    // A call left behind in the event queue would run here and set ran, after the player was
    // closed.
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

TEST_F(MediaPlayerTest, HundredOpenPlayCloseCycles)
{
    // Each cycle needs one shown picture: a small clip keeps the hundred opens cheap.
    vtest::ClipSpec small = TwoSeconds();
    small.width = 64;
    small.height = 48;
    const QString clip = vtest::MakeClip(small);
    std::atomic<int> frames{0};
    TMediaPlayer player;
    player.SetVideoHook([&](const AVFrame*, int64_t) { ++frames; });
    for (int i = 0; i < 100; ++i) {
        // The count runs on through all cycles, so each one waits for a picture beyond those it
        // started with.
        const int before = frames;
        // Odd cycles build a filter graph and even ones do not, so the player also changes between
        // the two.
        ASSERT_TRUE(player.Open(clip, "", i % 2 ? "hflip" : "", false)) << player.LastError().toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return frames > before; }, 5000)) << i;
        // Playback is still under way here, so each cycle closes a player in the middle of its
        // work.
        player.Close();
    }
}

TEST_F(MediaPlayerTest, SilentClipPlaysOnTheExternalClock)
{
    vtest::ClipSpec wanted = TwoSeconds();
    wanted.audioCodec = "";
    const QString clip = vtest::MakeClip(wanted);
    QElapsedTimer timer;
    timer.start();
    Recorder rec;  // outlives the player's threads
    TMediaPlayer player;
    ASSERT_NO_FATAL_FAILURE(PlayToTheEnd(player, rec, clip, ""));
    // The last picture is due at 1.96 seconds, so the limit leaves room below that.
    EXPECT_GE(timer.elapsed(), 1500);  // paced by the clock, not decoded as fast as it goes
    EXPECT_FALSE(player.HasSoundOutput());
    EXPECT_EQ(rec.FrameCount(), 50u);
    EXPECT_EQ(rec.audioBlocks, 0);
    EXPECT_FALSE(player.StreamInfo().HasAudio);
}

// Damaged files from outside: every mutant opens and plays to its end, or is refused.
TEST_F(MediaPlayerTest, DamagedFilesPlayOrFailButNeverHang)
{
    for (const char* container : {"mp4", "mkv"}) {
        vtest::ClipSpec wanted = TwoSeconds();
        wanted.container = container;
        const QByteArray original = vtest::ReadFile(vtest::MakeClip(wanted));
        // Starting from the same seed for each container makes the damage repeatable, so a
        // mutant's number is enough to find it again.
        std::mt19937 random(26);
        QTemporaryDir dir;
        for (int i = 0; i < 12; ++i) {
            QByteArray damaged = original;
            // Mutants 3, 7 and 11 are cut off at a random length, which may be 0. The other nine
            // keep their length and get 16 random bytes at random places.
            if (i % 4 == 3) {
                damaged.truncate(qsizetype(random() % original.size()));
            } else {
                for (int n = 0; n < 16; ++n)
                    damaged[qsizetype(random() % damaged.size())] = char(random());
            }
            const QString path = dir.filePath(QString("damaged%1.%2").arg(i).arg(container));
            vtest::WriteFile(path, damaged);
            Recorder rec;  // outlives the player's threads
            TMediaPlayer player;
            player.SetFreeRun(true);
            rec.Attach(player);
            // Either outcome is accepted, but an opened file must reach its end within 20 seconds
            // and a refused one must give a reason.
            if (player.Open(path, "", "", false))
                EXPECT_TRUE(rec.WaitEnd(20000)) << container << " mutant " << i;
            else
                EXPECT_FALSE(player.LastError().isEmpty());
        }
    }
}

TEST(MainThreadCallTest, RunsOnTheContextsThreadOrNotAtAll)
{
    QObject context;
    auto cancel = std::make_shared<TMainThreadCall>();
    // On the context's own thread: at once.
    bool direct = false;
    // No events are processed before the check below, so the call has to run directly; queuing it
    // and waiting on the same thread would block for good.
    EXPECT_TRUE(TMainThreadCall::Invoke(&context, [&] { direct = true; }, cancel));
    EXPECT_TRUE(direct);
    // From a worker: on the main thread, while the worker waits.
    std::atomic<bool> done{false};
    Qt::HANDLE ranOn = nullptr;
    bool result = false;
    std::thread worker([&] {
        // The thread's id is noted inside the call, to show where it ran and not just that it ran.
        result = TMainThreadCall::Invoke(&context, [&] { ranOn = QThread::currentThreadId(); }, cancel);
        done = true;
    });
    // The main thread must process events before it joins. Joining first would block the thread
    // that the worker's call needs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 5000));
    worker.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(ranOn, QThread::currentThreadId());
    // Cancelled: refused without running.
    cancel->Cancel();
    // Cancelling is lasting: the same object now refuses calls from the context's own thread and
    // from a worker.
    bool ran = false;
    EXPECT_FALSE(TMainThreadCall::Invoke(&context, [&] { ran = true; }, cancel));
    std::thread late([&] { result = TMainThreadCall::Invoke(&context, [&] { ran = true; }, cancel); });
    // Joining without processing events works here because a cancelled call returns without
    // waiting for the main thread.
    late.join();
    // Gives a call that was queued by mistake the chance to run, so that the check of ran means
    // something.
    QCoreApplication::processEvents();
    EXPECT_FALSE(result);
    EXPECT_FALSE(ran);
}

}  // namespace
