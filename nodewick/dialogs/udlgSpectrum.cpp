/*
 * Turns the dialog's controls into an FFmpeg showspectrumpic text and back, and draws frequency
 * scales onto the resulting picture. SetParams loads the node, fills the controls through
 * ReadFilterText, then shows the stored picture or asks for a new one; later changes of mode,
 * colour or gain ask for another. PictureMade passes the picture through DrawSpectrumScale, which
 * takes its rows and labels from SpectrumScaleLayout. The layout, player, picture and m_bBusy flag
 * are shared with the base dialog.
 */
#include "udlgSpectrum.h"

#include "uCommonLibs.h"
#include "uDialogParts.h"
#include "uFilterDialogFrame.h"
#include "uNumberText.h"
#include "uSourceFile.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QRadioButton>
#include <QRegularExpressionValidator>

namespace {

// The colour maps of FFmpeg's showspectrumpic, in the order the list shows them.
const QStringList kColorMaps = {"channel", "intensity", "rainbow", "moreland", "nebulae",
                                "fire",    "fiery",     "fruit",   "cool",     "magma",
                                "green",   "viridis",   "plasma",  "cividis",  "terrain"};

// Rows between two lines of a scale.
constexpr int kLineStep = 60;
// The label column filled under the labels of the upper scale.
constexpr int kLabelColumn = 35;
constexpr int kLineLeft = 25;
constexpr int kLabelLeft = 2;

// Red in the lowest byte.
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kLime = 0x00FF00;

// A colour that shows on the map's quiet background: black on moreland's white, white on the
// dark maps whose loud parts are not white, lime on the rest.
uint32_t ScaleColor(const QString& colorMap)
{
    if (colorMap == QLatin1String("moreland"))
        return kBlack;
    if (colorMap == QLatin1String("intensity") || colorMap == QLatin1String("fruit") ||
        colorMap == QLatin1String("green") || colorMap == QLatin1String("viridis") ||
        colorMap == QLatin1String("terrain"))
        return kWhite;
    return kLime;
}

// kHz with one decimal (halves to even) and at least two digits before the separator.
QString FrequencyLabel(double hz)
{
    // QString::number writes a point in every locale, so the padding test can look for one; the
    // user's separator goes in last. 2584 Hz becomes 2.6 and then 02.6, while 13200 Hz gives 13.2
    // and needs no zero.
    QString text = QString::number(RoundHalfEven(hz / 1000.0, 1), 'f', 1);
    if (text.indexOf(u'.') < 2)
        text.prepend(u'0');
    return text.replace(u'.', QLocale().decimalPoint());
}

// Walks up from the bottom edge, where the frequency is 0, until a line would reach top. With top
// 0, bottom 256 and 86.13 Hz per pixel the lines lie at rows 255, 196, 136, 76 and 16, labelled
// 00.0, 05.2, 10.3, 15.5 and 20.7.
TFrequencyScale Scale(int top, int bottom, double hzPerPixel, const QString& unit)
{
    TFrequencyScale scale{top, bottom, {}};
    for (int k = 0;; ++k) {
        const int y = bottom - kLineStep * k;
        if (y <= top)
            break;
        // The first line lies on the last row of the band, not below it.
        scale.Lines.push_back({k == 0 ? y - 1 : y, FrequencyLabel(kLineStep * k * hzPerPixel) + unit});
    }
    return scale;
}

}  // namespace

QList<TFrequencyScale> SpectrumScaleLayout(int height, bool combined, int64_t freq, const QString& unit)
{
    if (height <= 0)
        return {};
    if (combined)
        return {Scale(0, height, double(freq) / height, unit)};
    // An odd height leaves its extra row to the lower band: 513 gives 0 to 256 and 256 to 513,
    // both with the same Hz per pixel. A height of 1 makes half zero and must return before the
    // division.
    const int half = height / 2;
    if (half <= 0)
        return {};
    const double hzPerPixel = double(freq) / half;
    return {Scale(0, half, hzPerPixel, unit), Scale(half, height, hzPerPixel, unit)};
}

