// The transcoder's errors, events, stopping and running side by side.
#include "TranscodeCompare.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <sys/inotify.h>
#include <unistd.h>

using namespace ttest;

namespace {

// Gives the path of a short clip used as input by most tests. The sample rate is fixed and the
// length can be set, so a test that checks durations can ask for a known number of seconds.
QString SmallClip(double seconds = 2)
{
    vtest::ClipSpec wanted;
    wanted.duration = seconds;
    wanted.sampleRate = 48000;
    return vtest::MakeClip(wanted);
}

// Runs the transcoder's event loop until the end of the whole run or the time-out.
bool WaitForFinished(TFFTranscoder& transcoder, int timeoutMs)
{
    QEventLoop loop;
    bool finished = false;
    // Each task's end arrives by the same signal, so only the event with Finished set stops the
    // loop. With the loop as context object the handler runs on the loop's thread, which keeps the
    // plain bool free of races.
    const auto connection = QObject::connect(&transcoder, &TFFTranscoder::Terminated, &loop, [&](const TFFTerminate& t) {
        if (t.Finished) {
            finished = true;
            loop.quit();
        }
    });
    // On a time-out the loop quits with finished still false, and that is what the caller gets.
    // The loop is also the timer's receiver, so a timer left over after an early finish calls
    // nothing once the loop is gone.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(connection);
    return finished;
}

class TranscoderErrorsTest : public vtest::TempDirTest {};

TEST_F(TranscoderErrorsTest, MissingInputNamesTheFileAndTheCode)
{
    TFFTranscoder transcoder;
    EXPECT_EQ(transcoder.AddTask(TempPath("missing.mp4"), ""), -1);
    EXPECT_TRUE(transcoder.LastErrMsg().contains("missing.mp4")) << transcoder.LastErrMsg().toStdString();
    // AVERROR negates the errno value, so on Linux the message has to contain "-2" for ENOENT.
    EXPECT_TRUE(transcoder.LastErrMsg().contains(QString::number(AVERROR(ENOENT)))) << transcoder.LastErrMsg().toStdString();
}

// A playlist dressed as an MP4 is refused, and the file it names is never opened.
TEST_F(TranscoderErrorsTest, PlaylistIsRefusedWithoutOpeningWhatItNames)
{
    const QString secret = TempPath("secret.mp4");
    // The named file is a real clip, so following the playlist would find playable media. The copy
    // is made before the watch is added, otherwise its own opens and reads would count as events.
    ASSERT_TRUE(QFile::copy(SmallClip(), secret));
    // Non-blocking, because the expected result is that no event comes, and a blocking read would
    // then wait forever.
    const int watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(secret).constData(), IN_OPEN | IN_ACCESS), 0);
    const QString hls = TempPath("playlist.mp4");
    vtest::WriteFile(hls, "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n"
                          "#EXTINF:1.0,\n" + QFile::encodeName(secret) + "\n#EXT-X-ENDLIST\n");
    TFFTranscoder transcoder;
    EXPECT_EQ(transcoder.AddTask(hls, ""), -1);
    EXPECT_TRUE(transcoder.LastErrMsg().contains("playlist.mp4")) << transcoder.LastErrMsg().toStdString();
    char buffer[4096];
    // With no event queued, read returns -1 at once. A positive count would mean that the named
    // file was opened or read during AddTask.
    EXPECT_LE(read(watch, buffer, sizeof buffer), 0);
    close(watch);
}

