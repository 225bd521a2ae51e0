// The preview player's recording, end to end: the player plays a clip, records, the keep question
// is answered and the finished file is read back with ffprobe and ffmpeg.
#include "udlgKeepRecording.h"
#include "udlgSingleView.h"

#include "../FileManagerStandIn.h"
#include "../SingleViewTestSupport.h"
#include "ModalDriver.h"
#include "TestMedia.h"
#include "TestSupport.h"
#include "uCommonLibs.h"
#include "uKvWaveViewer.h"
#include "uMain.h"
#include "uPictureView.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLayout>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <cmath>
#include <cstring>
#include <memory>

using vtest::Choose;
using vtest::Source;
using vtest::TModalDriver;

namespace {

// Each case runs in a child of this program under the file manager stand-in.
void RunUnderFileManager(const QString& name)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const vtest::TFileManagerRun run = vtest::RunUnderFileManager(
        VARNHOLT_STUB_FILEMANAGER, dir.filePath("revealed.txt"), "PreviewRecordingChildProcess." + name, 110000);
    ASSERT_TRUE(run.Finished) << "the case did not end";
    EXPECT_EQ(run.ExitCode, 0) << run.Output.toStdString();
    EXPECT_TRUE(run.Output.contains("[  PASSED  ] 1 test")) << run.Output.toStdString();
}

