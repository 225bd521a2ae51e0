// The replace-audio dialog: the source's sound and a replacement drawn on one time scale and
// compared with what the ffmpeg program draws, the choices OK hands to the node, drops, seeking
// and closing while FFmpeg is still drawing.
#include "FilterDialogTestSupport.h"

#include "MediaProbe.h"
#include "ToneShare.h"
#include "udlgExecuteDiagram.h"

#include "uAudioPictureJob.h"
#include "uMediaPlayer.h"
#include "uPictureView.h"
#include "uSourceFile.h"
#include "udlgReplaceAudio.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>

#include <cstring>

namespace {

QStringList Tone(double frequency, double seconds, const QString& layout)
{
    return {"-f", "lavfi", "-i",
            QString("sine=frequency=%1:sample_rate=48000:duration=%2").arg(frequency).arg(seconds), "-af",
            "aformat=channel_layouts=" + layout, "-c:a", "pcm_s16le"};
}

// 5 s of H.264 with a stereo 440 Hz track.
const QStringList kSource = {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=5", "-f", "lavfi", "-i",
                             "sine=frequency=440:sample_rate=48000:duration=5", "-af",
                             "aformat=channel_layouts=stereo", "-c:v", "libx264", "-c:a", "flac"};
const QStringList kVideoOnly = {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=1", "-c:v", "libx264"};
// An hour of sound at a small rate: its picture takes long enough to be closed on.
const QStringList kHour = {"-f", "lavfi", "-i", "color=size=64x48:rate=1:duration=3600", "-f", "lavfi", "-i",
                           "anullsrc=r=8000:cl=mono", "-t", "3600", "-c:v", "mpeg4", "-c:a", "flac"};

class ReplaceAudioDialogTest : public FilterDialogTest {
protected:
    // The dialog shown with a source made from args, its first picture job started.
    std::unique_ptr<TdlgReplaceAudio> Load(const QStringList& args)
    {
        m_source.SetFilePath(vtest::MakeMedia(args, "mkv"));
        auto dialog = std::make_unique<TdlgReplaceAudio>();
        dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        dialog->LoadFile(&m_source, &m_filter);
        return dialog;
    }

    static void WaitForPicture(TdlgReplaceAudio& dialog)
    {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !dialog.Job().IsRunning() && !dialog.tmrDrawWaves->isActive() && dialog.btnClose->isEnabled(); },
            30000));
    }

    // The BMP the ffmpeg program writes from the file through the text, with the input options.
    QByteArray FFmpegPicture(const QString& file, const QString& text, const QStringList& inputOptions = {"-vn"})
    {
        const QString out = TempPath("peer.bmp");
        QFile::remove(out);
        const auto run = vtest::RunFFmpeg(inputOptions + QStringList{"-i", file, "-filter_complex",
                                                                     text.left(text.indexOf(" -frames:v 1")),
                                                                     "-frames:v", "1", "-y", out});
        EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();
        return vtest::ReadFile(out);
    }

    static QImage Bgr(const QByteArray& bmp)
    {
        QImage read;
        read.loadFromData(bmp, "BMP");
        return read.convertToFormat(QImage::Format_BGR888);
    }

    // The columns in which the pictures differ.
    static QList<int> DifferingColumns(const QImage& a, const QImage& b)
    {
        QList<int> columns;
        for (int x = 0; x < std::min(a.width(), b.width()); ++x)
            for (int y = 0; y < std::min(a.height(), b.height()); ++y)
                if (a.pixel(x, y) != b.pixel(x, y)) {
                    columns << x;
                    break;
                }
        return columns;
    }

    TSourceFile m_source;
    TFilterInfo m_filter;
};

