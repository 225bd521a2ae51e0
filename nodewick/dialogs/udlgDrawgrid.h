#pragma once
// The "Draw grid" node's dialog: square grid cells of one size, the line thickness, colour and
// opacity.

#include "uFilterDialogFrame.h"

#include <cstdint>

class QGroupBox;
class QLineEdit;
class TColorButton;

class TdlgDrawgrid : public TFilterDialogFrame {
    Q_OBJECT
public:
    explicit TdlgDrawgrid(QWidget* parent = nullptr);

    void SetParams(QImage& frame, const QString& params) override;
    QString GetParams() override;

    QGroupBox* gbGrid = nullptr;
    TTrackBar* tkSize = nullptr;
    TTrackBar* tkThickness = nullptr;
    TTrackBar* tkOpacity = nullptr;
    QLineEdit* edtSize = nullptr;
    QLineEdit* edtThickness = nullptr;
    QLineEdit* edtOpacity = nullptr;
    TColorButton* pnlColor = nullptr;
};
