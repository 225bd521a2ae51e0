/*
 * Edits a scale filter as an output width, height and resampling algorithm, with buttons that set
 * multiples of the source size. SetParams loads the frame first, because its size fills the input
 * labels and replaces a stored -1. Edits to either size recompute the ratio label at once, while
 * the preview is asked for separately. GetParams writes the text back from the edits and the
 * chosen or remembered algorithm.
 */
#include "udlgScale.h"

#include "uCommonLibs.h"
#include "uFilterGraph.h"
#include "uNumberText.h"
#include "uPictureView.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// A ratio with two decimals and "." ("1.33"); '' when there is no height.
QString RatioText(int width, int height)
{
    // Guards the division; a height of 0 is the edit's starting value and can also be typed. A
    // width of 0 is fine and gives "0.00".
    if (height == 0)
        return {};
    // The fixed format keeps trailing zeros: 320 by 240 gives "1.33", 640 by 320 gives "2.00".
    return QString::number(RoundHalfEven(double(width) / height, 2), 'f', 2);
}

}  // namespace

TdlgScale::TdlgScale(QWidget* parent) : TFilterDialogFrame(parent)
{
    setWindowTitle(QStringLiteral("Scale"));
    lblHeader->setText(QStringLiteral(
        "Scale (resize) the input video, using the libswscale library.\n"
        "The scale filter forces the output display aspect ratio to be the same of the input, by changing the "
        "output sample aspect ratio.\n"
        "If the input image format is different from the format requested by the next filter, the scale filter "
        "will convert the input to the requested format."));
    resize(780, 621);
    SetFitOnResize(true);

    auto* input = new QGroupBox(QStringLiteral("Input"), this);
    auto* inputForm = new QFormLayout(input);
    lblDimension = new QLabel(QStringLiteral("320x240"), input);
    SetHint(lblDimension, QStringLiteral("Original input dimension"));
    inputForm->addRow(QStringLiteral("Dimension"), lblDimension);
    lblAspect = new QLabel(QStringLiteral("1.333"), input);
    SetHint(lblAspect, QStringLiteral("Original input aspect ratio"));
    inputForm->addRow(QStringLiteral("Aspect ratio"), lblAspect);
    ControlsLayout()->addWidget(input);

    auto* output = new QGroupBox(QStringLiteral("Output"), this);
    auto* outputForm = new QFormLayout(output);
    edtW = new QLineEdit(QStringLiteral("0"), output);
    edtW->setValidator(WholeNumberValidator(4, false, edtW));
    SetHint(edtW, QStringLiteral("Sets the width of the output size."));
    outputForm->addRow(QStringLiteral("Width"), edtW);
    edtH = new QLineEdit(QStringLiteral("0"), output);
    edtH->setValidator(WholeNumberValidator(4, false, edtH));
    SetHint(edtH, QStringLiteral("Sets the height of the output size."));
    outputForm->addRow(QStringLiteral("Height"), edtH);
    lblRatio = new QLabel(QStringLiteral("1.333"), output);
    SetHint(lblRatio, QStringLiteral("Output aspect ratio"));
    outputForm->addRow(QStringLiteral("Ratio"), lblRatio);
    cmbFlags = new QComboBox(output);
    cmbFlags->addItems({"fast_bilinear", "bilinear", "bicubic", "experimental", "neighbor", "area", "bicublin",
                        "gauss", "sinc", "lanczos", "spline"});
    // Adding items to an empty combo box selects the first one. Clearing that lets "nothing
    // chosen" be told apart from "fast_bilinear", which SetParams and GetParams rely on.
    cmbFlags->setCurrentIndex(-1);
    SetHint(cmbFlags,
            QStringLiteral("Set the algorithm for resampling pixels to fit within a specified dimension."));
    outputForm->addRow(QStringLiteral("Scaling algorithm"), cmbFlags);
    ControlsLayout()->addWidget(output);

    auto* presets = new QGridLayout;
    const auto preset = [&](const QString& caption, double factor, const QString& hint, int index) {
        auto* button = new QPushButton(caption, this);
        // An auto-default button in a dialog can take the Enter key, which the size edits use for
        // their refresh.
        button->setAutoDefault(false);
        SetHint(button, hint);
        // The factor is captured by value because the click comes long after this constructor's
        // locals are gone.
        connect(button, &QPushButton::clicked, this, [this, factor] { Preset(factor); });
        // Three buttons to a row: index 4 ("3x") lands in row 1, column 1.
        presets->addWidget(button, index / 3, index % 3);
        return button;
    };
    btn25x = preset(QStringLiteral(".25x"), 0.25, QStringLiteral("Resize a quarter of the original dimension"), 0);
    btn05x = preset(QStringLiteral(".5x"), 0.5, QStringLiteral("Resize a half of the original dimension"), 1);
    btn1x = preset(QStringLiteral("1x"), 1, QStringLiteral("Reset to original dimension"), 2);
    btn2x = preset(QStringLiteral("2x"), 2, QStringLiteral("Resize twice of the original dimension"), 3);
    btn3x = preset(QStringLiteral("3x"), 3, QStringLiteral("Resize three times of the original dimension"), 4);
    btn4x = preset(QStringLiteral("4x"), 4, QStringLiteral("Resize four times of the original dimension"), 5);
    ControlsLayout()->addLayout(presets);
    ControlsLayout()->addStretch(1);

    // textChanged also fires for setText, so SetParams and Preset update the ratio without calling
    // UpdateRatio themselves.
    connect(edtW, &QLineEdit::textChanged, this, &TdlgScale::UpdateRatio);
    connect(edtH, &QLineEdit::textChanged, this, &TdlgScale::UpdateRatio);
    RefreshOnEnter(edtW);
    RefreshOnEnter(edtH);
    // Connected after the list is filled and cleared, so building the form does not run it. Unlike
    // clicked, this signal also fires when SetParams changes the selection. A listed choice
    // replaces the remembered text, which would otherwise be kept for no use.
    connect(cmbFlags, &QComboBox::currentIndexChanged, this, [this] {
        if (cmbFlags->currentIndex() >= 0)
            m_ReadFlags.clear();
        UpdatePreview();
    });
}