// The source's picture is FFmpeg's own; each replacement is drawn on the source's time scale: the
// longer one only as far as the source goes, the shorter one padded with black and zero lines.
TEST_F(ReplaceAudioDialogTest, PicturesAreDrawnOnTheSourcesTimeScale)
{
    auto dialog = Load(kSource);
    ASSERT_TRUE(dialog->Job().IsRunning());
    EXPECT_FALSE(dialog->btnOK->isEnabled());
    EXPECT_FALSE(dialog->btnBrowse->isEnabled());
    WaitForPicture(*dialog);
    const int W = dialog->Wave1->width();
    const int H = dialog->Wave1->height();
    EXPECT_EQ(dialog->LastInputOptions(), "-vn");
    EXPECT_EQ(dialog->LastFilterText(), TdlgReplaceAudio::WaveFilterText(W, H, 2));
    EXPECT_TRUE(dialog->LastFilterText().contains("split_channels=1:colors=0x15FF15|0x15FF15"));
    EXPECT_EQ(dialog->Job().Data(), FFmpegPicture(m_source.FilePath(), dialog->LastFilterText()));
    EXPECT_EQ(dialog->Wave1Made().size(), QSize(W, H));
    EXPECT_EQ(dialog->Wave1Text(), "Original Audio");
    EXPECT_EQ(dialog->Wave1->LayerBitmap(0).size(), dialog->Wave1->size());
    EXPECT_TRUE(dialog->btnOK->isEnabled());
    EXPECT_TRUE(dialog->btnBrowse->isEnabled());

    // Dragging before a replacement has a time scale moves nothing.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 5), QPointF(10, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent move(QEvent::MouseMove, QPointF(30, 5), QPointF(30, 5), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dialog->Wave2, &press);
    QApplication::sendEvent(dialog->Wave2, &move);
    EXPECT_EQ(dialog->FFPlayer().PositionUs(), 0);

    // Neither a file without sound nor an unreadable one is taken; no message shows.
    const int jobs = dialog->Job().JobCount();
    const QString garbage = TempPath("garbage.wav");
    {
        QFile file(garbage);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
    }
    dialog->LoadReplacement(vtest::MakeMedia(kVideoOnly, "mkv"));
    dialog->LoadReplacement(garbage);
    EXPECT_EQ(dialog->Job().JobCount(), jobs);
    EXPECT_TRUE(dialog->ReplaceFile().isEmpty());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    const QColor lime(0, 255, 0);
    struct TCase {
        QStringList args;
        QString text;
    };
    const std::vector<TCase> cases = {
        {Tone(880, 10, "stereo"), "New Audio is longer"},
        {Tone(880, 2.5, "stereo"), "New Audio is shorter"},
        {Tone(880, 5, "stereo"), "New Audio"},
        {Tone(880, 2.5, "mono"), "New Audio is shorter"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const QString file = vtest::MakeMedia(c.args, "wav");
        dialog->Wave2DragDrop({file, m_source.FilePath()});
        ASSERT_TRUE(dialog->Job().IsRunning());
        // A drop while a picture is made changes nothing.
        dialog->Wave2DragDrop({vtest::MakeMedia(cases[2].args, "wav")});
        WaitForPicture(*dialog);
        EXPECT_EQ(dialog->ReplaceFile(), file);
        EXPECT_EQ(dialog->Wave2Text(), c.text);
        EXPECT_EQ(dialog->Wave2Prepared().width(), W);
        const QImage made = dialog->Wave2Made();
        if (c.text.endsWith("longer")) {
            // Read only as far as the source goes: what the ffmpeg program draws from the same start.
            EXPECT_EQ(dialog->LastInputOptions(), "-vn -t 5.000000");
            ASSERT_EQ(made.size(), QSize(W, H));
            const QImage peer =
                Bgr(FFmpegPicture(file, TdlgReplaceAudio::WaveFilterText(W, H, 2), {"-vn", "-t", "5.000000"}));
            const QImage twice = Bgr(FFmpegPicture(file, TdlgReplaceAudio::WaveFilterText(2 * W, H, 2)));
            EXPECT_EQ(DifferingColumns(made, peer), QList<int>{}) << "ffmpeg -t";
            EXPECT_EQ(DifferingColumns(made, twice.copy(0, 0, W, H)), QList<int>{}) << "twice the width";
        } else if (c.text.endsWith("shorter")) {
            EXPECT_EQ(made.width(), std::lround(W * 2.5e6 / double(dialog->Wave1ShortDur())));
            const QImage padded = dialog->Wave2Prepared();
            const bool stereo = c.args.contains("aformat=channel_layouts=stereo");
            const QList<int> lines = stereo ? QList<int>{H / 4, H / 2 + H / 4} : QList<int>{H / 2};
            for (int y = 0; y < H; ++y)
                EXPECT_EQ(padded.pixelColor(W - 1, y), lines.contains(y) ? lime : QColor(Qt::black)) << y;
        } else {
            EXPECT_EQ(made.size(), QSize(W, H));
        }
    }
}

TEST_F(ReplaceAudioDialogTest, MonoSourceUsesTheSingleColourText)
{
    auto dialog = Load(Tone(440, 1, "mono"));
    WaitForPicture(*dialog);
    EXPECT_EQ(dialog->LastFilterText(),
              QString("compand=gain=1,showwavespic=s=%1x%2:colors=0x15FF15 -frames:v 1")
                  .arg(dialog->Wave1->width())
                  .arg(dialog->Wave1->height()));
    EXPECT_EQ(dialog->Job().Data(), FFmpegPicture(m_source.FilePath(), dialog->LastFilterText()));
}

TEST_F(ReplaceAudioDialogTest, SourceWithoutAudioListensToTheReplacement)
{
    auto dialog = Load(kVideoOnly);
    EXPECT_FALSE(dialog->Job().IsRunning());
    EXPECT_EQ(dialog->Wave1Text(), "No Audio");
    EXPECT_FALSE(dialog->btnOK->isEnabled());
    EXPECT_FALSE(dialog->optOriginal->isEnabled());
    EXPECT_TRUE(dialog->optReplaced->isChecked());
    EXPECT_TRUE(dialog->btnBrowse->isEnabled());
    EXPECT_EQ(dialog->FFPlayer1().Volume(), 128);
    dialog->Wave2DragDrop({vtest::MakeMedia(Tone(880, 10, "stereo"), "wav")});
    WaitForPicture(*dialog);
    EXPECT_EQ(dialog->Wave2Text(), "New Audio is longer");
    EXPECT_EQ(dialog->Wave2Made().width(), dialog->Wave2->width());
    EXPECT_TRUE(dialog->btnOK->isEnabled());
}

// "Silence" disables the drops; OK without a choice asks for one; OK and "Close" as the node sees them.
TEST_F(ReplaceAudioDialogTest, OKHandsTheChoiceToTheNode)
{
    m_window = Start();
    m_window->show();
    const QString made = vtest::MakeMedia(kSource, "mkv");
    const QString path = TempPath("source.mkv");
    ASSERT_TRUE(QFile::copy(made, path));
    m_window->JvDropTarget1DragDrop({path});
    ASSERT_EQ(m_window->m_Project->SourceCount(), 1);
    m_window->lvInputs->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
    TFilterInfo* filter = AddFilter("Replace audio");
    filter->Internal = "untouched";
    const QString replacement = vtest::MakeMedia(Tone(880, 10, "stereo"), "wav");

    auto act = [](std::function<void(TdlgReplaceAudio&)> step) -> vtest::TModalDriver::THandler {
        return [step](QWidget* window) {
            auto* dialog = dynamic_cast<TdlgReplaceAudio*>(window);
            ASSERT_TRUE(dialog) << window->windowTitle().toStdString();
            QTimer::singleShot(0, dialog, [step, dialog] {
                WaitForPicture(*dialog);
                step(*dialog);
                if (dialog->isVisible())
                    dialog->reject();
            });
        };
    };
    QStringList seen;
    auto message = [&seen](QWidget* window) {
        seen << vtest::MessageText(window);
        vtest::Answer(window, QMessageBox::Ok);
    };

    // "Close" leaves the node as it was.
    DoubleClick({act([&](TdlgReplaceAudio& dialog) {
        dialog.Wave2DragDrop({replacement});
        WaitForPicture(dialog);
        dialog.btnClose->click();
    })});
    EXPECT_EQ(filter->Internal, "untouched");
    EXPECT_TRUE(filter->Params.isEmpty() || filter->Params != "-c:v copy -map 0:v:0 -map 1:a:0 -shortest");

    // OK without a choice shows the message and stays; "Silence" ticked, OK closes.
    DoubleClick({act([&](TdlgReplaceAudio& dialog) {
                     dialog.btnOK->click();
                     EXPECT_TRUE(dialog.isVisible());
                     dialog.chkSilence()->click();
                     EXPECT_FALSE(dialog.btnBrowse->isEnabled());
                     dialog.Wave2DragDrop({replacement});
                     EXPECT_FALSE(dialog.Job().IsRunning());
                     EXPECT_TRUE(dialog.ReplaceFile().isEmpty());
                     dialog.btnOK->click();
                 }),
                 message});
    EXPECT_EQ(seen, QStringList{"You must select a replacement audio!"});
    EXPECT_TRUE(filter->Internal.isEmpty());
    EXPECT_EQ(filter->Params, "-c:v copy -map 0:v:0 -map 1:a:0 -shortest");

    // A replacement: its path.
    DoubleClick({act([&](TdlgReplaceAudio& dialog) {
        dialog.Wave2DragDrop({replacement});
        WaitForPicture(dialog);
        dialog.btnOK->click();
    })});
    EXPECT_EQ(filter->Internal, replacement);
    EXPECT_EQ(filter->Params, "-c:v copy -map 0:v:0 -map 1:a:0 -shortest");

    // Executed into "Same As Source": the source's video packets with the replacement's sound,
    // as long as the video.
    const QString out = TempPath("out");
    QDir().mkpath(out);
    m_window->edtOutputFolder->setText(out);
    m_window->edtProjectTitle->setText("Case 55");
    filter->Configured = true;
    TSourceFile* source = m_window->SelectedSource();
    TOutputInfo* output = source->Filters().Outputs()->Add("Same As Source");
    output->Configured = true;
    vtest::TModalDriver driver({[&](QWidget* modal) { ASSERT_TRUE(qobject_cast<TdlgExecuteDiagram*>(modal)); }});
    m_window->btnExecute->click();
    ASSERT_FALSE(output->FilePath.isEmpty());
    auto videoDigests = [](const QString& file) {
        const vtest::ProbedFile probed = vtest::ProbeFile(file);
        QStringList digests;
        if (const vtest::ProbedStream* video = probed.FirstOfType("video"))
            for (const vtest::ProbedPacket& packet : probed.PacketsOf(video->index))
                digests << packet.md5;
        return digests;
    };
    EXPECT_EQ(videoDigests(output->FilePath), videoDigests(path));
    const auto decoded = vtest::RunFFmpeg({"-i", output->FilePath, "-map", "0:a:0", "-af", "pan=mono|c0=c0", "-ar",
                                           "48000", "-f", "s16le", "-c:a", "pcm_s16le", "-"});
    std::vector<int16_t> samples(size_t(decoded.standardOutput.size()) / 2);
    std::memcpy(samples.data(), decoded.standardOutput.constData(), samples.size() * 2);
    EXPECT_NEAR(double(samples.size()) / 48000, 5.0, 0.1);
    EXPECT_GT(vtest::ToneShare(samples, 880, 48000), 0.5);
}

// The replacement's player drives the button and the cursor; at its end both stand at 0.
TEST_F(ReplaceAudioDialogTest, PlayingToTheEndRewindsBoth)
{
    auto dialog = Load(kSource);
    WaitForPicture(*dialog);
    dialog->Wave2DragDrop({vtest::MakeMedia(Tone(880, 1, "stereo"), "wav")});
    WaitForPicture(*dialog);
    ASSERT_TRUE(dialog->FFPlayer1().IsOpen());
    dialog->optReplaced->click();
    EXPECT_EQ(dialog->FFPlayer().Volume(), 0);
    EXPECT_EQ(dialog->FFPlayer1().Volume(), 128);
    dialog->tbbPlay->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->PlayShowsPause(); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->pnlCursor->x() > 0; }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->PlayShowsPause(); }, 30000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return dialog->FFPlayer().IsPaused() && dialog->FFPlayer1().IsPaused(); }, 10000));
    EXPECT_EQ(dialog->pnlCursor->x(), 0);
    // The source's picture at 0 is shown again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->FFPlayer().PositionUs() < 100000; }, 10000));
}

