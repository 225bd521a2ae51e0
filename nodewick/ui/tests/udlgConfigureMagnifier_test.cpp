// "Configure Magnify" as the dispatch opens it: created, given a testsrc2 frame and the node's
// magnify text, shown modally and driven with the mouse and keys. The magnified view beside the
// renderer's own resampling and ffmpeg's crop and scale of the same frame.
#include "FrameDialogTestSupport.h"

#include "uCommonLibs.h"
#include "uDialogParts.h"
#include "uMagnifyPixels.h"
#include "udlgConfigureMagnifier.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include <cstring>

namespace {

using TDialog = TdlgConfigureMagnifier;

// Fixture for driving the dialog offscreen of any main window: Open builds it, Show runs it
// modally, and the remaining helpers turn layer names and canvas points into the view positions
// the mouse needs. Three coordinate systems meet here: canvas pixels for layer rectangles,
// thumbnail pixels for RegionRect, and frame pixels for the region boxes. A wrong mix still
// compiles, so check which one a number belongs to before changing it.
class MagnifierDialogTest : public FrameDialogTest {
protected:
    static std::unique_ptr<TDialog> Open(const QImage& frame, const QString& internal = {})
    {
        // An empty `internal` stands for a new node and gives the defaults; a text from
        // GetInternal reopens a configured one. The caller owns the dialog, so its state can still
        // be read after exec has returned.
        auto dialog = std::make_unique<TDialog>();
        QImage copy = frame;
        dialog->SetParams(copy, QString(), internal);
        return dialog;
    }

    // Shows the dialog modally while `act` drives it; a dialog left open is closed. The result.
    static int Show(TDialog& dialog, const std::function<void(TDialog&)>& act)
    {
        // The driver has to exist before exec, which blocks until the dialog closes; `act` runs
        // from inside that modal loop. A failed ASSERT in `act` leaves only the lambda, so the
        // code after it still closes the dialog and the test goes on after Show.
        vtest::TModalDriver driver({[&](QWidget* window) {
            EXPECT_EQ(window, &dialog);
            act(dialog);
            if (dialog.isVisible())
                dialog.btnClose->click();
        }});
        // Without the close above, a dialog that `act` left open would keep exec from returning
        // and hang the test run.
        const int result = dialog.exec();
        EXPECT_EQ(driver.Handled(), 1u);
        return result;
    }

    // On this frame the 300 x 300 thumbnail has different scales per axis: 640 / 300 = 2.133 and
    // 480 / 300 = 1.6 frame pixels per thumbnail pixel. Swapped axes therefore show up in the
    // numbers, and the default 100 x 100 region reads as 213x160.
    static QImage Frame640() { return SizedFrame(640, 480); }

    static int Layer(TDialog& dialog, const QString& name) { return dialog.LayerIndex(name); }
    // The rectangle is in canvas pixels, whatever the scale of the view.
    static QRect RectOf(TDialog& dialog, const QString& name)
    {
        return dialog.enFrame->Layer(dialog.LayerIndex(name)).Rect;
    }
    static QPoint View(TDialog& dialog, QPoint canvas) { return dialog.enFrame->CanvasToView(QPointF(canvas)); }

    // Both points are view pixels, so the distance covered on the canvas depends on the view's
    // scale. Tests that need an exact end position drag well past a limit and check where the
    // layer stopped. The halfway move gives the widget a movement between the press and the end
    // point.
    static void Drag(TDialog& dialog, QPoint fromView, QPoint toView)
    {
        QTest::mousePress(dialog.enFrame, Qt::LeftButton, Qt::NoModifier, fromView);
        QTest::mouseMove(dialog.enFrame, (fromView + toView) / 2);
        QTest::mouseMove(dialog.enFrame, toView);
        QTest::mouseRelease(dialog.enFrame, Qt::LeftButton, Qt::NoModifier, toView);
    }
    // Selects the layer by a click at its centre.
    static void Select(TDialog& dialog, const QString& name)
    {
        const QPoint centre = dialog.enFrame->LayerViewRect(Layer(dialog, name)).center();
        QTest::mouseClick(dialog.enFrame, Qt::LeftButton, Qt::NoModifier, centre);
        ASSERT_TRUE(dialog.enFrame->IsLayerSelected(Layer(dialog, name)));
    }
    static QPoint BottomRightGrip(TDialog& dialog, const QString& name)
    {
        const QRect box = dialog.enFrame->LayerViewRect(Layer(dialog, name));
        // The last pixel inside the box, hence the - 1: a box at x 10 with width 100 ends at 109.
        return QPoint(box.x() + box.width() - 1, box.y() + box.height() - 1);
    }

