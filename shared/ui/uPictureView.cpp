/*
 * Shows a picture as a zoomable, scrollable canvas with picture, shape and text layers above it
 * and an optional selection rectangle. Entry 0 of the layer list is the canvas itself, and real
 * layers start at 1, drawn and hit-tested by their order in the list. Layers and selection are
 * kept in canvas pixels; Origin, CanvasToView and ViewToCanvas turn them into view pixels and back
 * from the zoom and the scroll offset. A mouse press records the starting state and picks one drag
 * kind, moves recompute the result from that start, and the release reports it by signal.
 * Painting, Capture and MergedPicture share the same layer drawing and its cached conversions, so
 * that screen and output agree. Code that changes zoom, offset or size must pass through
 * ClampView, which also keeps the text editor over its layer.
 */
#include "uPictureView.h"

#include "uCanvasText.h"
#include "uNumberText.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

// Zooms such as Fit's are quotients; the margin keeps a product that is whole in exact arithmetic
// from landing one pixel off.
constexpr double kEps = 1e-6;
// Odd, so that a grip has a middle pixel: it reaches 3 pixels to either side of the point it
// marks.
constexpr int kHandleSize = 7;
const QColor kDimming(0, 0, 0, 128);
const QColor kFrameColour(255, 255, 255);
const QColor kHandleOutline(0, 0, 0);

// Rounds down, except that a value within kEps below a whole number counts as that number:
// 2.9999999 gives 3, 2.9 gives 2.
int FloorOf(double value)
{
    return int(std::floor(value + kEps));
}

// The mirror of FloorOf: 3.0000001 gives 3, 3.1 gives 4.
int CeilOf(double value)
{
    return int(std::ceil(value - kEps));
}

// Handles are numbered clockwise from the top-left corner; these say which edges each one moves.
bool MovesLeft(int handle) { return handle == 0 || handle == 6 || handle == 7; }
bool MovesRight(int handle) { return handle == 2 || handle == 3 || handle == 4; }
bool MovesTop(int handle) { return handle == 0 || handle == 1 || handle == 2; }
bool MovesBottom(int handle) { return handle == 4 || handle == 5 || handle == 6; }
// Corners have the even numbers 0, 2, 4 and 6; the odd ones are the middles of the top, right,
// bottom and left sides.
bool IsCorner(int handle) { return handle % 2 == 0; }
// Relies on the TLayerHandle flags following the same clockwise numbering, handle 0 being the
// lowest bit.
TLayerHandle HandleBit(int handle) { return TLayerHandle(1 << handle); }

// A font larger than any screen only costs memory and time; stored settings may ask for one.
constexpr int kMaxFontPixels = 2000;
// Text drawn is limited to this many canvas pixels, however large a text layer's rectangle is.
constexpr qint64 kMaxTextPixels = qint64(1) << 26;

// An index kept across moving the layer at from to to.
int IndexAfterMove(int index, int from, int to)
{
    // Moving 2 to 5 turns index 2 into 5, 4 into 3, and leaves 6 alone; moving 5 to 2 turns 3 into
    // 4. An index of -1 (no layer) comes back unchanged, because from and to are at least 1.
    if (index == from)
        return to;
    if (from < index && index <= to)
        return index - 1;
    if (to <= index && index < from)
        return index + 1;
    return index;
}

// start resized by dragging one of its handles by delta (canvas pixels): the opposite edges stay,
// the size keeps at least minSize, the width-to-height ratio aspect (when above 0) and, when bounds
// is given, stays inside bounds.
QRect ResizedRect(const QRect& start, int handle, QPoint delta, double aspect, QSize minSize, const QRect* bounds)
{
    // One past the last column, not QRect::right(), so that anchorRight - w gives the new left
    // edge directly.
    const int anchorRight = start.x() + start.width();
    const int anchorBottom = start.y() + start.height();
    // Dragging a left handle 10 pixels to the left arrives as delta.x() = -10 and must widen the
    // rectangle by 10, hence the reversed sign. A handle in the middle of a side leaves the other
    // dimension as it was.
    int w = start.width() + (MovesRight(handle) ? delta.x() : MovesLeft(handle) ? -delta.x() : 0);
    int h = start.height() + (MovesBottom(handle) ? delta.y() : MovesTop(handle) ? -delta.y() : 0);
    int maxW = INT_MAX, maxH = INT_MAX;
    if (bounds) {
        // The room is measured from the edge that stays put to the bound on the side that grows. A
        // start lying wholly outside bounds would make it negative, so it stops at 0.
        maxW = std::max(0, MovesLeft(handle) ? anchorRight - bounds->x() : bounds->x() + bounds->width() - start.x());
        maxH = std::max(0, MovesTop(handle) ? anchorBottom - bounds->y() : bounds->y() + bounds->height() - start.y());
    }
    // The minimum is applied before the maximum, so bounds win when the two cannot both be met.
    w = std::max(w, minSize.width());
    h = std::max(h, minSize.height());
    if (aspect > 0) {
        // Example: 200x100 with aspect 2, bottom-right corner dragged by (20, 30), gives 220x130.
        // 220 / 2 = 110 is less than 130, so the height leads and the result is 260x130.
        const bool horizontal = MovesLeft(handle) || MovesRight(handle);
        const bool vertical = MovesTop(handle) || MovesBottom(handle);
        // A corner follows whichever side the pointer pulls further out; a side handle drives the
        // other side.
        if ((IsCorner(handle) && w / aspect >= h) || (horizontal && !vertical))
            h = int(std::lround(w / aspect));
        else
            w = int(std::lround(h * aspect));
        // Raising one side to its minimum changes the other through the ratio, so the height is
        // tested again with the new values.
        if (w < minSize.width()) {
            w = minSize.width();
            h = int(std::lround(w / aspect));
        }
        if (h < minSize.height()) {
            h = minSize.height();
            w = int(std::lround(h * aspect));
        }
        // The upper limits go last and shrink both sides together; the ratio then holds up to
        // rounding, even if a side falls below minSize.
        if (w > maxW) {
            w = maxW;
            h = int(std::lround(w / aspect));
        }
        if (h > maxH) {
            h = maxH;
            w = std::min(maxW, int(std::lround(h * aspect)));
        }
    } else {
        w = std::min(w, maxW);
        h = std::min(h, maxH);
    }
    // The position comes from the final size, after ratio and limits, so the anchored edge does
    // not drift. With a ratio, a side handle also changes the other dimension: handle 3 grows the
    // height downwards from the unchanged top.
    const int left = MovesLeft(handle) ? anchorRight - w : start.x();
    const int top = MovesTop(handle) ? anchorBottom - h : start.y();
    return QRect(left, top, w, h);
}

// The part piece of box of picture scaled into box nearest-neighbour: view column x shows picture
// column floor((x - box.left) / scaleX), clamped to the picture. picture is 32-bit.
// Only the visible part is built, however large the zoomed picture would be.
QImage NearestPiece(const QImage& picture, const QRect& box, double scaleX, double scaleY, const QRect& piece)
{
    QImage out(piece.size(), picture.format());
    // QImage is null for an empty piece or when its memory cannot be allocated.
    if (out.isNull())
        return out;
    // The column mapping is the same for all rows, so it is worked out once. At scale 2 with
    // box.x() = -5, view column 0 shows picture column floor(5 / 2) = 2.
    std::vector<int> columns(piece.width());
    for (int x = 0; x < piece.width(); ++x)
        columns[x] = std::clamp(FloorOf((piece.x() + x - box.x()) / scaleX), 0, picture.width() - 1);
    // No picture row is -1, so the first line is built from the picture and the copy below does
    // not look for a line above it.
    int previousRow = -1;
    for (int y = 0; y < piece.height(); ++y) {
        const int row = std::clamp(FloorOf((piece.y() + y - box.y()) / scaleY), 0, picture.height() - 1);
        auto* dst = reinterpret_cast<uint32_t*>(out.scanLine(y));
        // When enlarged, several view rows show one picture row; repeating the finished line saves
        // the lookup per pixel.
        if (row == previousRow) {
            // Four bytes per pixel, which is why the picture must be in a 32-bit format, as
            // FastPicture supplies.
            std::memcpy(dst, out.constScanLine(y - 1), size_t(piece.width()) * 4);
            continue;
        }
        const auto* src = reinterpret_cast<const uint32_t*>(picture.constScanLine(row));
        for (int x = 0; x < piece.width(); ++x)
            dst[x] = src[columns[x]];
        previousRow = row;
    }
    return out;
}

