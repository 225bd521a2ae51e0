#pragma once
// A connector between diagram nodes: a straight or elbowed line with optional filled arrow heads
// and a caption. It paints itself on the diagram and can draw itself into a page bitmap of the
// workflow report.

#include <QColor>
#include <QFont>
#include <QPen>
#include <QString>
#include <QWidget>

class QImage;
class QPainter;

enum TPointType { ttTop2Boom, ttBottom2Top, ttTop2Top, ttBottom2Bottom, ttLeft, ttRight };
enum TAlignment { taLeftJustify, taRightJustify, taCenter };
enum TTextLayout { tlTop, tlCenter, tlBottom };

// Where a caption is drawn: on the control, or into a bitmap (whose font is kept much smaller).
enum class TKvLineTarget { Paint, Bitmap };

// The caption's point size: the font's own size on a screen of scale 1 (96 pixels per inch), else
// a fixed size grown with the screen's scale and rounded half to even. Points become pixels at 96
// pixels per inch.
double KvLineCaptionPoints(double ownPoints, double scale, TKvLineTarget target);

class TKvLine : public QWidget {
    Q_OBJECT
public:
    explicit TKvLine(QWidget* owner = nullptr);

    const QString& Caption() const { return FCaption; }
    void SetCaption(const QString& value);
    TPointType PointType() const { return FPointType; }
    void SetPointType(TPointType value);
    int LeftMargin() const { return FLeftMargin; }
    void SetLeftMargin(int value);
    bool ArrowBegin() const { return FArrowBegin; }
    void SetArrowBegin(bool value);
    bool ArrowEnd() const { return FArrowEnd; }
    void SetArrowEnd(bool value);
    int ArrowHeight() const { return FArrowHeight; }
    void SetArrowHeight(int value);
    int ArrowWidth() const { return FArrowWidth; }
    void SetArrowWidth(int value);
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment value);
    int LeftTopPos() const { return FLeftTopPos; }
    void SetLeftTopPos(int value);
    bool Border() const { return FBorder; }
    void SetBorder(bool value);
    TTextLayout Layout() const { return FLayout; }
    void SetLayout(TTextLayout value);
    const QPen& Pen() const { return FPen; }
    void SetPen(const QPen& value);
    const QFont& Font() const { return FFont; }
    void SetFont(const QFont& value);
    // A Qt font carries no colour; the caption's colour is kept beside it.
    QColor FontColor() const { return FFontColor; }
    void SetFontColor(const QColor& value);

    // Draws the connector into bmp for the rectangle R.
    void DrawToBitmap(QImage& bmp, const QRect& R) const;

    // The pixels-per-inch scale of the screen that shows the parent window (1 at 96).
    double ScreenScale() const;
    // The caption font as drawn on device for the target.
    QFont CaptionFont(const QPaintDevice* device, TKvLineTarget target) const;

signals:
    void OnMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    void OnMouseMove(Qt::KeyboardModifiers Shift, int X, int Y);
    void OnMouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void DrawConnector(QPainter& canvas, const QRect& R, TKvLineTarget target) const;

    QString FCaption;
    TPointType FPointType = ttTop2Boom;
    int FLeftMargin = 0;
    bool FArrowBegin = false;
    bool FArrowEnd = false;
    int FArrowHeight = 3;
    int FArrowWidth = 3;
    TAlignment FAlignment = taCenter;
    int FLeftTopPos = 0;
    bool FBorder = false;
    TTextLayout FLayout = tlCenter;
    QPen FPen;
    QFont FFont;
    QColor FFontColor = Qt::black;
};
