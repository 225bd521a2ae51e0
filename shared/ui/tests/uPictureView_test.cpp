/*
 * Drives a TPictureView with made-up mouse, wheel and key events and checks its geometry, layers,
 * selection and signals. The fixtures build on each other: a 320 x 240 view of a 640 x 360
 * picture, then the same view fitted to zoom 50 with one layer, then a flat blue picture for
 * shapes and texts. Expected numbers depend on that state, since a view pixel at zoom 50 is two
 * canvas pixels and the canvas starts at row 30. Pictures are taken in three ways: Grab holds all
 * that the screen shows, Capture the same part without handles, dimming or hooks, and
 * MergedPicture the whole canvas at full size.
 */
#include "uPictureView.h"

#include "../../tests/PictureTestSupport.h"

#include <QDialog>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

namespace {

using picturetest::FFmpegPicture;
using picturetest::PSNR;
using picturetest::TestPicture;
using picturetest::TestPictureFile;

// Made in the format that Capture, Grab and MergedPicture are compared in, so results can be
// checked with a plain ==.
QImage Solid(int w, int h, const QColor& colour)
{
    QImage picture(w, h, QImage::Format_BGR888);
    picture.fill(colour);
    return picture;
}

// Goes through the widget's own painting, so frames, handles, dimming and the draw hooks are in
// the picture.
QImage Grab(TPictureView& view)
{
    return view.grab().toImage().convertToFormat(QImage::Format_BGR888);
}

// One wheel notch (120 units) in or out at a view point.
void Wheel(TPictureView& view, QPoint at, int notches)
{
    QWheelEvent event(QPointF(at), QPointF(view.mapToGlobal(at)), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // sendEvent returns after the view has handled the event, so the new zoom can be read at once.
    QApplication::sendEvent(&view, &event);
}

// A left drag in a few steps, as a hand makes it.
void Drag(TPictureView& view, QPoint from, QPoint to, Qt::KeyboardModifiers modifiers = {})
{
    // The four moves go to the quarter points, the last one exactly to the end. Tests that expect
    // several leMoving notices or selectionChanging signals depend on there being more than one.
    QTest::mousePress(&view, Qt::LeftButton, modifiers, from);
    for (int step = 1; step <= 4; ++step)
        QTest::mouseMove(&view, from + (to - from) * step / 4);
    QTest::mouseRelease(&view, Qt::LeftButton, modifiers, to);
}

// Where the canvas point seen at viewPoint now lies on screen, from the view's own geometry.
QPointF CanvasPointAt(const TPictureView& view, QPoint viewPoint)
{
    // The view position of the canvas corner is negative once the view is scrolled and positive
    // when a small canvas is centred. Zoom is in per cent, hence the division by 100.
    const QPoint origin = view.CanvasToView(QPointF(0, 0));
    return QPointF(viewPoint - origin) / (view.Zoom() / 100);
}
// The inverse of CanvasPointAt. Taking a point before a zoom and mapping it back afterwards shows
// how far it wandered.
QPointF ViewPointOf(const TPictureView& view, QPointF canvasPoint)
{
    return QPointF(view.CanvasToView(QPointF(0, 0))) + canvasPoint * (view.Zoom() / 100);
}

class PictureView : public ::testing::Test {
protected:
    void SetUp() override
    {
        view.resize(320, 240);
        view.show();
        picture = TestPicture(640, 360);
        // A failed ASSERT in SetUp keeps the test body from running, so no test works on a null
        // picture.
        ASSERT_FALSE(picture.isNull());
        view.SetPicture(picture);
    }

    struct Notice {
        int layer;
        TLayerEvent event;
    };
    std::vector<Notice> RecordNotices()
    {
        // The handler appends to the member, and that is what the tests read and clear. The
        // returned vector is only a copy from the moment of connecting.
        QObject::connect(&view, &TPictureView::layerNotify,
                         [this](int layer, TLayerEvent event) { notices.push_back({layer, event}); });
        return notices;
    }
    // Counts what has come in since the vector was last cleared.
    int Count(TLayerEvent event) const
    {
        int n = 0;
        for (const Notice& notice : notices)
            n += notice.event == event;
        return n;
    }

    TPictureView view;
    QImage picture;
    std::vector<Notice> notices;
};

// ---- Geometry ---------------------------------------------------------------------------------

TEST_F(PictureView, FitShowsTheWholePictureCentredAsFFmpegScalesIt)
{
    QSignalSpy zooms(&view, &TPictureView::zoomChanged);
    view.Fit();
    // The tighter side decides: 320 / 640 = 0.5 against 240 / 360 = 0.67. The picture is then 180
    // rows high, and the 60 left over give 30 above and 30 below.
    EXPECT_DOUBLE_EQ(view.Zoom(), 50);
    EXPECT_EQ(view.CanvasViewRect(), QRect(0, 30, 320, 180));
    ASSERT_EQ(zooms.count(), 1);
    // The second argument is false for a zoom set by Fit; the wheel test expects true there.
    EXPECT_EQ(zooms[0][1].toBool(), false);

    const QImage shown = view.Capture();
    ASSERT_EQ(shown.format(), QImage::Format_BGR888);
    ASSERT_EQ(shown.size(), QSize(320, 240));
    const QImage black = Solid(320, 30, Qt::black);
    EXPECT_EQ(shown.copy(0, 0, 320, 30), black);
    EXPECT_EQ(shown.copy(0, 210, 320, 30), black);
    const QImage scaled = FFmpegPicture(TestPictureFile(640, 360, "png"), 320, 180, {"-vf", "scale=320:180"});
    // The view and ffmpeg use different scalers, so the pictures are only asked to be close, not
    // equal.
    EXPECT_GE(PSNR(shown.copy(0, 30, 320, 180), scaled), 35.0);
}

TEST_F(PictureView, FitEnlargesSmallPicturesAndCentresEverySize)
{
    const QColor background(10, 200, 30);
    view.SetBackgroundColor(background);
    // Tiny and odd sizes bring out rounding, and the tall 240 x 700 picture is limited by its
    // height. A 1 x 1 picture would need zoom 24000 to fill 240 rows, so the zoom limit stops it.
    const QSize pictures[] = {{1, 1}, {7, 3}, {15, 9}, {33, 17}, {640, 360}, {240, 700}};
    const QSize views[] = {{320, 240}, {13, 7}, {101, 333}};
    for (const QSize viewSize : views)
        for (const QSize size : pictures) {
            SCOPED_TRACE(QString("%1x%2 in %3x%4").arg(size.width()).arg(size.height()).arg(viewSize.width())
                             .arg(viewSize.height()).toStdString());
            view.resize(viewSize);
            view.SetPicture(Solid(size.width(), size.height(), Qt::white));
            view.Fit();
            const QRect box = view.CanvasViewRect();
            EXPECT_TRUE(QRect(QPoint(0, 0), viewSize).contains(box));
            // Touches two opposite sides unless the zoom limit stopped it.
            if (view.Zoom() < view.MaxZoom()) {
                EXPECT_TRUE(box.width() == viewSize.width() || box.height() == viewSize.height());
            }
            // An odd number of spare pixels cannot be halved, so the two margins may differ by
            // one.
            EXPECT_LE(std::abs(box.x() - (viewSize.width() - box.x() - box.width())), 1);
            EXPECT_LE(std::abs(box.y() - (viewSize.height() - box.y() - box.height())), 1);
            const QImage shown = view.Capture();
            int white = 0, uncovered = 0;
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x) {
                    const QColor c = shown.pixelColor(x, y);
                    white += c == QColor(Qt::white);
                    uncovered += c == background;
                }
            // Exactly the box is white and all the rest is background, so no blended pixel appears
            // along the edges, even where the picture is scaled.
            EXPECT_EQ(white, box.width() * box.height());
            EXPECT_EQ(white + uncovered, shown.width() * shown.height());
        }
}

TEST_F(PictureView, ZoomedPixelsAreExactBlocks)
{
    // Zoom 100 at an offset is 1:1; above it each picture pixel is a sharp block, also at zooms
    // whose blocks alternate in size, and the pixel drawn is the one ViewToCanvas names.
    view.SetZoom(100);
    view.SetViewXY(10, 20);
    EXPECT_EQ(view.Capture(), picture.copy(10, 20, 320, 240));

    const struct {
        double zoom;
        QPoint offset;
    } cases[] = {{400, {0, 0}}, {400, {8, 12}}, {300, {7, 5}}, {125, {33, 17}}, {250, {101, 3}}};
    // At 125 the blocks are one or two pixels wide and at 250 two or three, which is where
    // painting and mouse mapping could round differently.
    for (const auto& c : cases) {
        SCOPED_TRACE(QString("zoom %1 at %2,%3").arg(c.zoom).arg(c.offset.x()).arg(c.offset.y()).toStdString());
        view.SetZoom(c.zoom);
        // The offset counts view pixels, not canvas pixels: at zoom 400 an offset of 8 skips two
        // picture pixels.
        view.SetViewXY(c.offset.x(), c.offset.y());
        // An offset beyond the scroll range would be clamped, and the case would then test another
        // place than it names.
        ASSERT_EQ(QPoint(view.ViewX(), view.ViewY()), c.offset);
        const QImage shown = view.Capture();
        QImage expected(shown.size(), QImage::Format_BGR888);
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                const QPoint source = view.ViewToCanvas(QPointF(x, y));
                expected.setPixelColor(x, y, picture.pixelColor(source));
            }
        EXPECT_EQ(shown, expected);
        // The check above would pass if painting and ViewToCanvas shared an error. At 400 the
        // source pixel follows from plain division, so it is checked once more without the view's
        // help.
        if (c.zoom != 400)
            continue;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                ASSERT_EQ(shown.pixelColor(x, y), picture.pixelColor((x + c.offset.x()) / 4, (y + c.offset.y()) / 4));
    }
}