// Fills the border of width canvas pixels inside canvasRect, whose view box is box; at least
// one view pixel wide so that it stays visible at small zooms.
template <typename ToView>
void FillBorder(QPainter& painter, const QRect& canvasRect, const QRect& box, int width, const QColor& colour,
                ToView toView)
{
    if (width <= 0 || box.isEmpty())
        return;
    // The inner edge goes through the same conversion as the layer's own edges, so the border ends
    // exactly where the canvas pixels inside it begin.
    QRect inner = toView(canvasRect.adjusted(width, width, -width, -width));
    // The borders of opposite sides meet, as with a width of 2 on a rectangle 4 wide, so nothing
    // of the inside is left to spare.
    if (inner.width() <= 0 || inner.height() <= 0) {
        painter.fillRect(box, colour);
        return;
    }
    // These limits give the one-pixel minimum. At scale 0.25 a rectangle of 40 with a border of 2
    // has a box of 0 to 10 and an inside of ceil(0.5) = 1 to ceil(9.5) = 10. The right strip would
    // vanish, so the inside is cut back to 9.
    const int left = std::max(inner.x(), box.x() + 1);
    const int top = std::max(inner.y(), box.y() + 1);
    const int right = std::min(inner.x() + inner.width(), box.x() + box.width() - 1);
    const int bottom = std::min(inner.y() + inner.height(), box.y() + box.height() - 1);
    const int boxRight = box.x() + box.width(), boxBottom = box.y() + box.height();
    // The top and bottom strips take the full width and the side strips run between them, so the
    // corners are not painted twice, which a translucent colour would show.
    painter.fillRect(QRect(box.x(), box.y(), box.width(), top - box.y()), colour);
    painter.fillRect(QRect(box.x(), bottom, box.width(), boxBottom - bottom), colour);
    painter.fillRect(QRect(box.x(), top, left - box.x(), bottom - top), colour);
    painter.fillRect(QRect(right, top, boxRight - right, bottom - top), colour);
}

// A 1-pixel frame just outside box.
void DrawFrame(QPainter& painter, const QRect& box)
{
    painter.setPen(kFrameColour);
    painter.setBrush(Qt::NoBrush);
    // With a 1-pixel pen drawRect covers one pixel more than the rectangle's size. A box on
    // columns 10 to 14 gets its frame on columns 9 and 15, covering none of the content.
    painter.drawRect(QRect(box.x() - 1, box.y() - 1, box.width() + 1, box.height() + 1));
}

// The grip of a handle on a view box: a square centred on the corner or the middle of the side.
QRect HandleRect(const QRect& box, int handle)
{
    static const int kColumn[8] = {0, 1, 2, 2, 2, 1, 0, 0};
    static const int kRow[8] = {0, 0, 0, 1, 2, 2, 2, 1};
    // The tables pick left, middle or right and top, middle or bottom for the handle number. For a
    // box at 0 that is 101 wide the centres are 0, 50 and 100, so the grip of handle 3 spans
    // columns 97 to 103 and half of it lies outside the box.
    const int xs[3] = {box.x(), box.x() + (box.width() - 1) / 2, box.x() + box.width() - 1};
    const int ys[3] = {box.y(), box.y() + (box.height() - 1) / 2, box.y() + box.height() - 1};
    const int half = kHandleSize / 2;
    return QRect(xs[kColumn[handle]] - half, ys[kRow[handle]] - half, kHandleSize, kHandleSize);
}

// Whether a layer paints anything: a picture layer without its picture does not.
bool IsDrawn(const TPictureLayer& layer)
{
    // Shapes and texts count as drawn even with nothing to show inside, because their fill and
    // border still have to be painted.
    return layer.Visible && !layer.Rect.isEmpty() && (layer.Kind != lkPicture || !layer.Bitmap.isNull());
}

// Opposite handles share a cursor, since they resize along the same line; the default covers the
// left and right sides, 7 and 3.
Qt::CursorShape HandleCursor(int handle)
{
    switch (handle) {
    case 0:
    case 4:
        return Qt::SizeFDiagCursor;
    case 2:
    case 6:
        return Qt::SizeBDiagCursor;
    case 1:
    case 5:
        return Qt::SizeVerCursor;
    default:
        return Qt::SizeHorCursor;
    }
}

}  // namespace

TPictureView::TPictureView(QWidget* parent) : QWidget(parent)
{
    // The canvas entry exists from here on: RemoveLayer refuses index 0 and ClearLayers keeps it,
    // so other methods use FLayers[0] without a check.
    FLayers.resize(1);
    FLayers[0].layer.Selectable = false;
    FLayers[0].layer.Movable = false;
    FLayers[0].layer.Resizable = false;
    FLayers[0].layer.Name = "Canvas";
    // Tells Qt not to erase the widget before painting, which avoids flicker and obliges
    // paintEvent to fill the whole area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, moves with no button held would not arrive and UpdateCursor could not
    // follow the pointer.
    setMouseTracking(true);
}

TPictureView::~TPictureView()
{
    // The editor goes with the view's children; nothing it says on the way may reach the view.
    if (FTextEditor) {
        // The child editor is deleted by the base class destructor, after this class's own members
        // are gone, so a late signal or focus event must find no way back here.
        FTextEditor->disconnect(this);
        FTextEditor->removeEventFilter(this);
    }
}

// Layers, zoom and selection are kept for the new picture; Update crops the selection and clamps
// the offset to its size.
void TPictureView::SetPicture(const QImage& picture)
{
    FLayers[0].layer.Bitmap = picture;
    Update();
}

QSize TPictureView::CanvasSize() const
{
    return FLayers[0].layer.Bitmap.size();
}

// Rounded up just as CanvasToView rounds the canvas's far corner, so both agree on where the
// canvas ends: 101 pixels at zoom 50 take 51.
QSize TPictureView::ZoomedSize() const
{
    const QSize canvas = CanvasSize();
    return QSize(CeilOf(canvas.width() * Scale()), CeilOf(canvas.height() * Scale()));
}

// The view position of the canvas's top-left corner, decided for each axis on its own. In a view
// 400 wide, a zoomed width of 300 is centred at 50, while one of 1000 scrolled by 200 starts at
// -200.
QPoint TPictureView::Origin() const
{
    const QSize zoomed = ZoomedSize();
    return QPoint(zoomed.width() < width() ? (width() - zoomed.width()) / 2 : -FViewX,
                  zoomed.height() < height() ? (height() - zoomed.height()) / 2 : -FViewY);
}

// An axis that fits in the view has offset 0, as Origin centres it. Otherwise the offset stops
// where the far edge meets the view's edge: 1000 zoomed pixels in a view of 400 allow 0 to 600.
void TPictureView::ClampView()
{
    const QSize zoomed = ZoomedSize();
    FViewX = zoomed.width() < width() ? 0 : std::clamp(FViewX, 0, zoomed.width() - width());
    FViewY = zoomed.height() < height() ? 0 : std::clamp(FViewY, 0, zoomed.height() - height());
    // Every change of zoom, offset or size passes here: the text editor follows its layer.
    PlaceTextEditor();
}

