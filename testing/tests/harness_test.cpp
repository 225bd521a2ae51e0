// The harness is trusted by every media test, so its probe must agree with ffmpeg itself.
#include "MediaProbe.h"
#include "TestMedia.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include <condition_variable>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/packet.h>
}

namespace {

// The second MakeClip call gets an identical spec, so it must return the same path and leave the
// file alone. The modification time is read before that call, so a clip encoded again would show
// up as a newer stamp.
TEST(TestMedia, ClipsAreMadeOnceAndMatchTheirSpec)
{
    vtest::ClipSpec clipSpec;
    clipSpec.container = "mkv";
    clipSpec.width = 160;
    clipSpec.height = 120;
    clipSpec.duration = 0.4;
    const QString path = vtest::MakeClip(clipSpec);
    ASSERT_FALSE(path.isEmpty());
    const QDateTime made = QFileInfo(path).lastModified();
    EXPECT_EQ(vtest::MakeClip(clipSpec), path);
    EXPECT_EQ(QFileInfo(path).lastModified(), made);

    const vtest::ProbedFile probed = vtest::ProbeFile(path);
    const vtest::ProbedStream* video = probed.FirstOfType("video");
    const vtest::ProbedStream* audio = probed.FirstOfType("audio");
    // FirstOfType gives a pointer that is dereferenced below, so a missing stream has to end the
    // test here.
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(video->codec, "h264");
    EXPECT_EQ(video->width, 160);
    EXPECT_EQ(video->height, 120);
    EXPECT_EQ(video->pixelFormat, "yuv420p");
    EXPECT_EQ(audio->codec, "aac");
    EXPECT_EQ(audio->sampleRate, 44100);
    EXPECT_EQ(audio->channels, 2);
    // 10 packets in 0.4 s works out at 25 a second, the rate the clip gets when the spec leaves it
    // alone.
    EXPECT_EQ(probed.PacketsOf(video->index).size(), 10u);
}

TEST(TestMedia, BFramesGiveReorderedStamps)
{
    vtest::ClipSpec clipSpec;
    clipSpec.audioCodec.clear();
    clipSpec.bFrames = true;
    clipSpec.width = 160;
    clipSpec.height = 120;
    const vtest::ProbedFile probed = vtest::ProbeFile(vtest::MakeClip(clipSpec));
    bool reordered = false;
    // Without B-frames a packet is decoded in the order it is shown and both stamps agree, so a
    // single packet where they differ is enough.
    for (const vtest::ProbedPacket& p : probed.packets)
        reordered |= p.pts != p.dts;
    EXPECT_TRUE(reordered);
}

TEST(MediaProbe, PacketsAgreeWithFfprobe)
{
    vtest::ClipSpec clipSpec;
    clipSpec.width = 160;
    clipSpec.height = 120;
    clipSpec.duration = 0.4;
    const QString path = vtest::MakeClip(clipSpec);
    const vtest::ProbedFile probed = vtest::ProbeFile(path);
    const vtest::ProcessResult ffprobe = vtest::RunFFprobe(
        {"-show_entries", "packet=stream_index,pts,dts,size,flags", "-of", "csv=p=0", path});
    ASSERT_EQ(ffprobe.exitCode, 0);
    // Only the first five fields of a line are kept, which drops whatever side data adds behind
    // the flags: "0,0,0,512,K_,extra" becomes "0,0,0,512,K_".
    QStringList expected;
    for (const QByteArray& line : ffprobe.standardOutput.trimmed().split('\n'))
        if (!line.trimmed().isEmpty())  // side data prints as fields and lines of its own
            expected << QString::fromLatin1(line.trimmed()).section(',', 0, 4);
    QStringList ours;
    // Each packet is written in ffprobe's field order, with K or _ for a key packet followed by D
    // or _ for one to be discarded. Whole lists are compared, so the order in which the streams'
    // packets interleave must match as well as their values.
    for (const vtest::ProbedPacket& p : probed.packets)
        ours << QString("%1,%2,%3,%4,%5").arg(p.stream).arg(p.pts).arg(p.dts).arg(p.size)
                    .arg(QString(p.flags & AV_PKT_FLAG_KEY ? "K" : "_") + (p.flags & AV_PKT_FLAG_DISCARD ? "D" : "_"));
    EXPECT_EQ(ours, expected);
}

TEST(MediaProbe, FrameMd5sEqualFfmpegFramemd5)
{
    vtest::ClipSpec clipSpec;
    clipSpec.width = 160;
    clipSpec.height = 120;
    clipSpec.duration = 0.4;
    clipSpec.bFrames = true;
    const QString path = vtest::MakeClip(clipSpec);
    for (int stream : {0, 1}) {
        // The list must not be empty, because two failed decodes would give two empty lists that
        // compare equal.
        const QStringList ours = vtest::FrameMD5s(path, stream);
        EXPECT_FALSE(ours.isEmpty());
        EXPECT_EQ(ours, vtest::FFmpegFrameMD5s(path, stream)) << "stream " << stream;
    }
}

TEST(RunProcess, ReturnsExitCodeAndOutput)
{
    // The exit code 3 cannot be mistaken for success or for the -1 of a program that could not be
    // started, and the different words on the two outputs show that they are kept apart.
    const vtest::ProcessResult ok = vtest::RunProcess("sh", {"-c", "printf out; printf err >&2; exit 3"});
    EXPECT_EQ(ok.exitCode, 3);
    EXPECT_EQ(ok.standardOutput, "out");
    EXPECT_EQ(ok.standardError, "err");
    EXPECT_EQ(vtest::RunProcess("/nonexistent/program", {}).exitCode, -1);
}

}  // namespace

