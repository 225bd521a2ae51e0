#include "udlgUnsharp.h"

#include "SysUtils.h"
#include "uFilterGraph.h"
#include "uNumberText.h"
#include "uPictureView.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include <cmath>

const char* const TdlgUnsharp::kMatrixSizeMessage =
    "Matrix sizes must be odd numbers from 3 to 23, and width plus height at most 26.";

namespace {

constexpr int kSizePositions = 10;  // positions 0 to 10: sizes 3 to 23

QString SizeText(int position)
{
    return QString::number(3 + 2 * position);
}

QString StrengthText(int position)
{
    return DecimalText(position / 10.0);
}

// The slider position of a size text: "3", "5", ... "23" give 0 to 10, anything else 0.
int SizePosition(const QString& text)
{
    for (int position = 0; position <= kSizePositions; ++position)
        if (text == SizeText(position))
            return position;
    return 0;
}

// A strength text as a slider position (tenths, halves to even); EConvertError when it is no
// decimal number.
int StrengthPosition(const QString& text)
{
    const double value = DecimalFromText(text, std::nan(""));
    if (std::isnan(value))
        throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
    return int(std::clamp<int64_t>(RoundHalfEven(value * 10), -1000000, 1000000));
}

// FFmpeg takes a matrix of odd sizes from 3 to 23 whose width and height add up to at most 26.
bool MatrixSizesValid(const QString& widthText, const QString& heightText)
{
    bool okWidth = false, okHeight = false;
    const int width = widthText.trimmed().toInt(&okWidth);
    const int height = heightText.trimmed().toInt(&okHeight);
    const auto valid = [](int size) { return size >= 3 && size <= 23 && size % 2 == 1; };
    return okWidth && okHeight && valid(width) && valid(height) && width + height <= 26;
}

}  // namespace

