/*
 * Draws a connector from two end points, S and E, which the point type selects and from which the
 * arrow heads and most caption positions follow. Setters store a value and ask for a repaint.
 * Painting the control and drawing into an image both end in DrawConnector, which draws the line,
 * the heads, the caption and the border in that order. The target decides the caption's size and,
 * for some point types, the coordinates. Mouse events are passed on as signals.
 */
#include "uKvLine.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QScreen>

#include <cmath>
#include <optional>

double KvLineCaptionPoints(double ownPoints, double scale, TKvLineTarget target)
{
    if (scale == 1.0)
        return ownPoints;
    const double base = target == TKvLineTarget::Paint ? 8.0 : 3.0;
    // At scale 1.5 the control gets 12 points, and the bitmap gets 4, because 4.5 goes to its even
    // neighbour. The font's own size plays no part once the scale differs from 1.
    return std::nearbyint(base * scale);
}

TKvLine::TKvLine(QWidget* owner)
    : QWidget(owner),
      FPen(QBrush(Qt::black), 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin),
      FFont(QStringLiteral("Tahoma"), 8)
{
    resize(65, 65);
}

// Every property change repaints; alignment and layout only when they really change.
void TKvLine::SetCaption(const QString& value) { FCaption = value; update(); }
void TKvLine::SetPointType(TPointType value) { FPointType = value; update(); }
void TKvLine::SetLeftMargin(int value) { FLeftMargin = value; update(); }
void TKvLine::SetArrowBegin(bool value) { FArrowBegin = value; update(); }
void TKvLine::SetArrowEnd(bool value) { FArrowEnd = value; update(); }
void TKvLine::SetArrowHeight(int value) { FArrowHeight = value; update(); }
void TKvLine::SetArrowWidth(int value) { FArrowWidth = value; update(); }
void TKvLine::SetLeftTopPos(int value) { FLeftTopPos = value; update(); }
void TKvLine::SetBorder(bool value) { FBorder = value; update(); }
void TKvLine::SetPen(const QPen& value) { FPen = value; update(); }
void TKvLine::SetFont(const QFont& value) { FFont = value; update(); }
void TKvLine::SetFontColor(const QColor& value) { FFontColor = value; update(); }

void TKvLine::SetAlignment(TAlignment value)
{
    if (FAlignment == value)
        return;
    FAlignment = value;
    update();
}

void TKvLine::SetLayout(TTextLayout value)
{
    if (FLayout == value)
        return;
    FLayout = value;
    update();
}

// A screen with 96 logical dots and a pixel ratio of 2 gives 2.0; one with 120 dots and a ratio of
// 1 gives 1.25. With no screen the result is 1, which makes the caption keep its font's own size.
double TKvLine::ScreenScale() const
{
    const QWidget* shown = parentWidget() ? parentWidget()->window() : window();
    const QScreen* screen = shown->screen();
    if (!screen)
        return 1.0;
    // Qt reports a high-density screen as a device pixel ratio over a logical 96 pixels per inch.
    return screen->logicalDotsPerInchY() * screen->devicePixelRatio() / 96.0;
}

// A font set in pixels reports no positive point size, so its pixel size is converted at 96 per
// inch: 16 pixels count as 12 points.
QFont TKvLine::CaptionFont(const QPaintDevice* device, TKvLineTarget target) const
{
    // The caption's size is a length at 96 pixels per inch in device pixels. Qt already scales a
    // widget's painting by the device pixel ratio, so the logical size divides it out again.
    const double ownPoints = FFont.pointSizeF() > 0 ? FFont.pointSizeF() : FFont.pixelSize() * 72.0 / 96.0;
    const double points = KvLineCaptionPoints(ownPoints, ScreenScale(), target);
    const double ratio = target == TKvLineTarget::Bitmap ? 1.0 : device->devicePixelRatioF();
    // On a control at scale 2 with a pixel ratio of 2, the caption has 16 points, or 21.3 device
    // pixels, which makes 10.7 logical pixels. At 96 logical dots per inch the next step turns
    // that into an 8 point font.
    const double logicalPixels = points * 96.0 / 72.0 / ratio;
    QFont font = FFont;
    font.setPointSizeF(logicalPixels * 72.0 / device->logicalDpiY());
    return font;
}

void TKvLine::paintEvent(QPaintEvent*)
{
    QPainter canvas(this);
    DrawConnector(canvas, rect(), TKvLineTarget::Paint);
}

