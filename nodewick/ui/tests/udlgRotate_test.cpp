// The rotate dialog opened on a frame with the node's text, driven and closed as a user would.
#include "FrameDialogTestSupport.h"

#include "SysUtils.h"
#include "uDialogParts.h"
#include "udlgRotate.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Opens the rotate dialog on a small frame with a filter text, works its controls and checks the
// text that comes back on closing. Configure runs the given steps on the open dialog; its result
// is empty after Button1 and holds the new filter text after Button2. PreviewRuns counts the
// refreshes and stands at 1 once the dialog is open, so each expected number builds on the steps
// before it.
class RotateDialogTest : public FrameDialogTest {};

TEST_F(RotateDialogTest, OpensOnTheTextAngleTickAndColour)
{
    struct Case {
        const char* text;
        int angle;
        bool bilinear;
        QColor colour;
    };
    // The angle is the number before "*PI/180", in whole degrees: 30*PI/180 opens as 30. A value
    // out of range is held at the limit, so -400 becomes -360.
    const Case cases[] = {
        {"rotate=a=1*PI/180:bilinear=1:c=0x000000", 1, true, QColor(0, 0, 0)},
        {"rotate=a=30*PI/180:bilinear=0:c=0x102030", 30, false, QColor(0x10, 0x20, 0x30)},
        // No "a=": one degree.
        {"rotate=bilinear=1:c=0x00FF00", 1, true, QColor(0, 255, 0)},
        {"rotate=a=-400*PI/180:bilinear=1:c=0xff0000", -360, true, QColor(255, 0, 0)},
    };
    const QImage frame = SizedFrame(64, 48);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto text = Configure<TdlgRotate>(frame, c.text, [&](TdlgRotate& dialog) {
            EXPECT_EQ(dialog.windowTitle(), "Rotate");
            EXPECT_EQ(dialog.tkAngle->value(), c.angle);
            EXPECT_EQ(dialog.edtAngle->text(), QString::number(c.angle));
            EXPECT_EQ(dialog.chkBilinear->isChecked(), c.bilinear);
            EXPECT_EQ(dialog.BackColor(), c.colour);
            EXPECT_EQ(dialog.PreviewRuns(), 1);
            dialog.Button1->click();
        });
        EXPECT_FALSE(text);
    }
    // A colour that is not six hexadecimal digits ends SetParams with a conversion error.
    for (const char* text : {"rotate=a=1*PI/180:bilinear=1:c=0xGG0000", "rotate=a=1*PI/180:bilinear=1"}) {
        // SetParams is called directly here, on a dialog that is never shown, so that the
        // exception reaches the test. The second text has no "c=" at all: unlike the angle, the
        // colour has no default.
        TdlgRotate dialog;
        QImage copy = frame;
        EXPECT_THROW(dialog.SetParams(copy, text), EConvertError) << text;
    }
}

TEST_F(RotateDialogTest, SliderTickAndColourRefreshAndOkWritesThem)
{
    const QImage frame = SizedFrame(64, 48);
    const auto text = Configure<TdlgRotate>(frame, "rotate=a=1*PI/180:bilinear=0:c=0x000000", [&](TdlgRotate& dialog) {
        ReleaseAt(dialog.tkAngle, -45);
        EXPECT_EQ(dialog.edtAngle->text(), "-45");
        EXPECT_EQ(dialog.PreviewRuns(), 2);
        dialog.chkBilinear->click();
        EXPECT_TRUE(dialog.chkBilinear->isChecked());
        EXPECT_EQ(dialog.PreviewRuns(), 3);
        {
            // The colour dialog opens inside this answer: a driver of its own answers it.
            vtest::TModalDriver inner({[](QWidget* window) {
                auto* colours = qobject_cast<QColorDialog*>(window);
                ASSERT_TRUE(colours);
                EXPECT_FALSE(colours->testOption(QColorDialog::ShowAlphaChannel));
                colours->setCurrentColor(QColor(0, 0, 255));
                colours->accept();
            }});
            // The click returns only when the colour dialog has closed, so the driver that answers
            // it must exist before.
            dialog.pnlBackColor->click();
            EXPECT_EQ(inner.Handled(), 1u);
        }
        EXPECT_EQ(dialog.BackColor(), QColor(0, 0, 255));
        EXPECT_EQ(dialog.PreviewRuns(), 4);
        // Blue is written as six upper-case digits, red first: 0x0000FF.
        const QString expected = "rotate=a=-45*PI/180:bilinear=1:c=0x0000FF";
        ExpectPreviewIsFFmpegs(dialog, expected);
        // The corners the turn uncovers are blue.
        const QImage preview = dialog.PreviewPicture();
        for (const QPoint corner : {QPoint(0, 0), QPoint(preview.width() - 1, 0), QPoint(0, preview.height() - 1),
                                    QPoint(preview.width() - 1, preview.height() - 1)})
            EXPECT_EQ(preview.pixelColor(corner), QColor(0, 0, 255)) << corner.x() << "," << corner.y();
        // Enter released in the angle box refreshes; the box takes digits only.
        dialog.edtAngle->clear();
        // The minus sign is refused as it is typed and the digits after it are taken, which leaves
        // 30.
        QTest::keyClicks(dialog.edtAngle, "-30");
        EXPECT_EQ(dialog.edtAngle->text(), "30");
        QTest::keyClick(dialog.edtAngle, Qt::Key_Return);
        EXPECT_EQ(dialog.PreviewRuns(), 5);
        EXPECT_TRUE(dialog.isVisible());
        // Text set by the program is not typed, so the minus sign gets in. The dialog then closes
        // with -45, although the last preview ran at 30.
        dialog.edtAngle->setText("-45");
        dialog.Button2->click();
    });
    EXPECT_EQ(text, "rotate=a=-45*PI/180:bilinear=1:c=0x0000FF");
}

}  // namespace
