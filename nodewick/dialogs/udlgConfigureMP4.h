#pragma once
// TdlgConfigureMP4: the encoder of an MP4 output: MPEG-4 on the CPU with a picture quality and an
// audio bit rate, or one of four GPU encoders where the machine has the card and FFmpeg the
// device type.

#include "uNodeDialogs.h"

#include <QDialog>

class QLabel;
class QWidget;
class TAudioBitRateGroup;

class TdlgConfigureMP4 : public QDialog, public IMP4Dialog {
    Q_OBJECT
public:
    explicit TdlgConfigureMP4(QWidget* owner);

    QDialog* Dialog() override { return this; }
    // The graphics cards are those GetVideoControllerNames() names.
    void SetHardwareSupport(const QStringList& hardware) override;
    // Enables the GPU choices the device types and the ","-joined card names allow.
    virtual void SetHardwareSupport(const QStringList& hardware, const QString& cardNames);

    QRadioButton* opLossy() override { return m_opLossy; }
    QRadioButton* opLossless() override { return m_opLossless; }
    QRadioButton* opnVidiaH264() override { return m_opnVidiaH264; }
    QRadioButton* opnVidiaH265() override { return m_opnVidiaH265; }
    QRadioButton* opQSV() override { return m_opQSV; }
    QRadioButton* opAMD() override { return m_opAMD; }
    QSlider* tkQV() override { return m_tkQV; }
    QLineEdit* edtQA() override;
    void SetPosition(const QString& rate) override;

    QSlider* tkQA() const;
    QLineEdit* edtQV() const { return m_edtQV; }
    QWidget* pnlCPU() const { return m_pnlCPU; }
    QWidget* pnlGPU() const { return m_pnlGPU; }
    QLabel* lblGPU() const { return m_lblGPU; }

private:
    void opLosslessClick();
    void opLossyClick();
    void tkQVChange();

    QRadioButton* m_opLossy;
    QRadioButton* m_opLossless;
    QWidget* m_pnlCPU;
    QSlider* m_tkQV;
    QLineEdit* m_edtQV;
    TAudioBitRateGroup* m_rate;
    QWidget* m_pnlGPU;
    QRadioButton* m_opnVidiaH264;
    QRadioButton* m_opnVidiaH265;
    QRadioButton* m_opQSV;
    QRadioButton* m_opAMD;
    QLabel* m_lblGPU;
};