#define RECORDING_TEST(name)                                  \
    TEST(PreviewRecording, name) { RunUnderFileManager(#name); }     \
    TEST_F(PreviewRecordingChildProcess, name)

vtest::ClipSpec Clip(bool audio = true)
{
    vtest::ClipSpec clip;
    clip.duration = 2.0;
    clip.audioCodec = audio ? "aac" : "";
    return clip;
}



// Answers the keep question: "no", or keep as "mp4", "mkv" or "mov"; before runs first.
TModalDriver::THandler Keep(const QString& form, std::function<void(TdlgKeepRecording*)> before = {})
{
    return [=](QWidget* window) {
        auto* dialog = qobject_cast<TdlgKeepRecording*>(window);
        ASSERT_TRUE(dialog) << window->windowTitle().toStdString();
        if (before)
            before(dialog);
        if (form == "no")
            dialog->optNo->click();
        else
            (form == "mkv" ? dialog->optMKV : form == "mov" ? dialog->optMOV : dialog->optMP4)->click();
        dialog->btnOK->click();
    };
}

// Takes a message box's text and closes it.
TModalDriver::THandler Message(QString& text)
{
    return [&text](QWidget* window) {
        text = vtest::MessageText(window);
        vtest::Answer(window, QMessageBox::Ok);
    };
}

QJsonObject Probe(const QString& path)
{
    const auto run = vtest::RunFFprobe(
        {"-v", "error", "-count_frames", "-show_streams", "-show_format", "-of", "json", path});
    return QJsonDocument::fromJson(run.standardOutput).object();
}

// The streams of a probe by type; empty objects when absent.
QJsonObject Stream(const QJsonObject& probe, const QString& type)
{
    for (const QJsonValue& stream : probe["streams"].toArray())
        if (stream["codec_type"].toString() == type)
            return stream.toObject();
    return {};
}

int StreamCount(const QJsonObject& probe)
{
    return int(probe["streams"].toArray().size());
}

// The first picture ffmpeg decodes from the file, as RGB.
QImage FirstPicture(const QString& path)
{
    const QJsonObject video = Stream(Probe(path), "video");
    const int w = video["width"].toInt(), h = video["height"].toInt();
    const auto run = vtest::RunFFmpeg({"-v", "error", "-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    if (w <= 0 || h <= 0 || run.standardOutput.size() != w * h * 3)
        return {};
    QImage picture(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
        memcpy(picture.scanLine(y), run.standardOutput.constData() + y * w * 3, size_t(w) * 3);
    return picture;
}

// Of the luma (BT.601 weights): 4:2:0 halves the colour of the wave's one-pixel lines by design.
double Psnr(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB888), y = b.convertToFormat(QImage::Format_RGB888);
    if (x.size() != y.size() || x.isNull())
        return 0;
    auto luma = [](const uchar* p) { return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]; };
    double squared = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int i = 0; i < x.width(); ++i) {
            const double d = luma(x.constScanLine(row) + 3 * i) - luma(y.constScanLine(row) + 3 * i);
            squared += d * d;
        }
    const double mse = squared / (double(x.width()) * x.height());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

QString Url(const QString& path)
{
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

class PreviewRecordingChildProcess : public vtest::SingleViewTest {
protected:
    // Starts recording and playing, plays for ms and until at least minFrames pictures are queued,
    // stops and answers the windows in turn (the keep question first). The stop returns once the
    // recording is finished.
    void Record(int ms, std::vector<TModalDriver::THandler> answers, int64_t minFrames = 1)
    {
        m_view->tbRecord->click();
        ASSERT_TRUE(m_view->IsRecording());
        ASSERT_TRUE(m_view->IsBusy());
        if (!m_view->IsPlaying())
            m_view->tbbPlay->click();
        QTest::qWait(ms);
        EXPECT_TRUE(QTest::qWaitFor([&] { return m_view->Recorder().Queued() >= minFrames; }, 10000));
        const size_t count = answers.size();
        TModalDriver driver(std::move(answers));
        m_view->tbRecord->click();
        EXPECT_EQ(driver.Handled(), count);
        EXPECT_FALSE(m_view->IsRecording());
        EXPECT_FALSE(m_view->IsBusy());
        EXPECT_TRUE(m_view->tbRecord->isEnabled());
    }

    QString Recordings() const { return m_vars.OutputPath + "/Recordings"; }
    QStringList RecordingFiles() const
    {
        return QDir(Recordings()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    }
    // What the file manager was asked to show, one address a line.
    QStringList Revealed() const
    {
        return QString::fromUtf8(vtest::ReadFile(qEnvironmentVariable("VARNHOLT_REVEALED"))).split('\n', Qt::SkipEmptyParts);
    }

};

RECORDING_TEST(KeepsAnMp4WithSound)
{
    TdlgSingleView* view = Open(vtest::MakeClip(Clip()));
    bool busyWhileAsked = false;
    Record(1000, {Keep("mp4", [&](TdlgKeepRecording* dialog) {
               busyWhileAsked = view->IsBusy();
               EXPECT_EQ(dialog->windowTitle(), "Keep Recording");
               EXPECT_TRUE(dialog->optYes->isChecked());
               EXPECT_TRUE(dialog->optMP4->isChecked());
           })},
           5);
    EXPECT_TRUE(busyWhileAsked);

    const QString out = view->OutputVideoFile();
    ASSERT_FALSE(out.isEmpty());
    EXPECT_EQ(RecordingFiles(), QStringList{QFileInfo(out).fileName()});
    EXPECT_TRUE(QFileInfo(out).fileName().startsWith(QString(m_source->FileName()).replace('.', '_') + "_"));
    EXPECT_TRUE(out.endsWith(".mp4"));
    EXPECT_EQ(QFileInfo(out).absolutePath(), Recordings());

    const QJsonObject probe = Probe(out);
    const QJsonObject video = Stream(probe, "video"), audio = Stream(probe, "audio");
    EXPECT_EQ(video["codec_name"].toString(), "h264");
    EXPECT_EQ(audio["codec_name"].toString(), "aac");
    EXPECT_EQ(view->Recorder().Dropped(), 0);
    EXPECT_GE(view->Recorder().Queued(), 5);
    EXPECT_EQ(video["nb_read_frames"].toString().toLongLong(), view->Recorder().Queued());
    const double videoSeconds = video["duration"].toString().toDouble();
    const double audioSeconds = audio["duration"].toString().toDouble();
    // The sound is what the player played while recording, with silence where its output stood
    // still (a starved player on a busy machine), so both last as long.
    EXPECT_NEAR(audioSeconds, videoSeconds, 0.2);

    const QImage first = FirstPicture(out);
    ASSERT_EQ(first.size(), view->FirstRecordedPicture().size());
    EXPECT_GE(Psnr(first, view->FirstRecordedPicture()), 35.0);
    // The picture view above the wave strip, both in the record.
    const int viewHeight = view->ImageEnView1->height();
    EXPECT_EQ(first.height(), viewHeight + view->WaveViewer->height() + (viewHeight + view->WaveViewer->height()) % 2);
    EXPECT_EQ(Revealed(), QStringList{Url(out)});
}

RECORDING_TEST(KeepsMkvAndMovWithSound)
{
    struct Form {
        const char* form;
        const char* container;
        const char* videoCodec;
        const char* pixelFormat;
    };
    // With sound the MOV form's raw video (NUT in between) goes into a QuickTime file.
    const Form forms[] = {{"mkv", "matroska,webm", "ffv1", "yuv420p"},
                          {"mov", "mov,mp4,m4a,3gp,3g2,mj2", "rawvideo", "rgb24"}};
    for (const Form& f : forms) {
        SCOPED_TRACE(f.form);
        QDir(Recordings()).removeRecursively();
        TdlgSingleView* view = Open(vtest::MakeClip(Clip()));
        Record(500, {Keep(f.form)});
        const QString out = view->OutputVideoFile();
        EXPECT_TRUE(out.endsWith(QString(".") + f.form)) << out.toStdString();
        EXPECT_EQ(RecordingFiles(), QStringList{QFileInfo(out).fileName()});
        const QJsonObject probe = Probe(out);
        EXPECT_EQ(probe["format"]["format_name"].toString(), f.container);
        EXPECT_EQ(Stream(probe, "video")["codec_name"].toString(), f.videoCodec);
        EXPECT_EQ(Stream(probe, "video")["pix_fmt"].toString(), f.pixelFormat);
        EXPECT_EQ(Stream(probe, "audio")["codec_name"].toString(), "aac");
        EXPECT_EQ(Revealed().value(Revealed().size() - 1), Url(out));
    }
}

RECORDING_TEST(AMutedPreviewRecordsThePictureOnly)
{
    TdlgSingleView* view = Open(vtest::MakeClip(Clip(false)));
    ASSERT_TRUE(view->Mute());
    Record(500, {Keep("mkv")});
    const QString out = view->OutputVideoFile();
    EXPECT_TRUE(out.endsWith(".mkv"));
    EXPECT_FALSE(out.endsWith("_video.mkv"));
    EXPECT_EQ(RecordingFiles(), QStringList{QFileInfo(out).fileName()});
    const QJsonObject probe = Probe(out);
    EXPECT_EQ(StreamCount(probe), 1);
    EXPECT_EQ(Stream(probe, "video")["codec_name"].toString(), "ffv1");
    // No wave strip in the picture: the view alone.
    EXPECT_EQ(Stream(probe, "video")["height"].toInt(), view->ImageEnView1->height() + view->ImageEnView1->height() % 2);
}

RECORDING_TEST(DiscardingLeavesNothingAndEscapeChangesNothing)
{
    Open(vtest::MakeClip(Clip()));
    Record(400, {Keep("no", [](TdlgKeepRecording* dialog) {
               vtest::PressKey(dialog, Qt::Key_Escape);
               EXPECT_TRUE(dialog->isVisible());
               EXPECT_TRUE(dialog->optYes->isChecked());
               dialog->optNo->click();
               EXPECT_FALSE(dialog->grpFormat->isEnabled());
               dialog->optYes->click();
               EXPECT_TRUE(dialog->grpFormat->isEnabled());
           })});
    EXPECT_TRUE(RecordingFiles().isEmpty()) << RecordingFiles().join(", ").toStdString();
    EXPECT_TRUE(m_view->OutputVideoFile().isEmpty());

    // Closing the question's window discards too.
    Record(300, {[](QWidget* window) { window->close(); }});
    EXPECT_TRUE(RecordingFiles().isEmpty()) << RecordingFiles().join(", ").toStdString();
    EXPECT_TRUE(Revealed().isEmpty());
}

// A still picture (FFV1, so every decoded frame is the same) at 200 %: the record is what the view
// shows, black where the picture does not reach, made even by a black column and row.
RECORDING_TEST(TheRecordIsTheViewAtItsZoomWithEvenSides)
{
    const QString clip = vtest::MakeMedia(
        {"-f", "lavfi", "-i", "smptebars=size=96x64:rate=25:duration=2", "-c:v", "ffv1", "-pix_fmt", "yuv444p"}, "mkv");
    for (const bool odd : {false, true}) {
        SCOPED_TRACE(odd ? "odd view" : "even view");
        QDir(Recordings()).removeRecursively();
        TdlgSingleView* view = Open(clip);
        for (int extra = 0; extra < 4; ++extra) {
            view->resize(480 + (odd ? 1 : 0), 400 + extra);
            view->layout()->activate();
            QTest::qWait(20);
            if (view->ImageEnView1->height() % 2 == (odd ? 1 : 0))
                break;
        }
        const QSize shown = view->ImageEnView1->size();
        ASSERT_EQ(shown.width() % 2, odd ? 1 : 0);
        ASSERT_EQ(shown.height() % 2, odd ? 1 : 0);
        Choose(view->mnuZoom, "200%");
        Record(300, {Keep("mov")});
        const QImage capture = view->ImageEnView1->Capture(Qt::black).convertToFormat(QImage::Format_RGB888);
        ASSERT_EQ(capture.size(), shown);
        const QImage first = FirstPicture(view->OutputVideoFile());
        ASSERT_EQ(first.size(), QSize(shown.width() + shown.width() % 2, shown.height() + shown.height() % 2));
        EXPECT_EQ(first.copy(QRect(QPoint(0, 0), shown)), capture);
        EXPECT_EQ(first.pixelColor(first.width() - 1, first.height() - 1), QColor(Qt::black));
        // The picture, 192 x 128 at 200 %, leaves black around it.
        EXPECT_EQ(first.pixelColor(0, 0), QColor(Qt::black));
        EXPECT_NE(first.pixelColor(first.width() / 2, first.height() / 2), QColor(Qt::black));
    }
}

RECORDING_TEST(OutputsAreTaggedWithTheSourcesColourSpace)
{
    for (const char* space : {"smpte170m", "bt2020nc"}) {
        SCOPED_TRACE(space);
        QDir(Recordings()).removeRecursively();
        const QString clip = vtest::MakeMedia({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-f",
                                               "lavfi", "-i", "sine=frequency=440:duration=2", "-c:v", "libx264",
                                               "-pix_fmt", "yuv420p", "-colorspace", space, "-c:a", "aac"},
                                              "mp4");
        TdlgSingleView* view = Open(clip);
        ASSERT_EQ(ColorSpaceOfSource(m_source->FileInfo()), space) << m_source->FileInfo().toStdString();
        Record(300, {Keep("mp4")});
        EXPECT_EQ(Stream(Probe(view->OutputVideoFile()), "video")["color_space"].toString(), space);
    }
}

RECORDING_TEST(AFailedConversionKeepsTheRecordedData)
{
    TdlgSingleView* view = Open(vtest::MakeClip(Clip()));
    view->tbRecord->click();
    ASSERT_TRUE(view->IsRecording());
    const QString video = view->Recorder().VideoFilePath();
    const QString audio = view->Recorder().AudioFilePath();
    ASSERT_TRUE(video.endsWith(".video"));
    // A folder where the intermediate file would go.
    ASSERT_TRUE(QDir().mkpath(video.chopped(6) + "_video.mp4"));
    view->tbbPlay->click();
    QTest::qWait(500);
    QString message;
    {
        TModalDriver driver({Keep("mp4"), Message(message)});
        view->tbRecord->click();
        EXPECT_EQ(driver.Handled(), 2u);
    }
    EXPECT_TRUE(message.startsWith("The recording could not be converted:\n")) << message.toStdString();
    EXPECT_TRUE(message.endsWith("\nThe recorded data is kept in:\n" + Recordings())) << message.toStdString();
    EXPECT_EQ(message.count('\n'), 3) << message.toStdString();
    EXPECT_FALSE(view->IsBusy());
    EXPECT_TRUE(view->OutputVideoFile().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(video.chopped(6) + ".mp4"));
    EXPECT_EQ(Revealed(), QStringList{Url(video)});

    m_view.reset();
    EXPECT_GT(QFileInfo(video).size(), 24);
    EXPECT_GT(QFileInfo(audio).size(), 12);
    TRecordingReader reader;
    ASSERT_TRUE(reader.Open(video)) << reader.LastError.toStdString();
    EXPECT_GT(reader.Trailer().FrameCount, 0);
}

RECORDING_TEST(DroppedFramesAreCountedAndNamed)
{
    TdlgSingleView* view = Open(vtest::MakeClip(Clip()));
    view->tbRecord->click();
    view->tbbPlay->click();
    QTest::qWait(400);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->Recorder().Queued() > 0; }, 10000));
    view->SetRecordingByteBudget(1);  // from now on no picture fits
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->Recorder().Dropped() > 0; }, 10000));
    QString message;
    {
        TModalDriver driver({Keep("mp4"), Message(message)});
        view->tbRecord->click();
        EXPECT_EQ(driver.Handled(), 2u);
    }
    const int64_t dropped = view->Recorder().Dropped();
    EXPECT_GT(dropped, 0);
    EXPECT_GT(view->Recorder().Queued(), 0);
    EXPECT_EQ(view->Recorder().Queued() + dropped, view->CaptureTimes().Count);
    EXPECT_EQ(message, QString("%1 frames could not be recorded in time and are missing from the recording.").arg(dropped));
    const QString out = view->OutputVideoFile();
    ASSERT_TRUE(QFileInfo::exists(out));
    EXPECT_EQ(Stream(Probe(out), "video")["nb_read_frames"].toString().toLongLong(), view->Recorder().Queued());
}