// Rounding up here and down in ViewToCanvas makes the two match: the result is the first view
// pixel that maps back to the canvas pixel. At scale 1.5, canvas column 1 starts at view column 2;
// view column 2 gives floor(1.33) = 1 and view column 1 gives 0.
QPoint TPictureView::CanvasToView(QPointF canvasPoint) const
{
    const QPoint origin = Origin();
    return QPoint(origin.x() + CeilOf(canvasPoint.x() * Scale()), origin.y() + CeilOf(canvasPoint.y() * Scale()));
}

// The result is not limited to the canvas: points left of or above it give negative coordinates,
// and callers crop where they need to.
QPoint TPictureView::ViewToCanvas(QPointF viewPoint) const
{
    const QPoint origin = Origin();
    return QPoint(FloorOf((viewPoint.x() - origin.x()) / Scale()), FloorOf((viewPoint.y() - origin.y()) / Scale()));
}

// Both edges are converted rather than the size scaled, so rectangles that touch on the canvas
// touch in the view too. A small one can come out empty: at scale 0.25, column 1 runs from
// ceil(0.25) = 1 to ceil(0.5) = 1.
QRect TPictureView::CanvasToView(const QRect& canvasRect) const
{
    const QPoint topLeft = CanvasToView(QPointF(canvasRect.topLeft()));
    const QPoint end = CanvasToView(QPointF(canvasRect.x() + canvasRect.width(), canvasRect.y() + canvasRect.height()));
    return QRect(topLeft, QSize(end.x() - topLeft.x(), end.y() - topLeft.y()));
}

// Takes any offset, in zoomed pixels; ClampView brings it into range.
void TPictureView::SetViewXY(int x, int y)
{
    FViewX = x;
    FViewY = y;
    ClampView();
    update();
}

// Keeps the canvas point under viewPoint in place, except where ClampView has to pull the offset
// back. The caller must have checked the zoom against its limits.
void TPictureView::ApplyZoom(double zoom, QPointF viewPoint, bool fromWheel)
{
    const QPoint origin = Origin();
    // Must be taken before FZoom changes, as Scale() follows it. With the origin at -100 and the
    // pointer at 50, zoom 100 gives canvas point 150; at zoom 200 the new offset is 300 - 50 =
    // 250, which puts point 150 back under the pointer.
    const QPointF canvasPoint = (viewPoint - QPointF(origin)) / Scale();
    const double previous = FZoom;
    FZoom = zoom;
    FViewX = int(std::lround(canvasPoint.x() * Scale() - viewPoint.x()));
    FViewY = int(std::lround(canvasPoint.y() * Scale() - viewPoint.y()));
    ClampView();
    update();
    // Emitted last, when offset and editor already match the new zoom, and not at all when the
    // zoom is the same.
    if (FZoom != previous)
        emit zoomChanged(FZoom, fromWheel);
}

void TPictureView::ZoomAt(double zoom, QPointF viewPoint)
{
    ApplyZoom(std::clamp(zoom, FMinZoom, FMaxZoom), viewPoint, false);
}

void TPictureView::SetZoom(double zoom)
{
    ZoomAt(zoom, QPointF(width() / 2.0, height() / 2.0));
}

// The smaller of the two ratios lets the whole picture show: 2000x1000 in a 500x500 view gives
// zoom 25. If the minimum zoom is higher than that, the picture overflows and its top-left corner
// is shown. Nothing happens while the view or the canvas is empty.
void TPictureView::Fit()
{
    const QSize canvas = CanvasSize();
    if (canvas.isEmpty() || width() <= 0 || height() <= 0)
        return;
    const double zoom = 100.0 * std::min(double(width()) / canvas.width(), double(height()) / canvas.height());
    const double previous = FZoom;
    FZoom = std::clamp(zoom, FMinZoom, FMaxZoom);
    FViewX = FViewY = 0;
    ClampView();
    update();
    if (FZoom != previous)
        emit zoomChanged(FZoom, false);
}

void TPictureView::SetBackgroundColor(const QColor& colour)
{
    FBackground = colour;
    update();
}

// An existing selection is kept when its mode is switched off this way; SetSelectionEnabled(false)
// drops it.
void TPictureView::SetMouseModes(TMouseModes modes)
{
    FMouseModes = modes;
    update();
}

int TPictureView::AddLayer(const QImage& picture, const QRect& canvasRect)
{
    LayerEntry entry;
    entry.layer.Bitmap = picture;
    entry.layer.Rect = canvasRect;
    FLayers.push_back(std::move(entry));
    // A drag in progress works with the rectangles recorded at the press, one per layer by index.
    // A change to the list makes them stale, so the drag is dropped here and in the other methods
    // that change the list.
    FDrag = TDrag::None;
    update();
    return int(FLayers.size()) - 1;
}

// Goes through AddLayer with no picture and then sets the kind, since AddLayer leaves the kind at
// its default.
int TPictureView::AddShapeLayer(const QRect& canvasRect, const QColor& borderColour, int borderWidth)
{
    const int index = AddLayer(QImage(), canvasRect);
    TPictureLayer& layer = FLayers[index].layer;
    layer.Kind = lkShape;
    layer.BorderColor = borderColour;
    layer.BorderWidth = borderWidth;
    return index;
}

int TPictureView::AddTextLayer(const QString& text, const QRect& canvasRect, int fontSize, const QColor& fontColour)
{
    const int index = AddLayer(QImage(), canvasRect);
    TPictureLayer& layer = FLayers[index].layer;
    layer.Kind = lkText;
    layer.Text = text;
    layer.FontSize = fontSize;
    layer.FontColor = fontColour;
    // With AutoSize on, this replaces the size given by the caller, and canvasRect supplies no
    // more than the top-left corner.
    FitText(layer);
    return index;
}

QFont TPictureView::TextLayerFont(int fontSize)
{
    return CanvasTextFont(fontSize);
}

QSize TPictureView::TextLayerSize(const QString& text, int fontSize)
{
    return CanvasTextSize(text, fontSize);
}

// The top-left corner stays where it is, so the text grows to the right and down. Other kinds, and
// texts without AutoSize, are left alone.
void TPictureView::FitText(TPictureLayer& layer) const
{
    // Never empty, so that a layer whose text was cleared can still be seen and taken.
    if (layer.Kind == lkText && layer.AutoSize)
        layer.Rect.setSize(TextLayerSize(layer.Text, layer.FontSize).expandedTo(QSize(1, 1)));
}

void TPictureView::RemoveLayer(int index)
{
    if (index < 1 || index >= LayerCount())
        return;
    // The edit must end before the entry is erased, because FEditedLayer is an index into the
    // list. The typed text is dropped with its layer. An edit on a higher layer goes on under its
    // shifted index.
    if (FEditedLayer == index)
        EndTextEdit(false);
    else if (FEditedLayer > index)
        --FEditedLayer;
    FLayers.erase(FLayers.begin() + index);
    // Asked after the erase, so the indexes are already the new ones; the topmost layer still
    // selected becomes current, or -1 for none. With current layer 3, removing layer 2 leaves it
    // current as 2.
    if (FCurrentLayer == index)
        FCurrentLayer = SelectedLayers().empty() ? -1 : SelectedLayers().back();
    else if (FCurrentLayer > index)
        --FCurrentLayer;
    FDrag = TDrag::None;
    update();
}

void TPictureView::ClearLayers()
{
    // Before the layers go, as the editor belongs to one of them by index.
    EndTextEdit(false);
    FLayers.resize(1);
    FCurrentLayer = -1;
    FDrag = TDrag::None;
    update();
}

