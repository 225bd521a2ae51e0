/*
 * Edits a drawgrid filter with square cells. Sliders and their boxes are paired by AddSlider,
 * SetParams fills the controls from the node's text and GetParams writes the text back. Size and
 * thickness are taken from the boxes and opacity from the slider, so for the first two the box is
 * what counts.
 */
#include "udlgDrawgrid.h"

#include "uCommonLibs.h"
#include "uDialogParts.h"
#include "uFilterGraph.h"
#include "uNumberText.h"
#include "uPictureView.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>

namespace {

// The opacity slider's position as the filter's opacity: 100 -> "1", 50 -> "0.5", 5 -> "0.05".
QString OpacityText(int position)
{
    // Dividing by 100.0 keeps the fraction; a whole-number division would give 0 for every
    // position below 100.
    return DecimalText(position / 100.0);
}

}  // namespace

TdlgDrawgrid::TdlgDrawgrid(QWidget* parent) : TFilterDialogFrame(parent)
{
    setWindowTitle(QStringLiteral("Draw grid"));
    lblHeader->setText(QStringLiteral("Draw a grid on the input image."));
    resize(857, 445);
    SetFitOnResize(true);

    gbGrid = new QGroupBox(QStringLiteral("Grid values"), this);
    auto* grid = new QGridLayout(gbGrid);
    // The box parameter is a reference to the caller's pointer, so the new box lands in the
    // dialog's member while the slider is returned.
    const auto slider = [&](const QString& caption, int minimum, int maximum, int position, const QString& hint,
                            QLineEdit*& box, const std::function<QString(int)>& boxText) {
        auto* bar = new TTrackBar(gbGrid);
        bar->setRange(minimum, maximum);
        // Wide enough that the mouse reaches every step of the shorter ranges.
        bar->setMinimumWidth(220);
        bar->setValue(position);
        SetHint(bar, hint);
        box = new QLineEdit(gbGrid);
        box->setMaximumWidth(60);
        AddSlider(bar, box, boxText);
        // Read before the row's first widget is added, so that all three go into one new row.
        const int row = grid->rowCount();
        grid->addWidget(new QLabel(caption, gbGrid), row, 0);
        grid->addWidget(bar, row, 1);
        grid->addWidget(box, row, 2);
        return bar;
    };
    const auto whole = [](int position) { return QString::number(position); };
    tkSize = slider(QStringLiteral("Size (W x H) in pixels"), 0, 500, 0,
                    QStringLiteral("The expressions which specify the width and height of the grid cell, if 0 they "
                                   "are interpreted as the input width and height, respectively, minus thickness, so "
                                   "image gets framed. Default to 0."),
                    edtSize, whole);
    tkSize->setPageStep(5);
    // Three digits typed; the slider's values are never cut.
    edtSize->setValidator(WholeNumberValidator(3, false, edtSize));
    tkThickness = slider(QStringLiteral("Line thickness"), 1, 10, 1,
                         QStringLiteral("The expression which sets the thickness of the grid line. Default value is 1."),
                         edtThickness, whole);
    edtThickness->setValidator(WholeNumberValidator(2, false, edtThickness));
    tkOpacity = slider(QStringLiteral("Line opacity"), 0, 100, 100,
                       QStringLiteral("The expression which sets the transparency of grid lines."), edtOpacity,
                       OpacityText);
    // The opacity comes from the slider alone; its box only shows it.
    edtOpacity->setReadOnly(true);
    pnlColor = new TColorButton(QStringLiteral("Line color"), gbGrid);
    const int row = grid->rowCount();
    grid->addWidget(new QLabel(QStringLiteral("Line color"), gbGrid), row, 0);
    grid->addWidget(pnlColor, row, 1, Qt::AlignLeft);
    ControlsLayout()->addWidget(gbGrid);
    ControlsLayout()->addStretch(1);

    // The colour button is the one control that does not go through AddSlider, so it needs its own
    // connection.
    connect(pnlColor, &TColorButton::colorChosen, this, &TdlgDrawgrid::UpdatePreview);
}

void TdlgDrawgrid::SetParams(QImage& frame, const QString& params)
{
    LoadFrame(frame);
    enFrame->SetPicture(m_bmp);
    // Cells are square: the width goes into the box (the slider stays), the height is not used.
    edtSize->setText(QString::number(IntFromText(ExtractParamValue(params, QStringLiteral("width="), QStringLiteral(":")), 10)));
    // The slider limits the value to its range, so thickness=25 opens as 10.
    tkThickness->setValue(IntFromText(ExtractParamValue(params, QStringLiteral("thickness="), QStringLiteral(":")), 1));
    // GetParams joins colour and opacity with an @ and writes them last, so the colour ends at the
    // @ and the opacity runs from there to the end of the text.
    pnlColor->SetColor(ColorFromFilterText(ExtractParamValue(params, QStringLiteral("color="), QStringLiteral("@"))));
    const qsizetype at = params.indexOf(QLatin1Char('@'));
    // No @ means fully opaque. The percentage is rounded because 0.29 * 100 comes out just below
    // 29 and would be cut to 28.
    const double opacity = at < 0 ? 1.0 : DecimalFromText(params.mid(at + 1), 1.0);
    // The slider keeps the value within 0 to 100; clamped first so that no huge value overflows.
    tkOpacity->setValue(int(RoundHalfEven(std::clamp(opacity * 100, -1.0, 101.0))));
    UpdatePreview();
    FitFrame();
}

QString TdlgDrawgrid::GetParams()
{
    // The one size serves as width and height. It is read from the box, since three typed digits
    // can reach 999 while the slider ends at 500; 50 gives "width=50:height=50".
    const QString size = EscapeFilterValue(edtSize->text());
    const QString color =
        QStringLiteral("0x") + ColorToHex(pnlColor->Color()) + QStringLiteral("@") + OpacityText(tkOpacity->value());
    return QStringLiteral("drawgrid=width=") + size + QStringLiteral(":height=") + size +
           QStringLiteral(":thickness=") + EscapeFilterValue(edtThickness->text()) + QStringLiteral(":color=") +
           EscapeFilterValue(color);
}