TEST_F(PictureView, EveryPictureFormatShowsItsOwnColours)
{
    const QImage::Format formats[] = {QImage::Format_BGR888, QImage::Format_RGB888, QImage::Format_RGB32,
                                      QImage::Format_ARGB32, QImage::Format_Grayscale8, QImage::Format_Indexed8,
                                      QImage::Format_RGB16};
    view.SetZoom(100);
    for (const QImage::Format format : formats) {
        SCOPED_TRACE(int(format));
        // The converted picture is the reference, because 8-bit and 16-bit formats lose colours
        // that the original still has.
        const QImage converted = picture.convertToFormat(format);
        view.SetPicture(converted);
        EXPECT_EQ(view.Capture(), converted.convertToFormat(QImage::Format_BGR888).copy(0, 0, 320, 240));
    }
}

TEST_F(PictureView, WheelZoomsAroundThePointer)
{
    view.SetZoom(100);
    view.SetViewXY(100, 50);
    QSignalSpy zooms(&view, &TPictureView::zoomChanged);
    const QPoint at(77, 133);

    const auto step = [&](int notches, double expected) {
        // Taken before the wheel turns; after it the same canvas point must still lie under the
        // pointer.
        const QPointF canvasPoint = CanvasPointAt(view, at);
        Wheel(view, at, notches);
        EXPECT_DOUBLE_EQ(view.Zoom(), expected);
        const QPointF now = ViewPointOf(view, canvasPoint);
        // The offset is in whole pixels, so the point may slip by up to one pixel.
        EXPECT_LE(std::abs(now.x() - at.x()), 1.0);
        EXPECT_LE(std::abs(now.y() - at.y()), 1.0);
    };
    // One notch multiplies the zoom by 1.25, and a notch back divides by it.
    step(1, 125);  // factor mode
    step(-1, 100);
    ASSERT_EQ(zooms.count(), 2);
    EXPECT_TRUE(zooms[0][1].toBool());
    EXPECT_DOUBLE_EQ(zooms[0][0].toDouble(), 125);

    // With a step set, a notch adds or takes that many points instead of multiplying: 100, 110,
    // 120, then 110 again.
    view.SetWheelStepPoints(10);  // the filter dialogs' steps of 10
    step(1, 110);
    step(1, 120);
    step(-1, 110);

    view.SetZoom(5000);
    // Cleared after SetZoom, so that only a signal caused by the wheel would be counted.
    zooms.clear();
    Wheel(view, at, 1);
    EXPECT_DOUBLE_EQ(view.Zoom(), 5000);
    EXPECT_EQ(zooms.count(), 0);
    // Step 0 brings back the factor mode.
    view.SetWheelStepPoints(0);
    view.SetZoom(4500);  // 4500 x 1.25 would leave the range: nothing
    zooms.clear();
    Wheel(view, at, 1);
    EXPECT_DOUBLE_EQ(view.Zoom(), 4500);
    // One notch down would give 0.8, below the range, so the zoom stays and no signal is sent.
    view.SetZoom(1);
    zooms.clear();
    Wheel(view, at, -1);
    EXPECT_DOUBLE_EQ(view.Zoom(), 1);
    EXPECT_EQ(zooms.count(), 0);
}