// The target index is the layer's final place, because it is inserted after being taken out: in 0
// 1 2 3 4, moving 2 to 4 gives 0 1 3 4 2. The canvas can be neither moved nor displaced.
void TPictureView::MoveLayer(int from, int to)
{
    if (from < 1 || from >= LayerCount() || to < 1 || to >= LayerCount() || from == to)
        return;
    LayerEntry moved = std::move(FLayers[from]);
    FLayers.erase(FLayers.begin() + from);
    FLayers.insert(FLayers.begin() + to, std::move(moved));
    FCurrentLayer = IndexAfterMove(FCurrentLayer, from, to);
    if (FEditedLayer >= 1)
        FEditedLayer = IndexAfterMove(FEditedLayer, from, to);
    FDrag = TDrag::None;
    update();
}

// A bad index throws std::out_of_range; a negative one becomes a huge size_t and is caught the
// same way. Changes made through the reference repaint nothing by themselves: call Update
// afterwards.
TPictureLayer& TPictureView::Layer(int index)
{
    return FLayers.at(size_t(index)).layer;
}

const TPictureLayer& TPictureView::Layer(int index) const
{
    return FLayers.at(size_t(index)).layer;
}

// Brings derived state back in line after layers or picture were changed directly. The canvas
// rectangle comes first, texts are refitted before ClampView places the editor over them, and the
// selection is cropped to the new canvas.
void TPictureView::Update()
{
    FLayers[0].layer.Rect = QRect(QPoint(0, 0), CanvasSize());
    for (LayerEntry& entry : FLayers)
        FitText(entry.layer);
    ClampView();
    if (!FSelection.isNull())
        FSelection = ClampedSelection(FSelection);
    update();
}

// In ascending order, so back() is the topmost selected layer, which the choice of a new current
// layer relies on.
std::vector<int> TPictureView::SelectedLayers() const
{
    std::vector<int> selected;
    for (int i = 1; i < LayerCount(); ++i)
        if (FLayers[i].selected)
            selected.push_back(i);
    return selected;
}

// Accepts any index, including the -1 that SelectableLayerAt returns for a miss.
bool TPictureView::IsLayerSelected(int index) const
{
    return index >= 1 && index < LayerCount() && FLayers[index].selected;
}

// Adds to the selection or takes from it without touching other layers; a caller that wants a
// single selection calls DeselectAllLayers first. No signal is sent.
void TPictureView::SelectLayer(int index, bool selected)
{
    if (index < 1 || index >= LayerCount())
        return;
    FLayers[index].selected = selected;
    if (selected)
        FCurrentLayer = index;
    else if (FCurrentLayer == index)
        FCurrentLayer = SelectedLayers().empty() ? -1 : SelectedLayers().back();
    update();
}

void TPictureView::DeselectAllLayers()
{
    for (LayerEntry& entry : FLayers)
        entry.selected = false;
    FCurrentLayer = -1;
    update();
}

QRect TPictureView::LayerViewRect(int index) const
{
    return CanvasToView(Layer(index).Rect);
}

// The topmost visible layer wins, whether it can be selected or not; 0 stands for the bare canvas
// and -1 for the background around it.
int TPictureView::LayerAt(QPoint viewPoint) const
{
    for (int i = LayerCount() - 1; i >= 1; --i) {
        const TPictureLayer& layer = FLayers[i].layer;
        if (layer.Visible && LayerViewRect(i).contains(viewPoint))
            return i;
    }
    return !CanvasSize().isEmpty() && CanvasViewRect().contains(viewPoint) ? 0 : -1;
}

// Unlike LayerAt, it looks through layers that cannot be selected, so one beneath them can still
// be taken.
int TPictureView::SelectableLayerAt(QPoint viewPoint) const
{
    for (int i = LayerCount() - 1; i >= 1; --i) {
        const TPictureLayer& layer = FLayers[i].layer;
        if (layer.Visible && layer.Selectable && LayerViewRect(i).contains(viewPoint))
            return i;
    }
    return -1;
}

void TPictureView::SetSelectionEnabled(bool enabled)
{
    FMouseModes.setFlag(mmSelection, enabled);
    if (!enabled)
        FSelection = QRect();
    update();
}

// Accepts rectangles with negative sizes, and crops rather than shifts: on a 100x100 canvas, 20x20
// at (90, 90) becomes 10x10. An empty result turns into a null rectangle, the form of "no
// selection" that the isNull tests expect.
QRect TPictureView::ClampedSelection(const QRect& rect) const
{
    const QRect clamped = rect.normalized() & QRect(QPoint(0, 0), CanvasSize());
    return clamped.isEmpty() ? QRect() : clamped;
}

// Sends no signal; selectionChanging and selectionChanged come from mouse drags alone.
void TPictureView::SetSelection(const QRect& canvasRect)
{
    FSelection = ClampedSelection(canvasRect);
    update();
}

void TPictureView::SetSelectionAspect(double ratio)
{
    FSelectionAspect = ratio > 0 ? ratio : 0;
    if (FSelectionAspect > 0 && !FSelection.isNull()) {
        const QRect canvas(QPoint(0, 0), CanvasSize());
        // A zero drag of the right-hand handle keeps the width and derives the height, so 200x50
        // with ratio 2 becomes 200x100. If the canvas has too little room below, both sides
        // shrink.
        const QRect reshaped = ResizedRect(FSelection, 3, QPoint(0, 0), FSelectionAspect, QSize(1, 1), &canvas);
        FSelection = ClampedSelection(reshaped);
    }
    update();
}

