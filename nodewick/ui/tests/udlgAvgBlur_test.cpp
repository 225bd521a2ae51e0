// The average blur dialog as the dispatch opens it: the whole-frame blur and a rectangle drawn on
// the frame, blurred inside or outside, checked against ffmpeg's own pictures.
#include "FrameDialogTestSupport.h"

#include "uPictureView.h"
#include "udlgAvgBlur.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>


namespace {

// Opens the dialog on a filter text, works it with simulated mouse and keys, and compares the text
// and preview it gives back with fixed chains and ffmpeg's pictures. A text goes in through
// Dialog, which sets sliders, boxes and ticks, and comes out through GetParams. The constants here
// are its three kinds of result: the whole frame blurred, only a rectangle, or all but the
// rectangle. PreviewRuns shows how often the preview was refreshed.
const char kCatalogue[] = "avgblur=sizeX=15:sizeY=15:planes=15";
// The blur runs before the crop, so pixels at the rectangle's edge mix with neighbours outside it.
// Tests compare the whole string, so order and labels count.
const char kInside[] = "split[noblur][blur];[blur]avgblur=sizeX=5:sizeY=5:planes=15,crop=w=200:h=100:x=40:y=30"
                       "[blurred];[noblur][blurred]overlay=40:30";
// Here the full blurred copy is the base and a clean crop is laid over it.
const char kOutside[] = "split[blur][noblur];[blur]avgblur=sizeX=5:sizeY=5:planes=15[blurred];[noblur]"
                        "crop=w=200:h=100:x=40:y=30[noblurred];[blurred][noblurred]overlay=40:30";
// Must agree with the numbers in both chains. Even values keep its edges from splitting a 2 by 2
// chroma block.
const QRect kRegion(40, 30, 200, 100);

class AvgBlurDialogTest : public LocaleFrameDialogTest {
protected:
    // The dialog given the frame and the text.
    static QRect Boxes(TdlgAvgBlur& dialog)
    {
        // toInt gives 0 for an empty or unreadable box.
        return QRect(dialog.edtX->text().toInt(), dialog.edtY->text().toInt(), dialog.edtW->text().toInt(),
                     dialog.edtH->text().toInt());
    }
    // Draws the selection with the mouse from one frame pixel to another, at 100 % zoom.
    static void DrawSelection(TdlgAvgBlur& dialog, QPoint from, QPoint to)
    {
        // Zoom and origin are set before any point is converted, since CanvasToView depends on the
        // view's state.
        dialog.enFrame->SetZoom(100);
        dialog.enFrame->SetViewXY(0, 0);
        const auto at = [&](QPoint framePoint) { return dialog.enFrame->CanvasToView(QPointF(framePoint)); };
        // The end point is the corner just past the selection: from (40, 30) to (240, 130) selects
        // 200 by 100 pixels.
        QTest::mousePress(dialog.enFrame, Qt::LeftButton, Qt::NoModifier, at(from));
        QTest::mouseMove(dialog.enFrame, at((from + to) / 2));
        QTest::mouseMove(dialog.enFrame, at(to));
        QTest::mouseRelease(dialog.enFrame, Qt::LeftButton, Qt::NoModifier, at(to));
    }
};

TEST_P(AvgBlurDialogTest, TextsWithoutRegionOpenUntickedWithTheirSizes)
{
    struct Case {
        const char* text;
        int sizeX, sizeY, planes;
        const char* written;
    };
    // A text of another filter and an empty one both open with the defaults of 15.
    const Case cases[] = {
        {kCatalogue, 15, 15, 15, kCatalogue},
        {"hflip", 15, 15, 15, kCatalogue},
        {"", 15, 15, 15, kCatalogue},
        {"avgblur=sizeX=3:sizeY=1000:planes=1", 3, 1000, 1, "avgblur=sizeX=3:sizeY=1000:planes=1"},
        // Out of the sliders' ranges: the sliders keep them in, and the boxes follow.
        {"avgblur=sizeX=0:sizeY=2000:planes=99", 1, 1024, 15, "avgblur=sizeX=1:sizeY=1024:planes=15"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto dialog = Dialog<TdlgAvgBlur>(c.text);
        EXPECT_EQ(dialog->tkSizeX->value(), c.sizeX);
        EXPECT_EQ(dialog->tkSizeY->value(), c.sizeY);
        EXPECT_EQ(dialog->tkPlane->value(), c.planes);
        EXPECT_EQ(dialog->edtSizeX->text(), QString::number(c.sizeX));
        EXPECT_EQ(dialog->edtSizeY->text(), QString::number(c.sizeY));
        EXPECT_EQ(dialog->edtPlane->text(), QString::number(c.planes));
        EXPECT_FALSE(dialog->chkCropOverlay->isChecked());
        EXPECT_FALSE(dialog->chkInvert->isChecked());
        // Setting up several controls still costs a single refresh.
        EXPECT_EQ(dialog->PreviewRuns(), 1);
        EXPECT_EQ(dialog->GetParams(), c.written);
    }
}

TEST_P(AvgBlurDialogTest, ADrawnRectangleIsBlurredInsideOrOutsideAsFFmpegBlursIt)
{
    auto dialog = Dialog<TdlgAvgBlur>(kCatalogue);
    EXPECT_EQ(dialog->windowTitle(), "Average Blur");
    QImage inside, outside;
    EXPECT_EQ(Show<TdlgAvgBlur>(*dialog,
                                [&](TdlgAvgBlur& dialog) {
                                    ClickIndicator(dialog.chkCropOverlay);
                                    ASSERT_TRUE(dialog.chkCropOverlay->isChecked());
                                    DrawSelection(dialog, {40, 30}, {240, 130});
                                    EXPECT_EQ(dialog.enFrame->Selection(), kRegion);
                                    EXPECT_EQ(Boxes(dialog), kRegion);
                                    ReleaseAt(dialog.tkSizeX, 5);
                                    ReleaseAt(dialog.tkSizeY, 5);
                                    ReleaseAt(dialog.tkPlane, 15);
                                    // Taken before the click on Button2 ends the dialog.
                                    inside = dialog.PreviewPicture();
                                    dialog.Button2->click();
                                }),
              QDialog::Accepted);
    EXPECT_EQ(dialog->GetParams(), kInside);

    // Reopened, the rectangle, the ticks and the sizes are back, the planes at 15.
    dialog = Dialog<TdlgAvgBlur>(kInside);
    EXPECT_EQ(dialog->enFrame->Selection(), kRegion);
    EXPECT_EQ(Boxes(*dialog), kRegion);
    EXPECT_TRUE(dialog->chkCropOverlay->isChecked());
    EXPECT_FALSE(dialog->chkInvert->isChecked());
    EXPECT_EQ(dialog->tkSizeX->value(), 5);
    EXPECT_EQ(dialog->tkPlane->value(), 15);
    EXPECT_EQ(dialog->PreviewRuns(), 1);
    EXPECT_EQ(Show<TdlgAvgBlur>(*dialog,
                                [&](TdlgAvgBlur& dialog) {
                                    // Nothing else is touched, so the tick alone has to turn the
                                    // preview from inside to outside.
                                    ClickIndicator(dialog.chkInvert);
                                    outside = dialog.PreviewPicture();
                                    dialog.Button2->click();
                                }),
              QDialog::Accepted);
    EXPECT_EQ(dialog->GetParams(), kOutside);
    dialog = Dialog<TdlgAvgBlur>(kOutside);
    EXPECT_TRUE(dialog->chkInvert->isChecked());
    EXPECT_EQ(dialog->enFrame->Selection(), kRegion);

    // The same bytes as ffmpeg's.
    const QImage frame = TestFrame();
    // Later lines use these by position: 0 and 1 are the dialog's chains, 2 the plain frame, 3 the
    // blurred one, 4 the plain rectangle. The last is cropped before its conversion to 4:2:0, as
    // in the outside chain, so its chroma comes from the rectangle alone.
    const std::vector<QImage> ffmpeg = FFmpegPictures(
        frame, {kInside, kOutside, "format=yuv420p", "avgblur=sizeX=5:sizeY=5:planes=15,format=yuv420p",
                "crop=w=200:h=100:x=40:y=30,format=yuv420p"});
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing whole pictures.
    EXPECT_TRUE(Packed(inside) == Packed(ffmpeg[0]));
    EXPECT_TRUE(Packed(outside) == Packed(ffmpeg[1]));

    // And the meaning: overlay mixes its pictures as 4:2:0, so "the frame" and "the blurred frame"
    // are both as that format gives them; the rectangle's edges fall on its chroma steps.
    const QImage& plain = ffmpeg[2];
    const QImage& blurred = ffmpeg[3];
    const QImage& plainRegion = ffmpeg[4];
    // If the blur changed nothing in the rectangle, the pixel counts below would prove nothing.
    ASSERT_NE(Packed(plain.copy(kRegion)), Packed(blurred.copy(kRegion)));
    int wrongInside = 0, wrongOutside = 0;
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            const bool in = kRegion.contains(x, y);
            // The cropped picture starts at its own origin: frame pixel (45, 32) is its pixel (5,
            // 2).
            const QRgb plainPixel = in ? plainRegion.pixel(x - kRegion.x(), y - kRegion.y()) : plain.pixel(x, y);
            // Each mismatch adds one, so a failure reports a single count instead of a message per
            // pixel.
            wrongInside += inside.pixel(x, y) != (in ? blurred.pixel(x, y) : plain.pixel(x, y));
            wrongOutside += outside.pixel(x, y) != (in ? plainPixel : blurred.pixel(x, y));
        }
    }
    EXPECT_EQ(wrongInside, 0);
    EXPECT_EQ(wrongOutside, 0);
}

