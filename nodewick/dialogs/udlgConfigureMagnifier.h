#pragma once
// "Configure Magnify": the "Magnify" filter's dialog. The output canvas as the renderer will draw
// it: the magnified view of a region of the preview frame ("Frame"), the darkened thumbnail of the
// whole frame with the region marked on it ("Thumbnail", "Region"), the frame counter
// ("FrameCounter") and free texts, each a layer moved and sized with the mouse. OK gives the
// magnify text (GetInternal) and the node's picture (DrawToBitmap).

#include "uMagnifyParam.h"
#include "uNodeDialogs.h"
#include "uPictureView.h"

#include <QDialog>
#include <QImage>
#include <QRect>

#include <array>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class TColorButton;

class TdlgConfigureMagnifier : public QDialog, public IMagnifierDialog {
    Q_OBJECT
public:
    explicit TdlgConfigureMagnifier(QWidget* owner = nullptr);
    ~TdlgConfigureMagnifier() override;

    QDialog* Dialog() override { return this; }
    // frame: the preview frame; params: the node's Params, which the dialog does not read;
    // internal: the node's magnify text.
    void SetParams(QImage& frame, const QString& params, const QString& internal) override;
    // The magnify text of what the dialog shows. Valid after OK, which applies the region boxes.
    QString GetInternal() override;
    // The layers as shown, merged into one picture of canvas size.
    void DrawToBitmap(QImage& bmp) override;

    // The layers the handlers find by name; -1 when there is none.
    int LayerIndex(const QString& name) const;
    // Text layers: the frame counter and the free texts.
    bool IsTextLayer(int layer) const;
    QString LayerText(int layer) const;
    int LayerFontSize(int layer) const;
    uint32_t LayerFontColor(int layer) const;
    uint32_t LayerFillColor(int layer) const;
    // The region in thumbnail pixels, relative to the thumbnail's top-left corner.
    QRect RegionRect() const { return m_rect; }
    const TMagnifyParam& Magnify() const { return m_Magnify; }
    // The thumbnail source: the frame resampled to the thumbnail layer's size.
    const QImage& ThumbnailSource() const { return m_bmpThumbnail; }

    void RenderMagnified();
    void RenderThumbnail();
    void ResampleThumbnailSource();
    void FitLayers();
    void RefitRegion();

    TPictureView* enFrame = nullptr;
    // "Canvas"
    QLineEdit* edtCanvasWH = nullptr;
    QPushButton* btnSetCanvas = nullptr;
    QPushButton* btnDetect = nullptr;
    TColorButton* clrCanvas = nullptr;
    QCheckBox* chkCounter = nullptr;
    QLineEdit* edtCounter = nullptr;
    // "Region"
    TColorButton* clrRegion = nullptr;
    QLabel* lblThickness = nullptr;
    QSlider* tkThickness = nullptr;
    QLineEdit* edtRegionXY = nullptr;
    QLineEdit* edtRegionWH = nullptr;
    // "Thumbnail"
    std::array<QRadioButton*, 5> rbDarken{};  // "10", "20", "40", "60", "80"
    TColorButton* clrThumbnail = nullptr;
    QCheckBox* chkVisible = nullptr;
    // "Magnified"
    QLabel* lblZoom = nullptr;
    QLineEdit* edtMagnifyWH = nullptr;
    QComboBox* cmbInterpolation = nullptr;
    QLabel* lblBrightness = nullptr;
    QSlider* tkBrightness = nullptr;
    QLabel* lblContrast = nullptr;
    QSlider* tkContrast = nullptr;
    // "Text"
    QPushButton* btnAddText = nullptr;
    QPushButton* btnDeleteText = nullptr;
    QLabel* lblSize = nullptr;
    QSlider* tkSize = nullptr;
    TColorButton* clrText = nullptr;

    QPushButton* btnOK = nullptr;
    QPushButton* btnClose = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // A text layer at `at`, sized to its text, with the grips of the canvas's layers.
    int AddText(const QString& text, QPoint at, int fontSize, uint32_t fontColor, const QString& name);
    void PaintCanvas();
    int CheckedDarkness() const;
    QRect ThumbnailRect() const;
    QRect ScaledRegion(double sx) const;
    void PlaceRegion(const QRect& thumbnailRelative);
    bool ApplyPosition();
    bool ApplyDimension();
    void ShowCounterText(const QString& text);
    void FitView();

    void enFrameLayerNotify(int layer, TLayerEvent event);
    void btnSetCanvasClick();
    void btnDetectClick();
    void clrCanvasChange(uint32_t color);
    void chkCounterClick(bool checked);
    void edtCounterChange(const QString& text);
    void clrRegionChange(uint32_t color);
    void tkThicknessChange(int value);
    void rbDarkenClick(int darkness);
    void clrThumbnailChange(uint32_t color);
    void chkVisibleClick(bool checked);
    void cmbInterpolationChange(int index);
    void tkBrightnessChange(int value);
    void tkContrastChange(int value);
    void btnAddTextClick();
    void btnDeleteTextClick();
    void tkSizeChange(int value);
    void clrTextChange(uint32_t color);
    void btnOKClick();

    QImage m_bmp;
    QImage m_bmpThumbnail;
    QRect m_rect{0, 0, 100, 100};
    QRect m_rectBeforeResize;
    // The region in frame pixels as the boxes showed it after the last render of the magnified view.
    QRect m_full;
    bool m_bBusy = false;
    bool m_bThumbnailing = false;
    bool m_bFitted = false;
    double m_xFull2ThumbRatio = 1.0;
    double m_yFull2ThumbRatio = 1.0;
    TMagnifyParam m_Magnify;
};