// What a layer paints between its fill and its border. The result is a reference into the entry or
// to a shared null image, so it should be used before the entry changes.
const QImage& TPictureView::Picture(const LayerEntry& entry) const
{
    static const QImage none;
    const TPictureLayer& layer = entry.layer;
    if (layer.Kind == lkPicture)
        return layer.Bitmap;
    // The product is taken in 64 bits because 50000 x 50000 already exceeds an int. The limit is
    // 67,108,864 pixels: a text of 10000x6000 is drawn, one of 10000x7000 is not, though its fill
    // and border still are.
    if (layer.Kind == lkShape || layer.Rect.isEmpty() || layer.Text.isEmpty()
        || qint64(layer.Rect.width()) * layer.Rect.height() > kMaxTextPixels)
        return none;
    // Drawn on transparency at the layer's own size, so that the screen scales it as it scales
    // pictures, and at zoom 100 shows exactly what MergedPicture writes.
    const Qt::Alignment alignment = (layer.TextAlignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter;
    // Holds everything the drawing depends on, so a changed property redraws the text without
    // being announced. The text is added outside the arg calls, so percent signs in it stay as
    // typed.
    const QString key = QStringLiteral("%1 %2 %3 %4x%5 ")
                            .arg(layer.FontSize)
                            .arg(layer.FontColor.rgba())
                            .arg(int(alignment))
                            .arg(layer.Rect.width())
                            .arg(layer.Rect.height())
                        + layer.Text;
    if (entry.textKey != key || entry.text.isNull()) {
        QImage text(layer.Rect.size(), QImage::Format_ARGB32_Premultiplied);
        text.fill(Qt::transparent);
        QPainter painter(&text);
        painter.setFont(TextLayerFont(layer.FontSize));
        painter.setPen(layer.FontColor);
        painter.drawText(text.rect(), int(alignment) | Qt::TextSingleLine, layer.Text);
        // Ended before the assignment, because QImage makes a full copy of an image that a painter
        // is still working on.
        painter.end();
        entry.text = text;
        entry.textKey = key;
    }
    return entry.text;
}

// Supplies the 32-bit pixels that NearestPiece and the reduced canvas read directly. The
// conversion is kept, and cacheKey, which changes with the image's content, tells when to repeat
// it.
const QImage& TPictureView::FastPicture(const LayerEntry& entry) const
{
    const QImage& picture = Picture(entry);
    if (picture.format() == QImage::Format_RGB32 || picture.format() == QImage::Format_ARGB32_Premultiplied)
        return picture;
    if (entry.fastKey != picture.cacheKey() || entry.fast.isNull()) {
        entry.fast = picture.convertToFormat(picture.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                        : QImage::Format_RGB32);
        entry.fastKey = picture.cacheKey();
    }
    return entry.fast;
}

void TPictureView::DrawLayerPicture(QPainter& painter, const LayerEntry& entry, const QRect& box, double scaleX,
                                    double scaleY, bool isCanvas) const
{
    const QImage& picture = FastPicture(entry);
    // Work is limited to what the widget shows, however large the zoomed box is.
    const QRect piece = box & rect();
    if (picture.isNull() || piece.isEmpty())
        return;
    // Both directions must be at full size or larger; a layer narrowed in one direction takes the
    // reducing path.
    if (scaleX >= 1 - kEps && scaleY >= 1 - kEps) {
        // Enlarged: every picture pixel stays a sharp block for the examiner. The canvas follows
        // ViewToCanvas to the pixel; a layer's picture is sampled as QImage::scaled samples it, so
        // that at zoom 100 the screen shows exactly what MergedPicture writes.
        if (isCanvas) {
            painter.drawImage(piece.topLeft(), NearestPiece(picture, box, scaleX, scaleY, piece));
        } else {
            painter.save();
            // The whole box is drawn and the clip cuts it, since drawing just the piece would
            // start the sampling at another point.
            painter.setClipRect(piece, Qt::IntersectClip);
            painter.drawImage(QRectF(box), picture);
            painter.restore();
        }
        return;
    }
    if (!isCanvas) {
        painter.save();
        painter.setClipRect(piece, Qt::IntersectClip);
        DrawReducedLayer(painter, entry, box);
        painter.restore();
        return;
    }
    // The reduced canvas: the picture's pixels that reach the visible part, smoothed into the view
    // pixels they start on.
    const int c0 = std::clamp(FloorOf((piece.x() - box.x()) / scaleX), 0, picture.width());
    // Example: scale 0.3, box at 0, piece on columns 10 to 19. Picture columns floor(33.3) = 33 up
    // to ceil(66.7) = 67 are used, landing on view columns ceil(9.9) = 10 up to ceil(20.1) = 21;
    // the clip removes the extra column.
    const int c1 = std::clamp(CeilOf((piece.x() + piece.width() - box.x()) / scaleX), 0, picture.width());
    const int r0 = std::clamp(FloorOf((piece.y() - box.y()) / scaleY), 0, picture.height());
    const int r1 = std::clamp(CeilOf((piece.y() + piece.height() - box.y()) / scaleY), 0, picture.height());
    const int x0 = box.x() + CeilOf(c0 * scaleX), x1 = box.x() + CeilOf(c1 * scaleX);
    const int y0 = box.y() + CeilOf(r0 * scaleY), y1 = box.y() + CeilOf(r1 * scaleY);
    // At small scales a few picture pixels can fall between two view pixels and leave nothing to
    // draw.
    if (c1 <= c0 || r1 <= r0 || x1 <= x0 || y1 <= y0)
        return;
    // The part is a window onto the picture's own memory, not a copy: it keeps the full picture's
    // line length and must not outlive it. The offset of 4 bytes per column relies on
    // FastPicture's formats.
    const QImage source = (c0 == 0 && r0 == 0 && c1 == picture.width() && r1 == picture.height())
                              ? picture
                              : QImage(picture.constScanLine(r0) + size_t(c0) * 4, c1 - c0, r1 - r0,
                                       picture.bytesPerLine(), picture.format());
    painter.save();
    painter.setClipRect(piece, Qt::IntersectClip);
    painter.drawImage(QPoint(x0, y0), source.scaled(x1 - x0, y1 - y0, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    painter.restore();
}

// The box is in the painter's own pixels: view pixels on screen, canvas pixels in MergedPicture. A
// 100x100 picture in a 50x200 box takes the second path.
void TPictureView::DrawReducedLayer(QPainter& painter, const LayerEntry& entry, const QRect& box) const
{
    const QImage& picture = Picture(entry);
    if (box.width() <= picture.width() && box.height() <= picture.height()) {
        // Never larger than the picture itself: scaled whole, and kept until the picture or the box
        // changes, it is the same picture on screen at zoom 100 and in MergedPicture.
        painter.drawImage(box.topLeft(), ReducedPicture(entry, box.size()));
        return;
    }
    // Reduced one way and enlarged the other: filtered by the painter, inside its clip only.
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(QRectF(box), FastPicture(entry));
    painter.restore();
}

// One size is kept per layer, so alternating between two sizes, as a merge at a zoom other than
// 100 does, rescales each time.
const QImage& TPictureView::ReducedPicture(const LayerEntry& entry, QSize size) const
{
    const QImage& picture = Picture(entry);
    if (entry.reduced.size() != size || entry.reducedKey != picture.cacheKey()) {
        entry.reduced = picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        entry.reducedKey = picture.cacheKey();
    }
    return entry.reduced;
}

// A layer below 1 stands for the selection, which has all eight handles and does not go through
// OnDrawHandle.
void TPictureView::DrawHandles(QPainter& painter, const QRect& box, int layer) const
{
    const TLayerHandles handles = layer >= 1 ? FLayers[layer].layer.Handles : TLayerHandles(lhAll);
    // Column by column from the left, as they overlap on a small box.
    static const int kDrawOrder[8] = {0, 7, 6, 1, 5, 2, 3, 4};
    for (int handle : kDrawOrder) {
        if (!handles.testFlag(HandleBit(handle)))
            continue;
        const QRect grip = HandleRect(box, handle);
        if (layer >= 1 && OnDrawHandle) {
            // Saved and restored so that pens or clips set by the callback do not carry over to
            // the next handle.
            painter.save();
            OnDrawHandle(painter, layer, HandleBit(handle), grip);
            painter.restore();
            continue;
        }
        painter.setPen(kHandleOutline);
        painter.setBrush(Qt::NoBrush);
        painter.fillRect(grip, kFrameColour);
        // One pixel smaller each way, because drawRect would otherwise put its right and bottom
        // lines outside the grip.
        painter.drawRect(grip.adjusted(0, 0, -1, -1));
    }
}

int TPictureView::HandleAt(const QRect& box, QPoint viewPoint, TLayerHandles handles) const
{
    // Corners are tried first, as on a small box they overlap the side handles.
    static const int kOrder[8] = {0, 2, 4, 6, 1, 3, 5, 7};
    for (int handle : kOrder)
        if (handles.testFlag(HandleBit(handle)) && HandleRect(box, handle).contains(viewPoint))
            return handle;
    return -1;
}

// Handles can be gripped under the conditions in which Render shows them: the layer is selected,
// visible and resizable. Otherwise -1.
int TPictureView::LayerHandleAt(int layer, QPoint viewPoint) const
{
    const LayerEntry& entry = FLayers[layer];
    if (!entry.selected || !entry.layer.Visible || !entry.layer.Resizable)
        return -1;
    return HandleAt(LayerViewRect(layer), viewPoint, entry.layer.Handles);
}

// With onScreen false it leaves out the callbacks, the selection and the handles, so Capture gets
// the picture and its layers alone.
void TPictureView::Render(QPainter& painter, bool onScreen) const
{
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    if (CanvasSize().isEmpty())
        return;
    const QRect canvasBox = CanvasViewRect();
    DrawLayerPicture(painter, FLayers[0], canvasBox, Scale(), Scale(), true);

    painter.save();
    // Layers reaching past the canvas are cut at its edge, as they are in MergedPicture.
    painter.setClipRect(canvasBox & rect());
    const auto toView = [this](const QRect& r) { return CanvasToView(r); };
    for (int i = 1; i < LayerCount(); ++i) {
        const TPictureLayer& layer = FLayers[i].layer;
        if (!IsDrawn(layer))
            continue;
        const QRect box = LayerViewRect(i);
        // A thin layer can round to nothing at a small zoom.
        if (box.isEmpty())
            continue;
        if (layer.FillColor.isValid())
            painter.fillRect(box, layer.FillColor);
        const QImage& picture = Picture(FLayers[i]);
        // The scale compares the box with the layer's picture, not with the zoom: a picture 100
        // wide in a rectangle 200 wide has scale 1 at zoom 50.
        if (!picture.isNull())
            DrawLayerPicture(painter, FLayers[i], box, double(box.width()) / picture.width(),
                             double(box.height()) / picture.height(), false);
        FillBorder(painter, layer.Rect, box, layer.BorderWidth, layer.BorderColor, toView);
        if (onScreen && OnDrawLayer) {
            painter.save();
            OnDrawLayer(painter, i, box);
            painter.restore();
        }
    }
    // Lifts the canvas clip, since frames and handles lie partly outside their boxes and must stay
    // visible at the canvas's edge.
    painter.restore();
    if (!onScreen)
        return;

    if (SelectionEnabled() && !FSelection.isNull()) {
        const QRect visible = canvasBox & rect();
        const QRect box = CanvasToView(FSelection);
        // The region splits into rectangles that do not overlap, so the translucent dimming is
        // equally dark everywhere.
        const QRegion outside = QRegion(visible).subtracted(QRegion(box));
        for (const QRect& part : outside)
            painter.fillRect(part, kDimming);
        DrawFrame(painter, box);
        DrawHandles(painter, box);
    }
    if (FMouseModes.testFlag(mmLayers))
        for (int i = 1; i < LayerCount(); ++i) {
            // The layer being edited shows its editor alone.
            if (!FLayers[i].selected || !FLayers[i].layer.Visible || i == FEditedLayer)
                continue;
            const QRect box = LayerViewRect(i);
            DrawFrame(painter, box);
            if (FLayers[i].layer.Resizable)
                DrawHandles(painter, box, i);
        }
}

void TPictureView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), FBackground);
    Render(painter, true);
}