TEST_F(PictureView, DraggingScrollsWithinTheEdges)
{
    view.SetMouseModes(TPictureView::mmScroll);
    view.SetZoom(100);
    view.SetViewXY(60, 40);
    // The picture follows the hand, so the offset moves against it: a drag by (-50, -30) turns
    // (60, 40) into (110, 70).
    Drag(view, QPoint(200, 150), QPoint(150, 120));
    EXPECT_EQ(QPoint(view.ViewX(), view.ViewY()), QPoint(110, 70));
    // The drag asks for (405, 295), but the offset ends at canvas minus view: 640 - 320 = 320 and
    // 360 - 240 = 120.
    Drag(view, QPoint(300, 230), QPoint(5, 5));
    EXPECT_EQ(QPoint(view.ViewX(), view.ViewY()), QPoint(320, 120));
    // Across, 320 - 310 leaves 10; down, 120 - 230 would be negative and stops at 0.
    Drag(view, QPoint(5, 5), QPoint(315, 235));
    EXPECT_EQ(QPoint(view.ViewX(), view.ViewY()), QPoint(10, 0));
    Drag(view, QPoint(5, 5), QPoint(315, 235));
    EXPECT_EQ(QPoint(view.ViewX(), view.ViewY()), QPoint(0, 0));
}

// ---- Layers -----------------------------------------------------------------------------------

class PictureViewLayers : public PictureView {
protected:
    void SetUp() override
    {
        PictureView::SetUp();
        // Both modes are on, so a drag that starts on a layer has to move the layer and not scroll
        // the view.
        view.SetMouseModes(TPictureView::mmLayers | TPictureView::mmScroll);
        view.Fit();  // zoom 50, canvas at (0, 30)
        // Gets index 1, since layer 0 is the picture itself.
        layer = view.AddLayer(TestPicture(100, 50), QRect(10, 10, 100, 50));
        // Connected last, so the tests see only notices from their own actions.
        RecordNotices();
    }
    QPoint Centre(int index) const { return view.LayerViewRect(index).center(); }
    // The last pixel that still belongs to the layer, where the bottom-right grip can be taken.
    QPoint BottomRight(int index) const
    {
        const QRect box = view.LayerViewRect(index);
        return QPoint(box.x() + box.width() - 1, box.y() + box.height() - 1);
    }
    int layer = -1;
};

TEST_F(PictureViewLayers, AClickSelectsAndADragMovesByTheDeltaOverTheZoom)
{
    EXPECT_EQ(layer, 1);
    // At zoom 50 the canvas point (10, 10) lies at (5, 5), plus the 30 rows above the centred
    // canvas.
    EXPECT_EQ(view.LayerViewRect(layer), QRect(5, 35, 50, 25));
    QTest::mouseClick(&view, Qt::LeftButton, {}, Centre(layer));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].layer, layer);
    EXPECT_EQ(notices[0].event, leSelected);
    EXPECT_EQ(view.SelectedLayers(), std::vector<int>{layer});

    notices.clear();
    const QPoint from = Centre(layer);
    Drag(view, from, from + QPoint(20, 10));
    // A drag by (20, 10) on screen is (40, 20) on the canvas at zoom 50, so the corner goes from
    // (10, 10) to (50, 30).
    EXPECT_EQ(view.Layer(layer).Rect, QRect(50, 30, 100, 50));
    EXPECT_GE(Count(leMoving), 2);
    EXPECT_EQ(Count(leMoved), 1);
    EXPECT_EQ(notices.back().event, leMoved);
    EXPECT_EQ(QPoint(view.ViewX(), view.ViewY()), QPoint(0, 0));  // the drag did not scroll
}

TEST_F(PictureViewLayers, ACornerKeepsThePicturesRatio)
{
    view.Layer(layer).LockAspect = true;
    view.SelectLayer(layer);
    // None of the pulls follows the layer's diagonal: one mostly widens, one mostly heightens and
    // one shrinks it.
    for (const QPoint pull : {QPoint(30, 5), QPoint(-8, 40), QPoint(-20, -3)}) {
        // Emptied for each pull, so the counts below belong to one drag.
        notices.clear();
        const QPoint corner = BottomRight(layer);
        Drag(view, corner, corner + pull);
        const QRect rect = view.Layer(layer).Rect;
        SCOPED_TRACE(QString("%1x%2").arg(rect.width()).arg(rect.height()).toStdString());
        // The picture is 100 x 50, so the height must be half the width, give or take a pixel of
        // rounding.
        EXPECT_LE(std::abs(rect.width() / 2.0 - rect.height()), 1.0);
        EXPECT_EQ(rect.topLeft(), QPoint(10, 10));
        EXPECT_GE(Count(leResizing), 1);
        EXPECT_EQ(Count(leResized), 1);
    }
    // The top-left corner: the bottom right stays.
    const QRect before = view.Layer(layer).Rect;
    const QRect box = view.LayerViewRect(layer);
    Drag(view, box.topLeft(), box.topLeft() + QPoint(12, 2));
    const QRect rect = view.Layer(layer).Rect;
    EXPECT_LE(std::abs(rect.width() / 2.0 - rect.height()), 1.0);
    EXPECT_EQ(rect.bottomRight(), before.bottomRight());
}

TEST_F(PictureViewLayers, MinSizeAndKeepInsideCanvasStopTheMouse)
{
    TPictureLayer& l = view.Layer(layer);
    l.MinSize = QSize(60, 40);
    l.KeepInsideCanvas = true;
    view.SelectLayer(layer);
    const QPoint corner = BottomRight(layer);
    // The pull is 400 canvas pixels, far past the opposite corner. The rectangle stops at its
    // smallest size instead of turning inside out.
    Drag(view, corner, corner - QPoint(200, 200));
    EXPECT_EQ(view.Layer(layer).Rect, QRect(10, 10, 60, 40));

    Drag(view, Centre(layer), Centre(layer) - QPoint(100, 100));
    EXPECT_EQ(view.Layer(layer).Rect, QRect(0, 0, 60, 40));
    // The far stop is the canvas minus the layer: 640 - 60 = 580 and 360 - 40 = 320.
    Drag(view, Centre(layer), Centre(layer) + QPoint(1000, 1000));
    EXPECT_EQ(view.Layer(layer).Rect, QRect(580, 320, 60, 40));
    // Growing past the canvas edge stops there too.
    Drag(view, BottomRight(layer), BottomRight(layer) - QPoint(100, 100));
    const QRect box = view.LayerViewRect(layer);
    // The top left may go no further than (0, 0) while the bottom right stays at (639, 359), the
    // last pixel of the canvas, so the layer now covers all of it.
    Drag(view, box.topLeft(), box.topLeft() - QPoint(500, 500));
    EXPECT_EQ(view.Layer(layer).Rect.topLeft(), QPoint(0, 0));
    EXPECT_EQ(view.Layer(layer).Rect.bottomRight(), QPoint(639, 359));
}