TEST_F(TranscoderErrorsTest, OptionErrorsAsTheFFmpegProgramWords)
{
    struct TCase {
        const char* Options;
        const char* Error;
    } const cases[] = {
        {"-c:v nosuchcodec", "Unknown encoder 'nosuchcodec'"},
        {"-foo 1", "Unrecognized option 'foo'"},
        {"-c:v ffv1 word", "Unexpected argument 'word'"},
        {"-c:v", "Missing argument for option 'c:v'"},
        {"-c:v libmp3lame", "Invalid encoder type 'libmp3lame'"},
        {"-map 0:s", "Stream map '0:s' matches no streams."},
        {"-pix_fmt nosuchformat", "Unknown pixel format requested: nosuchformat."},
    };
    const QString source = SmallClip();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Options);
        TFFTranscoder transcoder;
        const int task = transcoder.AddTask(source, "");
        ASSERT_EQ(task, 0);
        // Each of these errors is found while the options are set, before any run. The message is
        // compared as a whole, so even its full stop matters.
        EXPECT_FALSE(transcoder.SetOutput(task, TempPath("out.mkv"), c.Options));
        EXPECT_EQ(transcoder.LastErrMsg(), c.Error);
        // The refused output still gives its task's end and the run's end.
        std::vector<TFFTerminate> ends;
        // The lambda is called directly, and Start(0) works on the calling thread, so ends is
        // complete when Start returns and no event loop is needed.
        QObject::connect(&transcoder, &TFFTranscoder::Terminated, [&](const TFFTerminate& t) { ends.push_back(t); });
        transcoder.Start(0);
        ASSERT_EQ(ends.size(), 2u);
        EXPECT_TRUE(ends[0].Failed);
        EXPECT_TRUE(ends[1].Finished);
        EXPECT_FALSE(QFile::exists(TempPath("out.mkv")));
    }
}

// A value the encoder refuses fails the run with the encoder's own message.
TEST_F(TranscoderErrorsTest, RefusedEncoderValueFailsTheRun)
{
    // SetOutput does not look into the preset's value. The encoder meets it when it is opened, so
    // the error comes as a failed task end during the run.
    const TRun run = RunOurs({{SmallClip(), ""}}, TempPath("out.mp4"), "-c:v libx264 -preset nosuchpreset");
    ASSERT_EQ(run.Ends.size(), 2u);
    EXPECT_TRUE(run.Ends[0].Failed);
    EXPECT_TRUE(run.Ends[0].ErrorText.contains("libx264")) << run.Ends[0].ErrorText.toStdString();
    EXPECT_TRUE(run.Ends[1].Finished && run.Ends[1].Failed);
    EXPECT_FALSE(QFile::exists(TempPath("out.mp4")));
}