// The view as it stands, at its current size, zoom and offset, with the given colour around the
// canvas; a null image when the view has no size.
QImage TPictureView::Capture(const QColor& background) const
{
    QImage frame(size(), QImage::Format_RGB32);
    if (frame.isNull())
        return {};
    frame.fill(background);
    {
        // The inner block ends the painter before the frame is read and converted.
        QPainter painter(&frame);
        Render(painter, false);
    }
    return frame.convertToFormat(QImage::Format_BGR888);
}

// Works in canvas pixels, so zoom, scrolling and view size have no effect on the result.
QImage TPictureView::MergedPicture() const
{
    const QImage& canvas = FLayers[0].layer.Bitmap;
    if (canvas.isNull())
        return {};
    // QImage shares its data until one copy is written to, so painting here leaves the canvas
    // layer's own bitmap untouched.
    QImage merged = canvas.convertToFormat(QImage::Format_RGB32);
    {
        QPainter painter(&merged);
        painter.setRenderHint(QPainter::Antialiasing, false);
        // Canvas and painter pixels are the same here, so FillBorder gets a conversion that
        // changes nothing.
        const auto same = [](const QRect& r) { return r; };
        for (int i = 1; i < LayerCount(); ++i) {
            const TPictureLayer& layer = FLayers[i].layer;
            if (!IsDrawn(layer))
                continue;
            if (layer.FillColor.isValid())
                painter.fillRect(layer.Rect, layer.FillColor);
            const QImage& picture = Picture(FLayers[i]);
            if (!picture.isNull()) {
                // The same division as in DrawLayerPicture: enlarged in both directions is drawn
                // directly, everything else goes through the smoothing path.
                if (layer.Rect.width() >= picture.width() && layer.Rect.height() >= picture.height())
                    painter.drawImage(QRectF(layer.Rect), picture);
                else
                    DrawReducedLayer(painter, FLayers[i], layer.Rect);
            }
            FillBorder(painter, layer.Rect, layer.Rect, layer.BorderWidth, layer.BorderColor, same);
        }
    }
    return merged.convertToFormat(QImage::Format_BGR888);
}

// A larger view can leave the offset beyond its new limit; the zoom itself is not fitted again.
void TPictureView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    ClampView();
}

// Tests in the same order as mousePressEvent, so the cursor foretells what a press would do; a
// change to one needs the same change in the other. An unselected layer gets no move cursor,
// although a press on it can select it and start a move.
void TPictureView::UpdateCursor(QPoint viewPoint)
{
    Qt::CursorShape shape = Qt::ArrowCursor;
    int handle = -1;
    if (FMouseModes.testFlag(mmLayers))
        for (int i = LayerCount() - 1; i >= 1 && handle < 0; --i)
            handle = LayerHandleAt(i, viewPoint);
    if (handle < 0 && SelectionEnabled() && !FSelection.isNull())
        handle = HandleAt(CanvasToView(FSelection), viewPoint);
    if (handle >= 0) {
        shape = HandleCursor(handle);
    } else if (FMouseModes.testFlag(mmLayers) && IsLayerSelected(SelectableLayerAt(viewPoint))) {
        shape = Qt::SizeAllCursor;
    } else if (SelectionEnabled() && !FSelection.isNull() && CanvasToView(FSelection).contains(viewPoint)) {
        shape = Qt::SizeAllCursor;
    } else if (SelectionEnabled() && CanvasViewRect().contains(viewPoint)) {
        shape = Qt::CrossCursor;
    } else if (FMouseModes.testFlag(mmScroll)) {
        shape = Qt::OpenHandCursor;
    }
    // The cursor is set when its shape differs, not on every mouse move.
    if (cursor().shape() != shape)
        setCursor(shape);
}

void TPictureView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // A click beside the editor keeps the text typed.
    EndTextEdit(true);
    const QPoint pos = event->position().toPoint();
    const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
    FPressPos = pos;
    // Drags are computed from this recorded state and the total distance, not step by step.
    // Rounding therefore does not add up, and a drag held at an edge comes back as soon as the
    // pointer does.
    FPressView = QPoint(FViewX, FViewY);
    FDrag = TDrag::None;
    FDragChanged = false;
    // Recorded after the text edit has ended, as that may resize its layer. The canvas is included
    // at 0, so the indexes match those of FLayers.
    FDragStartRects.clear();
    for (const LayerEntry& entry : FLayers)
        FDragStartRects.push_back(entry.layer.Rect);
    FDragStartSelection = FSelection;

    // A handle, a selected layer or the selection wins over scrolling.
    if (FMouseModes.testFlag(mmLayers))
        for (int i = LayerCount() - 1; i >= 1; --i) {
            const int handle = LayerHandleAt(i, pos);
            if (handle >= 0) {
                FDrag = TDrag::ResizeLayer;
                FDragLayer = i;
                FDragHandle = handle;
                // An auto-sized text scales its font from the size at the press, for the same
                // reason as the rectangles.
                FDragFontSize = FLayers[i].layer.FontSize;
                FCurrentLayer = i;
                return;
            }
        }
    if (SelectionEnabled() && !FSelection.isNull()) {
        const int handle = HandleAt(CanvasToView(FSelection), pos);
        if (handle >= 0) {
            FDrag = TDrag::ResizeSelection;
            FDragHandle = handle;
            return;
        }
    }
    if (FMouseModes.testFlag(mmLayers)) {
        const int hit = SelectableLayerAt(pos);
        if (hit >= 1) {
            // Ctrl toggles one layer, and a plain press on an unselected layer selects it alone. A
            // press on a layer already selected keeps the others, so that the whole group can be
            // dragged.
            if (ctrl) {
                SelectLayer(hit, !FLayers[hit].selected);
            } else if (!FLayers[hit].selected) {
                DeselectAllLayers();
                SelectLayer(hit);
            } else {
                FCurrentLayer = hit;
            }
            // Ctrl may just have deselected the layer; then there is neither a signal nor a drag.
            if (FLayers[hit].selected) {
                emit layerNotify(hit, leSelected);
                if (FLayers[hit].layer.Movable) {
                    FDrag = TDrag::MoveLayers;
                    FDragLayer = hit;
                }
            }
            update();
            return;
        }
        // A plain press beside the layers clears their selection and then goes on to select or
        // scroll below.
        if (!ctrl && !SelectedLayers().empty())
            DeselectAllLayers();
    }
    if (SelectionEnabled()) {
        if (!FSelection.isNull() && CanvasToView(FSelection).contains(pos)) {
            FDrag = TDrag::MoveSelection;
            return;
        }
        if (CanvasViewRect().contains(pos)) {
            FDrag = TDrag::NewSelection;
            // Kept in canvas pixels, the unit in which the new selection grows.
            FSelectionAnchor = ViewToCanvas(QPointF(pos));
            return;
        }
    }
    if (FMouseModes.testFlag(mmScroll)) {
        FDrag = TDrag::Scroll;
        setCursor(Qt::ClosedHandCursor);
    }
}