RECORDING_TEST(NoRecordingWithoutTheOutputFolder)
{
    TdlgSingleView* view = Open(vtest::MakeClip(Clip()));
    m_vars.OutputFolder.clear();
    m_vars.OutputPath = JoinPath(TempPath("none"), "Case");
    QString message;
    {
        TModalDriver driver({Message(message)});
        view->tbRecord->click();
        EXPECT_EQ(driver.Handled(), 1u);
    }
    EXPECT_EQ(message, "Output folder does not exist!");
    EXPECT_FALSE(view->IsBusy());
    EXPECT_FALSE(view->IsRecording());
    EXPECT_FALSE(QFileInfo::exists(TempPath("none")));

    // A file where the project's folder would go: the message names the folder.
    m_vars.OutputFolder = TempPath("out");
    m_vars.OutputPath = JoinPath(m_vars.OutputFolder, "Case");
    vtest::WriteFile(m_vars.OutputPath, "not a folder");
    {
        TModalDriver driver({Message(message)});
        view->tbRecord->click();
        EXPECT_EQ(driver.Handled(), 1u);
    }
    EXPECT_TRUE(message.contains(Recordings())) << message.toStdString();
    EXPECT_FALSE(view->IsBusy());
    EXPECT_FALSE(view->IsRecording());
}