TEST_F(PictureViewLayers, CtrlClickSelectsSeveralAndOneDragMovesThemAll)
{
    const int second = view.AddLayer(Solid(40, 40, Qt::blue), QRect(300, 200, 40, 40));
    QTest::mouseClick(&view, Qt::LeftButton, {}, Centre(layer));
    // Ctrl adds to the selection, and the layer clicked last becomes the current one.
    QTest::mouseClick(&view, Qt::LeftButton, Qt::ControlModifier, Centre(second));
    EXPECT_EQ(view.SelectedLayers(), (std::vector<int>{layer, second}));
    EXPECT_EQ(view.CurrentLayer(), second);

    Drag(view, Centre(second), Centre(second) + QPoint(-15, 5));
    // The drag of (-15, 5) is (-30, 10) on the canvas. The layer may end at -20, partly outside,
    // because KeepInsideCanvas is not set.
    EXPECT_EQ(view.Layer(layer).Rect, QRect(-20, 20, 100, 50));
    EXPECT_EQ(view.Layer(second).Rect, QRect(270, 210, 40, 40));

    // Ctrl+click again takes one out; a click beside the layers clears; layer 0 never joins.
    QTest::mouseClick(&view, Qt::LeftButton, Qt::ControlModifier, Centre(layer));
    EXPECT_EQ(view.SelectedLayers(), std::vector<int>{second});
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(250, 60));
    EXPECT_TRUE(view.SelectedLayers().empty());
    // The point lies on the bare picture, so this Ctrl+click hits layer 0.
    QTest::mouseClick(&view, Qt::LeftButton, Qt::ControlModifier, QPoint(250, 60));
    view.SelectLayer(0);
    EXPECT_TRUE(view.SelectedLayers().empty());
    EXPECT_FALSE(view.IsLayerSelected(0));
}

TEST_F(PictureViewLayers, LayerAtAndLayerViewRectAgreeWithThePaintedLayer)
{
    view.SetPicture(Solid(640, 360, Qt::gray));
    // One flat colour that the grey picture does not contain makes each painted pixel of the layer
    // easy to find.
    view.Layer(layer).Bitmap = Solid(30, 20, Qt::magenta);
    view.Layer(layer).Rect = QRect(101, 77, 45, 31);
    const struct {
        double zoom;
        QPoint offset;
    } cases[] = {{50, {0, 0}}, {100, {90, 70}}, {125, {100, 80}}, {300, {290, 220}}, {37, {0, 0}}};
    // At zoom 37 the layer's edges fall between pixels (101 x 0.37 = 37.37), so painting,
    // LayerViewRect and LayerAt must all round alike.
    for (const auto& c : cases) {
        SCOPED_TRACE(QString("zoom %1").arg(c.zoom).toStdString());
        view.SetZoom(c.zoom);
        view.SetViewXY(c.offset.x(), c.offset.y());
        const QRect box = view.LayerViewRect(layer);
        const QImage shown = Grab(view);
        // A null rectangle united with a pixel is that pixel, so this grows into the smallest box
        // around the colour.
        QRect painted;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (shown.pixelColor(x, y) == QColor(Qt::magenta))
                    painted |= QRect(x, y, 1, 1);
        EXPECT_EQ(painted, box & view.rect());
        for (const QPoint inside : {box.topLeft(), box.bottomRight(), box.center()})
            EXPECT_EQ(view.LayerAt(inside), layer);
        // One pixel beyond the left or the lower edge already belongs to the picture, layer 0; -1
        // is kept for points off the canvas.
        for (const QPoint outside : {box.topLeft() - QPoint(1, 0), box.bottomRight() + QPoint(0, 1)})
            EXPECT_EQ(view.LayerAt(outside), 0);
    }
    view.Fit();
    EXPECT_EQ(view.LayerAt(QPoint(5, 5)), -1);  // above the centred canvas
}

TEST_F(PictureViewLayers, AStretchedLayerAtTheHighestZoomPaintsWhatShows)
{
    // Reduced in height and enlarged 3750 times in width: 15000 x 1000 view pixels, of which only
    // the view's own part is drawn.
    view.Layer(layer).Bitmap = Solid(4, 4000, Qt::magenta);
    view.Layer(layer).Rect = QRect(10, 10, 300, 20);
    view.SetZoom(5000);
    // The layer covers view pixels 500 to 15499 across and 500 to 1499 down. The view shows 1000
    // to 1319 and 600 to 839, so it lies wholly inside the layer and must be magenta throughout.
    view.SetViewXY(1000, 600);
    const QImage shown = Grab(view);
    EXPECT_EQ(shown, Solid(320, 240, Qt::magenta));
    EXPECT_EQ(view.MergedPicture().pixelColor(300, 20), QColor(Qt::magenta));
}