void TPictureView::MoveSelectedLayers(QPoint viewDelta)
{
    // Rounded to whole canvas pixels: 7 view pixels at scale 2 move the layers by 4.
    QPoint delta(int(std::lround(viewDelta.x() / Scale())), int(std::lround(viewDelta.y() / Scale())));
    // Layers kept inside the canvas hold the whole group back at the edge.
    const QSize canvas = CanvasSize();
    int minX = INT_MIN, maxX = INT_MAX, minY = INT_MIN, maxY = INT_MAX;
    for (int i : SelectedLayers()) {
        const TPictureLayer& layer = FLayers[i].layer;
        if (!layer.Movable || !layer.KeepInsideCanvas)
            continue;
        const QRect& start = FDragStartRects[i];
        // The limits narrow with each layer. On a canvas 100 wide, one starting at 80 and 15 wide
        // allows 5 to the right, and one at 10 allows 10 to the left; a drag by 30 then moves both
        // by 5. The inner maximum pins a layer wider than the canvas to the left edge.
        minX = std::max(minX, -start.x());
        maxX = std::min(maxX, std::max(-start.x(), canvas.width() - start.x() - start.width()));
        minY = std::max(minY, -start.y());
        maxY = std::min(maxY, std::max(-start.y(), canvas.height() - start.y() - start.height()));
    }
    // Layers that start outside the canvas can ask for contradictory limits. std::clamp needs its
    // low limit not above the high one, so the low one wins.
    delta.setX(std::clamp(delta.x(), minX, std::max(minX, maxX)));
    delta.setY(std::clamp(delta.y(), minY, std::max(minY, maxY)));
    bool moved = false;
    for (int i : SelectedLayers()) {
        TPictureLayer& layer = FLayers[i].layer;
        if (!layer.Movable)
            continue;
        const QPoint topLeft = FDragStartRects[i].topLeft() + delta;
        if (layer.Rect.topLeft() != topLeft) {
            layer.Rect.moveTopLeft(topLeft);
            moved = true;
        }
    }
    if (moved) {
        FDragChanged = true;
        update();
        emit layerNotify(FDragLayer, leMoving);
    }
}

void TPictureView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    // The button may have been released without the view hearing of it, so a recorded drag also
    // needs the button still held.
    if (FDrag == TDrag::None || !event->buttons().testFlag(Qt::LeftButton)) {
        UpdateCursor(pos);
        QWidget::mouseMoveEvent(event);
        return;
    }
    const QPoint viewDelta = pos - FPressPos;
    const QPoint canvasDelta(int(std::lround(viewDelta.x() / Scale())), int(std::lround(viewDelta.y() / Scale())));
    const QRect canvas(QPoint(0, 0), CanvasSize());
    switch (FDrag) {
    case TDrag::Scroll:
        // Subtracted, so that the picture follows the hand: dragging to the right lowers the
        // offset.
        SetViewXY(FPressView.x() - viewDelta.x(), FPressView.y() - viewDelta.y());
        break;
    case TDrag::MoveLayers:
        MoveSelectedLayers(viewDelta);
        break;
    case TDrag::ResizeLayer: {
        TPictureLayer& layer = FLayers[FDragLayer].layer;
        const QRect& start = FDragStartRects[FDragLayer];
        // An auto-sized text follows its font: the grip scales the font, keeping the text's shape.
        const bool scalesFont = layer.Kind == lkText && layer.AutoSize;
        // A picture takes the ratio of its bitmap, so a layer stretched earlier returns to its
        // natural proportions. Other kinds keep the ratio they had at the press, and 0 leaves both
        // sides free.
        double aspect = 0;
        if (layer.Kind == lkPicture && layer.LockAspect && !layer.Bitmap.isNull())
            aspect = double(layer.Bitmap.width()) / layer.Bitmap.height();
        else if (layer.Kind != lkPicture && (layer.LockAspect || scalesFont) && !start.isEmpty())
            aspect = double(start.width()) / start.height();
        QRect resized = ResizedRect(start, FDragHandle, canvasDelta, aspect, layer.MinSize.expandedTo(QSize(1, 1)),
                                    layer.KeepInsideCanvas ? &canvas : nullptr);
        int fontSize = layer.FontSize;
        if (scalesFont && !start.isEmpty()) {
            // The font grows with the height: size 16 in a rectangle 20 high, dragged to 30 high,
            // becomes 16 * 30 / 20 = 24.
            fontSize = std::max(1, int(RoundHalfEven(FDragFontSize * double(resized.height()) / start.height())));
            // The font's own steps may overshoot the canvas by a pixel or two: one size down then.
            for (;;) {
                const QSize size = TextLayerSize(layer.Text, fontSize).expandedTo(QSize(1, 1));
                // The measured text seldom has exactly the dragged size, so the rectangle is
                // placed again from the edges that must stay.
                resized = QRect(MovesLeft(FDragHandle) ? start.x() + start.width() - size.width() : start.x(),
                                MovesTop(FDragHandle) ? start.y() + start.height() - size.height() : start.y(),
                                size.width(), size.height());
                // A text that already reached outside the canvas at the press is not shrunk, and
                // size 1 ends the loop in any case.
                if (!layer.KeepInsideCanvas || canvas.contains(resized) || !canvas.contains(start) || fontSize <= 1)
                    break;
                --fontSize;
            }
        }
        if (resized != layer.Rect || fontSize != layer.FontSize) {
            layer.Rect = resized;
            layer.FontSize = fontSize;
            FDragChanged = true;
            update();
            emit layerNotify(FDragLayer, leResizing);
        }
        break;
    }
    case TDrag::NewSelection:
    case TDrag::MoveSelection:
    case TDrag::ResizeSelection: {
        QRect selection;
        if (FDrag == TDrag::NewSelection) {
            // A new selection grows from the pressed pixel like a corner dragged out of it.
            const QPoint to = ViewToCanvas(QPointF(pos));
            const QPoint delta = to - FSelectionAnchor;
            // The direction of the drag picks the corner. From (50, 50) to (40, 70) the delta is
            // (-10, 20), so handle 6 is used and the selection covers columns 40 to 49 and rows 50
            // to 69.
            const int handle = delta.x() >= 0 ? (delta.y() >= 0 ? 4 : 2) : (delta.y() >= 0 ? 6 : 0);
            selection = ResizedRect(QRect(FSelectionAnchor, QSize(0, 0)), handle, delta, FSelectionAspect, QSize(0, 0),
                                    &canvas);
        } else if (FDrag == TDrag::MoveSelection) {
            selection = FDragStartSelection.translated(canvasDelta);
            // Moving stops at the canvas's edge and keeps the size; without this the cropping
            // below would shrink the selection.
            selection.moveLeft(std::clamp(selection.x(), 0, std::max(0, canvas.width() - selection.width())));
            selection.moveTop(std::clamp(selection.y(), 0, std::max(0, canvas.height() - selection.height())));
        } else {
            selection = ResizedRect(FDragStartSelection, FDragHandle, canvasDelta, FSelectionAspect, QSize(1, 1),
                                    &canvas);
        }
        // A drag that covers no whole pixel becomes a null rectangle here, so returning to the
        // starting point clears the selection.
        selection = ClampedSelection(selection);
        if (selection != FSelection) {
            FSelection = selection;
            FDragChanged = true;
            update();
            emit selectionChanging(FSelection);
        }
        break;
    }
    case TDrag::None:
        break;
    }
}

