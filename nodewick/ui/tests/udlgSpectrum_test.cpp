// The spectrum dialog: its frequency scale as a layout and as pixels on FFmpeg's own picture, and
// the dialog as the user meets it, a "Spectrum" node of a source double-clicked in the main window.
#include "AudioDialogTestSupport.h"

#include "uAudioPictureJob.h"
#include "uCommonLibs.h"
#include "uCommonVars.h"
#include "uDialogParts.h"
#include "uMediaPlayer.h"
#include "uPictureView.h"
#include "udlgSpectrum.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <cstring>

namespace {

// testsrc2 at 160x90 for 1 s with a 44.1 kHz stereo pair of tones, so the spectrum is not empty.
// Small: FFmpeg 5.1 draws a column of a 200-row picture with a plain DFT, whose cost grows with
// the width (the video's) times the height squared.
const QStringList kSource = {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=1", "-f", "lavfi", "-i",
                             "sine=frequency=1000:sample_rate=44100:duration=1", "-f", "lavfi", "-i",
                             "sine=frequency=5000:sample_rate=44100:duration=1", "-filter_complex",
                             "[1:a][2:a]join=inputs=2:channel_layout=stereo[a]", "-map", "0:v", "-map", "[a]",
                             "-c:v", "mpeg4", "-c:a", "flac"};

const char kDefaultText[] = "showspectrumpic=s=160x200:mode=separate:color=intensity:gain=1:legend=0";

void ExpectLines(const TFrequencyScale& scale, int top, int bottom, const QList<std::pair<int, QString>>& expected)
{
    EXPECT_EQ(scale.Top, top);
    EXPECT_EQ(scale.Bottom, bottom);
    ASSERT_EQ(scale.Lines.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(scale.Lines[i].Y, expected[i].first) << i;
        EXPECT_EQ(scale.Lines[i].Text, expected[i].second) << i;
    }
}

TEST(SpectrumScaleLayout, LinesAndLabels)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QList<TFrequencyScale> separate = SpectrumScaleLayout(200, false, 22050, "");
    ASSERT_EQ(separate.size(), 2);
    ExpectLines(separate[0], 0, 100, {{99, "00.0"}, {40, "13.2"}});
    ExpectLines(separate[1], 100, 200, {{199, "00.0"}, {140, "13.2"}});

    const QList<TFrequencyScale> combined = SpectrumScaleLayout(200, true, 22050, "kHz");
    ASSERT_EQ(combined.size(), 1);
    ExpectLines(combined[0], 0, 200, {{199, "00.0kHz"}, {140, "06.6kHz"}, {80, "13.2kHz"}, {20, "19.8kHz"}});

    // A source without a sample rate: every label zero.
    for (const TFrequencyScale& scale : SpectrumScaleLayout(200, true, 0, ""))
        for (const TFrequencyLine& line : scale.Lines)
            EXPECT_EQ(line.Text, "00.0");
    // An odd height: the halves are 60 rows each, the lower one starting at 60.
    const QList<TFrequencyScale> odd = SpectrumScaleLayout(121, false, 24000, "");
    ExpectLines(odd[0], 0, 60, {{59, "00.0"}});
    ExpectLines(odd[1], 60, 121, {{120, "00.0"}, {61, "24.0"}});
    // Halves of a tenth go to the even neighbour: 60 rows at 37.5 Hz are 2.25 kHz.
    ExpectLines(SpectrumScaleLayout(128, true, 4800, "")[0], 0, 128, {{127, "00.0"}, {68, "02.2"}, {8, "04.5"}});
    EXPECT_TRUE(SpectrumScaleLayout(1, false, 22050, "").isEmpty());

    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    ExpectLines(SpectrumScaleLayout(200, false, 22050, "kHz")[0], 0, 100, {{99, "00,0kHz"}, {40, "13,2kHz"}});
    QLocale::setDefault(saved);
}

// FFmpeg's spectrum picture of the source through the text, as bgr24.
QImage FFmpegSpectrum(const QString& source, const QString& text, QSize size)
{
    const auto run = vtest::RunFFmpeg({"-v", "error", "-i", source, "-filter_complex", text, "-frames:v", "1",
                                       "-pix_fmt", "bgr24", "-f", "rawvideo", "-"});
    EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    if (run.standardOutput.size() != qsizetype(size.width()) * size.height() * 3) {
        ADD_FAILURE() << "ffmpeg gave " << run.standardOutput.size() << " bytes";
        return {};
    }
    QImage picture(size, QImage::Format_BGR888);
    for (int y = 0; y < size.height(); ++y)
        std::memcpy(picture.scanLine(y), run.standardOutput.constData() + qsizetype(y) * size.width() * 3,
                    size_t(size.width()) * 3);
    return picture;
}

