#pragma once
// TPictureView: the suite's picture view. It shows a picture (layer 0, the canvas) fitted or
// zoomed, scrolled by dragging and zoomed by the wheel around the pointer, with picture layers
// above it that the user selects, moves and resizes, and a selection rectangle. It renders what
// it shows into a bitmap (snapshots, preview recordings) and merges its layers into one picture
// (layout dialogs). Besides pictures, a layer may be a shape (a rectangle drawn as its fill and
// border only) or a text, which can be edited in place with a double click.
//
// Geometry: positions on the canvas are in canvas pixels (layer 0's size); the zoom is in percent;
// the offset (ViewX, ViewY) is in zoomed pixels. A zoomed canvas smaller than the view is centred;
// otherwise the offset is kept where the canvas covers the view. CanvasToView and ViewToCanvas are
// the only conversions: the view pixel v shows the canvas pixel floor((v - origin) / scale), and a
// canvas position c starts at the first view pixel that shows it, origin + ceil(c × scale). Painting,
// hit testing, handles and renderings all go through them, so they agree to the pixel, and zoom 100
// at offset 0 is exactly 1:1.

#include <QColor>
#include <QFlags>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <vector>

class QLineEdit;
class QPainter;

enum TLayerEvent { leSelected, leMoving, leResizing, leMoved, leResized };

// What a layer shows: its picture; only its fill and border; or its text.
enum TLayerKind { lkPicture, lkShape, lkText };

// The grips of a selected layer, by which the mouse resizes it, one bit each, clockwise from the
// top-left corner.
enum TLayerHandle {
    lhTopLeft = 0x01,
    lhTop = 0x02,
    lhTopRight = 0x04,
    lhRight = 0x08,
    lhBottomRight = 0x10,
    lhBottom = 0x20,
    lhBottomLeft = 0x40,
    lhLeft = 0x80,
    lhCorners = lhTopLeft | lhTopRight | lhBottomRight | lhBottomLeft,
    lhAll = 0xFF
};
Q_DECLARE_FLAGS(TLayerHandles, TLayerHandle)

// One layer. A picture layer's picture is stretched into Rect (canvas pixels); every kind is
// filled with FillColor (when valid) under its picture or text, and bordered inside Rect. Change
// fields through TPictureView::Layer and call TPictureView::Update afterwards.
struct TPictureLayer {
    QImage Bitmap;
    QRect Rect;
    bool Visible = true;
    bool Selectable = true;   // never for layer 0
    bool Movable = true;
    bool Resizable = true;
    bool LockAspect = false;  // a resize keeps the picture's (a shape's or text's: Rect's) ratio
    QSize MinSize{1, 1};
    bool KeepInsideCanvas = false;
    int BorderWidth = 0;      // canvas pixels, drawn inside Rect
    QColor BorderColor{255, 255, 255};
    QString Name;
    QVariant Tag;
    TLayerKind Kind = lkPicture;
    QColor FillColor;         // invalid: no fill
    TLayerHandles Handles = lhAll;  // the grips a selected, resizable layer has

    // Text layers: the text in one line, in TPictureView::TextLayerFont(FontSize), centred
    // vertically in Rect and placed horizontally by TextAlignment.
    QString Text;
    int FontSize = 20;        // points, at 96 dots per inch
    QColor FontColor{0, 0, 0};
    Qt::Alignment TextAlignment = Qt::AlignLeft;
    // Rect's size follows the text and font (TextLayerSize), its top-left corner staying; a grip
    // dragged then scales the font instead.
    bool AutoSize = true;
    bool ReadOnly = false;    // no editing in place
};

class TPictureView : public QWidget {
    Q_OBJECT
public:
    enum TMouseMode { mmScroll = 1, mmLayers = 2, mmSelection = 4 };
    Q_DECLARE_FLAGS(TMouseModes, TMouseMode)

    explicit TPictureView(QWidget* parent = nullptr);
    ~TPictureView() override;

    // The canvas: layer 0's picture. The canvas takes its size; layers, zoom and offset stay.
    void SetPicture(const QImage& picture);
    QSize CanvasSize() const;