void TPictureView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || FDrag == TDrag::None) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const TDrag drag = FDrag;
    // Cleared before any signal goes out, so a handler that calls back into the view finds no drag
    // in progress.
    FDrag = TDrag::None;
    UpdateCursor(event->position().toPoint());
    switch (drag) {
    case TDrag::MoveLayers:
        // A press and release without movement reports nothing.
        if (FDragChanged)
            emit layerNotify(FDragLayer, leMoved);
        break;
    case TDrag::ResizeLayer:
        if (FDragChanged)
            emit layerNotify(FDragLayer, leResized);
        break;
    case TDrag::NewSelection:
        // A click without a drag removes the selection.
        if (!FDragChanged && !FSelection.isNull()) {
            FSelection = QRect();
            // Marks the removal as a change, so that the shared case below reports it with a null
            // selection.
            FDragChanged = true;
            update();
        }
        [[fallthrough]];
    case TDrag::MoveSelection:
    case TDrag::ResizeSelection:
        if (FDragChanged)
            emit selectionChanged(FSelection);
        break;
    default:
        break;
    }
}

void TPictureView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && FMouseModes.testFlag(mmLayers)) {
        const int hit = SelectableLayerAt(event->position().toPoint());
        if (hit >= 1 && FLayers[hit].layer.Kind == lkText && !FLayers[hit].layer.ReadOnly) {
            // The press that opened the double click may have left a drag behind, and moves made
            // while editing must not shift the layer.
            FDrag = TDrag::None;
            EditLayerText(hit);
            return;
        }
    }
    // Qt's default handling passes the event on to mousePressEvent, so a double click elsewhere
    // acts as a second press.
    QWidget::mouseDoubleClickEvent(event);
}

QLineEdit* TPictureView::TextEditor() const
{
    return FTextEditor;
}

void TPictureView::EditLayerText(int index)
{
    if (index < 1 || index >= LayerCount() || FLayers[index].layer.Kind != lkText || FLayers[index].layer.ReadOnly)
        return;
    // An edit still open on some layer is kept and closed first, as there is one editor and one
    // FEditedLayer.
    EndTextEdit(true);
    FEditedLayer = index;
    FTextEditor = new QLineEdit(FLayers[index].layer.Text, this);
    FTextEditor->selectAll();
    // Enter and Escape end the edit here, never reaching a dialog's default or cancel button;
    // leaving the editor ends it too, changed or not.
    FTextEditor->installEventFilter(this);
    connect(FTextEditor, &QLineEdit::textChanged, this, [this] { PlaceTextEditor(); });
    // Placed before it is shown, so it does not appear at a default position first.
    PlaceTextEditor();
    FTextEditor->show();
    FTextEditor->setFocus();
    update();
}

void TPictureView::EndTextEdit(bool keep)
{
    if (!FTextEditor)
        return;
    QLineEdit* editor = FTextEditor;
    const int index = FEditedLayer;
    // Cleared before the editor is touched, so a nested call finds no editor and returns at once.
    FTextEditor = nullptr;
    FEditedLayer = -1;
    // Hiding it moves the focus away, which must not end the edit a second time.
    editor->disconnect(this);
    editor->removeEventFilter(this);
    const QString text = editor->text();
    editor->hide();
    // Deleted later, because this can run from the event filter while the editor is still handling
    // its own event.
    editor->deleteLater();
    update();
    if (!keep || index < 1 || index >= LayerCount())
        return;
    TPictureLayer& layer = FLayers[index].layer;
    // Unchanged text is not reported, so leaving the editor without typing sends no signal.
    if (text == layer.Text)
        return;
    layer.Text = text;
    FitText(layer);
    emit layerTextChanged(index);
}

void TPictureView::PlaceTextEditor()
{
    if (!FTextEditor)
        return;
    const TPictureLayer& layer = FLayers[FEditedLayer].layer;
    QFont font = TextLayerFont(layer.FontSize);
    // The editor's text has the size it has on screen, but at least 8 pixels so that it can be
    // read: a font of 20 pixels is shown at 40 at zoom 200 and at 8, not 5, at zoom 25.
    font.setPixelSize(std::clamp(int(std::lround(font.pixelSize() * Scale())), 8, kMaxFontPixels));
    FTextEditor->setFont(font);
    // As wide as the text being typed, at least as the layer, and as high as the font needs.
    const QRect box = LayerViewRect(FEditedLayer);
    // The 16 pixels leave room for the editor's margins and cursor: a text 100 wide in a box of 80
    // gets 116. The text's width is measured with the zoomed font.
    const int w = std::max({box.width(), QFontMetrics(font).horizontalAdvance(FTextEditor->text()) + 16, 60});
    const int h = std::max(box.height(), FTextEditor->sizeHint().height());
    // Centred on the layer vertically: an editor 30 high over a box 20 high starts 5 pixels above
    // it.
    FTextEditor->setGeometry(box.x(), box.y() + (box.height() - h) / 2, w, h);
}

bool TPictureView::eventFilter(QObject* watched, QEvent* event)
{
    // A popup such as the editor's context menu takes the focus for a while and must not end the
    // edit.
    if (watched == FTextEditor && event->type() == QEvent::FocusOut
        && static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
        EndTextEdit(true);
        // The event is passed on, so the editor still does its own handling of the lost focus.
        return false;
    }
    if (watched == FTextEditor && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
        if (enter || key == Qt::Key_Escape) {
            // Accepting the ShortcutOverride makes Qt deliver the key as an ordinary press instead
            // of triggering a shortcut. The KeyPress that follows ends the edit, with Enter
            // keeping the text and Escape dropping it.
            event->accept();
            if (event->type() == QEvent::KeyPress)
                EndTextEdit(enter);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TPictureView::wheelEvent(QWheelEvent* event)
{
    event->accept();
    if (CanvasSize().isEmpty())
        return;
    // Fine-grained wheels and touchpads send parts of a step: two events of 60 make one step of
    // 120. Division rounds towards zero, so -180 gives one step back and leaves -60.
    FWheelRemainder += event->angleDelta().y();
    const int steps = FWheelRemainder / QWheelEvent::DefaultDeltasPerStep;
    FWheelRemainder -= steps * QWheelEvent::DefaultDeltasPerStep;
    for (int i = 0; i < std::abs(steps); ++i) {
        const bool in = steps > 0;
        double zoom;
        // A positive step in points adds or subtracts a fixed amount; otherwise the zoom is
        // multiplied or divided by the factor.
        if (FWheelStepPoints > 0)
            zoom = in ? FZoom + FWheelStepPoints : FZoom - FWheelStepPoints;
        else
            zoom = in ? FZoom * FWheelStepFactor : FZoom / FWheelStepFactor;
        // A step past a limit is dropped whole rather than shortened, so zooming back retraces the
        // same values. The margin lets a step that should land exactly on the limit through
        // despite rounding.
        if (zoom > FMaxZoom + kEps || zoom < FMinZoom - kEps)
            break;
        // The point under the pointer stays in place, and zoomChanged goes out once per step,
        // marked as coming from the wheel.
        ApplyZoom(zoom, event->position(), true);
    }
}