QImage DrawSpectrumScale(const QImage& picture, bool combined, const QString& colorMap, int64_t freq,
                         const QString& unit)
{
    // The conversion gives a separate image to paint on, so the caller's picture keeps its pixels.
    QImage decorated = picture.convertToFormat(QImage::Format_BGR888);
    if (decorated.isNull())
        return decorated;
    const uint32_t color = ScaleColor(colorMap);
    const QColor drawing = ToQColor(color);
    QPainter painter(&decorated);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    // Tahoma 8 points on the 96 dots per inch the picture is shown at: 11 pixels.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    painter.setFont(font);
    const int textHeight = QFontMetrics(font).height();
    for (const TFrequencyScale& scale : SpectrumScaleLayout(decorated.height(), combined, freq, unit)) {
        // Only the first scale starts at row 0, so the column is filled once, over the full height
        // and before any label; filling it again for the lower scale would wipe out the upper
        // labels. The ground is the inverse of the drawing colour, except that lime gets black.
        if (scale.Top == 0) {
            painter.fillRect(0, 0, kLabelColumn, decorated.height(),
                             ToQColor(color == kLime ? kBlack : InvertColor(color)));
        }
        for (qsizetype k = 0; k < scale.Lines.size(); ++k) {
            const TFrequencyLine& line = scale.Lines[k];
            // A 1-pixel dotted pen: every other pixel from the line's start.
            painter.setPen(drawing);
            for (int x = kLineLeft; x < decorated.width(); x += 2)
                painter.drawPoint(x, line.Y);
            // The first label stands on its line, the others are centred on theirs.
            const int top = k == 0 ? line.Y + 1 - textHeight : line.Y - textHeight / 2;
            // With a text height of 13, the label of a first line at row 255 fills rows 243 to
            // 255, and that of a later line at row 196 fills rows 190 to 202.
            painter.drawText(QRect(kLabelLeft, top, decorated.width(), textHeight), Qt::AlignLeft | Qt::AlignTop,
                             line.Text);
        }
    }
    // The painter has to let go of the image before it is returned; its destructor would run only
    // after the return value is made.
    painter.end();
    return decorated;
}

// ---- TdlgSpectrum