// The column, the dotted lines and the untouched rest, for a map of each drawing colour.
TEST(SpectrumScale, PixelsOnFFmpegsPicture)
{
    const QString source = vtest::MakeMedia(kSource, "mkv");
    struct TCase {
        const char* Map;
        QRgb Drawing;
        QRgb Fill;
    };
    const TCase cases[] = {{"moreland", qRgb(0, 0, 0), qRgb(255, 255, 255)},
                           {"intensity", qRgb(255, 255, 255), qRgb(0, 0, 0)},
                           {"rainbow", qRgb(0, 255, 0), qRgb(0, 0, 0)}};
    const QSize size(160, 200);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    const int textHeight = QFontMetrics(font).height();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Map);
        const QImage plain =
            FFmpegSpectrum(source, QString("showspectrumpic=s=160x200:mode=separate:color=%1:gain=1:legend=0").arg(c.Map),
                           size);
        ASSERT_FALSE(plain.isNull());
        const QImage decorated = DrawSpectrumScale(plain, false, c.Map, 22050, "kHz");
        ASSERT_EQ(decorated.size(), size);
        const QList<int> lines = {99, 40, 199, 140};
        auto nearLine = [&](int y) {
            for (int line : lines)
                if (std::abs(y - line) <= textHeight)
                    return true;
            return false;
        };
        for (int y = 0; y < size.height(); ++y) {
            if (lines.contains(y)) {
                for (int x = 25; x < size.width(); ++x) {
                    const QRgb expected = (x - 25) % 2 == 0 ? c.Drawing : plain.pixel(x, y);
                    if ((x - 25) % 2 == 0 || x >= 80) {
                        ASSERT_EQ(decorated.pixel(x, y), expected) << x << "," << y;
                    }
                }
            } else if (!nearLine(y)) {
                for (int x = 0; x < size.width(); ++x) {
                    ASSERT_EQ(decorated.pixel(x, y), x < 35 ? c.Fill : plain.pixel(x, y)) << x << "," << y;
                }
            }
        }
        // A label on the column beside each line.
        for (int line : {40, 140}) {
            int labelPixels = 0;
            for (int y = line - textHeight / 2; y < line + textHeight / 2; ++y)
                for (int x = 2; x < 25; ++x)
                    labelPixels += decorated.pixel(x, y) != c.Fill;
            EXPECT_GT(labelPixels, 5) << line;
        }
        if (!qEnvironmentVariableIsEmpty("VARNHOLT_SCREENSHOTS"))
            decorated.save(qEnvironmentVariable("VARNHOLT_SCREENSHOTS") + "/scale-" + c.Map + ".png");
    }
}

class SpectrumDialogTest : public AudioDialogTest<TdlgSpectrum> {
protected:
    // A new picture was asked for and came; it is the job's own picture with its scale.
    static void ExpectNewPicture(TdlgSpectrum& dialog, int jobs)
    {
        EXPECT_EQ(dialog.Job().JobCount(), jobs);
        WaitForPicture(dialog);
        QImage plain;
        ASSERT_TRUE(dialog.Job().ReadPicture(plain));
        EXPECT_EQ(dialog.bmpWave(), DrawSpectrumScale(plain, dialog.rdCombine->isChecked(),
                                                      dialog.cmbColor->currentText(), 22050, "kHz"));
        EXPECT_EQ(dialog.enFrame->Layer(dialog.WaveLayer()).Bitmap, dialog.bmpWave());
    }
};