void TdlgScale::SetParams(QImage& frame, const QString& params)
{
    HoldRefreshes();
    LoadFrame(frame);
    // Needs LoadFrame to have run, as m_bmp supplies the size here and for -1 below.
    lblDimension->setText(QStringLiteral("%1x%2").arg(m_bmp.width()).arg(m_bmp.height()));
    lblAspect->setText(RatioText(m_bmp.width(), m_bmp.height()));
    const QString w = ExtractParamValue(params, QStringLiteral("w="), QStringLiteral(":"));
    const QString h = ExtractParamValue(params, QStringLiteral("h="), QStringLiteral(":"));
    // A stored -1 is shown as the source's own width, and GetParams then writes that number: with
    // a 1920 wide source, "w=-1" comes back as "w=1920". The height is treated the same way.
    edtW->setText(QString::number(w == QStringLiteral("-1") ? m_bmp.width() : IntFromText(w, 0)));
    edtH->setText(QString::number(h == QStringLiteral("-1") ? m_bmp.height() : IntFromText(h, 0)));
    const QString flags = ExtractParamValue(params, QStringLiteral("flags="), QString());
    // The match is exact and case-sensitive, so a combination such as "bicubic+accurate_rnd"
    // counts as unlisted.
    const int listed = cmbFlags->findText(flags, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (listed >= 0) {
        cmbFlags->setCurrentIndex(listed);
    } else if (cmbFlags->currentIndex() < 0) {
        // An unlisted value selects nothing and comes back as it was read.
        m_ReadFlags = flags;
    }
    ReleaseRefreshes();
    enFrame->SetPicture(m_bmp);
    UpdatePreview();
    FitFrame();
}

// Gives for example "scale=w=1280:h=720:flags=lanczos". SetParams reads width and height up to the
// next ":" and the flags as the last value, so the order matters. With no algorithm selected, the
// text remembered by SetParams goes out unchanged, or nothing follows "flags=" if there is none.
QString TdlgScale::GetParams()
{
    const QString flags = cmbFlags->currentIndex() >= 0 ? cmbFlags->currentText() : m_ReadFlags;
    return QStringLiteral("scale=w=") + EscapeFilterValue(edtW->text()) + QStringLiteral(":h=") +
           EscapeFilterValue(edtH->text()) + QStringLiteral(":flags=") + flags;
}

// Runs once for each edit that changes, so loading 640 by 360 over zeros first divides by the old
// height 0 and clears the label, then shows "1.78" once the height is in.
void TdlgScale::UpdateRatio()
{
    lblRatio->setText(RatioText(IntFromText(edtW->text(), 320), IntFromText(edtH->text(), 240)));
}

// Scales the loaded frame's size, not the numbers now in the edits, so pressing "2x" twice still
// gives twice the source and "1x" returns to it. A 1920 by 1080 frame with 0.25 gives 480 by 270.
void TdlgScale::Preset(double factor)
{
    edtW->setText(QString::number(RoundHalfEven(m_bmp.width() * factor)));
    edtH->setText(QString::number(RoundHalfEven(m_bmp.height() * factor)));
    // Setting the edits from code updates only the ratio label, so the preview has to be requested
    // here, once both sizes are in place.
    UpdatePreview();
}