namespace {

// Parks the calling thread for good; named so that its frame is easy to find in a stack.
extern "C" __attribute__((noinline)) void VarnholtWatchdogParkedThread()
{
    // Both objects are local, so each parked thread blocks on its own pair and no other thread can
    // wake it. The predicate stays false, which sends a spurious wakeup straight back to waiting.
    std::mutex never;
    std::condition_variable wakes;
    std::unique_lock lock(never);
    wakes.wait(lock, [] { return false; });
}

}  // namespace

// Runs only inside the child that WatchdogTest starts: hangs on two threads.
TEST(WatchdogChildProcess, Hangs)
{
    // In an ordinary run of the whole suite the variable is not 1 and the test passes at once;
    // going on from here would hang the run.
    if (qEnvironmentVariable("VARNHOLT_TEST_WATCHDOG_SECONDS") != "1")
        return;
    // The temporary std::thread is destroyed at the end of this statement, and destroying one that
    // is still joinable ends the process, so it must be detached. Joining would wait without end.
    std::thread([] { VarnholtWatchdogParkedThread(); }).detach();
    VarnholtWatchdogParkedThread();
}

// Runs this same executable again as a child, filtered to the one hanging test and with the
// watchdog set to 1 s, then reads what the child printed before it died. The rest of the
// environment is passed on unchanged.
TEST(WatchdogTest, AHangingTestPrintsEveryThreadsStackAndFails)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VARNHOLT_TEST_WATCHDOG_SECONDS", "1");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=WatchdogChildProcess.Hangs"});
    // The limit is far above the 1 s watchdog, so it only runs out when the child was not ended by
    // it.
    ASSERT_TRUE(child.waitForFinished(50000));
    const QString output = QString::fromUtf8(child.readAllStandardOutput() + child.readAllStandardError());
    // Either way of ending counts as failure: a signal, or a normal exit with a code other than 0.
    // The exit code means something only in the second case, so the status is asked first.
    EXPECT_TRUE(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0) << output.toStdString();
    EXPECT_TRUE(output.contains("WatchdogChildProcess.Hangs is still running after 1 s")) << output.toStdString();
    EXPECT_GE(output.count("--- thread "), 2) << output.toStdString();
    // The parked function shows on both threads it holds.
    EXPECT_GE(output.count("VarnholtWatchdogParkedThread"), 2) << output.toStdString();
    EXPECT_TRUE(output.contains("--- end of stacks")) << output.toStdString();
}
