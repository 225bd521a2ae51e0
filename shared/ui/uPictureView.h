#pragma once
// TPictureView: the suite's picture view. It shows a picture (layer 0, the canvas) fitted or
// zoomed, scrolled by dragging and zoomed by the wheel around the pointer, with picture layers
// above it that the user selects, moves and resizes, and a selection rectangle. It renders what
// it shows into a bitmap (snapshots, preview recordings) and merges its layers into one picture
// (layout dialogs).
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
#include <QImage>
#include <QRect>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <vector>

class QPainter;

enum TLayerEvent { leSelected, leMoving, leResizing, leMoved, leResized };

// One picture layer. Its picture is stretched into Rect (canvas pixels). Change fields through
// TPictureView::Layer and call TPictureView::Update afterwards.
struct TPictureLayer {
    QImage Bitmap;
    QRect Rect;
    bool Visible = true;
    bool Selectable = true;   // never for layer 0
    bool Movable = true;
    bool Resizable = true;
    bool LockAspect = false;  // a resize keeps the picture's width-to-height ratio
    QSize MinSize{1, 1};
    bool KeepInsideCanvas = false;
    int BorderWidth = 0;      // canvas pixels, drawn inside Rect
    QColor BorderColor{255, 255, 255};
    QString Name;
    QVariant Tag;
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
    void RemoveLayer(int index);  // layer 0 stays
    void ClearLayers();           // all but layer 0
    void MoveLayer(int from, int to);
    int LayerCount() const { return int(FLayers.size()); }
    TPictureLayer& Layer(int index);
    const TPictureLayer& Layer(int index) const;
    QImage& LayerBitmap(int index) { return Layer(index).Bitmap; }
    // Repaints after layers or their pictures were changed through Layer or LayerBitmap.
    void Update();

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
    void selectionChanging(QRect selection);
    void selectionChanged(QRect selection);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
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
    };
    enum class TDrag { None, Scroll, MoveLayers, ResizeLayer, NewSelection, MoveSelection, ResizeSelection };

    double Scale() const { return FZoom / 100.0; }
    QSize ZoomedSize() const;
    QPoint Origin() const;
    void ClampView();
    void ApplyZoom(double zoom, QPointF viewPoint, bool fromWheel);
    const QImage& FastPicture(const LayerEntry& entry) const;
    void Render(QPainter& painter, bool onScreen) const;
    void DrawLayerPicture(QPainter& painter, const LayerEntry& entry, const QRect& box, double scaleX, double scaleY,
                          bool isCanvas) const;
    void DrawReducedLayer(QPainter& painter, const LayerEntry& entry, const QRect& box) const;
    const QImage& ReducedPicture(const LayerEntry& entry, QSize size) const;
    void DrawHandles(QPainter& painter, const QRect& box) const;
    int HandleAt(const QRect& box, QPoint viewPoint) const;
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
};

Q_DECLARE_OPERATORS_FOR_FLAGS(TPictureView::TMouseModes)
