/*
 * Edits a drawtext filter that prints the frame number in one corner. SetParams takes the node's
 * text apart into the controls with refreshes held, then renders once; after that a change in a
 * control runs UpdatePreview, and GetParams builds the text again from the controls. Both
 * directions use kCorners, so a corner is written exactly as it is recognised.
 */
#include "udlgDrawText.h"

#include "uCommonLibs.h"
#include "uDialogParts.h"
#include "uFilterGraph.h"
#include "uNumberText.h"
#include "uPictureView.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalBlocker>

namespace {

// Where each corner puts the number's box, tested in this order when a text is read; the last
// one is also what a text naming none of them opens with.
struct TCorner {
    // A pointer to member lets the table be constant and free of any one dialog; this->* applies
    // it to an instance.
    QRadioButton* TdlgDrawText::*Button;
    const char* Position;
};
constexpr TCorner kCorners[] = {
    {&TdlgDrawText::rbOverlayTL, "x=0:y=0"},
    {&TdlgDrawText::rbOverlayTR, "x=w-tw:y=0"},
    {&TdlgDrawText::rbOverlayBL, "x=0:y=h-th"},
    {&TdlgDrawText::rbOverlayBR, "x=w-tw:y=h-th"},
};

}  // namespace

TdlgDrawText::TdlgDrawText(QWidget* parent) : TFilterDialogFrame(parent)
{
    setWindowTitle(QStringLiteral("Drawtext (Frame index)"));
    lblHeader->setText(QStringLiteral(
        "Draw a text string or text from a specified file on top of a video, using the libfreetype library."));
    resize(684, 635);
    // The view takes its size when the dialog first shows, after SetParams fitted the frame.
    SetFitOnResize(true);

    gbText = new QGroupBox(QStringLiteral("Drawtext values"), this);
    auto* form = new QFormLayout(gbText);
    auto* corners = new QGridLayout;
    // The four buttons share gbText as parent, which makes them exclusive. They report clicked,
    // which setChecked does not emit, so SetParams can select a corner without starting a refresh.
    const auto corner = [&](const QString& caption, const QString& hint, int row, int column) {
        auto* button = new QRadioButton(caption, gbText);
        SetHint(button, hint);
        corners->addWidget(button, row, column);
        // A click refreshes, also on the corner already chosen.
        connect(button, &QRadioButton::clicked, this, &TdlgDrawText::UpdatePreview);
        return button;
    };
    rbOverlayTL = corner(QStringLiteral("Top left"), QStringLiteral("Place the index at the upper left corner"), 0, 0);
    rbOverlayTR = corner(QStringLiteral("Top right"), QStringLiteral("Place the index at the upper right corner"), 0, 1);
    rbOverlayBL = corner(QStringLiteral("Bottom left"), QStringLiteral("Place the index at the lower left corner"), 1, 0);
    rbOverlayBR =
        corner(QStringLiteral("Bottom right"), QStringLiteral("Place the index at the lower right corner"), 1, 1);
    rbOverlayBR->setChecked(true);
    form->addRow(corners);

    pnlOverlayTextColor = new TColorButton(QStringLiteral("Text color"), gbText);
    SetHint(pnlOverlayTextColor, QStringLiteral("Set the index text color"));
    form->addRow(QStringLiteral("Text color"), pnlOverlayTextColor);
    pnlOverlayBackColor = new TColorButton(QStringLiteral("Background color"), gbText, 0xFFFFFF);
    SetHint(pnlOverlayBackColor, QStringLiteral("Set the index text bounding box backbround color"));
    form->addRow(QStringLiteral("Background color"), pnlOverlayBackColor);

    cmbOverlayFontSize = new QComboBox(gbText);
    cmbOverlayFontSize->setEditable(true);
    // Enter takes the typed size as it is; it never adds it to the list.
    cmbOverlayFontSize->setInsertPolicy(QComboBox::NoInsert);
    cmbOverlayFontSize->addItems({"2",  "4",  "6",  "8",  "9",  "10", "11", "12", "14", "16", "18", "20", "24",
                                  "28", "30", "34", "36", "38", "40", "50", "60", "70", "80", "90", "100"});
    cmbOverlayFontSize->setValidator(WholeNumberValidator(3, false, cmbOverlayFontSize));
    cmbOverlayFontSize->setCurrentText(QStringLiteral("8"));
    // On an editable box setCurrentText changes just the text; without this call the list would
    // stay on its first entry while the box shows 8.
    SetSizeText(QStringLiteral("8"));
    SetHint(cmbOverlayFontSize, QStringLiteral("Set the index text size"));
    form->addRow(QStringLiteral("Text size"), cmbOverlayFontSize);

    edtstart_number = new QLineEdit(QStringLiteral("0"), gbText);
    edtstart_number->setValidator(WholeNumberValidator(3, false, edtstart_number));
    SetHint(edtstart_number, QStringLiteral("Set the index starting number"));
    RefreshOnEnter(edtstart_number);
    form->addRow(QStringLiteral("Starting index"), edtstart_number);
    ControlsLayout()->addWidget(gbText);
    ControlsLayout()->addStretch(1);

    for (TColorButton* button : {pnlOverlayTextColor, pnlOverlayBackColor})
        connect(button, &TColorButton::colorChosen, this, &TdlgDrawText::UpdatePreview);
    // Typing and choosing from the list both end in this signal. The list is matched first, then
    // the preview reads the box.
    connect(cmbOverlayFontSize, &QComboBox::editTextChanged, this, [this](const QString& text) {
        SetSizeText(text);
        UpdatePreview();
    });
    // The one box that refreshes on every change.
    connect(edtstart_number, &QLineEdit::textChanged, this, &TdlgDrawText::UpdatePreview);
}