TEST_F(PictureViewLayers, MergedPictureStretchesEveryVisibleLayerIntoItsRectangle)
{
    const QImage small = TestPicture(64, 48), large = TestPicture(320, 240);
    view.Layer(layer).Bitmap = small;
    view.Layer(layer).Rect = QRect(100, 50, 96, 72);  // enlarged
    view.Layer(layer).BorderWidth = 2;
    view.Layer(layer).BorderColor = Qt::red;
    view.AddLayer(large, QRect(300, 100, 161, 121));  // reduced
    // Lies on top and covers the whole canvas, so it would turn everything green if Visible were
    // ignored.
    const int hidden = view.AddLayer(Solid(10, 10, Qt::green), QRect(0, 0, 640, 360));
    view.Layer(hidden).Visible = false;
    // The fields were changed directly through Layer(), and Update makes the view take the changes
    // in.
    view.Update();

    const QImage merged = view.MergedPicture();
    ASSERT_EQ(merged.format(), QImage::Format_BGR888);
    ASSERT_EQ(merged.size(), QSize(640, 360));
    // Enlarged layers keep hard pixel blocks, the default of QImage::scaled. The reduced layer
    // further down is compared with smooth scaling.
    const QImage expectedSmall = small.scaled(96, 72).convertToFormat(QImage::Format_BGR888);
    // The border lies inside the rectangle, so 2 pixels on each side are left out: 96 - 4 = 92 and
    // 72 - 4 = 68.
    EXPECT_EQ(merged.copy(102, 52, 92, 68), expectedSmall.copy(2, 2, 92, 68));
    for (const QPoint edge : {QPoint(100, 50), QPoint(101, 90), QPoint(195, 121), QPoint(150, 120), QPoint(150, 51)})
        EXPECT_EQ(merged.pixelColor(edge), QColor(Qt::red)) << edge.x() << "," << edge.y();
    EXPECT_EQ(merged.copy(300, 100, 161, 121),
              large.scaled(161, 121, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                  .convertToFormat(QImage::Format_BGR888));
    // Beside the layers the picture must be untouched; 461 is the first column after the reduced
    // layer, 300 + 161.
    EXPECT_EQ(merged.copy(0, 0, 100, 360), picture.copy(0, 0, 100, 360));
    EXPECT_EQ(merged.copy(461, 0, 179, 360), picture.copy(461, 0, 179, 360));

    // The screen shows the same at zoom 100, without handles or frames of selected layers.
    view.SelectLayer(layer);
    view.SetZoom(100);
    view.SetViewXY(90, 40);
    EXPECT_EQ(view.Capture(), merged.copy(90, 40, 320, 240));
}

TEST_F(PictureViewLayers, TheDrawHookPaintsOnScreenOnly)
{
    // Both reference pictures are taken before the hook is set.
    const int second = view.AddLayer(Solid(40, 40, Qt::blue), QRect(300, 200, 40, 40));
    const QImage merged = view.MergedPicture(), captured = view.Capture();
    std::vector<std::pair<int, QRect>> calls;
    view.OnDrawLayer = [&](QPainter& painter, int index, const QRect& box) {
        calls.emplace_back(index, box);
        painter.fillRect(box.x(), box.y(), 3, 3, Qt::yellow);
    };
    const QImage shown = Grab(view);
    // One paint calls the hook once for each added layer, from the bottom up, and not for layer 0.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], std::make_pair(layer, view.LayerViewRect(layer)));
    EXPECT_EQ(calls[1], std::make_pair(second, view.LayerViewRect(second)));
    EXPECT_EQ(shown.pixelColor(view.LayerViewRect(second).topLeft()), QColor(Qt::yellow));
    // The hook is still set here, and yet both pictures match those taken before it.
    EXPECT_EQ(view.MergedPicture(), merged);
    EXPECT_EQ(view.Capture(), captured);
}

TEST_F(PictureViewLayers, RemovingAndReorderingLayers)
{
    const int second = view.AddLayer(Solid(40, 40, Qt::blue), QRect(0, 0, 200, 200));
    view.Layer(second).Name = "second";
    EXPECT_EQ(view.LayerAt(Centre(layer)), second);  // later layers lie on top
    // The moved layer takes index 1 and pushes the first one up to 2, which puts that one on top.
    view.MoveLayer(second, 1);
    EXPECT_EQ(view.Layer(1).Name, "second");
    EXPECT_EQ(view.LayerAt(Centre(2)), 2);
    // The picture cannot be removed, so this call changes nothing. Of three layers only index 1
    // goes, which leaves two.
    view.RemoveLayer(0);
    view.RemoveLayer(1);
    EXPECT_EQ(view.LayerCount(), 2);
    view.ClearLayers();
    EXPECT_EQ(view.LayerCount(), 1);
    EXPECT_EQ(view.MergedPicture(), picture);
}

// ---- Selection --------------------------------------------------------------------------------

TEST_F(PictureView, ASelectionDragIsInCanvasPixels)
{
    view.SetSelectionEnabled(true);
    view.SetZoom(100);
    QSignalSpy changing(&view, &TPictureView::selectionChanging);
    QSignalSpy changed(&view, &TPictureView::selectionChanged);
    Drag(view, QPoint(20, 20), QPoint(120, 70));
    EXPECT_EQ(view.Selection(), QRect(20, 20, 100, 50));
    EXPECT_EQ(QPoint(view.ViewX(), view.ViewY()), QPoint(0, 0));  // selecting wins over scrolling
    // Four moves send several signals while the mouse is down, and letting go sends a single
    // selectionChanged.
    EXPECT_GE(changing.count(), 2);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toRect(), QRect(20, 20, 100, 50));

    // At this size the fitted canvas fills the view without bars, so a canvas point is just the
    // view point doubled.
    view.resize(320, 180);
    view.Fit();
    ASSERT_DOUBLE_EQ(view.Zoom(), 50);
    // Without this the next press would land inside the old selection, which now covers (10, 10)
    // to (59, 34) on screen, instead of starting a new one.
    view.SetSelection(QRect());
    Drag(view, QPoint(20, 20), QPoint(120, 70));
    EXPECT_EQ(view.Selection(), QRect(40, 40, 200, 100));
    // Dragged backwards, and past the canvas: clamped.
    Drag(view, QPoint(200, 150), QPoint(400, 400));
    // The start (200, 150) is (400, 300) on the canvas. The end is held at the canvas corner (640,
    // 360), which leaves 240 x 60.
    EXPECT_EQ(view.Selection(), QRect(400, 300, 240, 60));
    Drag(view, QPoint(30, 30), QPoint(-50, 10));
    // From (60, 60) back to (-100, 20), held at the left edge: 0 to 60 across and 20 to 60 down.
    EXPECT_EQ(view.Selection(), QRect(0, 20, 60, 40));
}

