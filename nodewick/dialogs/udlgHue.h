#pragma once
// The "Hue" node's dialog: hue angle, saturation and brightness of FFmpeg's hue filter, each a
// slider with its value box; the preview shows the frame through the text.

#include "uFilterDialogFrame.h"

class TdlgHue : public TFilterDialogFrame {
    Q_OBJECT
public:
    explicit TdlgHue(QWidget* parent = nullptr);

    void SetParams(QImage& frame, const QString& params) override;
    QString GetParams() override;

    TTrackBar* tkAngle = nullptr;
    TTrackBar* tkSaturation = nullptr;
    TTrackBar* tkBrightness = nullptr;
    QLineEdit* edtAngle = nullptr;
    QLineEdit* edtSaturation = nullptr;
    QLineEdit* edtBrightness = nullptr;
};