TEST_P(AvgBlurDialogTest, ARectangleAsWideOrAsHighAsTheFrameOrWithoutSizeBlursTheWholeFrame)
{
    auto dialog = Dialog<TdlgAvgBlur>(kCatalogue);
    Show<TdlgAvgBlur>(*dialog, [&](TdlgAvgBlur& dialog) {
        ClickIndicator(dialog.chkCropOverlay);
        // The drag spans the full 320 pixels of width but only half the height; full width alone
        // is enough to drop the region.
        DrawSelection(dialog, {0, 60}, {320, 180});
        EXPECT_EQ(Boxes(dialog), QRect(0, 60, 320, 120));
        EXPECT_EQ(dialog.GetParams(), kCatalogue);
        dialog.Button2->click();
    });
    struct Case {
        const char* x;
        const char* y;
        const char* w;
        const char* h;
        bool region;
    };
    // Either side being zero or equal to the frame's 320 by 240 gives the plain blur, while 319 by
    // 239, one pixel short both ways, is still a region.
    const Case cases[] = {
        {"40", "30", "200", "100", true}, {"40", "30", "0", "100", false},  {"40", "30", "200", "0", false},
        {"0", "0", "320", "100", false},  {"0", "0", "200", "240", false}, {"0", "0", "319", "239", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.w) + "x" + c.h);
        // The region tick is still on from the drawing above, and GetParams reads the boxes
        // directly, so no refresh is needed.
        dialog->edtX->setText(c.x);
        dialog->edtY->setText(c.y);
        dialog->edtW->setText(c.w);
        dialog->edtH->setText(c.h);
        EXPECT_EQ(dialog->GetParams().startsWith("split"), c.region) << dialog->GetParams().toStdString();
    }
    // Unticked, never a region.
    dialog->chkCropOverlay->setChecked(false);
    EXPECT_EQ(dialog->GetParams(), kCatalogue);
}

