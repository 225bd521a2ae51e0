// The title-video window, shown modally under the X display as the concatenation shows it: the
// title folder emptied, the PNG files while it runs, the MP4 files after it closed (read back
// with ffprobe and ffmpeg), a window that stays responsive, and an empty list that closes.
#include "udlgCreateTitle.h"

#include "TestSupport.h"
#include "uCommonLibs.h"
#include "uTitleVideo.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// Each case runs in a child of this program on the X display (test.sh starts Xvfb).
void RunUnderX(const QString& name)
{
    // The child inherits this variable, so a missing display is reported here by name and not as a
    // child that failed to start.
    ASSERT_FALSE(qEnvironmentVariable("DISPLAY").isEmpty()) << "these tests need an X display (Xvfb)";
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set for the child only; SetUp there insists on "xcb", so a case run without this setting
    // cannot pass on another platform.
    env.insert("QT_QPA_PLATFORM", "xcb");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=CreateTitleChildProcess." + name});
    ASSERT_TRUE(child.waitForFinished(100000)) << "the case did not end";
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // A filter that matches no test also exits with 0, so the exit code alone would not prove that
    // the case ran.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

// Defines two tests from one name: the first starts the child, the second takes the braces after
// the macro as its body. The name becomes the child's filter through #name, so the two cannot
// drift apart. The fixture's name is also spelled out in RunUnderX and must change with it.
#define CREATE_TITLE_TEST(name)                              \
    TEST(CreateTitle, name) { RunUnderX(#name); }            \
    TEST_F(CreateTitleChildProcess, name)

class CreateTitleChildProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        ASSERT_TRUE(m_dir.isValid());
        m_savedTemp = AppTempPath;
        // Redirected before TitleWorkFolder is asked, so that a folder derived from this path lies
        // in the test's own temporary directory.
        AppTempPath = m_dir.filePath("Temp");
        m_folder = TitleWorkFolder();
    }
    void TearDown() override { AppTempPath = m_savedTemp; }

    // Sorted by name, so the cases can compare the whole list with a literal one.
    QStringList FolderFiles() const { return QDir(m_folder).entryList(QDir::Files, QDir::Name); }

    // The window run modally; the main-thread probe looks at the folder every 20 ms meanwhile. Were
    // the videos encoded on the main thread, it would never see one begun and the last not yet.
    struct TRun {
        qint64 elapsedMs = 0;
        // Set once a single probe tick has found every card's PNG at the same time; it stays set
        // after the files are gone.
        bool sawAllPngs = false;
        int ticksWhileEncoding = 0;  // the first video begun, the last not yet
        bool modal = false;
    };
    // exec() blocks here, but its event loop still delivers the probe's timeouts. The lambda may
    // therefore hold the locals by reference, and SetParams has to be called before this.
    TRun Run(TdlgCreateTitle& dialog, int cards)
    {
        TRun run;
        QElapsedTimer clock;
        QTimer probe;
        probe.setInterval(20);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            run.modal = run.modal || QApplication::activeModalWidget() == &dialog;
            const QStringList files = FolderFiles();
            // Without cards the loop below checks nothing, so starting from false keeps an empty
            // list from counting as seen.
            bool pngs = cards > 0;
            for (int i = 0; i < cards; ++i)
                pngs = pngs && files.contains(QString::number(i) + ".png");
            run.sawAllPngs = run.sawAllPngs || pngs;
            // With three cards a tick counts while 0.mp4 exists and 2.mp4 does not. A single card
            // is left out because its first and last video are the same file.
            if (cards > 1 && files.contains("0.mp4") && !files.contains(QString::number(cards - 1) + ".mp4"))
                ++run.ticksWhileEncoding;
        });
        clock.start();
        probe.start();
        dialog.exec();
        probe.stop();
        run.elapsedMs = clock.elapsed();
        return run;
    }

    QTemporaryDir m_dir;
    QString m_savedTemp;
    QString m_folder;
};

// Seconds of a stream's duration and its rate as ffprobe gives them.
struct TStreamFacts {
    QString codec;
    QString rate;
    double duration = 0;
};

