#pragma once
// The "Draw text (Index)" node's dialog: the frame number printed in a box in one corner of the
// frame, with its size, text and box colours and the number the count starts from.

#include "uFilterDialogFrame.h"

class QComboBox;
class QGroupBox;
class QLineEdit;
class QRadioButton;
class TColorButton;

class TdlgDrawText : public TFilterDialogFrame {
    Q_OBJECT
public:
    explicit TdlgDrawText(QWidget* parent = nullptr);

    void SetParams(QImage& frame, const QString& params) override;
    QString GetParams() override;

    QGroupBox* gbText = nullptr;
    QRadioButton* rbOverlayTL = nullptr;
    QRadioButton* rbOverlayTR = nullptr;
    QRadioButton* rbOverlayBL = nullptr;
    QRadioButton* rbOverlayBR = nullptr;
    TColorButton* pnlOverlayTextColor = nullptr;
    TColorButton* pnlOverlayBackColor = nullptr;
    QComboBox* cmbOverlayFontSize = nullptr;
    QLineEdit* edtstart_number = nullptr;

private:
    // The size box's text as typed or chosen: the list selects the entry it equals, or none.
    void SetSizeText(const QString& text);
};