TEST_F(PictureView, TheSelectionKeepsItsAspectWhileResizedAndMoved)
{
    view.SetSelectionEnabled(true);
    view.SetZoom(100);
    view.SetSelection(QRect(100, 60, 100, 100));
    view.SetSelectionAspect(16.0 / 9);
    // Setting an aspect changes the selection at once: width and corner stay, and the height
    // becomes 100 * 9 / 16 = 56.25, cut to 56.
    EXPECT_EQ(view.Selection(), QRect(100, 60, 100, 56));
    QSignalSpy changing(&view, &TPictureView::selectionChanging);
    // Worked out anew before each drag, since the drag before it moved the edges. The order
    // matches the pulls: top left, bottom right, right side, bottom side.
    const auto handles = [&] {
        const QRect box = view.CanvasToView(view.Selection());
        const int r = box.x() + box.width() - 1, b = box.y() + box.height() - 1;
        return std::vector<QPoint>{box.topLeft(), QPoint(r, b), QPoint(r, box.y() + (box.height() - 1) / 2),
                                   QPoint(box.x() + (box.width() - 1) / 2, b)};
    };
    const QPoint pulls[] = {QPoint(-13, -40), QPoint(37, 5), QPoint(-20, 0), QPoint(0, 25)};
    for (int i = 0; i < 4; ++i) {
        const QPoint handle = handles()[i];
        Drag(view, handle, handle + pulls[i]);
    }
    ASSERT_GE(changing.count(), 4);
    // Checks each rectangle reported during the drags, so the aspect must hold on the way and not
    // only at the end.
    for (const QList<QVariant>& args : changing) {
        const QRect rect = args[0].toRect();
        EXPECT_LE(std::abs(rect.width() * 9.0 / 16 - rect.height()), 1.0)
            << rect.width() << "x" << rect.height();
    }
    const QRect before = view.Selection();
    const QPoint inside = view.CanvasToView(before).center();
    // A press away from the handles moves the selection, and at zoom 100 it follows the mouse
    // pixel for pixel.
    Drag(view, inside, inside + QPoint(11, -7));
    EXPECT_EQ(view.Selection(), before.translated(11, -7));
}

TEST_F(PictureView, OnlyTheScreenShowsDimmingAndHandles)
{
    view.SetSelectionEnabled(true);
    view.SetZoom(100);
    view.SetSelection(QRect(100, 60, 120, 80));
    const QImage captured = view.Capture();
    EXPECT_EQ(captured, picture.copy(0, 0, 320, 240));

    const QImage shown = Grab(view);
    const QRect box = view.CanvasToView(view.Selection());
    // The frame and the handles sit on the edge, so 5 pixels inside are left out; the outer parts
    // below keep 10 pixels away.
    const QRect inside = box.adjusted(5, 5, -5, -5);
    EXPECT_EQ(shown.copy(inside), captured.copy(inside));
    const QRect outsideParts[] = {QRect(0, 0, 320, 50), QRect(0, 150, 320, 90), QRect(0, 0, 90, 240),
                                  QRect(230, 0, 90, 240)};
    for (const QRect& part : outsideParts)
        for (int y = part.top(); y <= part.bottom(); ++y)
            for (int x = part.left(); x <= part.right(); ++x) {
                const QColor dim = shown.pixelColor(x, y), full = captured.pixelColor(x, y);
                // Outside the selection the picture has about half its brightness, 127 of 255. The
                // 2 allow for rounding in the blend.
                ASSERT_LE(std::abs(dim.red() - full.red() * 127 / 255), 2) << x << "," << y;
                ASSERT_LE(std::abs(dim.green() - full.green() * 127 / 255), 2) << x << "," << y;
                ASSERT_LE(std::abs(dim.blue() - full.blue() * 127 / 255), 2) << x << "," << y;
            }
    // The handles are on screen.
    EXPECT_EQ(shown.pixelColor(box.topLeft() + QPoint(1, 1)), QColor(Qt::white));
}

// ---- Shape and text layers ----------------------------------------------------------------------

class PictureViewShapesAndTexts : public PictureViewLayers {
protected:
    void SetUp() override
    {
        PictureViewLayers::SetUp();
        // On a flat picture any pixel of another colour must come from a layer, which PixelsOf and
        // InkOf depend on.
        view.SetPicture(Solid(640, 360, Qt::darkBlue));
        view.RemoveLayer(layer);
    }
    // The smallest rectangle of pixels in colour c inside area.
    static QRect PixelsOf(const QImage& picture, const QRect& area, const QColor& c)
    {
        // Stays null, and so empty, when no pixel matches.
        QRect found;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (picture.pixelColor(x, y) == c)
                    found |= QRect(x, y, 1, 1);
        return found;
    }
    // The pixels of area that differ from colour c.
    static QRect InkOf(const QImage& picture, const QRect& area, const QColor& c)
    {
        QRect found;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (picture.pixelColor(x, y) != c)
                    found |= QRect(x, y, 1, 1);
        return found;
    }
    void DoubleClick(QPoint at)
    {
        QTest::mouseClick(&view, Qt::LeftButton, {}, at);
        QTest::mouseDClick(&view, Qt::LeftButton, {}, at);
        QTest::mouseRelease(&view, Qt::LeftButton, {}, at);
    }
};

TEST_F(PictureViewShapesAndTexts, AShapeIsItsBorderOrFillOnly)
{
    const int region = view.AddShapeLayer(QRect(100, 50, 40, 30), Qt::red, 4);
    // Border width 0 draws no border, so the green given here must not show up anywhere.
    const int filled = view.AddShapeLayer(QRect(300, 200, 20, 10), Qt::green, 0);
    view.Layer(filled).FillColor = Qt::yellow;
    EXPECT_EQ(view.Layer(region).Kind, lkShape);
    EXPECT_TRUE(view.Layer(region).Bitmap.isNull());

    QImage expected = Solid(640, 360, Qt::darkBlue);
    {
        QPainter painter(&expected);
        painter.fillRect(QRect(100, 50, 40, 30), Qt::red);
        // The 4 pixel border lies inside the rectangle, which leaves 40 - 8 = 32 by 30 - 8 = 22
        // open.
        painter.fillRect(QRect(104, 54, 32, 22), Qt::darkBlue);  // the layer below shows inside
        painter.fillRect(QRect(300, 200, 20, 10), Qt::yellow);
    }
    const QImage merged = view.MergedPicture();
    EXPECT_EQ(merged, expected);
    // The screen agrees at zoom 100; a click inside the border takes the shape.
    view.SetZoom(100);
    view.SetViewXY(0, 0);
    EXPECT_EQ(view.Capture(), merged.copy(0, 0, 320, 240));
    // The centre is not painted by this layer, so the hit test goes by the rectangle and not by
    // the visible pixels.
    QTest::mouseClick(&view, Qt::LeftButton, {}, view.LayerViewRect(region).center());
    EXPECT_EQ(view.SelectedLayers(), std::vector<int>{region});
}