void TdlgDrawText::SetParams(QImage& frame, const QString& params)
{
    LoadFrame(frame);
    enFrame->SetPicture(m_bmp);
    // Filling the size and start boxes emits the signals connected in the constructor; holding
    // refreshes back avoids previews made from half the new values and half the old.
    HoldRefreshes();
    for (const TCorner& corner : kCorners) {
        // Bottom right is accepted without a look at the text, so it must stay last in kCorners;
        // placed earlier it would hide the corners after it.
        if (corner.Button == &TdlgDrawText::rbOverlayBR || params.contains(QLatin1String(corner.Position))) {
            (this->*corner.Button)->setChecked(true);
            break;
        }
    }
    // A size that does not read as a whole number becomes 10.
    const QString size = QString::number(
        IntFromText(ExtractParamValue(params, QStringLiteral("fontsize="), QStringLiteral(":")), 10));
    cmbOverlayFontSize->setEditText(size);
    pnlOverlayTextColor->SetColor(
        ColorFromFilterText(ExtractParamValue(params, QStringLiteral("fontcolor="), QStringLiteral(":"))));
    pnlOverlayBackColor->SetColor(
        ColorFromFilterText(ExtractParamValue(params, QStringLiteral("boxcolor="), QStringLiteral(":"))));
    // The start number is the last value GetParams writes, so it is read without a separator to
    // stop at.
    edtstart_number->setText(
        QString::number(IntFromText(ExtractParamValue(params, QStringLiteral("start_number="), QString()), 0)));
    ReleaseRefreshes();
    UpdatePreview();
    FitFrame();
}

QString TdlgDrawText::GetParams()
{
    // With the bottom right corner and size 8 the text begins
    // "drawtext=text=%{n}:x=w-tw:y=h-th:fontsize=8". FFmpeg works out tw and th from the printed
    // number, so the text stays in its corner as digits are added.
    QString position;
    for (const TCorner& corner : kCorners)
        if ((this->*corner.Button)->isChecked())
            position = QLatin1String(corner.Position);
    return QStringLiteral("drawtext=text=%{n}:") + position + QStringLiteral(":fontsize=") +
           EscapeFilterValue(cmbOverlayFontSize->currentText()) + QStringLiteral(":fontcolor=") +
           EscapeFilterValue(QStringLiteral("0x") + ColorToHex(pnlOverlayTextColor->Color())) +
           QStringLiteral(":box=1:boxcolor=") +
           EscapeFilterValue(QStringLiteral("0x") + ColorToHex(pnlOverlayBackColor->Color())) +
           QStringLiteral(":boxborderw=5:start_number=") +
           EscapeFilterValue(edtstart_number->text());
}

// With 8 selected, typing 1 finds no entry, so the selection becomes -1; a 2 after it makes 12,
// which is entry 7 and gets selected. When the list already agrees, nothing is touched.
void TdlgDrawText::SetSizeText(const QString& text)
{
    const int listed = cmbOverlayFontSize->findText(text, Qt::MatchExactly);
    if (listed == cmbOverlayFontSize->currentIndex())
        return;
    // Selecting an entry, or none, rewrites the box: it keeps what was typed, and where.
    QSignalBlocker quiet(cmbOverlayFontSize);
    // setCurrentIndex replaces the text and setEditText moves the cursor to the end, so the
    // position is saved first and put back last. The signals are blocked meanwhile, or
    // editTextChanged would call this method again.
    const int cursor = cmbOverlayFontSize->lineEdit()->cursorPosition();
    cmbOverlayFontSize->setCurrentIndex(listed);
    cmbOverlayFontSize->setEditText(text);
    cmbOverlayFontSize->lineEdit()->setCursorPosition(cursor);
}