// Nothing is cleared first, so the image keeps what is already drawn on it and several connectors
// can share one page.
void TKvLine::DrawToBitmap(QImage& bmp, const QRect& R) const
{
    QPainter canvas(&bmp);
    DrawConnector(canvas, R, TKvLineTarget::Bitmap);
}

void TKvLine::DrawConnector(QPainter& canvas, const QRect& R, TKvLineTarget target) const
{
    const bool toBitmap = target == TKvLineTarget::Bitmap;
    const int W = R.width();
    const int H = R.height();
    // A pen of width 0 still draws one pixel in Qt. Lower ends are raised by this amount to keep
    // the line inside the height.
    const int P = std::max(1, FPen.width());
    const bool A = FArrowBegin || FArrowEnd;
    // A head reaches this far above and below its tip, so the ends move inwards by the same amount
    // to make room for it.
    const int AH = A ? FArrowHeight : 0;
    const int AW = FArrowWidth;
    // Zero means "not set" for both positions: the line then starts at y 1 and the elbow stands in
    // the middle, at x 32 for a width of 65.
    const int t = FLeftTopPos != 0 ? FLeftTopPos : 1;
    const int bx = FLeftMargin != 0 ? FLeftMargin : W / 2;

    canvas.setRenderHint(QPainter::Antialiasing, false);
    canvas.setPen(FPen);
    canvas.setFont(CaptionFont(canvas.device(), target));
    canvas.setBrush(Qt::NoBrush);
    // The canvas's brush colour: white until the arrow heads leave the pen colour in it.
    QColor brushColor = Qt::white;

    // The metrics are taken after the font is set, so the caption is measured in the size in which
    // it will be drawn.
    const QFontMetrics fm = canvas.fontMetrics();
    const int TW = fm.horizontalAdvance(FCaption);
    const int TH = fm.height();

    QPoint S, E;
    QPolygon line;
    bool arrowBegin = FArrowBegin;
    bool arrowEnd = FArrowEnd;
    bool decorated = true;  // arrows and caption
    // Goes across, then vertically at x, then across again. A default 65 by 65 control without
    // arrows gives (0,1), (32,1), (32,64) and (65,64).
    const auto elbow = [&](int x) { line << S << QPoint(x, S.y()) << QPoint(x, E.y()) << E; };

    switch (FPointType) {
    case ttTop2Boom:
        S = {0, t + AH};
        E = {W, H - P - AH};
        elbow(bx);
        break;
    case ttBottom2Top:
        // In a bitmap the upper end is lowered by the text height, which leaves room for a caption
        // above it. The start arrow is dropped, and the elbow stands 20 pixels in unless a margin
        // is set.
        if (toBitmap) {
            S = {R.left(), R.top() + H - P};
            E = {R.left() + W, R.top() + TH + (FArrowEnd ? FArrowHeight : 0)};
            arrowBegin = false;
            elbow(R.left() + (FLeftMargin != 0 ? FLeftMargin : 20));
        } else {
            // For this type the line starts at the bottom, so FLeftTopPos replaces the lower start
            // height here, not the upper one.
            S = {0, (FLeftTopPos != 0 ? FLeftTopPos : H - P) - AH};
            E = {W, 1 + AH};
            elbow(bx);
        }
        break;
    case ttTop2Top:
        if (toBitmap) {
            S = {R.left(), (FLeftTopPos != 0 ? FLeftTopPos : R.top()) + AH};
            E = {R.left() + W, S.y()};
        } else {
            S = {0, t + AH};
            E = {W, S.y()};
        }
        line << S << E;
        break;
    case ttBottom2Bottom:
        S = {0, H - P - AH};
        E = {W, S.y()};
        line << S << E;
        break;
    // This type and ttRight draw a bracket open on one side. Clearing the decorated flag keeps
    // arrow heads and caption off it, whatever the properties say.
    case ttLeft:
        S = {W, t};
        E = {W, H - P};
        line << S << QPoint(1, 1) << QPoint(1, H - P) << E;
        decorated = false;
        break;
    case ttRight:
        S = {1, t};
        E = {1, H - P};
        line << S << QPoint(W - P, 1) << QPoint(W - P, H - P) << E;
        decorated = false;
        break;
    }
    canvas.drawPolyline(line);

    if (decorated && (arrowBegin || arrowEnd)) {
        // The heads get a one pixel outline, so a thick pen doesn't make them larger than the set
        // width and height.
        QPen outline = FPen;
        outline.setWidth(1);
        canvas.setPen(outline);
        canvas.setBrush(FPen.color());
        // With the default sizes and ttTop2Boom the tip is at (0,4) and the back corners are at
        // (3,1) and (3,7).
        if (arrowBegin)
            canvas.drawPolygon(QPolygon({S, QPoint(S.x() + AW, S.y() - FArrowHeight),
                                         QPoint(S.x() + AW, S.y() + FArrowHeight)}));
        if (arrowEnd)
            canvas.drawPolygon(QPolygon({E, QPoint(E.x() - AW, E.y() - FArrowHeight),
                                         QPoint(E.x() - AW, E.y() + FArrowHeight)}));
        canvas.setPen(FPen);
        canvas.setBrush(Qt::NoBrush);
        brushColor = FPen.color();
    }

    // Holds the top left corner of the caption; while it stays empty no caption is drawn. In a
    // bitmap, ttBottom2Top sets it only for right alignment.
    std::optional<QPoint> at;
    if (decorated && !FCaption.isEmpty()) {
        const bool margin = FLeftMargin != 0;
        // Keeps the text clear of the arrow head and 8 pixels more: width 65, text 30 and head 3
        // give x 24.
        const int rightX = W - TW - AW - 8;
        const int centreX = (W - TW) / 2;
        switch (FPointType) {
        case ttTop2Boom:
            if (FAlignment == taLeftJustify)
                at = margin ? QPoint(FLeftMargin + 8, E.y() - TH - 2) : QPoint(AW + 8, S.y() + 2);
            else if (FAlignment == taRightJustify)
                at = QPoint(rightX, E.y() - TH - 2);
            else
                at = margin ? QPoint(centreX, E.y() - TH - 2) : QPoint(centreX, (H - TH) / 2);
            break;
        case ttBottom2Top:
            if (toBitmap) {
                if (FAlignment == taRightJustify)
                    at = QPoint(E.x() - TW - AW - 8, E.y() - TH - 1);
            } else if (FAlignment == taLeftJustify) {
                at = margin ? QPoint(FLeftMargin + 8, E.y() + 2) : QPoint(AW + 8, S.y() - TH - 2);
            } else if (FAlignment == taRightJustify) {
                at = QPoint(rightX, E.y() + 2);
            } else {
                at = QPoint(centreX, (H - TH) / 2);
            }
            break;
        // The caption goes below this line and above the one of ttBottom2Bottom, towards the
        // inside of the control in both cases.
        case ttTop2Top:
            if (FAlignment == taLeftJustify)
                at = QPoint(AW + 8, S.y() + 2);
            else if (FAlignment == taRightJustify)
                at = QPoint(toBitmap ? E.x() - TW - AW - 8 : rightX, S.y() + 2);
            else
                at = QPoint(centreX, S.y() + 4);
            break;
        case ttBottom2Bottom:
            if (FAlignment == taLeftJustify)
                at = QPoint(AW + 8, S.y() - TH - 2);
            else if (FAlignment == taRightJustify)
                at = QPoint(rightX, S.y() - TH - 2);
            else
                at = QPoint(centreX, S.y() - TH - 2);
            break;
        case ttLeft:
        case ttRight:
            break;
        }
    }
    if (at) {
        // A centred caption sits on a box of the canvas's brush colour; the others are transparent.
        if (FAlignment == taCenter)
            canvas.fillRect(QRect(at->x(), at->y(), TW, TH), brushColor);
        canvas.setPen(FFontColor);
        // drawText expects the baseline, so the ascent is added to the top edge.
        canvas.drawText(at->x(), at->y() + fm.ascent(), FCaption);
    }

    // A rectangle drawn with a one pixel pen covers one pixel more than its size, so W - 1 and H -
    // 1 keep the right and bottom edges visible.
    if (FBorder && !toBitmap) {
        canvas.setPen(QPen(FPen.color(), 1));
        canvas.setBrush(Qt::NoBrush);
        canvas.drawRect(0, 0, W - 1, H - 1);
    }
}

// The base handler isn't called, so the event stays accepted and doesn't travel on to the parent;
// the signal is how others learn of the click.
void TKvLine::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    emit OnMouseDown(event->button(), event->modifiers(), p.x(), p.y());
}

// Mouse tracking isn't switched on here, and by Qt's default moves then arrive only while a button
// is held.
void TKvLine::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    emit OnMouseMove(event->modifiers(), p.x(), p.y());
}

// Qt sends the release to the widget that was pressed, so the position can lie outside this
// control or be negative.
void TKvLine::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    emit OnMouseUp(event->button(), event->modifiers(), p.x(), p.y());
}