TEST_F(PictureViewShapesAndTexts, ADraggedShapeStaysInsideTheCanvas)
{
    const int region = view.AddShapeLayer(QRect(100, 50, 40, 30), Qt::red, 4);
    view.Layer(region).KeepInsideCanvas = true;
    view.SelectLayer(region);
    Drag(view, view.LayerViewRect(region).center(), QPoint(310, 230));
    // The pull would go far past the corner, and the shape stops at 640 - 40 = 600 and 360 - 30 =
    // 330.
    EXPECT_EQ(view.Layer(region).Rect, QRect(600, 330, 40, 30));
    EXPECT_EQ(Count(leMoved), 1);
    Drag(view, view.LayerViewRect(region).center(), QPoint(-50, -50));
    EXPECT_EQ(view.Layer(region).Rect, QRect(0, 0, 40, 30));
    // Resizing keeps it inside too, and a locked shape keeps its own ratio.
    view.Layer(region).LockAspect = true;
    const QRect box = view.LayerViewRect(region);
    Drag(view, box.bottomRight(), box.bottomRight() + QPoint(400, 400));
    // The ratio is 4:3 and the height reaches the canvas edge first: 360 rows allow a width of
    // 480, though 640 would be free.
    EXPECT_EQ(view.Layer(region).Rect, QRect(0, 0, 480, 360));
}

TEST_F(PictureViewShapesAndTexts, ATextIsSizedToItsFontAndMergedWithItsFill)
{
    // Only the corner of this rectangle is kept; the 100 x 100 gives way to the size of the text.
    const int text = view.AddTextLayer("Some Text", QRect(20, 30, 100, 100), 20, Qt::red);
    view.Layer(text).FillColor = Qt::white;
    view.Update();
    // DejaVu Sans at 96 dots per inch: 20 points are 27 pixels.
    QFont font("DejaVu Sans");
    font.setPixelSize(27);
    const QFontMetrics metrics(font);
    const QRect rect(20, 30, metrics.horizontalAdvance("Some Text"), metrics.height());
    ASSERT_EQ(view.Layer(text).Rect, rect);
    EXPECT_EQ(view.TextLayerSize("Some Text", 20), rect.size());

    const QImage merged = view.MergedPicture();
    QImage expected = Solid(640, 360, Qt::darkBlue);
    {
        QPainter painter(&expected);
        painter.fillRect(rect, Qt::white);
        painter.setFont(font);
        painter.setPen(Qt::red);
        painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, "Some Text");
    }
    EXPECT_GE(PSNR(merged, expected), 40.0);
    // Fill and letters together reach exactly the edges of the rectangle, so the fill leaves no
    // gap and no letter sticks out.
    EXPECT_EQ(PixelsOf(merged, merged.rect(), Qt::white) | PixelsOf(merged, merged.rect(), Qt::red), rect);
    // Only full red counts and the softened edges of the letters do not, hence three quarters of
    // the width and not all of it.
    EXPECT_GT(PixelsOf(merged, rect, Qt::red).width(), rect.width() * 3 / 4);
    view.SetZoom(100);
    view.SetViewXY(0, 0);
    EXPECT_EQ(view.Capture(), merged.copy(0, 0, 320, 240));

    // A larger font and a new text resize it, the top-left corner staying.
    view.Layer(text).FontSize = 40;
    view.Layer(text).Text = "Some longer text";
    view.Update();
    EXPECT_EQ(view.Layer(text).Rect, QRect(QPoint(20, 30), view.TextLayerSize("Some longer text", 40)));
    EXPECT_GT(view.Layer(text).Rect.height(), rect.height() * 3 / 2);

    // Without AutoSize the rectangle stays; the text goes to the side its alignment names.
    view.Layer(text).AutoSize = false;
    view.Layer(text).FontSize = 10;
    view.Layer(text).Text = "42";
    view.Layer(text).Rect = QRect(200, 100, 300, 40);
    // An invalid colour means no fill, so whatever differs from the dark blue is the text itself.
    view.Layer(text).FillColor = QColor();
    for (const Qt::Alignment alignment : {Qt::AlignLeft, Qt::AlignRight}) {
        view.Layer(text).TextAlignment = alignment;
        view.Update();
        const QImage shown = view.MergedPicture();
        const QRect ink = InkOf(shown, QRect(200, 100, 300, 40), Qt::darkBlue);
        ASSERT_FALSE(ink.isEmpty());
        // The rectangle spans columns 200 to 499, and the ink may stay 3 pixels away from its side
        // for the margins of the digits.
        if (alignment == Qt::AlignRight)
            EXPECT_GE(ink.right(), 496);
        else
            EXPECT_LE(ink.left(), 203);
        EXPECT_LT(ink.width(), 40);
    }
}

TEST_F(PictureViewShapesAndTexts, ADoubleClickEditsTheTextInPlace)
{
    const int text = view.AddTextLayer("Some Text", QRect(100, 100, 10, 10));
    const int counter = view.AddTextLayer("17", QRect(400, 100, 10, 10));
    view.Layer(counter).ReadOnly = true;
    QSignalSpy changed(&view, &TPictureView::layerTextChanged);

    // Enter keeps the text typed; the layer is sized to it.
    DoubleClick(view.LayerViewRect(text).center());
    ASSERT_NE(view.TextEditor(), nullptr);
    EXPECT_EQ(view.EditedLayer(), text);
    EXPECT_TRUE(view.TextEditor()->isVisible());
    EXPECT_EQ(view.TextEditor()->text(), "Some Text");
    EXPECT_TRUE(view.TextEditor()->geometry().contains(view.LayerViewRect(text).center()));
    // The typed text replaces the old one instead of being added to it, so the editor must open
    // with all its text selected.
    QTest::keyClicks(view.TextEditor(), "Case 12");
    QTest::keyClick(view.TextEditor(), Qt::Key_Return);
    // Once editing ends TextEditor() returns null, so the pointer has to be fetched again for each
    // edit.
    EXPECT_EQ(view.TextEditor(), nullptr);
    EXPECT_EQ(view.Layer(text).Text, "Case 12");
    EXPECT_EQ(view.Layer(text).Rect, QRect(QPoint(100, 100), view.TextLayerSize("Case 12", 20)));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toInt(), text);

    // Escape drops it.
    DoubleClick(view.LayerViewRect(text).center());
    ASSERT_NE(view.TextEditor(), nullptr);
    QTest::keyClicks(view.TextEditor(), "Dropped");
    QTest::keyClick(view.TextEditor(), Qt::Key_Escape);
    EXPECT_EQ(view.TextEditor(), nullptr);
    EXPECT_EQ(view.Layer(text).Text, "Case 12");
    // Dropping the text sends no layerTextChanged.
    EXPECT_EQ(changed.count(), 1);

    // A click on the view beside the editor keeps the text; a read-only text is never edited.
    DoubleClick(view.LayerViewRect(text).center());
    QTest::keyClicks(view.TextEditor(), "Kept");
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(300, 200));
    EXPECT_EQ(view.Layer(text).Text, "Kept");
    EXPECT_EQ(changed.count(), 2);
    DoubleClick(view.LayerViewRect(counter).center());
    EXPECT_EQ(view.TextEditor(), nullptr);
    EXPECT_EQ(view.Layer(counter).Text, "17");
}

