// The overlay dialog's text through Execute: the default layout with the second source's sound
// chosen, an MP4 output on the filter, rendered by the overlay renderer with the ffmpeg program;
// the video's first frame and its sound compared with the sources'.
#include "StackDialogTestSupport.h"

#include "udlgConfigureOverlay.h"

#include <QPushButton>

#include <cmath>

namespace {

class OverlayExecuteTest : public StackDialogTestBase {
protected:
    // The frequency of the tone in the file's sound, from its upward zero crossings between 0.2 s
    // and 0.8 s (clear of the encoder's priming and the end).
    static double ToneOf(const QString& path)
    {
        const int rate = 8000;
        const vtest::ProcessResult decoded = vtest::RunFFmpeg(
            {"-i", path, "-map", "0:a:0", "-ac", "1", "-ar", QString::number(rate), "-f", "s16le", "-"});
        EXPECT_EQ(decoded.exitCode, 0) << decoded.standardError.toStdString();
        const auto* samples = reinterpret_cast<const int16_t*>(decoded.standardOutput.constData());
        const qsizetype count = decoded.standardOutput.size() / 2;
        const qsizetype from = rate / 5, to = std::min<qsizetype>(count, rate * 4 / 5);
        int crossings = 0;
        for (qsizetype i = from + 1; i < to; ++i)
            crossings += samples[i - 1] < 0 && samples[i] >= 0;
        return to > from ? crossings * double(rate) / double(to - from) : 0;
    }
};

TEST_F(OverlayExecuteTest, TheDefaultGridRendersWithTheChosenSound)
{
    OpenSources("Overlay", {{"FF0000", 64, 36, true, "red.mp4", 440},
                            {"00FF00", 64, 36, true, "green.mp4", 880},
                            {"0000FF", 64, 36, false, "blue.mp4"},
                            {"FFFFFF", 64, 36, false, "white.mp4"}});
    PrepareExecute("Overlays");
    DoubleClick({In<TdlgConfigureOverlay>([&](TdlgConfigureOverlay& dialog) {
        // The green source's sound, by its layer's corner.
        const QRect box = dialog.enFrame->LayerViewRect(2);
        QTest::mouseClick(dialog.enFrame, Qt::LeftButton, Qt::NoModifier,
                          QPoint(box.x() + box.width() - 20, box.y() + 20));
        dialog.btnOK->click();
    })});
    ASSERT_TRUE(Source(1)->EnableAudio());
    const QString video = ExecuteWithMp4("Overlays", "*_Overlay.mp4");
    ASSERT_FALSE(video.isEmpty());

    const vtest::ProbedFile probed = vtest::ProbeFile(video, false);
    ASSERT_TRUE(probed.FirstOfType("audio"));
    const QImage frame = FirstFrame(video);
    ASSERT_EQ(frame.size(), QSize(1920, 1080));
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const QImage source = FirstFrame(Path(i));
        ASSERT_FALSE(source.isNull());
        const QColor wanted = source.pixelColor(source.width() / 2, source.height() / 2);
        const QColor seen = frame.pixelColor(i % 2 * 960 + 480, i / 2 * 540 + 270);
        EXPECT_LE(std::abs(seen.red() - wanted.red()), 8) << seen.name().toStdString();
        EXPECT_LE(std::abs(seen.green() - wanted.green()), 8) << seen.name().toStdString();
        EXPECT_LE(std::abs(seen.blue() - wanted.blue()), 8) << seen.name().toStdString();
    }
    // The green source's 880 Hz, not the red one's 440 Hz.
    EXPECT_NEAR(ToneOf(video), 880, 40);
    EXPECT_NEAR(ToneOf(Path(0)), 440, 40);
}

}  // namespace