// An output that cannot be written ends Failed, never as a success.
TEST_F(TranscoderErrorsTest, UnwritableOutputsFail)
{
    const QString full = TempPath("full.mkv");
    // /dev/full can be opened, but each write to it fails with "no space left". The linked outputs
    // therefore test failing writes, while the paths under "missing" test a failing open.
    ASSERT_TRUE(QFile::link("/dev/full", full));
    ASSERT_TRUE(QDir().mkpath(TempPath("frames")));
    // With -start_number 0 the pattern Frame%d.png gives Frame0.png as its first name, so the very
    // first image written goes through this link.
    ASSERT_TRUE(QFile::link("/dev/full", TempPath("frames/Frame0.png")));
    const struct {
        QString Path;
        const char* Options;
    } cases[] = {
        {TempPath("missing/out.mkv"), "-c:v ffv1 -c:a flac"},
        {full, "-c:v ffv1 -c:a flac"},
        {TempPath("missing/Frame%d.png"), "-an -start_number 0"},
        {TempPath("frames/Frame%d.png"), "-an -start_number 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path.toStdString());
        const TRun run = RunOurs({{SmallClip(), ""}}, c.Path, c.Options);
        // Set-up has to succeed for all these outputs, so that the failure checked below comes
        // from the run itself.
        ASSERT_TRUE(run.SetUpError.isEmpty()) << run.SetUpError.toStdString();
        ASSERT_EQ(run.Ends.size(), 2u);
        EXPECT_TRUE(run.Ends[0].Failed);
        EXPECT_FALSE(run.Ends[0].ErrorText.isEmpty());
        EXPECT_TRUE(run.Ends[1].Finished && run.Ends[1].Failed);
    }
}

class TranscoderEventsTest : public vtest::TempDirTest {};

// A worker-thread run: every event on the starting thread, progress rising to near the total,
// one end per task and one for the run.
TEST_F(TranscoderEventsTest, WorkerRunDeliversEventsOnTheStartingThread)
{
    TFFTranscoder transcoder;
    std::vector<TFFTerminate> ends;
    std::vector<TFFProgress> progress;
    std::vector<int> started;
    bool otherThread = false;
    // The handlers are connected without a context object, so they run on whichever thread emits
    // the signal. That lets this comparison show where the events come from; |= keeps a single
    // wrong thread on record.
    const auto mark = [&] { otherThread |= QThread::currentThread() != QCoreApplication::instance()->thread(); };
    QObject::connect(&transcoder, &TFFTranscoder::Started, [&](int task) { mark(), started.push_back(task); });
    QObject::connect(&transcoder, &TFFTranscoder::Progress, [&](const TFFProgress& p) { mark(), progress.push_back(p); });
    QObject::connect(&transcoder, &TFFTranscoder::Terminated, [&](const TFFTerminate& t) { mark(), ends.push_back(t); });
    const QString source = SmallClip(3);
    for (int i = 0; i < 2; ++i) {
        const int task = transcoder.AddTask(source, "");
        ASSERT_EQ(task, i);
        ASSERT_TRUE(transcoder.SetOutput(task, TempPath(QString("out%1.mkv").arg(i)), "-c:v ffv1 -c:a flac"));
    }
    ASSERT_TRUE(transcoder.Start(1));
    ASSERT_TRUE(WaitForFinished(transcoder, 50000));
    EXPECT_FALSE(otherThread);
    EXPECT_EQ(started, (std::vector<int>{0, 1}));
    ASSERT_EQ(ends.size(), 3u);
    EXPECT_EQ(ends[0].Task, 0);
    EXPECT_EQ(ends[1].Task, 1);
    EXPECT_FALSE(ends[0].Finished || ends[1].Finished || ends[0].Failed || ends[1].Failed);
    EXPECT_TRUE(ends[2].Finished);
    EXPECT_FALSE(ends[2].Failed);
    ASSERT_FALSE(progress.empty());
    // Starting below zero lets a first progress value of 0 pass.
    int64_t previous = -1;
    for (const TFFProgress& p : progress) {
        // Both tasks report through the same signal, and comparing one task's position with the
        // other's would say nothing about order.
        if (p.Task != 0)
            continue;
        EXPECT_GE(p.CurrentDuration, previous);
        previous = p.CurrentDuration;
        // Durations are in microseconds: the 3 second clip gives 3e6, with 0.1 second allowed
        // either way.
        EXPECT_NEAR(double(p.TotalDuration), 3e6, 1e5);
    }
    // Also fails when task 0 sent no progress at all, since previous is then still -1.
    EXPECT_GT(previous, 2.9e6);
    EXPECT_LT(previous, 3.1e6);
}

// Start(0) returns only after the last event.
TEST_F(TranscoderEventsTest, CallingThreadRunReturnsAfterTheLastEvent)
{
    TFFTranscoder transcoder;
    bool finished = false;
    // The task's own end comes with Finished unset and the run's end with it set; |= keeps the
    // flag once it has been seen.
    QObject::connect(&transcoder, &TFFTranscoder::Terminated, [&](const TFFTerminate& t) { finished |= t.Finished; });
    ASSERT_EQ(transcoder.AddTask(SmallClip(), ""), 0);
    ASSERT_TRUE(transcoder.SetOutput(0, TempPath("out.flac"), "-vn -c:a flac"));
    transcoder.Start(0);
    // No event loop runs in this test, so the flag can be set only from inside Start.
    EXPECT_TRUE(finished);
    EXPECT_FALSE(transcoder.IsRunning());
}

// A run without tasks still ends, so a wait on it ends.
TEST_F(TranscoderEventsTest, EmptyRunStillEnds)
{
    TFFTranscoder transcoder;
    std::vector<TFFTerminate> ends;
    QObject::connect(&transcoder, &TFFTranscoder::Terminated, [&](const TFFTerminate& t) { ends.push_back(t); });
    transcoder.Start(0);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_TRUE(ends[0].Finished);
}

// Abort a second into a long job: "Stopped" within a second, no output left, and the task not
// yet run ends the same way.
TEST_F(TranscoderEventsTest, AbortStopsAndRemovesTheOutput)
{
    vtest::ClipSpec wanted;
    // The length, the picture size and the veryslow preset below make the job last well beyond the
    // one second after which it is stopped.
    wanted.duration = 20;
    wanted.width = 640;
    wanted.height = 480;
    const QString source = vtest::MakeClip(wanted);
    TFFTranscoder transcoder;
    std::vector<TFFTerminate> ends;
    QElapsedTimer sinceAbort;
    qint64 stoppedAfter = -1;
    QObject::connect(&transcoder, &TFFTranscoder::Terminated, [&](const TFFTerminate& t) {
        ends.push_back(t);
        // Records only the first end after the abort. The timer is invalid until Abort is about to
        // be called, and -1 marks that nothing is recorded yet.
        if (stoppedAfter < 0 && sinceAbort.isValid())
            stoppedAfter = sinceAbort.elapsed();
    });
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(transcoder.AddTask(source, ""), i);
        ASSERT_TRUE(transcoder.SetOutput(i, TempPath(QString("out%1.mp4").arg(i)), "-c:v libx264 -preset veryslow -c:a aac"));
    }
    QElapsedTimer running;
    QObject::connect(&transcoder, &TFFTranscoder::Progress, [&](const TFFProgress&) {
        // Abort is called from inside a Progress handler, while the run is going on. The validity
        // check lets it happen once, though more progress may still arrive afterwards.
        if (!sinceAbort.isValid() && running.elapsed() >= 1000) {
            sinceAbort.start();
            transcoder.Abort();
        }
    });
    // Must come before Start, because the Progress handler reads this timer from its first call.
    running.start();
    ASSERT_TRUE(transcoder.Start(1));
    ASSERT_TRUE(WaitForFinished(transcoder, 60000));
    ASSERT_TRUE(sinceAbort.isValid()) << "the job ended before it could be stopped";
    ASSERT_EQ(ends.size(), 3u);
    EXPECT_TRUE(ends[0].Failed);
    EXPECT_EQ(ends[0].ErrorText, "Stopped");
    EXPECT_TRUE(ends[1].Failed);
    EXPECT_EQ(ends[1].ErrorText, "Stopped");
    EXPECT_TRUE(ends[2].Finished && ends[2].Failed);
    EXPECT_LE(stoppedAfter, 1000);
    EXPECT_FALSE(QFile::exists(TempPath("out0.mp4")));
    EXPECT_FALSE(QFile::exists(TempPath("out1.mp4")));
}

