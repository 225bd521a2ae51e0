/*
 * Edits a rotate filter as an angle, an interpolation switch and a fill colour. SetParams loads
 * the frame, reads the node's filter text into the controls and then asks for a preview. GetParams
 * rebuilds the text from the same controls, so the two must agree on its layout.
 */
#include "udlgRotate.h"

#include "uCommonLibs.h"
#include "uDialogParts.h"
#include "uFilterGraph.h"
#include "uNumberText.h"
#include "uPictureView.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

TdlgRotate::TdlgRotate(QWidget* parent) : TFilterDialogFrame(parent)
{
    setWindowTitle(QStringLiteral("Rotate"));
    lblHeader->hide();
    resize(695, 626);

    auto* group = new QGroupBox(QStringLiteral("Rotate values"), this);
    auto* grid = new QGridLayout(group);
    const QString angleHint = QStringLiteral(
        "Set an expression for the angle by which to rotate the input video clockwise, expressed as a number of "
        "radians. A negative value will result in a counter-clockwise rotation. By default it is set to \"0\".");
    tkAngle = new TTrackBar(group);
    tkAngle->setRange(-360, 360);
    tkAngle->setValue(0);
    tkAngle->setMinimumWidth(220);
    SetHint(tkAngle, angleHint);
    edtAngle = new QLineEdit(group);
    edtAngle->setMaximumWidth(60);
    edtAngle->setValidator(WholeNumberValidator(3, false, edtAngle));
    SetHint(edtAngle, angleHint);
    // SetParams sets only the slider and GetParams reads only the edit, so this link has to carry
    // the angle from one to the other.
    AddSlider(tkAngle, edtAngle, [](int value) { return QString::number(value); });
    RefreshOnEnter(edtAngle);
    grid->addWidget(new QLabel(QStringLiteral("angle"), group), 0, 0);
    grid->addWidget(tkAngle, 0, 1);
    grid->addWidget(edtAngle, 0, 2);

    chkBilinear = new QCheckBox(QStringLiteral("Bilinear"), group);
    SetHint(chkBilinear, QStringLiteral("Enable bilinear interpolation."));
    // clicked comes from the user and not from setChecked, so loading parameters does not trigger
    // a preview here.
    connect(chkBilinear, &QCheckBox::clicked, this, &TdlgRotate::UpdatePreview);
    grid->addWidget(chkBilinear, 1, 0, 1, 3);

    pnlBackColor = new TColorButton(QStringLiteral("Background color"), group);
    SetHint(pnlBackColor, QStringLiteral("Set the color used to fill the output area not covered by the rotated image."));
    connect(pnlBackColor, &TColorButton::colorChosen, this, &TdlgRotate::UpdatePreview);
    grid->addWidget(new QLabel(QStringLiteral("Background color"), group), 2, 0);
    grid->addWidget(pnlBackColor, 2, 1, Qt::AlignLeft);

    ControlsLayout()->addWidget(group);
    ControlsLayout()->addStretch(1);
}

void TdlgRotate::SetParams(QImage& frame, const QString& params)
{
    HoldRefreshes();
    LoadFrame(frame);
    chkBilinear->setChecked(params.contains(QStringLiteral("bilinear=1")));
    // The angle is the text between "a=" and "*": "rotate=a=90*PI/180:..." gives 90, still in
    // degrees.
    tkAngle->setValue(IntFromText(ExtractParamValue(params, QStringLiteral("a="), QStringLiteral("*")), 1));
    // GetParams writes the colour last, so no delimiter follows it.
    pnlBackColor->SetColor(ColorFromFilterText(ExtractParamValue(params, QStringLiteral("c="), QString())));
    ReleaseRefreshes();
    enFrame->SetPicture(m_bmp);
    UpdatePreview();
    FitFrame();
}

QString TdlgRotate::GetParams()
{
    return QStringLiteral("rotate=a=") + EscapeFilterValue(edtAngle->text()) +
           (chkBilinear->isChecked() ? QStringLiteral("*PI/180:bilinear=1:c=0x")
                                     : QStringLiteral("*PI/180:bilinear=0:c=0x")) +
           ColorToHex(pnlBackColor->Color());
}

QColor TdlgRotate::BackColor() const
{
    return ToQColor(pnlBackColor->Color());
}