TEST_F(PictureViewShapesAndTexts, EnterAndEscapeInTheEditorStayOutOfTheDialog)
{
    QDialog dialog;
    auto* inDialog = new TPictureView(&dialog);
    auto* ok = new QPushButton("OK", &dialog);
    // Enter presses a default button, and Escape closes a dialog. Either key leaking out of the
    // editor would therefore finish this one.
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    inDialog->resize(320, 240);
    inDialog->SetPicture(Solid(320, 240, Qt::black));
    inDialog->SetMouseModes(TPictureView::mmLayers);
    const int text = inDialog->AddTextLayer("Some Text", QRect(10, 10, 1, 1));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    int finished = 0;
    // Counts accepted and rejected alike, so one counter covers both keys.
    QObject::connect(&dialog, &QDialog::finished, [&] { ++finished; });

    inDialog->EditLayerText(text);
    ASSERT_NE(inDialog->TextEditor(), nullptr);
    QTest::keyClick(inDialog->TextEditor(), Qt::Key_Escape);
    inDialog->EditLayerText(text);
    QTest::keyClicks(inDialog->TextEditor(), "X");
    // Key_Enter is the key of the number pad; the test before this one uses Key_Return.
    QTest::keyClick(inDialog->TextEditor(), Qt::Key_Enter);
    EXPECT_EQ(inDialog->Layer(text).Text, "X");
    EXPECT_EQ(finished, 0);
    EXPECT_TRUE(dialog.isVisible());

    // Leaving the editor for another control keeps the text too, changed or not.
    dialog.activateWindow();
    // Focus moves between controls only in an active window, and the checks below depend on the
    // editor losing it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    inDialog->EditLayerText(text);
    QTest::keyClicks(inDialog->TextEditor(), "Y");
    ok->setFocus();
    EXPECT_EQ(inDialog->TextEditor(), nullptr);
    EXPECT_EQ(inDialog->Layer(text).Text, "Y");
    // The second time nothing is typed, and leaving must close the editor all the same.
    inDialog->EditLayerText(text);
    ASSERT_TRUE(inDialog->TextEditor()->hasFocus());
    ok->setFocus();
    EXPECT_EQ(inDialog->TextEditor(), nullptr);
}

TEST_F(PictureViewShapesAndTexts, OnlyTheChosenHandlesArePaintedAndTaken)
{
    const int thumb = view.AddLayer(Solid(200, 200, Qt::gray), QRect(100, 100, 200, 200));
    view.Layer(thumb).Handles = lhTopLeft | lhTopRight | lhBottomRight;
    const int text = view.AddTextLayer("Some Text", QRect(400, 40, 1, 1));
    // Four corners and three sides make seven handles, ten together with the three of the picture
    // layer.
    view.Layer(text).Handles = lhCorners | lhLeft | lhRight | lhTop;
    std::vector<std::pair<int, TLayerHandle>> painted;
    view.OnDrawHandle = [&](QPainter& painter, int index, TLayerHandle handle, const QRect& grip) {
        painted.emplace_back(index, handle);
        painter.setPen(index == thumb ? Qt::black : Qt::green);
        painter.setBrush(Qt::yellow);
        painter.drawEllipse(grip.adjusted(-1, -1, 1, 1));
    };
    view.SelectLayer(thumb);
    // SelectLayer adds to the selection, so the handles of both layers are painted.
    view.SelectLayer(text);
    const QImage shown = Grab(view);
    ASSERT_EQ(painted.size(), 10u);
    EXPECT_EQ(painted[0], std::make_pair(thumb, lhTopLeft));
    const QRect box = view.LayerViewRect(thumb);
    const QPoint bottomLeft(box.x(), box.y() + box.height() - 1);
    const QPoint bottomRight(box.x() + box.width() - 1, box.y() + box.height() - 1);
    EXPECT_EQ(shown.pixelColor(box.topLeft()), QColor(Qt::yellow));
    EXPECT_EQ(shown.pixelColor(bottomRight), QColor(Qt::yellow));
    EXPECT_NE(shown.pixelColor(bottomLeft), QColor(Qt::yellow));

    // A drag on a missing grip moves the layer, one on a grip resizes it.
    const QRect before = view.Layer(thumb).Rect;
    // With no grip at this corner the press counts as one on the layer itself, so its size must
    // not change.
    Drag(view, bottomLeft, bottomLeft + QPoint(-10, 10));
    EXPECT_EQ(view.Layer(thumb).Rect.size(), before.size());
    EXPECT_EQ(Count(leResized), 0);
    const QPoint grip = view.LayerViewRect(thumb).bottomRight();
    Drag(view, grip, grip + QPoint(10, 10));
    // 10 view pixels are 20 canvas pixels at zoom 50.
    EXPECT_EQ(view.Layer(thumb).Rect.size(), before.size() + QSize(20, 20));
    EXPECT_EQ(Count(leResized), 1);

    // A text's grip scales its font: the layer stays sized to its text.
    view.DeselectAllLayers();
    view.SelectLayer(text);
    const QRect textBox = view.LayerViewRect(text);
    const QPoint corner(textBox.x() + textBox.width() - 1, textBox.y() + textBox.height() - 1);
    const QRect textBefore = view.Layer(text).Rect;
    // Pulling the corner by the box's own size doubles the box, so the font should go from 20 to
    // about 40. The limits of 38 and 42 allow for rounding.
    Drag(view, corner, corner + QPoint(textBox.width(), textBox.height()));
    EXPECT_GE(view.Layer(text).FontSize, 38);
    EXPECT_LE(view.Layer(text).FontSize, 42);
    EXPECT_EQ(view.Layer(text).Rect, QRect(textBefore.topLeft(), view.TextLayerSize("Some Text", view.Layer(text).FontSize)));
    const QRect grown = view.LayerViewRect(text);
    const QPoint bottomSide(grown.center().x(), grown.y() + grown.height() - 1);
    Drag(view, bottomSide, bottomSide + QPoint(0, 30));
    EXPECT_EQ(view.Layer(text).Rect.size(), view.TextLayerSize("Some Text", view.Layer(text).FontSize));
    // The text has no grip at the bottom, so the drag moves it: 30 view pixels are 60 canvas
    // pixels down.
    EXPECT_EQ(view.Layer(text).Rect.topLeft(), textBefore.topLeft() + QPoint(0, 60));
}

}  // namespace