TdlgUnsharp::TdlgUnsharp(QWidget* parent) : TFilterDialogFrame(parent)
{
    setWindowTitle(QStringLiteral("Unsharp"));
    lblHeader->setText(QStringLiteral("Sharpen or blur the input video."));
    resize(1047, 664);

    struct Row {
        TTrackBar*& slider;
        QLineEdit*& box;
        const char* caption;
        bool size;
        const char* hint;
    };
    const auto group = [this](const QString& title, std::initializer_list<Row> rows) {
        auto* box = new QGroupBox(title, this);
        auto* grid = new QGridLayout(box);
        int line = 0;
        for (const Row& row : rows) {
            row.slider = new TTrackBar(box);
            row.slider->setRange(row.size ? 0 : -15, row.size ? kSizePositions : 15);
            row.slider->setValue(row.size ? 1 : 10);
            row.slider->setMinimumWidth(220);
            row.box = new QLineEdit(box);
            row.box->setMaximumWidth(60);
            // At most two typed characters; texts set from the slider are never cut.
            row.box->setValidator(row.size ? WholeNumberValidator(2, false, row.box)
                                           : new QRegularExpressionValidator(
                                                 QRegularExpression(QStringLiteral("(?=.{0,2}$)-?\\d*(\\.\\d*)?")),
                                                 row.box));
            if (row.hint)
                SetHint(row.slider, QString::fromUtf8(row.hint));
            AddSlider(row.slider, row.box, row.size ? SizeText : StrengthText);
            // The strength box starts as designed, "1.0"; it follows the slider once it moves.
            if (!row.size)
                row.box->setText(QStringLiteral("1.0"));
            grid->addWidget(new QLabel(QString::fromLatin1(row.caption), box), line, 0);
            grid->addWidget(row.slider, line, 1);
            grid->addWidget(row.box, line, 2);
            ++line;
        }
        ControlsLayout()->addWidget(box);
        return box;
    };
    group(QStringLiteral("Luma values"),
          {{tkLumaX, edtLumaX, "lx", true,
            "Set the luma matrix horizontal size. It must be an odd integer between 3 and 23. The default value is 5."},
           {tkLumaY, edtLumaY, "ly", true,
            "Set the luma matrix vertical size. It must be an odd integer between 3 and 23. The default value is 5."},
           {tkLumaA, edtLumaA, "la", false,
            "Set the luma effect strength. It must be a floating point number, reasonable values lay between -1.5 "
            "and 1.5."}});
    group(QStringLiteral("Chroma values"),
          {{tkChromaX, edtChromaX, "cx", true,
            "Set the chroma matrix horizontal size. It must be an odd integer between 3 and 23. The default value is "
            "5."},
           {tkChromaY, edtChromaY, "cy", true,
            "Set the chroma matrix vertical size. It must be an odd integer between 3 and 23. The default value is "
            "5."},
           {tkChromaA, edtChromaA, "ca", false,
            "Set the chroma effect strength. It must be a floating point number, reasonable values lay between -1.5 "
            "and 1.5."}});
    QLineEdit* alphaBoxes[3] = {};
    QGroupBox* alpha = group(QStringLiteral("Alpha values"), {{tkAlphaX, alphaBoxes[0], "ax", true, nullptr},
                                                              {tkAlphaY, alphaBoxes[1], "ay", true, nullptr},
                                                              {tkAlphaA, alphaBoxes[2], "aa", false, nullptr}});
    // The alpha values never reach the text: shown, inert.
    for (QWidget* control : std::initializer_list<QWidget*>{tkAlphaX, tkAlphaY, tkAlphaA, alphaBoxes[0],
                                                            alphaBoxes[1], alphaBoxes[2]})
        control->setEnabled(false);
    lblAlphaNotice = new QLabel(QStringLiteral("Not available for this codec!"), alpha);
    lblAlphaNotice->setStyleSheet(QStringLiteral("QLabel { color: #ff0000; font-weight: bold; }"));
    static_cast<QGridLayout*>(alpha->layout())->addWidget(lblAlphaNotice, 3, 0, 1, 3);
    ControlsLayout()->addStretch(1);

    // Releasing a size slider first gives its partner the complementary position, so the pair
    // always adds up to 26, the most FFmpeg takes; then the preview follows, once.
    const auto couple = [this](TTrackBar* released, TTrackBar* partner) {
        disconnect(released, &TTrackBar::mouseReleased, this, &TdlgUnsharp::UpdatePreview);
        connect(released, &TTrackBar::mouseReleased, this, [this, released, partner] {
            partner->setValue(kSizePositions - released->value());
            UpdatePreview();
        });
    };
    couple(tkLumaX, tkLumaY);
    couple(tkLumaY, tkLumaX);
    couple(tkChromaX, tkChromaY);
    couple(tkChromaY, tkChromaX);

    disconnect(Button2, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button2, &QPushButton::clicked, this, &TdlgUnsharp::Confirm);
}

void TdlgUnsharp::SetParams(QImage& frame, const QString& params)
{
    HoldRefreshes();
    LoadFrame(frame);
    QString text = params;
    text.remove(QStringLiteral("unsharp="));
    const QStringList fields = text.split(QLatin1Char(':'));
    // Fields that are not there keep their design values.
    TTrackBar* const sliders[] = {tkLumaX, tkLumaY, tkLumaA, tkChromaX, tkChromaY, tkChromaA};
    try {
        for (qsizetype i = 0; i < fields.size() && i < 6; ++i) {
            const bool strength = i == 2 || i == 5;
            sliders[i]->setValue(strength ? StrengthPosition(fields[i]) : SizePosition(fields[i]));
        }
    } catch (...) {
        ReleaseRefreshes();
        throw;
    }
    ReleaseRefreshes();
    enFrame->SetPicture(m_bmp);
    UpdatePreview();
    FitFrame();
}

QString TdlgUnsharp::GetParams()
{
    QStringList values;
    for (QLineEdit* box : {edtLumaX, edtLumaY, edtLumaA, edtChromaX, edtChromaY, edtChromaA})
        values << EscapeFilterValue(box->text());
    return QStringLiteral("unsharp=") + values.join(QLatin1Char(':'));
}

void TdlgUnsharp::Confirm()
{
    // A typed size, or a pair left by keyboard moves of one slider, can be one FFmpeg refuses:
    // the chain would then give no picture at all when the diagram runs.
    if (!MatrixSizesValid(edtLumaX->text(), edtLumaY->text()) ||
        !MatrixSizesValid(edtChromaX->text(), edtChromaY->text())) {
        QMessageBox::warning(this, windowTitle(), QString::fromLatin1(kMatrixSizeMessage));
        return;
    }
    accept();
}