    // Zoom in percent. SetZoom keeps the canvas point at the view's centre in place and keeps
    // the zoom within MinZoom..MaxZoom.
    double Zoom() const { return FZoom; }
    void SetZoom(double zoom);
    // The largest zoom (within MinZoom..MaxZoom) at which the whole canvas shows, small pictures
    // enlarged too, centred.
    void Fit();
    // Zooms keeping the canvas point under viewPoint in place.
    void ZoomAt(double zoom, QPointF viewPoint);
    double MinZoom() const { return FMinZoom; }
    void SetMinZoom(double zoom) { FMinZoom = zoom; }
    double MaxZoom() const { return FMaxZoom; }
    void SetMaxZoom(double zoom) { FMaxZoom = zoom; }
    // A wheel step multiplies or divides the zoom by WheelStepFactor, or, when WheelStepPoints is
    // above 0, adds or subtracts that many percentage points. A step that would leave
    // MinZoom..MaxZoom does nothing.
    double WheelStepFactor() const { return FWheelStepFactor; }
    void SetWheelStepFactor(double factor) { FWheelStepFactor = factor; }
    double WheelStepPoints() const { return FWheelStepPoints; }
    void SetWheelStepPoints(double points) { FWheelStepPoints = points; }

    // Offset of the zoomed canvas (zoomed pixels); kept within the range that covers the view.
    int ViewX() const { return FViewX; }
    int ViewY() const { return FViewY; }
    void SetViewXY(int x, int y);

    QPoint CanvasToView(QPointF canvasPoint) const;
    QPoint ViewToCanvas(QPointF viewPoint) const;
    // The view box of a canvas rectangle: from CanvasToView of its top left to that of its
    // bottom-right corner (exclusive).
    QRect CanvasToView(const QRect& canvasRect) const;
    QRect CanvasViewRect() const { return CanvasToView(QRect(QPoint(0, 0), CanvasSize())); }

    QColor BackgroundColor() const { return FBackground; }
    void SetBackgroundColor(const QColor& colour);

    TMouseModes MouseModes() const { return FMouseModes; }
    void SetMouseModes(TMouseModes modes);

    // Layers: index 0 is the canvas; later layers lie on top.
    int AddLayer(const QImage& picture, const QRect& canvasRect);
    // A layer drawn as its border only (no fill until FillColor is set).
    int AddShapeLayer(const QRect& canvasRect, const QColor& borderColour, int borderWidth);
    // A text layer at canvasRect's top-left corner, sized to its text (AutoSize), no fill.
    int AddTextLayer(const QString& text, const QRect& canvasRect, int fontSize = 20,
                     const QColor& fontColour = QColor(0, 0, 0));
    void RemoveLayer(int index);  // layer 0 stays
    void ClearLayers();           // all but layer 0
    void MoveLayer(int from, int to);
    int LayerCount() const { return int(FLayers.size()); }
    TPictureLayer& Layer(int index);
    const TPictureLayer& Layer(int index) const;
    QImage& LayerBitmap(int index) { return Layer(index).Bitmap; }
    // Repaints after layers or their pictures were changed through Layer or LayerBitmap, and
    // sizes auto-sized text layers to their text.
    void Update();

    // Text layers are set in DejaVu Sans at 96 dots per inch whatever the screen says, so that a
    // merged picture is the same on every machine; a text is as wide as its advance and as high
    // as the font.
    static QFont TextLayerFont(int fontSize);
    static QSize TextLayerSize(const QString& text, int fontSize);

    // Editing a text layer in place: a line edit over the layer, started by a double click on a
    // text layer that is not ReadOnly (mmLayers) or by EditLayerText. Enter or leaving the editor
    // keeps the text (layerTextChanged when it changed), Escape drops it. Zooming and scrolling
    // carry the editor along; a layer added, removed or moved ends the edit without keeping it.
    void EditLayerText(int index);
    void EndTextEdit(bool keep);
    int EditedLayer() const { return FEditedLayer; }  // -1 when no text is being edited
    QLineEdit* TextEditor() const;

    std::vector<int> SelectedLayers() const;
    bool IsLayerSelected(int index) const;
    void SelectLayer(int index, bool selected = true);
    void DeselectAllLayers();
    // The layer last selected by a click or SelectLayer; -1 when none is selected.
    int CurrentLayer() const { return FCurrentLayer; }
    // The topmost visible layer whose box contains viewPoint; 0 over the canvas alone, -1 outside.
    int LayerAt(QPoint viewPoint) const;
    QRect LayerViewRect(int index) const;

    // Paints over a layer (1 and above) after its picture and border, on screen only.
    std::function<void(QPainter&, int layer, const QRect& viewBox)> OnDrawLayer;
    // Paints one grip of a selected layer in place of the default white square; grip is the view
    // rectangle the mouse can take it by. Called only for the grips in the layer's Handles.
    std::function<void(QPainter&, int layer, TLayerHandle handle, const QRect& grip)> OnDrawHandle;

