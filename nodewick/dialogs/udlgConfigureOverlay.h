#pragma once
// "Configure Overlay": the "Overlay" filter's dialog. Every project source is a picture layer
// placed and sized freely on a canvas of a chosen size and background colour, with the frame
// rate, the scaling interpolation and the one source whose audio is kept (a click on a layer's
// corner). OK gives the overlay layout text (Internal) and the canvas picture (bmp).

#include "uNodeDialogs.h"
#include "uOverlayLayoutModel.h"
#include "uPictureView.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPainter;
class QPushButton;
class TAudioCorner;
class TColorButton;

class TdlgConfigureOverlay : public QDialog, public ILayoutDialog {
    Q_OBJECT
public:
    explicit TdlgConfigureOverlay(QWidget* owner = nullptr);
    ~TdlgConfigureOverlay() override;

    QDialog* Dialog() override { return this; }
    // text1 is the filter's Params, which the overlay does not read; text2 its Internal.
    void SetParams(TProject& sources, const QString& text1, const QString& text2) override;
    QString GetInternal() override;
    QString GetParam2() override { return {}; }
    // The canvas with every layer merged, at canvas size.
    void DrawToBitmap(QImage& bmp) override;

    const TOverlayLayoutModel& Model() const { return m_Model; }

    TPictureView* enFrame = nullptr;
    QListWidget* enLayers = nullptr;      // the source layers, top layer first
    QLineEdit* edtCanvasWH = nullptr;
    QPushButton* btnSetCanvas = nullptr;
    QPushButton* btnDetect = nullptr;
    TColorButton* bkClr = nullptr;
    QLabel* lblOrgDimension = nullptr;
    QLabel* lblPos = nullptr;
    QLabel* lblNewDimension = nullptr;
    QLineEdit* edtResolution = nullptr;
    QPushButton* btnSetResolution = nullptr;
    QComboBox* cmbInterpolation = nullptr;
    QLineEdit* edtFrameRate = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnClose = nullptr;
    TAudioCorner* Audio = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The model's canvas and layers into the view and the layer list, and the view's back.
    void PushLayers();
    void PullLayers();
    void PaintCanvas();
    void FillLayerList();
    void ShowLayerRow(int layer);
    void FitView();
    void ShowPosition(int layer);
    void ShowSize(int layer);
    void enFrameLayerNotify(int layer, TLayerEvent event);
    void enFrameDrawLayer(QPainter& painter, int layer, const QRect& box);
    void enLayersSelectionChanged();
    void btnSetCanvasClick();
    void btnDetectClick();
    void btnSetResolutionClick();
    void bkClrChange(uint32_t color);
    void btnOKClick();

    TOverlayLayoutModel m_Model;
    bool m_bBusy = false;
    bool m_bFitted = false;
    bool m_bSyncing = false;  // the view and the layer list follow each other's selection
};
