#pragma once
// The "Unsharp" node's dialog: matrix sizes and strengths of FFmpeg's unsharp filter for luma and
// chroma, each a slider with its value box; the preview shows the frame through the text. The
// alpha group is shown for completeness and has no effect.

#include "uFilterDialogFrame.h"

class QLabel;

class TdlgUnsharp : public TFilterDialogFrame {
    Q_OBJECT
public:
    explicit TdlgUnsharp(QWidget* parent = nullptr);

    void SetParams(QImage& frame, const QString& params) override;
    QString GetParams() override;

    TTrackBar* tkLumaX = nullptr;
    TTrackBar* tkLumaY = nullptr;
    TTrackBar* tkLumaA = nullptr;
    TTrackBar* tkChromaX = nullptr;
    TTrackBar* tkChromaY = nullptr;
    TTrackBar* tkChromaA = nullptr;
    QLineEdit* edtLumaX = nullptr;
    QLineEdit* edtLumaY = nullptr;
    QLineEdit* edtLumaA = nullptr;
    QLineEdit* edtChromaX = nullptr;
    QLineEdit* edtChromaY = nullptr;
    QLineEdit* edtChromaA = nullptr;
    TTrackBar* tkAlphaX = nullptr;
    TTrackBar* tkAlphaY = nullptr;
    TTrackBar* tkAlphaA = nullptr;
    QLabel* lblAlphaNotice = nullptr;

    // The message OK shows when a luma or chroma size pair is one FFmpeg refuses.
    static const char* const kMatrixSizeMessage;

private:
    // OK: closes only when both size pairs are ones FFmpeg takes.
    void Confirm();
};
