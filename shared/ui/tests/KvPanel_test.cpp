/*
 * Drives a TKvPanel with synthetic wheel and mouse events and with grabs, and checks its starting
 * look, the callbacks it makes and its owner-painting hook. The events are delivered directly with
 * sendEvent, so the callbacks have run by the time a helper returns. A Recorder collects the
 * reported deltas in order, and the tests compare whole lists, which also catches a call too many.
 */
#include "KvPanel.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <vector>

namespace {

void SendWheel(QWidget& w, int angleY)
{
    const QPointF pos(10, 10);
    // The angle is in eighths of a degree; a common wheel sends 120 for one notch.
    QWheelEvent e(pos, w.mapToGlobal(pos), QPoint(), QPoint(0, angleY), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&w, &e);
}

void SendMouse(QWidget& w, QEvent::Type type, QPoint pos, Qt::MouseButton button)
{
    // Qt reports in buttons() the state after the event: the button is in it on a press and out of
    // it on a release.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? button : Qt::NoButton;
    QMouseEvent e(type, QPointF(pos), w.mapToGlobal(QPointF(pos)), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &e);
}

struct Recorder {
    std::vector<int> up, down;
    std::vector<std::pair<int, int>> drags;
    // The callbacks capture this, so the recorder has to stay in place as long as the panel can
    // call them.
    void Attach(TKvPanel& panel)
    {
        panel.OnMouseWheelUp = [this](QObject*, int d) { up.push_back(d); };
        panel.OnMouseWheelDown = [this](QObject*, int d) { down.push_back(d); };
        panel.OnMouseDragDelta = [this](QObject*, int dx, int dy) { drags.emplace_back(dx, dy); };
    }
};

}  // namespace

TEST(KvPanel, NewPanelIsFramedAndHasItsCaptionColoursAndCloseCross)
{
    TKvPanel panel;
    EXPECT_EQ(panel.height(), 150);
    EXPECT_EQ(panel.frameShape(), QFrame::Box);
    EXPECT_EQ(panel.frameShadow(), QFrame::Plain);
    EXPECT_EQ(panel.clCaption, QColor(Qt::black));
    EXPECT_EQ(panel.clFontCaption, QColor(Qt::white));
    ASSERT_EQ(panel.CloseBitmap().size(), QSize(18, 18));
    // The cross's diagonals are silver, its background white.
    EXPECT_EQ(panel.CloseBitmap().pixelColor(8, 8), QColor(192, 192, 192));
    EXPECT_EQ(panel.CloseBitmap().pixelColor(8, 4), QColor(Qt::white));
}

TEST(KvPanel, WheelStepsGoUpOrDownWithTheirDeltaAndZeroGoesNowhere)
{
    TKvPanel panel;
    Recorder rec;
    rec.Attach(panel);
    SendWheel(panel, 120);
    SendWheel(panel, -120);
    SendWheel(panel, 0);
    SendWheel(panel, 15);  // a high-resolution wheel's small step
    EXPECT_EQ(rec.up, (std::vector<int>{120, 15}));
    EXPECT_EQ(rec.down, (std::vector<int>{-120}));
}

TEST(KvPanel, LeftDragsReportTheirDeltaAndOtherButtonsNothing)
{
    TKvPanel panel;
    panel.resize(300, 150);
    Recorder rec;
    rec.Attach(panel);

    SendMouse(panel, QEvent::MouseButtonPress, {20, 30}, Qt::LeftButton);
    SendMouse(panel, QEvent::MouseButtonRelease, {65, 12}, Qt::LeftButton);
    SendMouse(panel, QEvent::MouseButtonPress, {40, 40}, Qt::LeftButton);
    SendMouse(panel, QEvent::MouseButtonRelease, {40, 40}, Qt::LeftButton);
    SendMouse(panel, QEvent::MouseButtonPress, {10, 10}, Qt::RightButton);
    SendMouse(panel, QEvent::MouseButtonRelease, {90, 90}, Qt::RightButton);
    // A release without a press of its own reports nothing.
    SendMouse(panel, QEvent::MouseButtonRelease, {90, 90}, Qt::LeftButton);

    // Release minus press: (65 - 20, 12 - 30) gives (45, -18). A click without movement still
    // reports (0, 0).
    EXPECT_EQ(rec.drags, (std::vector<std::pair<int, int>>{{45, -18}, {0, 0}}));
}

TEST(KvPanel, OwnerPaintsOverTheFrameWithTheEventsPainter)
{
    TKvPanel panel;
    panel.resize(60, 40);
    // Taken before OnPaint is set, as the reference. The frame's line has to be at (0, 0), or red
    // there would not prove that the owner paints after the frame.
    const QImage plain = panel.grab().toImage();
    ASSERT_EQ(plain.pixelColor(0, 0), panel.palette().color(QPalette::WindowText))
        << "the frame's own line";

    bool sawCanvas = false;
    panel.OnPaint = [&](QObject* sender) {
        auto* p = static_cast<TKvPanel*>(sender);
        sawCanvas = p->canvas() != nullptr;
        p->canvas()->fillRect(0, 0, 10, 10, Qt::red);
    };
    const QImage painted = panel.grab().toImage();
    EXPECT_TRUE(sawCanvas);
    // The painter lives no longer than its paint event, so no pointer to it may remain afterwards.
    EXPECT_EQ(panel.canvas(), nullptr);
    EXPECT_EQ(painted.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(painted.pixelColor(9, 9), QColor(Qt::red));
    EXPECT_EQ(painted.pixelColor(20, 0), plain.pixelColor(20, 0));
}