// A new node: the default layout, FFmpeg's picture byte for byte under its scale, gain, mode and
// colour map each making a picture, and what OK writes; reopened, the stored picture, no job.
TEST_F(SpectrumDialogTest, NewNodeMakesItsPictureAndOKWritesTheNode)
{
    OpenMedia(kSource);
    TFilterInfo* filter = AddFilter("Spectrum");
    ASSERT_TRUE(filter->Params.contains("WxH"));
    QImage shown;
    int64_t duration = 0;
    DoubleClick({Act([&](TdlgSpectrum& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Spectrum");
        ExpectNewNodeLayout(dialog, QSize(160, 90));
        EXPECT_TRUE(dialog.rdSeparate->isChecked());
        EXPECT_EQ(dialog.cmbColor->count(), 15);
        EXPECT_EQ(dialog.cmbColor->currentText(), "intensity");
        EXPECT_EQ(dialog.tkGain->value(), 1);
        EXPECT_EQ(dialog.edtGain->text(), "1");
        EXPECT_EQ(dialog.tkGain->toolTip(), "Set the grid sample frequency.");
        EXPECT_EQ(dialog.gbAdditional->title(), "Additional values*");
        EXPECT_EQ(dialog.GetParams(), kDefaultText);
        EXPECT_EQ(dialog.Job().JobCount(), 1);
        EXPECT_TRUE(dialog.pnlProcessing->isVisible());
        EXPECT_FALSE(dialog.gbSpectrum->isEnabled());
        EXPECT_FALSE(dialog.gbAdditional->isEnabled());
        EXPECT_FALSE(dialog.btnOK->isEnabled());
        ExpectNewPicture(dialog, 1);
        EXPECT_FALSE(dialog.pnlProcessing->isVisible());
        QImage plain;
        ASSERT_TRUE(dialog.Job().ReadPicture(plain));
        EXPECT_EQ(plain, FFmpegSpectrum(m_sourcePath, kDefaultText, QSize(160, 200)));
        EXPECT_EQ(dialog.Param2().Freq, 22050);

        dialog.tkGain->setValue(40);
        EXPECT_EQ(dialog.edtGain->text(), "40");
        emit dialog.tkGain->mouseReleased();
        ExpectNewPicture(dialog, 2);
        dialog.rdCombine->click();
        EXPECT_TRUE(dialog.GetParams().contains(":mode=combined:"));
        ExpectNewPicture(dialog, 3);
        dialog.cmbColor->setCurrentText("magma");
        ExpectNewPicture(dialog, 4);
        duration = dialog.Duration();
        shown = dialog.bmpWave();
        if (!qEnvironmentVariableIsEmpty("VARNHOLT_SCREENSHOTS"))
            dialog.grab().save(qEnvironmentVariable("VARNHOLT_SCREENSHOTS") + "/spectrum-dialog.png");
        dialog.btnOK->click();
    })});
    EXPECT_EQ(filter->Params, "showspectrumpic=s=160x200:mode=combined:color=magma:gain=40:legend=0");
    EXPECT_NEAR(double(duration), 1e6, 50000);
    EXPECT_EQ(filter->Internal, "Wave_Duration=" + QString::number(duration));
    EXPECT_EQ(filter->Duration, duration);
    EXPECT_EQ(ExpectStoredLayout(*filter, QSize(160, 90)).Freq, 22050);
    EXPECT_EQ(filter->bmp, shown);

    // Reopened: the stored values and picture, no job; OK hands the same picture back.
    DoubleClick({Reopen(shown, [](TdlgSpectrum& dialog) {
        EXPECT_EQ(dialog.tkGain->value(), 40);
        EXPECT_EQ(dialog.edtGain->text(), "40");
        EXPECT_TRUE(dialog.rdCombine->isChecked());
        EXPECT_EQ(dialog.cmbColor->currentText(), "magma");
    })});
    EXPECT_EQ(filter->bmp, shown);
    EXPECT_EQ(filter->Params, "showspectrumpic=s=160x200:mode=combined:color=magma:gain=40:legend=0");
}

// A height typed into the box makes a picture that high with the layer's width; every colour map
// FFmpeg 5.1 knows makes a picture. Closed, the node keeps what it had.
TEST_F(SpectrumDialogTest, EveryColorMapAndATypedHeightMakeAPicture)
{
    OpenMedia(kSource);
    TFilterInfo* filter = AddFilter("Spectrum");
    DoubleClick({Act([&](TdlgSpectrum& dialog) {
        WaitForPicture(dialog);
        // The height first: at 128 rows FFmpeg's transforms are a power of two long, and each
        // colour map's picture costs a fraction of one 200 rows high.
        EXPECT_FALSE(dialog.edtH->isReadOnly());
        EXPECT_EQ(dialog.edtH->maxLength(), 4);
        dialog.edtH->setText("128");
        QTest::keyClick(dialog.edtH, Qt::Key_Return);
        int jobs = 1;
        ExpectNewPicture(dialog, ++jobs);
        EXPECT_EQ(dialog.bmpWave().size(), QSize(160, 128));
        for (int map = 0; map < dialog.cmbColor->count(); ++map) {
            if (map == dialog.cmbColor->currentIndex())
                continue;
            SCOPED_TRACE(dialog.cmbColor->itemText(map).toStdString());
            dialog.cmbColor->setCurrentIndex(map);
            ExpectNewPicture(dialog, ++jobs);
            EXPECT_TRUE(dialog.GetParams().contains(":color=" + dialog.cmbColor->itemText(map) + ":"));
            EXPECT_TRUE(dialog.lblInfo->text().isEmpty()) << dialog.lblInfo->text().toStdString();
        }
        dialog.btnClose->click();
    })});
    EXPECT_TRUE(filter->Params.contains("WxH"));
    EXPECT_TRUE(filter->bmp.isNull());
}

// Before the player has told the duration, a position report with a button held on the view
// moves no cursor (the duration would divide by zero).
TEST_F(SpectrumDialogTest, PositionBeforeTheDurationMovesNothing)
{
    TdlgSpectrum dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.Duration(), 0);
    EXPECT_EQ(dialog.GetInternal(), "Wave_Duration=0");
    const QPoint cursor = dialog.pnlCursor->pos();
    QTest::mousePress(dialog.enFrame, Qt::LeftButton, Qt::NoModifier, dialog.enFrame->rect().center());
    emit dialog.Player().position(500000, 0);
    EXPECT_EQ(dialog.pnlCursor->pos(), cursor);
    QTest::mouseRelease(dialog.enFrame, Qt::LeftButton, Qt::NoModifier, dialog.enFrame->rect().center());
}

}  // namespace