// Gives one entry per stream, in ffprobe's order. "p=0" drops the section name, so a line reads
// like "h264,25/1,1.000000" and the codec is field 0.
QList<TStreamFacts> Streams(const QString& file)
{
    const vtest::ProcessResult probe = vtest::RunFFprobe(
        {"-show_entries", "stream=codec_name,r_frame_rate,duration", "-of", "csv=p=0", file});
    EXPECT_EQ(probe.exitCode, 0) << probe.standardError.toStdString();
    QList<TStreamFacts> streams;
    for (const QByteArray& line : probe.standardOutput.trimmed().split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        // Empty output still splits into one empty line, which is skipped here and not indexed
        // past its end.
        if (fields.size() >= 3)
            streams.append({QString(fields[0]), QString(fields[1]), fields[2].toDouble()});
    }
    return streams;
}

// PSNR of the first decoded picture against the card's bitmap, over R, G and B.
double FirstPicturePsnr(const QString& file, const QImage& card)
{
    const vtest::ProcessResult decoded =
        vtest::RunFFmpeg({"-i", file, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    const QImage rgb = card.convertToFormat(QImage::Format_RGB888);
    // The rgb24 output has no padding between rows, while QImage may pad its scan lines; hence the
    // computed offset on one side and constScanLine on the other.
    const qsizetype row = qsizetype(rgb.width()) * 3;
    EXPECT_EQ(decoded.standardOutput.size(), row * rgb.height());
    // A short or wrongly sized picture would be read out of bounds below; 0 also fails the
    // callers' limit of 35.
    if (decoded.standardOutput.size() != row * rgb.height())
        return 0;
    double squares = 0;
    for (int y = 0; y < rgb.height(); ++y)
        for (qsizetype x = 0; x < row; ++x) {
            // Through uchar, because a signed char would turn a sample of 200 into -56.
            const double d = double(uchar(decoded.standardOutput[y * row + x])) - rgb.constScanLine(y)[x];
            squares += d * d;
        }
    const double mse = squares / double(row * rgb.height());
    // Identical pictures would divide by zero, so they get 99. The callers' limit of 35 dB allows
    // a mean squared error of about 20.6, roughly 4.5 levels per sample.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The largest sample of the audio stream as 16-bit PCM.
int LoudestSample(const QString& file)
{
    const vtest::ProcessResult pcm = vtest::RunFFmpeg({"-i", file, "-map", "0:a", "-f", "s16le", "-ac", "2", "-"});
    // No decoded sound would return 0 and pass for silence, so the emptiness is checked
    // separately.
    EXPECT_GT(pcm.standardOutput.size(), 0);
    int loudest = 0;
    const auto* samples = reinterpret_cast<const int16_t*>(pcm.standardOutput.constData());
    for (qsizetype i = 0; i < pcm.standardOutput.size() / 2; ++i)
        loudest = std::max(loudest, std::abs(int(samples[i])));
    return loudest;
}

CREATE_TITLE_TEST(ThreeCardsWithAudio)
{
    // Files an earlier run left behind.
    vtest::WriteFile(JoinPath(m_folder, "0.mp4"), "stale");
    vtest::WriteFile(JoinPath(m_folder, "old.png"), "stale");
    ASSERT_EQ(FolderFiles().size(), 2);

    TTitleVideos titles;
    // Character 3 separates the fields of a card and character 2 the cards; the last field is the
    // duration in seconds.
    const QChar f(3), s(2);
    titles.AddItems("a" + QString(f) + "Opening" + f + "0" + f + "16777215" + f + "24" + f + "1" + s + "b" + f +
                        "Second scene, a longer title that wraps" + f + "8388608" + f + "65535" + f + "18" + f + "2" +
                        s + "c" + f + "The end" + f + "32768" + f + "255" + f + "30" + f + "3",
                    320, 240);
    ASSERT_EQ(titles.Count(), 3);

    TdlgCreateTitle dialog;
    // Checked before SetParams and exec: constructing the dialog is already enough to empty the
    // folder.
    EXPECT_TRUE(FolderFiles().isEmpty()) << FolderFiles().join(",").toStdString();
    EXPECT_EQ(dialog.size(), QSize(600, 194));
    EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(dialog.Label1->text(), "Creating Title Videos...");
    dialog.SetParams(&titles, 25, true);

    // A look by eye at the window while it works.
    const QString artefacts = QCoreApplication::applicationDirPath() + "/../test-artefacts";
    QDir().mkpath(artefacts);
    titles.GetTitleVideo(1)->bmp().save(artefacts + "/title-card.png");
    // Fires inside the dialog's own event loop, since Run does not return until the window has
    // closed.
    QTimer::singleShot(400, [&] {
        EXPECT_LE((dialog.frameGeometry().center() - dialog.screen()->availableGeometry().center()).manhattanLength(), 2);
        dialog.screen()->grabWindow(0).save(artefacts + "/create-title.png");
    });
    const TRun run = Run(dialog, 3);

    EXPECT_TRUE(run.modal);
    EXPECT_TRUE(run.sawAllPngs);
    EXPECT_GE(run.ticksWhileEncoding, 3) << "the window stopped while the videos were encoded";
    // The exact list also shows that the PNG files were removed again.
    EXPECT_EQ(FolderFiles(), QStringList({"0.mp4", "1.mp4", "2.mp4"}));

    for (int i = 0; i < 3; ++i) {
        const TTitleVideo* card = titles.GetTitleVideo(i);
        const QString video = JoinPath(m_folder, QString::number(i) + ".mp4");
        EXPECT_EQ(card->Path, video);
        const QList<TStreamFacts> streams = Streams(video);
        ASSERT_EQ(streams.size(), 2) << i;
        EXPECT_EQ(streams[0].codec, "h264");
        EXPECT_EQ(streams[0].rate, "25/1");
        // One frame of tolerance, 0.04 s at 25 frames per second, plus a little for rounding.
        EXPECT_NEAR(streams[0].duration, card->Duration(), 1.0 / 25 + 1e-6) << i;
        EXPECT_EQ(streams[1].codec, "aac");
        EXPECT_LE(LoudestSample(video), 1) << i;
        EXPECT_GE(FirstPicturePsnr(video, card->bmp()), 35.0) << i;
    }
}

CREATE_TITLE_TEST(NtscRateWithoutAudio)
{
    TTitleVideos titles;
    titles.AddItems("k" + QString(QChar(3)) + "NTSC" + QChar(3) + "0" + QChar(3) + "16777215" + QChar(3) + "20" +
                        QChar(3) + "1",
                    176, 144);
    TdlgCreateTitle dialog;
    dialog.SetParams(&titles, 29.97, false);
    Run(dialog, 1);
    const QString video = JoinPath(m_folder, "0.mp4");
    EXPECT_EQ(FolderFiles(), QStringList({"0.mp4"}));
    const QList<TStreamFacts> streams = Streams(video);
    ASSERT_EQ(streams.size(), 1);
    EXPECT_EQ(streams[0].codec, "h264");
    // The rate is kept as the decimal given, 2997/100, and not turned into 30000/1001.
    EXPECT_EQ(streams[0].rate, "2997/100");
    EXPECT_NEAR(streams[0].duration, 1.0, 100.0 / 2997 + 1e-6);
    EXPECT_GE(FirstPicturePsnr(video, titles.GetTitleVideo(0)->bmp()), 35.0);
}

CREATE_TITLE_TEST(EmptyListClosesByItself)
{
    TTitleVideos titles;
    TdlgCreateTitle dialog;
    dialog.SetParams(&titles, 25, true);
    const TRun run = Run(dialog, 0);
    // A window that stayed open would block in exec() until RunUnderX gives up after 100 seconds.
    EXPECT_LT(run.elapsedMs, 3000);
    EXPECT_TRUE(FolderFiles().isEmpty());
}

CREATE_TITLE_TEST(EscapeDoesNotCloseTheWindow)
{
    TTitleVideos titles;
    titles.AddItems("k" + QString(QChar(3)) + "Esc", 64, 48);
    titles.GetTitleVideo(0)->SetDuration(1);
    TdlgCreateTitle dialog;
    dialog.SetParams(&titles, 25, false);
    // Escape reaches a QDialog as reject(), called here while the window runs. The finished 0.mp4,
    // with no PNG beside it, shows that the work went on to its end.
    QTimer::singleShot(200, [&] { dialog.reject(); });
    Run(dialog, 1);
    EXPECT_EQ(FolderFiles(), QStringList({"0.mp4"}));
}

}  // namespace
