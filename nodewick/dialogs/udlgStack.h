#pragma once
// The stack layout dialog that "Horizontal Stack" and "Vertical Stack" share: every project
// source as a picture layer on a canvas of the pad colour, laid along the stacking axis,
// reordered by dragging, sized to a common height (width), with the audio source chosen by a
// click on a layer's corner. OK gives the stack layout text (Internal), the pad options text
// (Params2) and the canvas picture (bmp). The twins differ only by a row of TStackTwin.

#include "uNodeDialogs.h"
#include "uPictureView.h"
#include "uStackLayoutModel.h"

#include <QDialog>

class QAction;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPainter;
class QPushButton;
class TAudioCorner;

// What one twin has of its own.
struct TStackTwin {
    TStackAxis Axis;
    const char* Caption;
    const char* Header;            // Label1's text; null for none
    const char* CanvasBoxName;     // the common-size box
    const char* CanvasBoxCaption;
    const char* CanvasNote;
    bool IconsWithoutInfo;         // audio icons drawn while on-screen info is off
};

extern const TStackTwin kHorizontalStackTwin;
extern const TStackTwin kVerticalStackTwin;

class TdlgStack : public QDialog, public ILayoutDialog {
    Q_OBJECT
public:
    TdlgStack(const TStackTwin& twin, QWidget* owner);
    ~TdlgStack() override;

    QDialog* Dialog() override { return this; }
    void SetParams(TProject& sources, const QString& text1, const QString& text2) override;
    QString GetInternal() override;
    QString GetParam2() override;
    // The canvas with every layer merged, at canvas size.
    void DrawToBitmap(QImage& bmp) override;

    const TStackLayoutModel& Model() const { return m_Model; }
    bool ShowInfo() const { return m_bShowInfo; }

    QLabel* Label1 = nullptr;  // null in a twin without a header
    TPictureView* enFrame = nullptr;
    QMenu* mnuShortcut = nullptr;
    QAction* mnuShortcutOSD = nullptr;
    QAction* mnuShortcutSnapshot = nullptr;
    QLineEdit* edtX = nullptr;
    QLineEdit* edtY = nullptr;
    QLineEdit* edtW = nullptr;
    QLineEdit* edtH = nullptr;
    QLabel* lblRatio = nullptr;
    QLabel* lblInputs = nullptr;
    QCheckBox* chkShortest = nullptr;
    QLabel* lblDimension = nullptr;
    QLabel* lblAspect = nullptr;
    QLabel* lblDuration = nullptr;
    QLineEdit* edtCanvas = nullptr;  // "common height" or "common width"
    QPushButton* Button2 = nullptr;  // "OK"
    QPushButton* Button1 = nullptr;  // "Close"
    QFrame* pnlPadColor = nullptr;   // hidden; holds the pad colour
    TAudioCorner* Audio = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool Horizontal() const { return m_Twin.Axis == TStackAxis::Horizontal; }
    // The layer box of the stacking side: edtH (horizontal) or edtW.
    QLineEdit* LayerSizeBox() const { return Horizontal() ? edtH : edtW; }
    // The model's layers and canvas into the view, and the view's layer rectangles back.
    void PushLayers();
    void PullLayers();
    void PaintCanvas();
    void ShowLayerInfo(int layer);
    void ShowPosition(int layer);
    void ShowSize(int layer);
    void enFrameLayerNotify(int layer, TLayerEvent event);
    void enFrameDrawLayer(QPainter& painter, int layer, const QRect& box);
    void CanvasBoxEnter();
    void LayerSizeBoxEnter();
    void mnuShortcutOSDClick();
    void mnuShortcutSnapshotClick();

    const TStackTwin& m_Twin;
    TStackLayoutModel m_Model;
    bool m_bShowInfo = true;
    bool m_bFitted = false;
};
