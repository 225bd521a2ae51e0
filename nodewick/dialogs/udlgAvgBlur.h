#pragma once
// The "Average blur" node's dialog: the blur's horizontal and vertical radius and its planes, for
// the whole frame or, combined with crop and overlay, for the inside or the outside of a rectangle
// drawn as the selection on the frame.

#include "uFilterDialogFrame.h"

class QCheckBox;
class QGroupBox;
class QLineEdit;

class TdlgAvgBlur : public TFilterDialogFrame {
    Q_OBJECT
public:
    explicit TdlgAvgBlur(QWidget* parent = nullptr);

    void SetParams(QImage& frame, const QString& params) override;
    QString GetParams() override;

    QGroupBox* gbBlur = nullptr;
    TTrackBar* tkSizeX = nullptr;
    TTrackBar* tkSizeY = nullptr;
    TTrackBar* tkPlane = nullptr;
    QLineEdit* edtSizeX = nullptr;
    QLineEdit* edtSizeY = nullptr;
    QLineEdit* edtPlane = nullptr;
    QCheckBox* chkCropOverlay = nullptr;
    QGroupBox* gbRegion = nullptr;
    QLineEdit* edtX = nullptr;
    QLineEdit* edtY = nullptr;
    QLineEdit* edtW = nullptr;
    QLineEdit* edtH = nullptr;
    QCheckBox* chkInvert = nullptr;

private:
    void SelectionToBoxes(const QRect& selection);
};
