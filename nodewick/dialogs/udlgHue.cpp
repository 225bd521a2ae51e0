/*
 * Edits the three values of a hue filter, each with a slider and a box. The constructor builds the
 * rows from one table, SetParams moves the sliders to the values in the node's text and GetParams
 * writes the text from the boxes. The text therefore depends on AddSlider passing each slider move
 * on to its box.
 */
#include "udlgHue.h"

#include "uCommonLibs.h"
#include "uFilterGraph.h"
#include "uNumberText.h"
#include "uPictureView.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>

TdlgHue::TdlgHue(QWidget* parent) : TFilterDialogFrame(parent)
{
    setWindowTitle(QStringLiteral("Hue"));
    lblHeader->setText(QStringLiteral("Modify the hue and/or the saturation of the input."));
    resize(957, 597);

    auto* group = new QGroupBox(QStringLiteral("Hue values"), this);
    auto* grid = new QGridLayout(group);
    struct Row {
        // References to the dialog's pointer members: the loop creates the widgets and assigns
        // them through these, and a const Row does not prevent that.
        TTrackBar*& slider;
        QLineEdit*& box;
        const char* caption;
        int minimum, maximum, position;
        const char* hint;
    };
    const Row rows[] = {
        {tkAngle, edtAngle, "Angle", 0, 360, 1,
         "Specify the hue angle as a number of degrees. It accepts an expression, and defaults to \"0\"."},
        {tkSaturation, edtSaturation, "Saturation", -10, 10, 1,
         "Specify the saturation in the [-10,10] range. It accepts an expression and defaults to \"1\"."},
        {tkBrightness, edtBrightness, "Brightness", -10, 10, 0,
         "Specify the brightness in the [-10,10] range. It accepts an expression and defaults to \"0\"."},
    };
    int line = 0;
    for (const Row& row : rows) {
        row.slider = new TTrackBar(group);
        row.slider->setRange(row.minimum, row.maximum);
        // The range is set first, because a slider cuts a value to the range it has at that
        // moment.
        row.slider->setValue(row.position);
        row.slider->setMinimumWidth(220);
        SetHint(row.slider, QString::fromUtf8(row.hint));
        row.box = new QLineEdit(group);
        row.box->setMaximumWidth(60);
        grid->addWidget(new QLabel(QString::fromLatin1(row.caption), group), line, 0);
        grid->addWidget(row.slider, line, 1);
        grid->addWidget(row.box, line, 2);
        AddSlider(row.slider, row.box, [](int value) { return QString::number(value); });
        ++line;
    }
    edtAngle->setValidator(WholeNumberValidator(2, false, edtAngle));
    edtSaturation->setValidator(WholeNumberValidator(2, false, edtSaturation));
    // Two characters: a minus and a digit, or two digits.
    edtBrightness->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("-\\d?|\\d{0,2}")), edtBrightness));
    ControlsLayout()->addWidget(group);
    ControlsLayout()->addStretch(1);
}

void TdlgHue::SetParams(QImage& frame, const QString& params)
{
    // Moving three sliders could otherwise start a preview for each; one UpdatePreview follows
    // once all values are in and the picture is set.
    HoldRefreshes();
    LoadFrame(frame);
    // Every value defaults to 0, the saturation too; the sliders keep them within their ranges.
    tkAngle->setValue(IntFromText(ExtractParamValue(params, QStringLiteral("h="), QStringLiteral(":")), 0));
    // The text "hue=h=90:s=-3:b=1" sets the sliders to 90, -3 and 1; a saturation of 25 would stop
    // at 10.
    tkSaturation->setValue(IntFromText(ExtractParamValue(params, QStringLiteral("s="), QStringLiteral(":")), 0));
    // The brightness is the last value GetParams writes, so it has no separator after it.
    tkBrightness->setValue(IntFromText(ExtractParamValue(params, QStringLiteral("b="), QString()), 0));
    ReleaseRefreshes();
    enFrame->SetPicture(m_bmp);
    UpdatePreview();
    FitFrame();
}

QString TdlgHue::GetParams()
{
    return QStringLiteral("hue=h=") + EscapeFilterValue(edtAngle->text()) + QStringLiteral(":s=") +
           EscapeFilterValue(edtSaturation->text()) + QStringLiteral(":b=") + EscapeFilterValue(edtBrightness->text());
}