TdlgSpectrum::TdlgSpectrum(QWidget* parent) : TAudioLayoutDialog(parent)
{
    // Unknown until the player reports it; the cursor waits for it.
    Wave_Duration = 0;
    setWindowTitle(QStringLiteral("Spectrum"));
    lblHeader->setText(QStringLiteral("Nodewick will combine the specturm, pad, overlay, and scale filter to achieve a "
                                      "video output that can display video and spetrum at the same time."));
    gbAdditional->setTitle(QStringLiteral("Additional values*"));
    rbStream->setText(QStringLiteral("Spectrum of Stream"));
    rbFrame->setText(QStringLiteral("Spectrum of Frame"));

    // A height of its own may be typed; the width stays the picture layer's.
    edtH->setReadOnly(false);
    edtH->setMaxLength(4);
    edtH->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,4}")), edtH));

    gbSpectrum = new QGroupBox(QStringLiteral("Spectrum values"), this);
    auto* grid = new QGridLayout(gbSpectrum);
    grid->setHorizontalSpacing(8);
    edtW->setFixedWidth(44);
    edtH->setFixedWidth(44);
    grid->addWidget(new QLabel(QStringLiteral("Width"), gbSpectrum), 0, 0);
    grid->addWidget(edtW, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Height"), gbSpectrum), 1, 0);
    grid->addWidget(edtH, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Gain"), gbSpectrum), 2, 0);
    tkGain = new TTrackBar(gbSpectrum);
    tkGain->setRange(1, 128);
    tkGain->setPageStep(5);
    tkGain->setValue(1);
    tkGain->setToolTip(QStringLiteral("Set the grid sample frequency."));
    grid->addWidget(tkGain, 2, 1, 1, 2);
    edtGain = new QLineEdit(QStringLiteral("1"), gbSpectrum);
    edtGain->setReadOnly(true);
    edtGain->setFixedWidth(36);
    grid->addWidget(edtGain, 2, 3);
    grid->addWidget(new QLabel(QStringLiteral("Mode"), gbSpectrum), 0, 2);
    rdSeparate = new QRadioButton(QStringLiteral("Seperate"), gbSpectrum);
    rdCombine = new QRadioButton(QStringLiteral("Combine"), gbSpectrum);
    rdSeparate->setChecked(true);
    grid->addWidget(rdSeparate, 0, 3);
    grid->addWidget(rdCombine, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Color"), gbSpectrum), 0, 4);
    cmbColor = new QComboBox(gbSpectrum);
    cmbColor->addItems(kColorMaps);
    cmbColor->setCurrentIndex(kColorMaps.indexOf(QStringLiteral("intensity")));
    grid->addWidget(cmbColor, 1, 4);
    SetPictureGroup(gbSpectrum);

    // Connected after the starting values are set, so building the dialog asks for no picture.
    // Dragging the gain only updates its text; the picture waits for the mouse release, which
    // gives one per drag.
    connect(tkGain, &QSlider::valueChanged, edtGain, [this](int value) { edtGain->setText(QString::number(value)); });
    connect(tkGain, &TTrackBar::mouseMoved, this, [this] { lblInfo->setText(tkGain->toolTip()); });
    connect(tkGain, &TTrackBar::mouseReleased, this, [this] { MakePicture(); });
    // setChecked does not emit clicked, so ReadFilterText can set the mode quietly.
    // currentIndexChanged below is emitted for changes made by code too, which is one reason
    // SetParams raises m_bBusy.
    connect(rdSeparate, &QRadioButton::clicked, this, [this] { MakePicture(); });
    connect(rdCombine, &QRadioButton::clicked, this, [this] { MakePicture(); });
    connect(cmbColor, &QComboBox::currentIndexChanged, this, [this] { MakePicture(); });
}

QString TdlgSpectrum::GetParams()
{
    // A typical result is showspectrumpic=s=640x512:mode=separate:color=intensity:gain=1:legend=0.
    // FFmpeg's legend is turned off because DrawSpectrumScale draws the scale itself.
    return "showspectrumpic=s=" + edtW->text() + "x" + edtH->text() +
           ":mode=" + (rdCombine->isChecked() ? QStringLiteral("combined") : QStringLiteral("separate")) +
           ":color=" + cmbColor->currentText() + ":gain=" + edtGain->text() + ":legend=0";
}

QString TdlgSpectrum::GetInternal()
{
    return "Wave_Duration=" + QString::number(Wave_Duration);
}

void TdlgSpectrum::ReadFilterText(const QString& text)
{
    const QString size = ExtractParamValue(text, QStringLiteral("pic=s="), QStringLiteral(":"));
    if (!size.isEmpty()) {
        edtW->setText(size.section(u'x', 0, 0));
        edtH->setText(size.section(u'x', 1));
    }
    // Mode, colour and gain go back to their defaults first, so an option absent from the text
    // does not keep the value of an earlier one.
    rdSeparate->setChecked(true);
    if (ExtractParamValue(text, QStringLiteral("mode="), QStringLiteral(":")) == QLatin1String("combined"))
        rdCombine->setChecked(true);
    cmbColor->setCurrentIndex(kColorMaps.indexOf(QStringLiteral("intensity")));
    const int map = kColorMaps.indexOf(ExtractParamValue(text, QStringLiteral("color="), QStringLiteral(":")));
    if (map >= 0)
        cmbColor->setCurrentIndex(map);
    tkGain->setValue(1);
    const QString gain = ExtractParamValue(text, QStringLiteral("gain="), QStringLiteral(":"));
    if (!gain.isEmpty()) {
        bool ok = false;
        // Text that is not a whole number, such as 2.5, falls back to 1, and the slider's range
        // clamps 200 to 128.
        const int value = gain.toInt(&ok);
        tkGain->setValue(ok ? value : 1);
    }
    // Written directly because valueChanged stays silent when the slider already has the value.
    edtGain->setText(QString::number(tkGain->value()));
}

void TdlgSpectrum::SetParams(TSourceFile* oSource, TFilterInfo* oFilter)
{
    LoadLayout(oSource, oFilter);
    OpenPlayer();
    QString text = oFilter->Params;
    // WxH stands where a size has yet to be filled in: a 1280x720 source gives s=1280x720 with the
    // default options. The node's own Params are not changed here.
    if (text.contains(QLatin1String("WxH"))) {
        text = "showspectrumpic=s=" + QString::number(oSource->Width()) + "x" + QString::number(oSource->Height()) +
               ":mode=separate:color=intensity:gain=1";
    }
    // No picture is made while the controls take the text's values.
    m_bBusy = true;
    ReadFilterText(text);
    ShowLayout();
    m_bBusy = false;
    if (!ShowStoredPicture())
        MakePicture();
    FitView();
}

void TdlgSpectrum::PictureMade()
{
    // Half the sample rate is the highest frequency the samples can hold, so 44100 Hz gives a
    // scale up to 22050. It is stored first because the drawing below reads it.
    m_Param2.Freq = m_oSource->GetAudioFrequency() / 2;
    m_bmpWave = DrawSpectrumScale(m_bmpWave, rdCombine->isChecked(), cmbColor->currentText(), m_Param2.Freq,
                                  QStringLiteral("kHz"));
}
