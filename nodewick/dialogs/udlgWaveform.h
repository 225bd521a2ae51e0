#pragma once
// The "Waveform" node's dialog: the showwavespic text (channels, colours, gain, picture size) with
// the picture FFmpeg makes of it, and the layout of the output video on the canvas. Each channel's
// colour can be changed on the finished picture without making it again.

#include "uAudioLayoutDialog.h"

class QCheckBox;
class QGroupBox;
class QLineEdit;
class TTrackBar;

class TdlgWaveform : public TAudioLayoutDialog {
    Q_OBJECT
public:
    explicit TdlgWaveform(QWidget* parent = nullptr);

    void SetParams(TSourceFile* oSource, TFilterInfo* oFilter) override;
    QString GetParams() override;
    bool CanMakePicture() const override;

    QGroupBox* gbWaveform = nullptr;
    QCheckBox* chkLeftChannel = nullptr;
    QCheckBox* chkRightChannel = nullptr;
    TColorButton* pnlLeftColor = nullptr;
    TColorButton* pnlRightColor = nullptr;
    TTrackBar* tkGain = nullptr;
    QLineEdit* edtGain = nullptr;

    // The halves of a two-channel picture; null otherwise.
    const QImage& bmpLeft() const { return m_bmpLeft; }
    const QImage& bmpRight() const { return m_bmpRight; }
    bool SingleChannel() const { return m_singlechannel; }

protected:
    void PictureMade() override;

private:
    void ReadFilterText(const QString& text);
    void SplitHalves();
    void ChannelClick();
    void ChannelColorChosen(bool left, uint32_t color, uint32_t previous);
    void ZoomChanged(double zoom, bool fromWheel);

    QImage m_bmpLeft;
    QImage m_bmpRight;
    bool m_singlechannel = false;
    double m_Zoom = 100;
};