    // Types into the box and presses Enter there.
    static void Enter(QLineEdit* box, const QString& text)
    {
        box->setFocus();
        box->setText(text);
        // The Return key is what applies the box here. Setting the text alone leaves the region as
        // it was until Enter or OK.
        QTest::keyClick(box, Qt::Key_Return);
    }
    static void SetCanvas(TDialog& dialog, const QString& text)
    {
        // Goes through the Set button, so the text meets the dialog's own checks and a refused one
        // brings up a message box. Wrap such a call in MessageOf.
        dialog.edtCanvasWH->setText(text);
        dialog.btnSetCanvas->click();
    }

    // The pictures' bytes inside `area` agree.
    static bool SameIn(const QImage& a, const QImage& b, const QRect& area)
    {
        // Both pictures need 3 bytes per pixel and must contain `area`. Rows are compared one by
        // one because the padding at the end of a scan line is not picture data. QRect::bottom()
        // is the last row inside, hence <=: QRect(100, 3, 197, 294) compares 591 bytes from byte
        // 300 in rows 3 to 296.
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (std::memcmp(a.constScanLine(y) + area.left() * 3, b.constScanLine(y) + area.left() * 3,
                            size_t(area.width()) * 3) != 0)
                return false;
        return true;
    }

};

// The defaults of a new node, then the pixels of the view. The thumbnail is 300 x 300 for a 1920 x
// 1080 frame, so one thumbnail pixel covers 6.4 x 3.6 frame pixels and the 100 x 100 region stands
// for 640 x 360 of the frame, which is enlarged to the full canvas.
TEST_F(MagnifierDialogTest, NewNodeOnA1080pFrameMagnifiesTheRegionOverTheCanvas)
{
    const QImage frame = SizedFrame(1920, 1080);
    auto dialog = Open(frame);
    QImage shown;
    Show(*dialog, [&](TDialog& d) {
        EXPECT_EQ(d.enFrame->CanvasSize(), QSize(1920, 1080));
        EXPECT_EQ(d.enFrame->Layer(0).Bitmap.pixelColor(10, 10), QColor(Qt::black));
        // Bottom left of the canvas: 1080 - 300 = 780. The region starts at the same corner, which
        // is why its boxes read 0,0 although its canvas position is 0,780.
        EXPECT_EQ(RectOf(d, "Thumbnail"), QRect(0, 780, 300, 300));
        const TPictureLayer& region = d.enFrame->Layer(Layer(d, "Region"));
        EXPECT_EQ(region.Rect, QRect(0, 780, 100, 100));
        EXPECT_EQ(region.BorderWidth, 4);
        EXPECT_EQ(region.BorderColor, QColor(Qt::red));
        EXPECT_EQ(region.Kind, lkShape);
        EXPECT_FALSE(region.FillColor.isValid());
        EXPECT_EQ(d.enFrame->Layer(Layer(d, "Thumbnail")).Handles,
                  TLayerHandles(lhTopLeft | lhTopRight | lhBottomRight));
        EXPECT_EQ(region.Handles, TLayerHandles(lhCorners | lhLeft | lhRight | lhTop));
        const TPictureLayer& counter = d.enFrame->Layer(Layer(d, "FrameCounter"));
        EXPECT_EQ(counter.Kind, lkText);
        EXPECT_TRUE(counter.ReadOnly);
        EXPECT_EQ(counter.TextAlignment, Qt::AlignRight);
        EXPECT_EQ(RectOf(d, "Frame"), QRect(0, 0, 1920, 1080));
        EXPECT_EQ(d.lblZoom->text(), "Zoom: 800%");
        EXPECT_EQ(d.edtRegionXY->text(), "0,0");
        EXPECT_EQ(d.edtRegionWH->text(), "640x360");
        // The expected picture below is built with this same method name, so the two have to
        // change together.
        EXPECT_EQ(d.cmbInterpolation->currentText(), "Nearest Neighbor");
        // Kept outside the lambda so that the pixels can be compared after the dialog has closed.
        shown = d.enFrame->Layer(Layer(d, "Frame")).Bitmap;
    });
    ASSERT_EQ(shown.size(), QSize(1920, 1080));
    // Inside the region-coloured outline (half of a 10-pixel pen), the renderer's resampling.
    const QRect inside(6, 6, 1908, 1068);
    // The crop is the region in frame pixels, as the two boxes gave it. The result must match byte
    // for byte inside the outline.
    const QImage expected =
        ResamplePicture(frame.copy(0, 0, 640, 360), 1920, 1080, QStringLiteral("Nearest Neighbor"));
    EXPECT_TRUE(SameIn(shown, expected, inside));
    // Two pixels from the left edge at half height lies within the 5 pixels the outline covers,
    // which `inside` leaves out.
    EXPECT_EQ(shown.pixelColor(2, 540), QColor(Qt::red));
    // And ffmpeg's crop and scale of the same frame.
    const std::vector<QImage> ffmpeg = FFmpegPictures(
        frame, {"crop=640:360:0:0,scale=1920:1080:flags=neighbor", "crop=640:360:640:360,scale=1920:1080"});
    ASSERT_EQ(ffmpeg[0].size(), QSize(1920, 1080));
    // A threshold and not equality, since ffmpeg is a separate scaler and its pixels need not be
    // identical.
    EXPECT_GE(PsnrIn(shown, ffmpeg[0], inside), 30.0);
    // Another area of the frame is far off: the mapping is what the PSNR checks.
    EXPECT_LT(PsnrIn(shown, ffmpeg[1], inside), 20.0);
}

// The region is a layer of its own, so its red border is not in the thumbnail's bitmap and the
// bitmap can be compared right up to the region's edge.
TEST_F(MagnifierDialogTest, ThumbnailIsDarkenedOutsideTheRegionByTheChosenDarkness)
{
    auto dialog = Open(Frame640());
    Show(*dialog, [&](TDialog& d) {
        // The frame at thumbnail size before any darkening; both expected pictures come from it.
        const QImage source = d.ThumbnailSource();
        ASSERT_EQ(source.size(), QSize(300, 300));
        // The region covers thumbnail pixels 0 to 99 on both axes. The first area is the region,
        // the second everything to its right, the third the strip below it. Each stays 3 pixels,
        // half the outline, away from the thumbnail's edges, so 3 + 294 and 100 + 197 both end at
        // 297.
        const auto expect = [&](int darkness) {
            const QImage shown = d.enFrame->Layer(Layer(d, "Thumbnail")).Bitmap;
            QImage darkened = source.copy();
            DarkenPicture(darkened, darkness);
            // Inside the 6-pixel outline: the region as the frame, the rest darkened.
            EXPECT_TRUE(SameIn(shown, source, QRect(3, 3, 97, 97))) << darkness;
            EXPECT_TRUE(SameIn(shown, darkened, QRect(100, 3, 197, 294))) << darkness;
            EXPECT_TRUE(SameIn(shown, darkened, QRect(3, 100, 97, 197))) << darkness;
        };
        // Button 4 is the default and gives 80; button 2 gives 40, so a step is worth 20 here.
        EXPECT_TRUE(d.rbDarken[4]->isChecked());
        expect(80);
        ClickIndicator(d.rbDarken[2]);
        EXPECT_EQ(d.Magnify().ThumbnailDarkness, 40);
        expect(40);
    });
}

// The cases run in order on one dialog: a refused text must leave the canvas of the last accepted
// one, so moving a row changes what the rows after it expect. 5002 is even, so only the size limit
// can refuse it, and 0 and -2 are even too, which leaves the positive check to answer.
TEST_F(MagnifierDialogTest, SetChecksTheCanvasDimensionAndDetectTakesTheLayersExtent)
{
    auto dialog = Open(Frame640());
    Show(*dialog, [&](TDialog& d) {
        const QString even = "Width and Height must be an even number";
        const QString positive = "Please enter a valid dimension (WxH) that greater than zero!";
        const QString large =
            "Dimension larger than 5,000 isn't allowed because most players would not be able to support it!";
        const struct {
            QString text, message;
            QSize canvas;
        } cases[] = {
            {"1280X720", {}, {1280, 720}},
            {"1281x720", even, {1280, 720}},
            {"5000x5000", {}, {5000, 5000}},
            {"5002x720", large, {5000, 5000}},
            {"0x720", positive, {5000, 5000}},
            {"-2x720", positive, {5000, 5000}},
            {"", "Please enter a valid dimension (WxH)!", {5000, 5000}},
            {"1280 720", "Please use the format WxH", {5000, 5000}},
        };
        for (const auto& c : cases) {
            if (c.message.isEmpty())
                SetCanvas(d, c.text);
            else
                EXPECT_EQ(MessageOf([&] { SetCanvas(d, c.text); }), c.message) << c.text.toStdString();
            EXPECT_EQ(d.enFrame->CanvasSize(), c.canvas) << c.text.toStdString();
        }
        // The parameters follow the canvas that was accepted, not the refused texts that came
        // after it.
        EXPECT_EQ(d.Magnify().CanvasWidth, 5000);

        SetCanvas(d, "640x480");
        // The thumbnail moved out to the right: the canvas grows to reach it.
        d.enFrame->Layer(Layer(d, "Thumbnail")).Rect.moveLeft(500);
        // The moved thumbnail ends at 500 + 300 = 800, beyond the 640 of the canvas; its bottom is
        // 180 + 300 = 480, so the height stays.
        d.btnDetect->click();
        EXPECT_EQ(d.edtCanvasWH->text(), "800x480");
        EXPECT_EQ(d.enFrame->CanvasSize(), QSize(800, 480));
    });
}

// Drags go further than the thumbnail allows, and the region has to stop at its edge. The calls
// build on each other: the second drag starts from where the first left the region.
TEST_F(MagnifierDialogTest, TheMouseKeepsTheRegionOnTheThumbnail)
{
    auto dialog = Open(Frame640());
    Show(*dialog, [&](TDialog& d) {
        // Room around the thumbnail (0,180 300x300), so that only the thumbnail holds the region.
        SetCanvas(d, "1280x960");
        ASSERT_EQ(RectOf(d, "Thumbnail"), QRect(0, 180, 300, 300));

        // The middle of the region, which lies at 0,180 with 100 x 100 on the canvas.
        const QPoint inRegion = View(d, {50, 230});
        Drag(d, inRegion, inRegion + QPoint(400, 0));
        // The region stops at x = 300 - 100 = 200. RegionRect gives the same place relative to the
        // thumbnail, so y 180 becomes 0, and the box shows 200 * 640 / 300 = 426.67, rounded to
        // 427.
        EXPECT_EQ(RectOf(d, "Region"), QRect(200, 180, 100, 100));
        EXPECT_EQ(d.RegionRect(), QRect(200, 0, 100, 100));
        EXPECT_EQ(d.edtRegionXY->text(), "427,0");

        Drag(d, BottomRightGrip(d, "Region"), BottomRightGrip(d, "Region") + QPoint(0, 400));
        // Only the height grows, up to the thumbnail's bottom: 180 + 300 = 480 on the canvas.
        EXPECT_EQ(RectOf(d, "Region"), QRect(200, 180, 100, 300));

        // The frame layer moves but never changes size.
        const QRect frame = RectOf(d, "Frame");
        EXPECT_FALSE(d.enFrame->Layer(Layer(d, "Frame")).Resizable);
        const QPoint inFrame = d.enFrame->LayerViewRect(Layer(d, "Frame")).center();
        Drag(d, inFrame, inFrame - QPoint(150, 0));
        const QRect moved = RectOf(d, "Frame");
        EXPECT_EQ(moved.size(), frame.size());
        EXPECT_NE(moved.topLeft(), frame.topLeft());
        // The grip position is pressed although the layer is not resizable; only the size is
        // checked, as the position is free to change.
        Drag(d, BottomRightGrip(d, "Frame"), BottomRightGrip(d, "Frame") - QPoint(60, 60));
        EXPECT_EQ(RectOf(d, "Frame").size(), frame.size());
        // A brightness change renders the view again, at the canvas's top-right corner.
        d.tkBrightness->setValue(10);
        const QRect back = RectOf(d, "Frame");
        EXPECT_EQ(back.y(), 0);
        // x + width is the edge itself; QRect::right() would be one less.
        EXPECT_EQ(back.x() + back.width(), 1280);
    });
}

// When the thumbnail grows, the region must grow with it so that the boxes keep naming the same
// part of the frame.
TEST_F(MagnifierDialogTest, ResizingTheThumbnailKeepsTheRegionOverTheSameFrameArea)
{
    auto dialog = Open(Frame640());
    Show(*dialog, [&](TDialog& d) {
        SetCanvas(d, "1280x960");
        Enter(d.edtRegionXY, "160,160");
        Enter(d.edtRegionWH, "213x160");
        const QStringList before = {d.edtRegionXY->text(), d.edtRegionWH->text()};
        // These numbers survive the trip through thumbnail pixels: 160 / 2.133 = 75 and 160 / 1.6
        // = 100 for the corner, 100 x 100 for the size, which reads back as 213x160.
        ASSERT_EQ(before, QStringList({"160,160", "213x160"}));
        // The thumbnail's corner, outside the region.
        QTest::mouseClick(d.enFrame, Qt::LeftButton, Qt::NoModifier, View(d, {280, 460}));
        ASSERT_TRUE(d.enFrame->IsLayerSelected(Layer(d, "Thumbnail")));
        Drag(d, BottomRightGrip(d, "Thumbnail"), BottomRightGrip(d, "Thumbnail") + QPoint(90, 90));
        const QRect thumbnail = RectOf(d, "Thumbnail");
        ASSERT_GT(thumbnail.width(), 300);
        EXPECT_EQ(thumbnail.width(), thumbnail.height());
        // The source picture is rebuilt at the new size and not just stretched on display.
        EXPECT_EQ(d.ThumbnailSource().size(), thumbnail.size());
        EXPECT_TRUE(d.enFrame->Layer(Layer(d, "Region")).Visible);
        // One thumbnail pixel is under 2.2 frame pixels: within one rounding step.
        const auto numbers = [](const QString& text) {
            const QStringList parts = text.split(QRegularExpression("[,x]"));
            return std::pair(parts[0].toInt(), parts[1].toInt());
        };
        const auto [x, y] = numbers(d.edtRegionXY->text());
        const auto [w, h] = numbers(d.edtRegionWH->text());
        EXPECT_NEAR(x, 160, 3);
        EXPECT_NEAR(y, 160, 3);
        EXPECT_NEAR(w, 213, 3);
        EXPECT_NEAR(h, 160, 3);
    });
}

// The boxes take frame pixels while the region is held in whole thumbnail pixels, so an accepted
// text is rounded. A refused text must leave the region untouched.
TEST_F(MagnifierDialogTest, RegionBoxesApplyOnEnterOrSayWhatIsWrong)
{
    auto dialog = Open(Frame640());
    Show(*dialog, [&](TDialog& d) {
        // The frame is larger than the thumbnail: Enter in the unchanged box leaves the region.
        const QRect region = d.RegionRect();
        Enter(d.edtRegionXY, d.edtRegionXY->text());
        EXPECT_EQ(d.RegionRect(), region);

        const QString greater10 = "Please enter a valid dimension of WxH format greater than 10";
        EXPECT_EQ(MessageOf([&] { Enter(d.edtRegionWH, "10x50"); }), greater10);
        Enter(d.edtRegionWH, "11x50");
        // 11 / 2.133 = 5.16 gives 5 and 50 / 1.6 = 31.25 gives 31. 11 is the smallest width
        // accepted, since 10 was refused just before.
        EXPECT_EQ(d.RegionRect().size(), QSize(5, 31));

        const struct {
            QLineEdit* box;
            QString text, message;
        } refused[] = {
            {d.edtRegionXY, "abc", "Please enter a coordinate of X,Y format!"},
            {d.edtRegionXY, "-1,5", "Please enter a valid coordinate of X,Y format greater than or equal 0"},
            {d.edtRegionXY, "700,10",
             "Please enter a valid coordinate of X,Y format that would fit within the canvas dimension"},
            {d.edtRegionWH, "abc", "Please enter a dimension of WxH format!"},
            {d.edtRegionWH, "x50", greater10},
            {d.edtRegionWH, "700x50",
             "Please enter a valid coordinate of WxH format that would fit within the canvas dimension"},
        };
        // 700 lies beyond the frame's width of 640 both as a position and as a width. \"x50\" has
        // the separator but no width, so it gets the message about the minimum and not the one
        // about the format.
        for (const auto& c : refused) {
            const QRect before = d.RegionRect();
            EXPECT_EQ(MessageOf([&] { Enter(c.box, c.text); }), c.message) << c.text.toStdString();
            EXPECT_EQ(d.RegionRect(), before) << c.text.toStdString();
        }
    });
}

// The steps share one dialog and depend on its selection: checking the counter selects it, and the
// text is selected only after the refused delete.
TEST_F(MagnifierDialogTest, TextsAreAddedSizedColouredAndDeleted)
{
    auto dialog = Open(Frame640());
    Show(*dialog, [&](TDialog& d) {
        const int counter = Layer(d, "FrameCounter");
        ASSERT_GE(counter, 1);
        EXPECT_FALSE(d.enFrame->Layer(counter).Visible);
        ClickIndicator(d.chkCounter);
        EXPECT_TRUE(d.enFrame->Layer(counter).Visible);
        EXPECT_EQ(d.enFrame->SelectedLayers(), std::vector<int>{counter});

        d.btnAddText->click();
        // A new text goes on top of the stack, so its index is the last one and the counter's
        // index below it stays valid, also after the text is deleted.
        const int text = d.enFrame->LayerCount() - 1;
        ASSERT_TRUE(d.IsTextLayer(text));
        EXPECT_EQ(d.LayerText(text), "Some Text");
        EXPECT_EQ(d.enFrame->Layer(text).Rect.topLeft(), QPoint(0, 0));
        EXPECT_EQ(d.LayerFontColor(text), 255u);
        EXPECT_EQ(d.LayerFontSize(text), 20);
        const QSize small = d.enFrame->Layer(text).Rect.size();

        // Only the counter selected: nothing to delete.
        EXPECT_EQ(MessageOf([&] { d.btnDeleteText->click(); }), "Please select a text to delete");

        d.enFrame->SelectLayer(text);
        d.tkSize->setValue(40);
        EXPECT_EQ(d.lblSize->text(), "Size (40)");
        EXPECT_EQ(d.LayerFontSize(text), 40);
        // The size slider reaches the counter as well as the text, as the colour does further
        // down; the delete button takes only the text.
        EXPECT_EQ(d.LayerFontSize(counter), 40);
        EXPECT_GT(d.enFrame->Layer(text).Rect.width(), small.width());
        // A click on the size label sets its slider back to 20, as the brightness and contrast
        // labels set theirs to 0.
        d.tkBrightness->setValue(50);
        d.tkContrast->setValue(30);
        for (QLabel* label : {d.lblSize, d.lblBrightness, d.lblContrast})
            QTest::mouseClick(label, Qt::LeftButton);
        // All three sliders stood at other values before the clicks, 40, 50 and 30, so the reset
        // is visible.
        EXPECT_EQ(d.tkSize->value(), 20);
        EXPECT_EQ(d.tkBrightness->value(), 0);
        EXPECT_EQ(d.lblBrightness->text(), "Brightness (0)");
        EXPECT_EQ(d.tkContrast->value(), 0);
        EXPECT_EQ(d.lblContrast->text(), "Contrast (0)");

        d.clrText->SetColor(0x00FF00);
        EXPECT_EQ(d.LayerFontColor(text), 0x00FF00u);
        EXPECT_EQ(d.LayerFontColor(counter), 0x00FF00u);
        // The counter's background is the inverse of its font colour, so changing the one changes
        // the other.
        EXPECT_EQ(d.LayerFillColor(counter), InvertColor(0x00FF00));

        d.btnDeleteText->click();
        // `text` was the last index, so one layer fewer makes the count equal to it.
        EXPECT_EQ(d.enFrame->LayerCount(), text);
        EXPECT_EQ(Layer(d, "FrameCounter"), counter);

        // Unchecked, the counter hides and is still written with its place and colours.
        ClickIndicator(d.chkCounter);
        EXPECT_FALSE(d.enFrame->Layer(counter).Visible);
        TMagnifyParam written;
        ASSERT_TRUE(written.String2Class(d.GetInternal()));
        EXPECT_EQ(written.ThumbnailIncludeFrameCounter, 0);
        EXPECT_EQ(written.FrameCounter.FontColor, 0x00FF00);
        EXPECT_EQ(written.FrameCounter.BkColor, int32_t(InvertColor(0x00FF00)));
        EXPECT_EQ(QRect(written.FrameCounter.PosX, written.FrameCounter.PosY, written.FrameCounter.Width,
                        written.FrameCounter.Height),
                  d.enFrame->Layer(counter).Rect);
    });
}

// OK has to apply what was typed without Enter, and must not close the dialog on a text that Enter
// would refuse.
TEST_F(MagnifierDialogTest, OkAppliesTypedBoxesOrStaysOpenOnAWrongOne)
{
    {
        auto dialog = Open(Frame640());
        const int result = Show(*dialog, [&](TDialog& d) {
            d.edtRegionXY->setText("100,80");
            d.btnOK->click();
        });
        EXPECT_EQ(result, QDialog::Accepted);
        TMagnifyParam written;
        ASSERT_TRUE(written.String2Class(dialog->GetInternal()));
        // 100 / 2.133 = 46.9 gives 47 and 80 / 1.6 = 50. Back in frame pixels 47 * 2.133 = 100.3
        // gives 100, so the typed corner survives the rounding.
        EXPECT_EQ(dialog->RegionRect().topLeft(), QPoint(47, 50));
        EXPECT_EQ(QRect(written.RegionX, written.RegionY, written.RegionWidth, written.RegionHeight),
                  dialog->RegionRect());
        // Full is the applied region in frame pixels: what the view showed.
        EXPECT_EQ(QRect(written.FullX, written.FullY, written.FullW, written.FullH), QRect(100, 80, 213, 160));
    }
    {
        auto dialog = Open(Frame640());
        Show(*dialog, [&](TDialog& d) {
            d.edtRegionXY->setText("abc");
            EXPECT_EQ(MessageOf([&] { d.btnOK->click(); }), "Please enter a coordinate of X,Y format!");
            EXPECT_TRUE(d.isVisible());
            d.edtRegionXY->setText("0,0");
            // One row more than the frame's 480. The corner is put right first, so that only the
            // size can be refused.
            d.edtRegionWH->setText("640x481");
            EXPECT_EQ(MessageOf([&] { d.btnOK->click(); }),
                      "Please enter a valid coordinate of WxH format that would fit within the canvas dimension");
            EXPECT_TRUE(d.isVisible());
        });
    }
}

// Settings are changed from their defaults, written, read by TMagnifyParam and then by a second
// dialog, so a value lost on either way shows up.
TEST_F(MagnifierDialogTest, TheWrittenTextReadsBackAndReopensTheSameCanvas)
{
    const QImage frame = Frame640();
    auto dialog = Open(frame);
    Show(*dialog, [&](TDialog& d) {
        SetCanvas(d, "1280x720");
        // Three different bytes, so a swap of the red and blue channels on the way would show;
        // 0x00FF00 could not reveal one.
        d.clrCanvas->SetColor(0x102030);
        d.clrRegion->SetColor(0x00FF00);
        d.tkThickness->setValue(2);
        ClickIndicator(d.rbDarken[3]);
        d.clrThumbnail->SetColor(0x0000FF);
        ClickIndicator(d.chkCounter);
        d.edtCounter->setText("25");
        d.cmbInterpolation->setCurrentIndex(1);
        d.tkBrightness->setValue(-20);
        d.tkContrast->setValue(15);
        // 64 / 2.133 = 30 and 48 / 1.6 = 30 are whole thumbnail pixels, so FullX and FullY come
        // back without rounding.
        Enter(d.edtRegionXY, "64,48");
        d.btnAddText->click();
        d.enFrame->Layer(d.enFrame->LayerCount() - 1).Rect.moveTopLeft(QPoint(400, 500));
        d.btnOK->click();
    });
    const QString text = dialog->GetInternal();
    TMagnifyParam written;
    ASSERT_TRUE(written.String2Class(text));
    EXPECT_EQ(written.CanvasWidth, 1280);
    EXPECT_EQ(written.CanvasColor, 0x102030);
    EXPECT_EQ(written.RegionColor, 0x00FF00);
    EXPECT_EQ(written.RegionThickness, 2);
    EXPECT_EQ(written.ThumbnailDarkness, 60);
    EXPECT_EQ(written.ThumbnailColor, 0x0000FF);
    EXPECT_EQ(written.ThumbnailIncludeFrameCounter, 1);
    EXPECT_EQ(written.ThumbnailFrameCounterStart, 25);
    EXPECT_EQ(written.FrameCounter.Text, "25");
    EXPECT_EQ(written.MagnifyInterpolation, "Bi-Linear");
    EXPECT_EQ(written.MagnifyBrightness, -20);
    EXPECT_EQ(written.MagnifyContrast, 15);
    EXPECT_EQ(written.FullX, 64);
    EXPECT_EQ(written.FullY, 48);
    ASSERT_EQ(written.TextCount(), 1);
    EXPECT_EQ(written.GetText(0)->Text, "Some Text");
    EXPECT_EQ(QPoint(written.GetText(0)->PosX, written.GetText(0)->PosY), QPoint(400, 500));
    QImage bmp;
    dialog->DrawToBitmap(bmp);
    // The node's picture has the canvas size, not the 640 x 480 of the frame.
    EXPECT_EQ(bmp.size(), QSize(1280, 720));

    auto reopened = Open(frame, text);
    ASSERT_EQ(reopened->enFrame->LayerCount(), dialog->enFrame->LayerCount());
    // Layers are compared by index, so their stacking order has to come back as well.
    for (int i = 0; i < dialog->enFrame->LayerCount(); ++i) {
        EXPECT_EQ(reopened->enFrame->Layer(i).Rect, dialog->enFrame->Layer(i).Rect) << i;
        EXPECT_EQ(reopened->enFrame->Layer(i).Visible, dialog->enFrame->Layer(i).Visible) << i;
        EXPECT_EQ(reopened->LayerText(i), dialog->LayerText(i)) << i;
    }
    EXPECT_EQ(reopened->RegionRect(), dialog->RegionRect());
    const auto controls = [](TDialog& d) {
        return QStringList{d.edtCanvasWH->text(), d.edtRegionXY->text(), d.edtRegionWH->text(),
                           d.edtCounter->text(), d.edtMagnifyWH->text(), d.lblThickness->text(),
                           d.lblBrightness->text(), d.lblContrast->text(), d.lblZoom->text(),
                           d.cmbInterpolation->currentText(), QString::number(d.clrCanvas->Color()),
                           QString::number(d.clrRegion->Color()), QString::number(d.clrThumbnail->Color()),
                           QString::number(d.rbDarken[3]->isChecked()), QString::number(d.chkCounter->isChecked()),
                           QString::number(d.chkVisible->isChecked())};
    };
    EXPECT_EQ(controls(*reopened), controls(*dialog));
    // Writing the reopened dialog must give the identical text: opening a node and pressing OK
    // with no change may not alter it.
    EXPECT_EQ(reopened->GetInternal(), text);
}

}  // namespace
