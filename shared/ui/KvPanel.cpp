/*
 * Turns Qt's paint, wheel and mouse events into the owner's callbacks. Each handler runs the
 * QFrame version first, then calls the matching callback if one is set. A left press stores the
 * start point and the later left release turns it into a single delta, so nothing is reported
 * while the mouse is still moving.
 */
#include "KvPanel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace {

QImage MakeCloseCross()
{
    QImage bmp(18, 18, QImage::Format_RGB32);
    // A new QImage starts with undefined pixels, so the fill has to come before the drawing.
    bmp.fill(Qt::white);
    QPainter p(&bmp);
    p.setPen(QPen(QColor(192, 192, 192), 2));
    p.setBrush(Qt::white);
    p.drawRect(1, 1, 17, 17);
    p.drawLine(4, 4, 13, 13);
    p.drawLine(4, 13, 13, 4);
    return bmp;
}

}  // namespace

TKvPanel::TKvPanel(QWidget* owner) : QFrame(owner), fbmp(MakeCloseCross())
{
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    setAutoFillBackground(true);
    resize(width(), 150);
}

void TKvPanel::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    if (!OnPaint)
        return;
    QPainter painter(this);
    m_canvas = &painter;
    // The pointer must not outlive the painter, even when the owner's painting throws.
    struct Reset {
        QPainter*& canvas;
        ~Reset() { canvas = nullptr; }
    } reset{m_canvas};
    OnPaint(this);
}

void TKvPanel::wheelEvent(QWheelEvent* event)
{
    QFrame::wheelEvent(event);
    // High-resolution wheels send small deltas; they pass through as they come.
    const int delta = event->angleDelta().y();
    if (delta > 0 && OnMouseWheelUp)
        OnMouseWheelUp(this, delta);
    else if (delta < 0 && OnMouseWheelDown)
        OnMouseWheelDown(this, delta);
    // The base handler ignores the event, so accepting it afterwards keeps the parent from
    // scrolling as well.
    event->accept();
}

void TKvPanel::mousePressEvent(QMouseEvent* event)
{
    QFrame::mousePressEvent(event);
    if (event->button() == Qt::LeftButton) {
        FDragStartPoint = event->position().toPoint();
        FDragging = true;
    }
}

void TKvPanel::mouseReleaseEvent(QMouseEvent* event)
{
    QFrame::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && FDragging) {
        FDragging = false;
        // A press at (10, 20) released at (25, 15) reports 15 and -5; a click without movement
        // reports 0 and 0.
        const QPoint end = event->position().toPoint();
        if (OnMouseDragDelta)
            OnMouseDragDelta(this, end.x() - FDragStartPoint.x(), end.y() - FDragStartPoint.y());
    }
}
