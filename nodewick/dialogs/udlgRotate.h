#pragma once
// The "Rotate" node's dialog: the angle in whole degrees (FFmpeg's rotate filter turns it into
// radians), bilinear interpolation, and the colour of the corners the turn uncovers.

#include "uFilterDialogFrame.h"

#include <QColor>

class QCheckBox;
class QPushButton;

class TdlgRotate : public TFilterDialogFrame {
    Q_OBJECT
public:
    explicit TdlgRotate(QWidget* parent = nullptr);

    void SetParams(QImage& frame, const QString& params) override;
    QString GetParams() override;

    TTrackBar* tkAngle = nullptr;
    QLineEdit* edtAngle = nullptr;
    QCheckBox* chkBilinear = nullptr;
    // The colour swatch; a click opens the colour dialog.
    QPushButton* pnlBackColor = nullptr;

    QColor BackColor() const { return m_BackColor; }

private:
    void SetBackColor(const QColor& colour);
    void ChooseColor();

    QColor m_BackColor{0, 0, 0};
};