// Two transcoders at once in one process: both files as the peer writes them.
TEST_F(TranscoderEventsTest, TwoTranscodersAtOnce)
{
    const QString source = SmallClip();
    const QString options = "-c:v ffv1 -c:a flac";
    TFFTranscoder first, second;
    for (TFFTranscoder* t : {&first, &second}) {
        // Each transcoder numbers its tasks from 0 on its own, so both get task 0.
        ASSERT_EQ(t->AddTask(source, ""), 0);
        ASSERT_TRUE(t->SetOutput(0, TempPath(t == &first ? "a.mkv" : "b.mkv"), options));
    }
    int finished = 0;
    QEventLoop loop;
    // The loop as context brings both transcoders' events to this thread, so the shared counter
    // needs no lock. The loop quits at the second run end, whichever transcoder finishes last.
    for (TFFTranscoder* t : {&first, &second})
        QObject::connect(t, &TFFTranscoder::Terminated, &loop, [&](const TFFTerminate& e) {
            EXPECT_FALSE(e.Failed) << e.ErrorText.toStdString();
            if (e.Finished && ++finished == 2)
                loop.quit();
        });
    QTimer::singleShot(50000, &loop, &QEventLoop::quit);
    ASSERT_TRUE(first.Start(1));
    ASSERT_TRUE(second.Start(1));
    loop.exec();
    // Checked before comparing, since after a time-out an output could still be half written.
    ASSERT_EQ(finished, 2);
    // Both transcoders had the same source and options, so one peer file serves as the reference
    // for both.
    ASSERT_TRUE(RunPeer({{source, ""}}, TempPath("peer.mkv"), options));
    CompareWithPeer(TempPath("a.mkv"), TempPath("peer.mkv"), true);
    CompareWithPeer(TempPath("b.mkv"), TempPath("peer.mkv"), true);
}

}  // namespace
