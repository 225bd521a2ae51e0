/*
 * Lets the user move or resize a child panel with the mouse, and draws a stretched bitmap and an
 * overall opacity on it. A hit test in the parent's coordinates names the part under the mouse. A
 * left press on a grabbable part records that part, the global mouse position and the geometry,
 * and each move works out the new geometry from that record. The left release puts m_grab back to
 * Inherited, which stands for no drag.
 */
#include "SizeablePanel.h"

#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {

constexpr int kEdge = 9;  // how far inward an edge can be grabbed

bool Grabbed(TSizeableHit hit)
{
    return hit != TSizeableHit::Inherited && hit != TSizeableHit::Nowhere;
}

Qt::CursorShape CursorFor(TSizeableHit hit)
{
    switch (hit) {
    case TSizeableHit::Left:
    case TSizeableHit::Right:
        return Qt::SizeHorCursor;
    case TSizeableHit::Top:
    case TSizeableHit::Bottom:
        return Qt::SizeVerCursor;
    case TSizeableHit::TopLeft:
    case TSizeableHit::BottomRight:
        return Qt::SizeFDiagCursor;
    case TSizeableHit::TopRight:
    case TSizeableHit::BottomLeft:
        return Qt::SizeBDiagCursor;
    default:
        return Qt::ArrowCursor;
    }
}

}  // namespace

// Takes the panel and the point in the same coordinates; right and bottom lie one past the last
// pixel. For a panel at x = 100 with width 200, x up to 109 hits the left edge and x from 291 hits
// the right. Left is tested before right and top before bottom, so they win on a panel too small
// to keep the zones apart.
TSizeableHit SizeablePanelHitTest(const QRect& panel, const QPoint& point, bool moveable, bool resizable)
{
    if (!moveable && !resizable)
        return TSizeableHit::Inherited;
    const int left = panel.x(), top = panel.y();
    const int right = left + panel.width(), bottom = top + panel.height();
    const bool nearTop = point.y() - top <= kEdge;
    const bool nearBottom = bottom - point.y() <= kEdge;
    // The edges answer even when the panel is only movable, as the window manager's frame would.
    if (point.x() - left <= kEdge)
        return nearTop ? TSizeableHit::TopLeft : nearBottom ? TSizeableHit::BottomLeft : TSizeableHit::Left;
    if (right - point.x() <= kEdge)
        return nearTop ? TSizeableHit::TopRight : nearBottom ? TSizeableHit::BottomRight : TSizeableHit::Right;
    if (nearTop)
        return TSizeableHit::Top;
    if (nearBottom)
        return TSizeableHit::Bottom;
    return moveable ? TSizeableHit::Caption : TSizeableHit::Nowhere;
}

TSizeablePanel::TSizeablePanel(QWidget* owner) : QFrame(owner)
{
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
    setAutoFillBackground(true);
    // Without tracking, Qt sends moves only while a button is held, and the cursor would not
    // change on hover.
    setMouseTracking(true);
}

void TSizeablePanel::SetOpacity(int value)
{
    // A value out of range leaves the current opacity as it was.
    if (value < 0 || value > 255)
        return;
    FOpacity = value;
    // A child widget cannot be a layered window; an opacity effect blends it and its children alike.
    if (!m_opacity) {
        m_opacity = new QGraphicsOpacityEffect(this);
        setGraphicsEffect(m_opacity);
    }
    m_opacity->setOpacity(value / 255.0);
}

void TSizeablePanel::SetBitmap(const QImage& value)
{
    FBitmap = value;
    update();
}

void TSizeablePanel::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    if (FBitmap.width() == 0 || FBitmap.height() == 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Stretched over the whole widget without keeping proportions, and drawn after the frame, so
    // an opaque image covers the border too.
    painter.drawImage(QRect(0, 0, width(), height()), FBitmap);
}

TSizeableHit TSizeablePanel::HitAt(const QPoint& local) const
{
    // geometry() is relative to the parent, so the local point has to be mapped there first.
    return SizeablePanelHitTest(geometry(), mapToParent(local), FMoveable, FResizable);
}

void TSizeablePanel::mousePressEvent(QMouseEvent* event)
{
    const TSizeableHit hit = HitAt(event->position().toPoint());
    if (hit == TSizeableHit::Inherited) {
        QFrame::mousePressEvent(event);
        return;
    }
    event->accept();
    // The event is already accepted here, so a press that starts no drag still doesn't reach the
    // parent.
    if (event->button() != Qt::LeftButton || !Grabbed(hit))
        return;
    m_grab = hit;
    // Global, because local coordinates would shift as the panel moves under the mouse.
    m_grabGlobal = event->globalPosition().toPoint();
    m_grabGeometry = geometry();
}

void TSizeablePanel::mouseMoveEvent(QMouseEvent* event)
{
    if (!Grabbed(m_grab)) {
        const TSizeableHit hit = HitAt(event->position().toPoint());
        if (hit == TSizeableHit::Inherited) {
            unsetCursor();
            QFrame::mouseMoveEvent(event);
        } else {
            setCursor(CursorFor(hit));
        }
        return;
    }
    // Measured from the press, not from the last move, so an edge stopped at its limit picks up
    // the mouse again when it comes back.
    const QPoint d = event->globalPosition().toPoint() - m_grabGlobal;
    QRect g = m_grabGeometry;
    if (m_grab == TSizeableHit::Caption) {
        g.translate(d);
    } else {
        // Each grabbed edge follows the mouse, but never past the opposite one.
        const auto has = [&](std::initializer_list<TSizeableHit> hits) {
            return std::find(hits.begin(), hits.end(), m_grab) != hits.end();
        };
        using H = TSizeableHit;
        // QRect::right() is the last column inside, so the limit leaves a width of 1. With columns
        // 100 to 299, dragging the left edge by 250 gives min(350, 299) = 299.
        if (has({H::Left, H::TopLeft, H::BottomLeft}))
            g.setLeft(std::min(g.left() + d.x(), g.right()));
        if (has({H::Right, H::TopRight, H::BottomRight}))
            g.setRight(std::max(g.right() + d.x(), g.left()));
        if (has({H::Top, H::TopLeft, H::TopRight}))
            g.setTop(std::min(g.top() + d.y(), g.bottom()));
        if (has({H::Bottom, H::BottomLeft, H::BottomRight}))
            g.setBottom(std::max(g.bottom() + d.y(), g.top()));
    }
    setGeometry(g);
    event->accept();
}

void TSizeablePanel::mouseReleaseEvent(QMouseEvent* event)
{
    if (Grabbed(m_grab) && event->button() == Qt::LeftButton) {
        m_grab = TSizeableHit::Inherited;
        event->accept();
        return;
    }
    // Outside a drag, releases follow the same rule as presses: the base class gets them only when
    // the panel is neither movable nor resizable.
    if (HitAt(event->position().toPoint()) == TSizeableHit::Inherited)
        QFrame::mouseReleaseEvent(event);
    else
        event->accept();
}
