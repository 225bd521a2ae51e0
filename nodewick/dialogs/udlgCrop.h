#pragma once
// The "Crop" node's dialog: the crop rectangle drawn, moved and resized as the selection on the
// frame, in frame pixels, with its four values in boxes and the keep_aspect and exact ticks. The
// view shows the frame itself; nothing is filtered.

#include "uFilterDialogFrame.h"

class QCheckBox;
class QGroupBox;
class QLineEdit;

// The hints of the crop rectangle's boxes; the dialogs that take a rectangle show them too.
enum class TCropBox { Left, Top, Width, Height };
QString CropBoxHint(TCropBox box);

class TdlgCrop : public TFilterDialogFrame {
    Q_OBJECT
public:
    explicit TdlgCrop(QWidget* parent = nullptr);

    void SetParams(QImage& frame, const QString& params) override;
    QString GetParams() override;

    QGroupBox* gbValues = nullptr;
    QLineEdit* edtX = nullptr;
    QLineEdit* edtY = nullptr;
    QLineEdit* edtW = nullptr;
    QLineEdit* edtH = nullptr;
    QCheckBox* chkKeepAspect = nullptr;
    QCheckBox* chkExact = nullptr;

private:
    void ApplyKeepAspect();
    // The selection's left, top, width and height into the boxes; sizes raised to even ones when
    // `even`.
    void SelectionToBoxes(const QRect& selection, bool even);
    void Confirm();
};
