#pragma once
// The "Scale" node's dialog: the output width and height, with presets from a quarter to four
// times the frame's size, and the scaling algorithm; the preview shows the frame scaled.

#include "uFilterDialogFrame.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TdlgScale : public TFilterDialogFrame {
    Q_OBJECT
public:
    explicit TdlgScale(QWidget* parent = nullptr);

    void SetParams(QImage& frame, const QString& params) override;
    QString GetParams() override;

    QLabel* lblDimension = nullptr;
    QLabel* lblAspect = nullptr;
    QLineEdit* edtW = nullptr;
    QLineEdit* edtH = nullptr;
    QLabel* lblRatio = nullptr;
    QComboBox* cmbFlags = nullptr;
    QPushButton* btn25x = nullptr;
    QPushButton* btn05x = nullptr;
    QPushButton* btn1x = nullptr;
    QPushButton* btn2x = nullptr;
    QPushButton* btn3x = nullptr;
    QPushButton* btn4x = nullptr;

private:
    void UpdateRatio();
    void Preset(double factor);

    // The flags value of the text given when it is none of the listed names: written back as it
    // was read until the user picks a name.
    QString m_ReadFlags;
};
