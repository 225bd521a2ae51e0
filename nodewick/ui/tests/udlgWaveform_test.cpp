// The waveform dialog as the user meets it: a "Waveform" node of a source double-clicked in the
// main window, its picture compared with what the ffmpeg program draws from the same text.
#include "AudioDialogTestSupport.h"

#include "uAudioPictureJob.h"
#include "uCommonVars.h"
#include "uDialogParts.h"
#include "uPictureView.h"
#include "udlgWaveform.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>

namespace {

// testsrc2 at 640x360 for 3 s with a 440 Hz tone on the right channel only; the left is silent.
const QStringList kLeftSilent = {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=3", "-f", "lavfi", "-i",
                                 "sine=frequency=440:sample_rate=48000:duration=3", "-filter_complex",
                                 "[1:a]pan=stereo|c0=0*c0|c1=c0[a]", "-map", "0:v", "-map", "[a]", "-c:v", "mpeg4",
                                 "-c:a", "flac"};
const QStringList kMono = {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1", "-f", "lavfi", "-i",
                           "sine=frequency=440:sample_rate=48000:duration=1", "-c:v", "mpeg4", "-c:a", "flac"};
const QStringList kVideoOnly = {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=0.4", "-c:v", "mpeg4"};
// An hour of sound at a small rate: the picture job runs long enough to be closed on.
const QStringList kHour = {"-f", "lavfi", "-i", "color=size=64x48:rate=1:duration=3600", "-f", "lavfi", "-i",
                           "anullsrc=r=8000:cl=mono", "-t", "3600", "-c:v", "mpeg4", "-c:a", "flac"};

const char kDefaultText[] = "aformat=channel_layouts=stereo,compand=gain=0,showwavespic=s=640x200:split_channels=1:"
                            "colors=0x15FF15|0x15FF15 -frames:v 1";

class WaveformDialogTest : public AudioDialogTest<TdlgWaveform> {
protected:
    // The BMP the ffmpeg program writes from the source through the dialog's text.
    QByteArray FFmpegPicture(const QString& params)
    {
        const QString filter = params.left(params.indexOf(" -frames:v 1"));
        const QString out = TempPath("peer.bmp");
        QFile::remove(out);
        const auto run = vtest::RunFFmpeg({"-i", m_sourcePath, "-filter_complex", filter, "-frames:v", "1", "-y", out});
        EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();
        return vtest::ReadFile(out);
    }

    // Rows of the picture part that hold at least one pixel of the colour (red in the lowest byte).
    static int RowsWithColor(const QImage& picture, uint32_t color)
    {
        const QRgb wanted = ToQColor(color).rgb();
        int rows = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (picture.pixel(x, y) == wanted) {
                    ++rows;
                    break;
                }
        return rows;
    }

    // Rows that hold anything but the black background.
    static int RowsNotBlack(const QImage& picture)
    {
        int rows = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (picture.pixel(x, y) != qRgb(0, 0, 0)) {
                    ++rows;
                    break;
                }
        return rows;
    }

    static vtest::TModalDriver::THandler PickColor(QColor color)
    {
        return [color](QWidget* window) {
            auto* colours = qobject_cast<QColorDialog*>(window);
            ASSERT_TRUE(colours) << window->windowTitle().toStdString();
            colours->setCurrentColor(color);
            colours->accept();
        };
    }

    static vtest::TModalDriver::THandler Expect(QStringList& seen)
    {
        return [&seen](QWidget* window) {
            seen << vtest::MessageText(window);
            vtest::Answer(window, QMessageBox::Ok);
        };
    }
};

// A new node: the default layout, FFmpeg's picture byte for byte, its meaning, a recoloured
// channel without a job, one channel alone, and what OK writes; reopened, the stored picture.
TEST_F(WaveformDialogTest, NewNodeMakesFFmpegsPictureAndOKWritesTheNode)
{
    OpenMedia(kLeftSilent);
    TFilterInfo* filter = AddFilter("Waveform");
    ASSERT_TRUE(filter->Params.contains("WxH"));
    const uint32_t newLeft = FromQColor(QColor(0x12, 0x34, 0x56));
    QImage shown;
    DoubleClick({Act([&](TdlgWaveform& dialog) {
                     EXPECT_EQ(dialog.windowTitle(), "Waveform");
                     ExpectNewNodeLayout(dialog, QSize(640, 360));
                     EXPECT_TRUE(dialog.enFrame->Layer(dialog.VideoLayer()).LockAspect);
                     EXPECT_TRUE(dialog.chkLeftChannel->isChecked());
                     EXPECT_TRUE(dialog.chkRightChannel->isChecked());
                     EXPECT_TRUE(dialog.chkRightChannel->isEnabledTo(dialog.gbWaveform));
                     EXPECT_EQ(dialog.pnlLeftColor->Color(), 0x15FF15u);
                     EXPECT_EQ(dialog.pnlRightColor->Color(), 0x15FF15u);
                     EXPECT_EQ(dialog.tkGain->value(), 0);
                     EXPECT_EQ(dialog.edtCanvasWH->text(), "640x560");
                     EXPECT_EQ(dialog.edtWaveXY->text(), "0,360");
                     EXPECT_EQ(dialog.edtVideoWH->text(), "640x360");
                     EXPECT_EQ(dialog.GetParams(), kDefaultText);
                     // The picture is being made behind the panel, OK and Close disabled.
                     EXPECT_EQ(dialog.Job().JobCount(), 1);
                     EXPECT_TRUE(dialog.pnlProcessing->isVisible());
                     EXPECT_FALSE(dialog.btnOK->isEnabled());
                     EXPECT_FALSE(dialog.gbWaveform->isEnabled());
                     WaitForPicture(dialog);
                     EXPECT_FALSE(dialog.pnlProcessing->isVisible());
                     EXPECT_TRUE(dialog.Job().Data() == FFmpegPicture(kDefaultText));
                     const QImage picture = dialog.bmpWave();
                     ASSERT_EQ(picture.size(), QSize(640, 200));
                     EXPECT_EQ(dialog.enFrame->Layer(dialog.WaveLayer()).Bitmap, picture);
                     // The silent left channel is its zero line; the tone fills the right one.
                     EXPECT_EQ(dialog.bmpLeft(), picture.copy(0, 0, 640, 100));
                     EXPECT_EQ(dialog.bmpRight(), picture.copy(0, 100, 640, 100));
                     EXPECT_LE(RowsNotBlack(dialog.bmpLeft()), 2);
                     EXPECT_GE(RowsWithColor(dialog.bmpRight(), 0x15FF15), 10);

                     // A new left colour: exactly the upper half's wave pixels, no job.
                     dialog.pnlLeftColor->clicked();
                     EXPECT_EQ(dialog.Job().JobCount(), 1);
                     EXPECT_EQ(dialog.pnlLeftColor->Color(), newLeft);
                     const QImage recoloured = dialog.bmpWave();
                     EXPECT_EQ(recoloured.copy(0, 100, 640, 100), picture.copy(0, 100, 640, 100));
                     for (int y = 0; y < 100; ++y)
                         for (int x = 0; x < 640; ++x) {
                             const QRgb before = picture.pixel(x, y);
                             const QRgb expected = before == ToQColor(0x15FF15).rgb() ? ToQColor(newLeft).rgb() : before;
                             ASSERT_EQ(recoloured.pixel(x, y), expected) << x << "," << y;
                         }
                     EXPECT_EQ(dialog.enFrame->Layer(dialog.WaveLayer()).Bitmap, recoloured);

                     // The left channel alone: its flat line in the whole picture.
                     dialog.chkRightChannel->click();
                     EXPECT_EQ(dialog.Job().JobCount(), 2);
                     WaitForPicture(dialog);
                     EXPECT_TRUE(dialog.GetParams().startsWith("pan=1c|c0=c0,aformat=channel_layouts=FL,"));
                     EXPECT_TRUE(dialog.GetParams().endsWith(":colors=0x123456 -frames:v 1"));
                     EXPECT_TRUE(dialog.Job().Data() == FFmpegPicture(dialog.GetParams()));
                     EXPECT_TRUE(dialog.SingleChannel());
                     EXPECT_LE(RowsWithColor(dialog.bmpWave(), newLeft), 2);
                     EXPECT_LE(RowsNotBlack(dialog.bmpWave()), 2);
                     shown = dialog.bmpWave();
                     dialog.btnOK->click();
                 }),
                 PickColor(QColor(0x12, 0x34, 0x56))});
    EXPECT_EQ(filter->Params, "pan=1c|c0=c0,aformat=channel_layouts=FL,compand=gain=0,showwavespic=s=640x200:"
                              "split_channels=1:colors=0x123456 -frames:v 1");
    EXPECT_EQ(ExpectStoredLayout(*filter, QSize(640, 360)).Interpolation, "bilinear");
    EXPECT_NEAR(double(filter->Duration), 3e6, 40000);
    EXPECT_EQ(filter->bmp, shown);

    // Reopened: only the left ticked, the stored picture without a job; OK hands it back.
    DoubleClick({Reopen(shown, [&](TdlgWaveform& dialog) {
        EXPECT_TRUE(dialog.chkLeftChannel->isChecked());
        EXPECT_FALSE(dialog.chkRightChannel->isChecked());
        EXPECT_EQ(dialog.pnlLeftColor->Color(), newLeft);
    })});
    EXPECT_EQ(filter->bmp, shown);
}

// One channel: the right box disabled, "FL" with the left colour, the gain kept; unticking both
// makes no picture and OK writes "stereo" with both colours.
TEST_F(WaveformDialogTest, MonoSourceDrawsTheLeftChannel)
{
    OpenMedia(kMono);
    TFilterInfo* filter = AddFilter("Waveform");
    DoubleClick({Act([&](TdlgWaveform& dialog) {
        EXPECT_TRUE(dialog.chkLeftChannel->isChecked());
        EXPECT_FALSE(dialog.chkRightChannel->isChecked());
        EXPECT_FALSE(dialog.chkRightChannel->isEnabledTo(dialog.gbWaveform));
        // The colour of a channel not drawn cannot be chosen.
        EXPECT_TRUE(dialog.pnlLeftColor->isEnabledTo(dialog.gbWaveform));
        EXPECT_FALSE(dialog.pnlRightColor->isEnabledTo(dialog.gbWaveform));
        WaitForPicture(dialog);
        EXPECT_EQ(dialog.bmpWave().size(), QSize(320, 200));
        // The gain slider released makes the picture again with its value.
        dialog.tkGain->setValue(6);
        EXPECT_EQ(dialog.edtGain->text(), "6");
        emit dialog.tkGain->mouseReleased();
        EXPECT_EQ(dialog.Job().JobCount(), 2);
        WaitForPicture(dialog);
        EXPECT_TRUE(dialog.Job().Data() == FFmpegPicture(dialog.GetParams()));
        dialog.btnOK->click();
    })});
    EXPECT_EQ(filter->Params, "pan=1c|c0=c0,aformat=channel_layouts=FL,compand=gain=6,showwavespic=s=320x200:"
                              "split_channels=1:colors=0x15FF15 -frames:v 1");
    const QImage stored = filter->bmp;
    ASSERT_EQ(stored.size(), QSize(320, 200));

    DoubleClick({Act([&](TdlgWaveform& dialog) {
        EXPECT_EQ(dialog.tkGain->value(), 6);
        dialog.chkLeftChannel->click();
        EXPECT_FALSE(dialog.pnlLeftColor->isEnabledTo(dialog.gbWaveform));
        EXPECT_EQ(dialog.Job().JobCount(), 0);
        EXPECT_TRUE(dialog.btnOK->isEnabled());
        EXPECT_EQ(dialog.enFrame->Layer(dialog.WaveLayer()).Bitmap, stored);
        dialog.btnOK->click();
    })});
    EXPECT_EQ(filter->Params, "aformat=channel_layouts=stereo,compand=gain=6,showwavespic=s=320x200:split_channels=1:"
                              "colors=0x15FF15|0x15FF15 -frames:v 1");
    EXPECT_EQ(filter->bmp, stored);
}

// The canvas and video size boxes refuse with their messages and change nothing; a good canvas
// is taken with either letter case.
TEST_F(WaveformDialogTest, CanvasAndVideoSizesAreChecked)
{
    OpenMedia(kLeftSilent);
    AddFilter("Waveform");
    const char* const canvasTexts[] = {"1921x1080", "", "1920 1080", "0x100", "-2x100", "6000x100"};
    const char* const videoTexts[] = {"", "640", "40x40", "-60x100", "4000x100", "641x360"};
    QStringList seen;
    std::vector<vtest::TModalDriver::THandler> handlers;
    handlers.push_back(Act([&](TdlgWaveform& dialog) {
        WaitForPicture(dialog);
        // A wheel step zooms to an even whole percentage and says so.
        const QPointF centre(dialog.enFrame->width() / 2.0, dialog.enFrame->height() / 2.0);
        QWheelEvent wheel(centre, dialog.enFrame->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(dialog.enFrame, &wheel);
        const double zoom = dialog.enFrame->Zoom();
        EXPECT_EQ(zoom, std::round(zoom));
        EXPECT_EQ(int(zoom) % 2, 0);
        EXPECT_EQ(dialog.lblInfo->text(), QString("Zoom %1").arg(int(zoom)));
        for (const char* text : canvasTexts) {
            dialog.edtCanvasWH->setText(text);
            dialog.btnSetCanvas->click();
            EXPECT_EQ(dialog.enFrame->CanvasSize(), QSize(640, 560)) << text;
        }
        dialog.edtCanvasWH->setText("1920X1200");
        dialog.btnSetCanvas->click();
        EXPECT_EQ(dialog.enFrame->CanvasSize(), QSize(1920, 1200));
        for (const char* text : videoTexts) {
            dialog.edtVideoWH->setText(text);
            QTest::keyClick(dialog.edtVideoWH, Qt::Key_Return);
            EXPECT_EQ(dialog.enFrame->Layer(dialog.VideoLayer()).Rect, QRect(0, 0, 640, 360)) << text;
        }
        dialog.edtVideoWH->setText("1280x720");
        QTest::keyClick(dialog.edtVideoWH, Qt::Key_Return);
        EXPECT_EQ(dialog.enFrame->Layer(dialog.VideoLayer()).Rect, QRect(0, 0, 1280, 720));
        EXPECT_EQ(dialog.lblVideoRatio->text(), QLocale().toString(1.78, 'f', 2));
        // A smaller canvas fits both layers into it.
        dialog.edtCanvasWH->setText("640x400");
        dialog.btnSetCanvas->click();
        EXPECT_EQ(dialog.enFrame->Layer(dialog.VideoLayer()).Rect, QRect(0, 0, 640, 360));
        EXPECT_EQ(dialog.enFrame->Layer(dialog.WaveLayer()).Rect, QRect(0, 200, 640, 200));
        EXPECT_EQ(dialog.edtWaveXY->text(), "0,200");
    }));
    for (size_t i = 0; i < std::size(canvasTexts) + std::size(videoTexts); ++i)
        handlers.push_back(Expect(seen));
    DoubleClick(std::move(handlers));
    EXPECT_EQ(seen, QStringList({"Width and Height must be an even number", "Please enter a valid dimension (WxH)!",
                                 "Please use the format WxH",
                                 "Please enter a valid dimension (WxH) that greater than zero!",
                                 "Please enter a valid dimension (WxH) that greater than zero!",
                                 "Dimension larger than 5,000 isn't allowed because most players would not be able "
                                 "to support it!",
                                 "You must enter a WxH value", "You dimension must be WxH format",
                                 "You dimension is too small", "You dimension is too small",
                                 "Your dimension cannot be larger than your canvas!",
                                 "Width and Height must be an even number!"}));
}

// The wave layer dragged to an odd height ends one higher; OK makes the picture at that size
// before the node takes it.
TEST_F(WaveformDialogTest, ResizedWaveLayerGetsANewPictureOnOK)
{
    OpenMedia(kLeftSilent);
    TFilterInfo* filter = AddFilter("Waveform");
    int height = 0;
    DoubleClick({Act([&](TdlgWaveform& dialog) {
        WaitForPicture(dialog);
        TPictureView* view = dialog.enFrame;
        view->SelectLayer(dialog.WaveLayer());
        const QRect box = view->LayerViewRect(dialog.WaveLayer());
        const QPoint handle(box.x() + (box.width() - 1) / 2, box.y() + box.height() - 1);
        // A drag whose canvas distance is odd, at whatever zoom the view fits at.
        int drag = 5;
        while (int(std::lround(drag / (view->Zoom() / 100))) % 2 == 0)
            ++drag;
        QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, handle);
        QTest::mouseMove(view, handle - QPoint(0, drag / 2));
        QTest::mouseMove(view, handle - QPoint(0, drag));
        const int odd = view->Layer(dialog.WaveLayer()).Rect.height();
        EXPECT_EQ(odd % 2, 1);
        EXPECT_EQ(dialog.edtH->text().toInt(), odd);
        QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, handle - QPoint(0, drag));
        height = view->Layer(dialog.WaveLayer()).Rect.height();
        EXPECT_EQ(height, odd + 1);
        EXPECT_EQ(dialog.edtH->text().toInt(), height);
        dialog.btnOK->click();
        EXPECT_EQ(dialog.Job().JobCount(), 2);
    })});
    TAudioParam2 layout;
    DefaultAudioParam2(layout);
    ParseAudioParam2(filter->Params2, 640, 360, layout);
    EXPECT_EQ(layout.rAudio.Height(), height);
    EXPECT_EQ(filter->bmp.size(), QSize(layout.rAudio.Width(), layout.rAudio.Height()));
    EXPECT_TRUE(filter->Params.contains(QString("s=640x%1:").arg(height)));
}

// A source without sound: the job's error in the hint line, and OK after a resize keeps the
// dialog open and writes nothing.
TEST_F(WaveformDialogTest, FailedJobKeepsTheDialogOpen)
{
    OpenMedia(kVideoOnly);
    TFilterInfo* filter = AddFilter("Waveform");
    const QString params = filter->Params;
    DoubleClick({Act([&](TdlgWaveform& dialog) {
        WaitForPicture(dialog);
        EXPECT_FALSE(dialog.lblInfo->text().isEmpty());
        EXPECT_FALSE(dialog.Job().ErrorText().isEmpty());
        EXPECT_EQ(dialog.lblInfo->text(), dialog.Job().ErrorText());
        QRect& wave = dialog.enFrame->Layer(dialog.WaveLayer()).Rect;
        wave.setHeight(100);
        dialog.btnOK->click();
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.lblInfo->text(), dialog.Job().ErrorText());
        EXPECT_TRUE(dialog.btnOK->isEnabled());
        dialog.btnClose->click();
    })});
    EXPECT_EQ(filter->Params, params);
    EXPECT_TRUE(filter->Params2.isEmpty());
    EXPECT_TRUE(filter->bmp.isNull());
}

// The close box while an hour of sound is being drawn closes the dialog at once.
TEST_F(WaveformDialogTest, ClosingDuringAJobStopsIt)
{
    OpenMedia(kHour);
    TFilterInfo* filter = AddFilter("Waveform");
    QElapsedTimer clock;
    DoubleClick({Act([&](TdlgWaveform& dialog) {
        ASSERT_TRUE(dialog.Job().IsRunning());
        clock.start();
        dialog.close();
    })});
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_TRUE(filter->bmp.isNull());
}

}  // namespace
