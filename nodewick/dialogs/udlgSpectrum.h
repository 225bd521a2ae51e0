#pragma once
// The "Spectrum" node's dialog: the showspectrumpic text (size, mode, colour map, gain) with the
// picture FFmpeg makes of it, a frequency scale drawn onto that picture by the dialog, and the
// layout of the output video on the canvas.

#include "uAudioLayoutDialog.h"

#include <QList>

class QComboBox;
class QGroupBox;
class QLineEdit;
class QRadioButton;
class TTrackBar;

// One line of a frequency scale: its row in the picture and its label ("13.2kHz").
struct TFrequencyLine {
    int Y = 0;
    QString Text;
};

// One scale over a band of the picture's rows: top to bottom (exclusive), its lines from the
// bottom up. A scale that starts at the top of the picture gets the label column filled.
struct TFrequencyScale {
    int Top = 0;
    int Bottom = 0;
    QList<TFrequencyLine> Lines;
};

// The scales of a spectrum picture of that height: one over the whole picture when the
// channels are combined, else one over each half; a line every 60 rows, labelled with its
// frequency in kHz (pattern "00.0", the user's decimal separator) followed by unit.
QList<TFrequencyScale> SpectrumScaleLayout(int height, bool combined, int64_t freq, const QString& unit);

// The picture with its frequency scales drawn on: dotted lines from x 25 to the right edge and
// labels at x 2, in a colour that shows on the colour map's background.
QImage DrawSpectrumScale(const QImage& picture, bool combined, const QString& colorMap, int64_t freq,
                         const QString& unit);

class TdlgSpectrum : public TAudioLayoutDialog {
    Q_OBJECT
public:
    explicit TdlgSpectrum(QWidget* parent = nullptr);

    void SetParams(TSourceFile* oSource, TFilterInfo* oFilter) override;
    QString GetParams() override;
    QString GetInternal() override;

    QGroupBox* gbSpectrum = nullptr;
    TTrackBar* tkGain = nullptr;
    QLineEdit* edtGain = nullptr;
    QRadioButton* rdSeparate = nullptr;
    QRadioButton* rdCombine = nullptr;
    QComboBox* cmbColor = nullptr;

protected:
    void PictureMade() override;

private:
    void ReadFilterText(const QString& text);
};