TEST_P(AvgBlurDialogTest, RefreshesOncePerReleaseEnterAndTickButNotWhileDragging)
{
    auto dialog = Dialog<TdlgAvgBlur>(kCatalogue);
    Show<TdlgAvgBlur>(*dialog, [&](TdlgAvgBlur& dialog) {
        // Each expected refresh raises this count by one inside its own check, so a missing or
        // doubled refresh shows at the step that caused it.
        int runs = dialog.PreviewRuns();
        // The callback checks during the drag, before the release: the box already follows, the
        // preview does not.
        DragTo(dialog.tkPlane, 7, [&] {
            EXPECT_EQ(dialog.edtPlane->text(), "7");
            EXPECT_EQ(dialog.PreviewRuns(), runs);
        });
        EXPECT_EQ(dialog.PreviewRuns(), ++runs);
        ReleaseAt(dialog.tkSizeY, 9);
        EXPECT_EQ(dialog.PreviewRuns(), ++runs);
        // Typing refreshes nothing; Enter released does, once.
        dialog.edtSizeX->selectAll();
        QTest::keyClicks(dialog.edtSizeX, "123");
        // The third typed digit is refused.
        EXPECT_EQ(dialog.edtSizeX->text(), "12");
        EXPECT_EQ(dialog.PreviewRuns(), runs);
        QTest::keyClick(dialog.edtSizeX, Qt::Key_Return);
        EXPECT_EQ(dialog.PreviewRuns(), ++runs);
        // This box was not edited, yet Enter refreshes all the same. Neither key may close the
        // dialog through a default button.
        QTest::keyClick(dialog.edtPlane, Qt::Key_Enter);
        EXPECT_EQ(dialog.PreviewRuns(), ++runs);
        EXPECT_TRUE(dialog.isVisible());
        // A typed value counts, though the slider stays.
        EXPECT_EQ(dialog.tkSizeX->value(), 15);
        EXPECT_EQ(dialog.GetParams(), "avgblur=sizeX=12:sizeY=9:planes=7");
        ClickIndicator(dialog.chkCropOverlay);
        EXPECT_EQ(dialog.PreviewRuns(), ++runs);
        ClickIndicator(dialog.chkInvert);
        EXPECT_EQ(dialog.PreviewRuns(), ++runs);
        // A rectangle wider than the frame gives no picture: the view keeps the last one.
        const QByteArray shown = Packed(dialog.PreviewPicture());
        // Text set by code refreshes nothing, so the Enter below is what tries the new rectangle.
        // Its 400 pixels exceed the frame's 320, and the crop fails.
        dialog.edtX->setText("10");
        dialog.edtW->setText("400");
        dialog.edtH->setText("100");
        QTest::keyClick(dialog.edtPlane, Qt::Key_Enter);
        EXPECT_EQ(dialog.PreviewRuns(), ++runs);
        EXPECT_TRUE(Packed(dialog.PreviewPicture()) == shown);
        // The failed preview leaves the text alone: it still describes a region, in the outside
        // form because the invert tick is on.
        EXPECT_TRUE(dialog.GetParams().startsWith("split[blur][noblur]"));
        // Close leaves the node's text to the caller.
        dialog.Button1->click();
    });
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
}

// TEST_P bodies run only through an instantiation, so the tests above depend on this line.
INSTANTIATE_LOCALE_TESTS(AvgBlurDialogTest);

}  // namespace
