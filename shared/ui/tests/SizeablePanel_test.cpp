/*
 * Checks the panel in three ways: the hit test against a table of points, the look by grabbing
 * pixels, and dragging and hovering by sending it mouse events. A drag follows the path of a
 * user's drag: a press picks the grabbed part, a move changes the geometry and a release ends it.
 * Parent serves both as a white background for blending and as a counter of the presses that the
 * panel lets through.
 */
#include "SizeablePanel.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <gtest/gtest.h>

namespace {

using H = TSizeableHit;

// Counts the presses that reach it, to see which ones the panel lets through.
class Parent : public QWidget {
public:
    Parent()
    {
        resize(300, 200);
        setAutoFillBackground(true);
        QPalette pal = palette();
        pal.setColor(QPalette::Window, Qt::white);
        setPalette(pal);
    }
    // Qt passes a mouse press that a child ignores on to its parent, which is what raises this
    // count.
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

void SetColor(QWidget& w, QColor c)
{
    QPalette pal = w.palette();
    pal.setColor(QPalette::Window, c);
    w.setPalette(pal);
}

// A press at a point of the panel, a move by delta and a release, as the mouse would send them.
void Drag(QWidget& w, QPoint local, QPoint delta)
{
    // Taken once, before the press. The panel may move during the drag, so mapping a later local
    // point would give another global position; move and release add delta to this one instead.
    const QPointF global = w.mapToGlobal(QPointF(local));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(local), global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &press);
    QMouseEvent move(QEvent::MouseMove, QPointF(local + delta), global + QPointF(delta), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(local + delta), global + QPointF(delta),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &release);
}

}  // namespace

TEST(SizeablePanel, HitTestAnswersByFlagsEdgesAndCorners)
{
    // QRect::right() would give 299; distances count from x + width instead, so 300 - 291 = 9 is
    // still an edge and 300 - 290 = 10 is not.
    const QRect panel(100, 50, 200, 100);  // right 300, bottom 150
    // The flags decide what the inside does. Within 9 pixels of an edge the three columns agree,
    // so a panel that is only moveable answers with edges too. Near two edges at once the corner
    // wins: (295, 52) is 5 from the right and 2 from the top.
    struct Case {
        QPoint at;
        H moveOnly, resizeOnly, both;
    };
    const Case cases[] = {
        {{200, 100}, H::Caption, H::Nowhere, H::Caption},  // the middle
        {{109, 100}, H::Left, H::Left, H::Left},           // 9 pixels in
        {{110, 100}, H::Caption, H::Nowhere, H::Caption},  // 10 pixels in
        {{291, 100}, H::Right, H::Right, H::Right},
        {{290, 100}, H::Caption, H::Nowhere, H::Caption},
        {{200, 59}, H::Top, H::Top, H::Top},
        {{200, 60}, H::Caption, H::Nowhere, H::Caption},
        {{200, 141}, H::Bottom, H::Bottom, H::Bottom},
        {{200, 140}, H::Caption, H::Nowhere, H::Caption},
        {{109, 59}, H::TopLeft, H::TopLeft, H::TopLeft},
        {{100, 150}, H::BottomLeft, H::BottomLeft, H::BottomLeft},
        {{295, 52}, H::TopRight, H::TopRight, H::TopRight},
        {{291, 141}, H::BottomRight, H::BottomRight, H::BottomRight},
        {{110, 141}, H::Bottom, H::Bottom, H::Bottom},
    };
    for (const Case& c : cases) {
        const std::string at = std::to_string(c.at.x()) + "," + std::to_string(c.at.y());
        EXPECT_EQ(SizeablePanelHitTest(panel, c.at, false, false), H::Inherited) << at;
        EXPECT_EQ(SizeablePanelHitTest(panel, c.at, true, false), c.moveOnly) << at;
        EXPECT_EQ(SizeablePanelHitTest(panel, c.at, false, true), c.resizeOnly) << at;
        EXPECT_EQ(SizeablePanelHitTest(panel, c.at, true, true), c.both) << at;
    }
}

TEST(SizeablePanel, NewPanelIsFixedOpaqueAndEmpty)
{
    TSizeablePanel panel;
    EXPECT_FALSE(panel.Moveable());
    EXPECT_FALSE(panel.Resizable());
    // Opaque here means that no opacity was set; Opacity() itself starts at 0, so it cannot tell
    // the two states apart.
    EXPECT_FALSE(panel.Translucent());
    EXPECT_TRUE(panel.Bitmap().isNull());
}

