#pragma once
// A panel that shows a bitmap stretched over its area, can be made translucent, and can let the
// user move it by dragging its inside and resize it by dragging near its edges.

#include <QFrame>
#include <QImage>
#include <QPoint>
#include <QRect>

class QGraphicsOpacityEffect;

// What a point of the panel does for the mouse, as a window's non-client hit test answers.
enum class TSizeableHit {
    Inherited,  // the panel behaves as a plain panel
    Nowhere,    // the point does nothing; a press there is swallowed
    Caption,    // dragging moves the panel
    Left, Right, Top, Bottom,
    TopLeft, TopRight, BottomLeft, BottomRight,
};

// The hit test of a panel whose rectangle in parent coordinates is panel, for a point in parent
// coordinates. Edges reach 9 pixels inward.
TSizeableHit SizeablePanelHitTest(const QRect& panel, const QPoint& point, bool moveable, bool resizable);

class TSizeablePanel : public QFrame {
public:
    explicit TSizeablePanel(QWidget* owner = nullptr);

    bool Moveable() const { return FMoveable; }
    void SetMoveable(bool value) { FMoveable = value; }
    bool Resizable() const { return FResizable; }
    void SetResizable(bool value) { FResizable = value; }

    // The last opacity set, 0 (clear) .. 255 (opaque); other values are ignored.
    int Opacity() const { return FOpacity; }
    void SetOpacity(int value);
    // True once an opacity has been set: the panel and its children are then blended.
    bool Translucent() const { return m_opacity != nullptr; }

    const QImage& Bitmap() const { return FBitmap; }
    void SetBitmap(const QImage& value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TSizeableHit HitAt(const QPoint& local) const;

    QImage FBitmap;
    bool FMoveable = false;
    bool FResizable = false;
    int FOpacity = 0;
    QGraphicsOpacityEffect* m_opacity = nullptr;  // owned by the panel once set

    // A move or resize under way: what was grabbed, where, and the geometry then.
    TSizeableHit m_grab = TSizeableHit::Inherited;
    QPoint m_grabGlobal;
    QRect m_grabGeometry;
};
