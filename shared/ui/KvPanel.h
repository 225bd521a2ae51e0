#pragma once
// The diagram canvas: a framed panel that reports wheel steps and finished left-button drags to its
// owner as deltas, and lets the owner paint over it after the panel has painted itself.

#include <QColor>
#include <QFrame>
#include <QImage>
#include <QPoint>

#include <functional>

class QPainter;

class TKvPanel : public QFrame {
public:
    using TMouseDragDeltaEvent = std::function<void(QObject* Sender, int DeltaX, int DeltaY)>;
    using TMouseWheelDeltaEvent = std::function<void(QObject* Sender, int Delta)>;
    using TNotifyEvent = std::function<void(QObject* Sender)>;

    explicit TKvPanel(QWidget* owner = nullptr);

    TMouseWheelDeltaEvent OnMouseWheelUp;    // wheel turned away from the user
    TMouseWheelDeltaEvent OnMouseWheelDown;  // wheel turned towards the user
    TMouseDragDeltaEvent OnMouseDragDelta;   // left-button drag finished
    TNotifyEvent OnPaint;                    // the owner's painting, after the panel's own

    // Kept for the owner's drawing; the panel's own painting does not use them.
    QColor clCaption = Qt::black;
    QColor clFontCaption = Qt::white;

    // The painter of the paint event under way; null outside OnPaint.
    QPainter* canvas() const { return m_canvas; }
    // An 18 x 18 close cross for the owner's use; the panel does not draw it.
    const QImage& CloseBitmap() const { return fbmp; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPoint FDragStartPoint;
    bool FDragging = false;
    QImage fbmp;
    QPainter* m_canvas = nullptr;
};