TEST(SizeablePanel, OpacityBlendsThePanelOverItsParent)
{
    Parent parent;
    auto* panel = new TSizeablePanel(&parent);
    panel->setGeometry(10, 10, 185, 41);
    SetColor(*panel, Qt::black);
    // Grabs the parent, not the panel, so that the pixel shows the panel blended with the white
    // behind it. (100, 30) lies inside the panel, which covers x 10 to 194 and y 10 to 50.
    const auto middle = [&] { return parent.grab().toImage().pixelColor(100, 30); };
    ASSERT_EQ(middle(), QColor(Qt::black));

    panel->SetOpacity(150);
    EXPECT_TRUE(panel->Translucent());
    // 255 x (1 - 150/255)
    EXPECT_NEAR(middle().red(), 105, 1);
    EXPECT_EQ(middle().red(), middle().blue());

    for (int ignored : {256, -1}) {
        panel->SetOpacity(ignored);
        EXPECT_EQ(panel->Opacity(), 150);
        EXPECT_NEAR(middle().red(), 105, 1) << ignored;
    }

    panel->SetOpacity(0);
    EXPECT_TRUE(panel->Translucent());
    EXPECT_EQ(middle(), QColor(Qt::white));
}

TEST(SizeablePanel, BitmapStretchesOverTheWholePanel)
{
    Parent parent;
    auto* panel = new TSizeablePanel(&parent);
    panel->setGeometry(10, 10, 60, 30);
    const QImage plain = panel->grab().toImage();

    panel->SetBitmap(QImage());
    EXPECT_EQ(panel->grab().toImage(), plain);

    QImage one(1, 1, QImage::Format_RGB32);
    one.fill(QColor(10, 200, 30));
    panel->SetBitmap(one);
    const QImage filled = panel->grab().toImage();
    // The single source pixel has to reach the corners, so neither a gap nor a frame line may
    // remain there.
    for (QPoint p : {QPoint(0, 0), QPoint(59, 29), QPoint(30, 15), QPoint(59, 0)})
        EXPECT_EQ(filled.pixelColor(p), QColor(10, 200, 30)) << p.x() << "," << p.y();
}

TEST(SizeablePanel, DragsMoveAndResizeByTheFlags)
{
    Parent parent;
    auto* panel = new TSizeablePanel(&parent);
    const QRect start(20, 20, 100, 60);

    // Fixed: a plain panel, the press reaches the parent.
    panel->setGeometry(start);
    Drag(*panel, {50, 30}, {30, 15});
    EXPECT_EQ(panel->geometry(), start);
    EXPECT_EQ(parent.presses, 1);

    // Movable: the inside moves it by the drag; the press stays with the panel.
    panel->SetMoveable(true);
    Drag(*panel, {50, 30}, {30, 15});
    EXPECT_EQ(panel->geometry(), start.translated(30, 15));
    EXPECT_EQ(parent.presses, 1);

    // Resizable only: edges and corners resize, the inside is swallowed.
    panel->SetMoveable(false);
    panel->SetResizable(true);
    panel->setGeometry(start);
    // x 95 is 5 from the right edge of a width of 100, so just the width follows, 100 + 20 = 120,
    // and the 40 down is ignored.
    Drag(*panel, {95, 30}, {20, 40});
    EXPECT_EQ(panel->geometry(), QRect(20, 20, 120, 60));
    // The top-left corner moves by (-10, -5) while the bottom-right one stays: x 10, y 15, width
    // 120 + 10, height 60 + 5.
    Drag(*panel, {2, 2}, {-10, -5});
    EXPECT_EQ(panel->geometry(), QRect(10, 15, 130, 65));
    Drag(*panel, {60, 30}, {30, 15});
    EXPECT_EQ(panel->geometry(), QRect(10, 15, 130, 65));
    EXPECT_EQ(parent.presses, 1);
    // An edge dragged past the opposite one stops there.
    Drag(*panel, {128, 30}, {-500, 0});
    // 130 - 500 would be negative; the width is held at 1 pixel.
    EXPECT_EQ(panel->geometry().width(), 1);
}

TEST(SizeablePanel, HoverShowsTheEdgesCursor)
{
    Parent parent;
    auto* panel = new TSizeablePanel(&parent);
    panel->setGeometry(20, 20, 100, 60);
    panel->SetResizable(true);
    const auto hover = [&](QPoint local) {
        QMouseEvent move(QEvent::MouseMove, QPointF(local), panel->mapToGlobal(QPointF(local)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(panel, &move);
        return panel->cursor().shape();
    };
    EXPECT_EQ(hover({2, 30}), Qt::SizeHorCursor);
    EXPECT_EQ(hover({50, 58}), Qt::SizeVerCursor);
    EXPECT_EQ(hover({2, 2}), Qt::SizeFDiagCursor);
    EXPECT_EQ(hover({98, 2}), Qt::SizeBDiagCursor);
    // Comes after the edges, so the inside also has to replace the diagonal cursor left by the
    // point before.
    EXPECT_EQ(hover({50, 30}), Qt::ArrowCursor);
}
