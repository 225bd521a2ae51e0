#pragma once
// The "Deinterlace" node's dialog: one of six methods and a field order give one of eighteen
// FFmpeg chains; beside the interlaced frame it shows the two frames the frame's fields become,
// stacked and labelled in the order they play, or the one blended frame, computed by
// RenderFields, and the input and output frame rates.

#include "uNodeDialogs.h"

#include <QDialog>
#include <QImage>

class QComboBox;
class QLabel;
class QPushButton;
class TPictureView;

class TdlgDeinterlace : public QDialog, public INodeFrameDialog {
    Q_OBJECT
public:
    explicit TdlgDeinterlace(QWidget* parent = nullptr);

    QDialog* Dialog() override { return this; }
    // Takes the frame and reads the node's text back: one of the eighteen chains selects its
    // method and field order, anything else opens on the design selections.
    void SetParams(QImage& frame, const QString& params) override;
    // The selected chain between two double-quote characters.
    QString GetParams() override;
    void SetFPS(double fps) override { m_FPS = fps; }
    double FPS() const { return m_FPS; }

    // The preview's outputs: the even-line frame (or the blended frame) and the odd-line frame.
    const QImage& Field0() const { return m_bmpField0; }
    const QImage& Field1() const { return m_bmpField1; }

    QComboBox* cmbAlgorithm = nullptr;
    QLabel* lblInfo = nullptr;
    QComboBox* cmbFieldOrder = nullptr;
    QLabel* lblInFPS = nullptr;
    QLabel* lblOutFrameCount = nullptr;
    QLabel* lblOutFPS = nullptr;
    TPictureView* enFrame = nullptr;
    TPictureView* ImageEnView1 = nullptr;
    QPushButton* Button2 = nullptr;  // "OK"
    QPushButton* Button1 = nullptr;  // "Close"

protected:
    void showEvent(QShowEvent* event) override;

private:
    void UpdatePreview();
    void ShowDescription();

    double m_FPS = 29.97;
    QImage m_bmpFrame;
    QImage m_bmpField0;
    QImage m_bmpField1;
};
