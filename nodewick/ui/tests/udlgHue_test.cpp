// The hue dialog opened on a frame with the node's text, driven and closed as a user would.
#include "FrameDialogTestSupport.h"

#include "udlgHue.h"

#include <QLineEdit>
#include <QPushButton>

namespace {

class HueDialogTest : public FrameDialogTest {};

TEST_F(HueDialogTest, OpensOnTheTextWithSlidersThatClampAndBoxesThatFollow)
{
    struct Case {
        const char* text;
        int angle, saturation, brightness;
    };
    const Case cases[] = {
        {"hue=h=0:s=1:b=0", 0, 1, 0},
        // Without "s=" the saturation is 0, not the filter's 1.
        {"hue=h=30:b=2", 30, 0, 2},
        {"hue=h=400:s=1:b=0", 360, 1, 0},
        {"hue=h=-5:s=12:b=-30", 0, 10, -10},
        {"hue=h=x:s=:b=1.5", 0, 0, 0},
    };
    const QImage frame = SizedFrame(64, 48);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto text = Configure<TdlgHue>(frame, c.text, [&](TdlgHue& dialog) {
            EXPECT_EQ(dialog.windowTitle(), "Hue");
            EXPECT_EQ(dialog.tkAngle->value(), c.angle);
            EXPECT_EQ(dialog.tkSaturation->value(), c.saturation);
            EXPECT_EQ(dialog.tkBrightness->value(), c.brightness);
            EXPECT_EQ(dialog.edtAngle->text(), QString::number(c.angle));
            EXPECT_EQ(dialog.edtSaturation->text(), QString::number(c.saturation));
            EXPECT_EQ(dialog.edtBrightness->text(), QString::number(c.brightness));
            EXPECT_EQ(dialog.PreviewRuns(), 1);
            dialog.Button1->click();
        });
        EXPECT_FALSE(text);
    }
}

TEST_F(HueDialogTest, SliderReleasesRefreshAndOkWritesTheBoxes)
{
    const QImage frame = SizedFrame(64, 48);
    const auto text = Configure<TdlgHue>(frame, "hue=h=0:s=1:b=0", [&](TdlgHue& dialog) {
        // Moving alone writes the box and refreshes nothing; the release refreshes.
        dialog.tkAngle->setValue(90);
        EXPECT_EQ(dialog.edtAngle->text(), "90");
        EXPECT_EQ(dialog.PreviewRuns(), 1);
        ReleaseAt(dialog.tkAngle, 90);
        ReleaseAt(dialog.tkSaturation, 2);
        ReleaseAt(dialog.tkBrightness, -1);
        EXPECT_EQ(dialog.PreviewRuns(), 4);
        ExpectPreviewIsFFmpegs(dialog, "hue=h=90:s=2:b=-1");
        // Typing changes the text without a refresh; the boxes take what the Part allows.
        dialog.edtBrightness->clear();
        QTest::keyClicks(dialog.edtBrightness, "-12");
        EXPECT_EQ(dialog.edtBrightness->text(), "-1");
        dialog.edtAngle->clear();
        QTest::keyClicks(dialog.edtAngle, "-45");
        EXPECT_EQ(dialog.edtAngle->text(), "45");
        EXPECT_EQ(dialog.PreviewRuns(), 4);
        EXPECT_EQ(dialog.GetParams(), "hue=h=45:s=2:b=-1");
        dialog.edtAngle->setText("90");
        dialog.Button2->click();
    });
    EXPECT_EQ(text, "hue=h=90:s=2:b=-1");
}

}  // namespace
