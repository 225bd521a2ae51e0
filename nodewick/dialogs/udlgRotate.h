#pragma once
// The "Rotate" node's dialog: the angle in whole degrees (FFmpeg's rotate filter turns it into
// radians), bilinear interpolation, and the colour of the corners the turn uncovers.

#include "uFilterDialogFrame.h"

#include <QColor>

class QCheckBox;
class TColorButton;

class TdlgRotate : public TFilterDialogFrame {
    Q_OBJECT
public:
    explicit TdlgRotate(QWidget* parent = nullptr);

    void SetParams(QImage& frame, const QString& params) override;
    QString GetParams() override;

    TTrackBar* tkAngle = nullptr;
    QLineEdit* edtAngle = nullptr;
    QCheckBox* chkBilinear = nullptr;
    TColorButton* pnlBackColor = nullptr;

    QColor BackColor() const;
};