// One second of what the sink plays, mono s16 at 48 kHz, read from its monitor.
std::vector<int16_t> Record(const QString& sink)
{
    constexpr qint64 kBytes = 48000 * 2;
    QProcess parec;
    parec.start("parec", {"--raw", "--format=s16le", "--rate=48000", "--channels=1", "-d", sink + ".monitor"});
    QByteArray data;
    while (data.size() < kBytes && parec.waitForReadyRead(10000))
        data += parec.readAllStandardOutput();
    parec.kill();
    parec.waitForFinished();
    data.truncate(kBytes);
    std::vector<int16_t> samples(size_t(data.size()) / 2);
    std::memcpy(samples.data(), data.constData(), samples.size() * 2);
    return samples;
}

// "Original" and "Replaced" choose what is heard while both play, on a sink of this test's own.
TEST_F(ReplaceAudioDialogTest, TheChosenTrackIsHeard)
{
    const QString sink = QString("replace_audio_%1").arg(QCoreApplication::applicationPid());
    QProcess load;
    load.start("pactl", {"load-module", "module-null-sink", "sink_name=" + sink});
    ASSERT_TRUE(load.waitForFinished(10000));
    ASSERT_EQ(load.exitCode(), 0) << load.readAllStandardError().toStdString();
    const QString module = QString::fromUtf8(load.readAllStandardOutput()).trimmed();
    const QByteArray savedSink = qgetenv("PULSE_SINK");
    qputenv("PULSE_SINK", sink.toUtf8());
    {
        auto dialog = Load(kSource);
        WaitForPicture(*dialog);
        dialog->Wave2DragDrop({vtest::MakeMedia(Tone(880, 10, "stereo"), "wav")});
        WaitForPicture(*dialog);
        dialog->tbbPlay->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->PlayShowsPause(); }, 10000));
        std::vector<int16_t> heard = Record(sink);
        ASSERT_GT(heard.size(), 40000u);
        EXPECT_GT(vtest::ToneShare(heard, 440, 48000), 100 * vtest::ToneShare(heard, 880, 48000));
        dialog->optReplaced->click();
        heard = Record(sink);
        // The first blocks may still hold what was queued before the click.
        heard.erase(heard.begin(), heard.begin() + std::min<size_t>(heard.size(), 24000));
        ASSERT_GT(heard.size(), 16000u);
        EXPECT_GT(vtest::ToneShare(heard, 880, 48000), 100 * vtest::ToneShare(heard, 440, 48000));
    }
    if (savedSink.isNull())
        qunsetenv("PULSE_SINK");
    else
        qputenv("PULSE_SINK", savedSink);
    QProcess::execute("pactl", {"unload-module", module});
}

// The close box while an hour of sound is being drawn closes the dialog at once.
TEST_F(ReplaceAudioDialogTest, ClosingDuringAJobStopsIt)
{
    auto dialog = Load(kHour);
    ASSERT_TRUE(dialog->Job().IsRunning());
    QElapsedTimer clock;
    clock.start();
    dialog->close();
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_FALSE(dialog->Job().IsRunning());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(dialog->tmrDrawWaves->isActive());
}

}  // namespace