    // The selection rectangle, in canvas pixels; null when there is none. SetSelection clamps it
    // to the canvas and signals nothing.
    void SetSelectionEnabled(bool enabled);
    bool SelectionEnabled() const { return FMouseModes.testFlag(mmSelection); }
    QRect Selection() const { return FSelection; }
    void SetSelection(const QRect& canvasRect);
    // Width-to-height ratio the selection keeps; 0 frees it. A new ratio reshapes the current
    // selection at once (height from width).
    void SetSelectionAspect(double ratio);
    double SelectionAspect() const { return FSelectionAspect; }

    // What the view shows of the canvas and layers, at the current zoom and offset, on the
    // background colour, as a Format_BGR888 image of the view's size: no handles, frames, dimming
    // or OnDrawLayer painting.
    QImage Capture() const { return Capture(FBackground); }
    QImage Capture(const QColor& background) const;
    // Layer 0 with every visible layer stretched into its rectangle and its border, at canvas
    // size, as Format_BGR888. Pictures are drawn nearest-neighbour where they are enlarged and
    // smoothed where they are reduced.
    QImage MergedPicture() const;

signals:
    void zoomChanged(double zoom, bool fromWheel);
    void layerNotify(int layer, TLayerEvent event);
    // A text edited in place was kept and differs from the text before; the layer is sized anew.
    void layerTextChanged(int layer);
    void selectionChanging(QRect selection);
    void selectionChanged(QRect selection);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    struct LayerEntry {
        TPictureLayer layer;
        bool selected = false;
        // The picture in a 32-bit format the painter draws and scales fastest, made again when
        // the picture changes (any write to a QImage changes its cacheKey).
        mutable QImage fast;
        mutable qint64 fastKey = 0;
        // The picture smoothed to the size it was last shown reduced at.
        mutable QImage reduced;
        mutable qint64 reducedKey = 0;
        // A text layer's text drawn at Rect's size, made again when anything it shows changes.
        mutable QImage text;
        mutable QString textKey;
    };
    enum class TDrag { None, Scroll, MoveLayers, ResizeLayer, NewSelection, MoveSelection, ResizeSelection };

    double Scale() const { return FZoom / 100.0; }
    QSize ZoomedSize() const;
    QPoint Origin() const;
    void ClampView();
    void ApplyZoom(double zoom, QPointF viewPoint, bool fromWheel);
    const QImage& Picture(const LayerEntry& entry) const;
    const QImage& FastPicture(const LayerEntry& entry) const;
    void FitText(TPictureLayer& layer) const;
    void PlaceTextEditor();
    void Render(QPainter& painter, bool onScreen) const;
    void DrawLayerPicture(QPainter& painter, const LayerEntry& entry, const QRect& box, double scaleX, double scaleY,
                          bool isCanvas) const;
    void DrawReducedLayer(QPainter& painter, const LayerEntry& entry, const QRect& box) const;
    const QImage& ReducedPicture(const LayerEntry& entry, QSize size) const;
    void DrawHandles(QPainter& painter, const QRect& box, int layer = -1) const;
    int HandleAt(const QRect& box, QPoint viewPoint, TLayerHandles handles = lhAll) const;
    int LayerHandleAt(int layer, QPoint viewPoint) const;
    int SelectableLayerAt(QPoint viewPoint) const;
    QRect ClampedSelection(const QRect& rect) const;
    void UpdateCursor(QPoint viewPoint);
    void MoveSelectedLayers(QPoint viewDelta);

    std::vector<LayerEntry> FLayers;
    double FZoom = 100;
    double FMinZoom = 1;
    double FMaxZoom = 5000;
    double FWheelStepFactor = 1.25;
    double FWheelStepPoints = 0;
    int FWheelRemainder = 0;
    int FViewX = 0;
    int FViewY = 0;
    QColor FBackground{0, 0, 0};
    TMouseModes FMouseModes = mmScroll;
    int FCurrentLayer = -1;
    QRect FSelection;
    double FSelectionAspect = 0;

    // The drag in progress.
    TDrag FDrag = TDrag::None;
    QPoint FPressPos;
    QPoint FPressView;          // FViewX, FViewY at the press
    int FDragLayer = -1;        // the layer grabbed
    int FDragHandle = -1;       // 0..7 clockwise from the top-left corner
    std::vector<QRect> FDragStartRects;  // every layer's rectangle at the press
    QRect FDragStartSelection;
    QPoint FSelectionAnchor;
    bool FDragChanged = false;
    int FDragFontSize = 0;      // the grabbed text layer's font size at the press

    QLineEdit* FTextEditor = nullptr;
    int FEditedLayer = -1;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(TPictureView::TMouseModes)
Q_DECLARE_OPERATORS_FOR_FLAGS(TLayerHandles)