RECORDING_TEST(FreeingThePlayerWhileRecordingDeletesItsFiles)
{
    TdlgSingleView* view = Open(vtest::MakeClip(Clip()));
    view->tbRecord->click();
    view->tbbPlay->click();
    QTest::qWait(400);
    ASSERT_GT(view->Recorder().Queued(), 0);
    QElapsedTimer timer;
    timer.start();
    m_view.reset();
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_TRUE(RecordingFiles().isEmpty()) << RecordingFiles().join(", ").toStdString();
    EXPECT_TRUE(Revealed().isEmpty());
}

RECORDING_TEST(ThePlayerListIsBusyWhileAPlayerRecords)
{
    auto source = Source(vtest::MakeClip(Clip()));
    TVideoPlayers players;
    TdlgSingleView* player = players.AddPlayer(source.get(), &m_vars, m_pane.get());
    players.ShowPlayer(source.get());
    player->trkVolume->setValue(0);
    EXPECT_FALSE(players.IsBusy());
    player->tbRecord->click();
    EXPECT_TRUE(players.IsBusy());
    bool busyWhileAsked = false;
    TModalDriver driver({Keep("no", [&](TdlgKeepRecording*) { busyWhileAsked = players.IsBusy(); })});
    player->tbRecord->click();
    EXPECT_EQ(driver.Handled(), 1u);
    EXPECT_TRUE(busyWhileAsked);
    EXPECT_FALSE(players.IsBusy());
}

}  // namespace
