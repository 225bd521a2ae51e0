/*
 * Edits a crop rectangle as four number boxes and as a selection drawn on the preview frame, and
 * reads and writes it as the crop filter's text. SetParams fills the boxes from the text and sets
 * the selection from them. After that the link runs one way: dragging the selection rewrites the
 * boxes, but typing in a box does not move the selection. GetParams reads the boxes alone, so they
 * decide the result.
 */
#include "udlgCrop.h"

#include "uNumberText.h"
#include "uPictureView.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace {

// An odd size raised to the next even one, as the crop's chroma planes want.
int Even(int size)
{
    // 101 becomes 102, and 100 stays. Comparing with 0 also catches negative odd numbers, whose
    // remainder is -1.
    return size % 2 != 0 ? size + 1 : size;
}

}  // namespace

QString CropBoxHint(TCropBox box)
{
    switch (box) {
    case TCropBox::Left:
        return QStringLiteral("The horizontal position, in the input video, of the left edge of the output video. It "
                              "defaults to (in_w-out_w)/2. This expression is evaluated per-frame.");
    case TCropBox::Top:
        return QStringLiteral("The vertical position, in the input video, of the top edge of the output video. It "
                              "defaults to (in_h-out_h)/2. This expression is evaluated per-frame.");
    case TCropBox::Width:
        return QStringLiteral("The width of the output video. It defaults to iw. This expression is evaluated only "
                              "once during the filter configuration, or when the \u2018w\u2019 or \u2018out_w\u2019 "
                              "command is sent.");
    case TCropBox::Height:
        return QStringLiteral("The height of the output video. It defaults to ih. This expression is evaluated only "
                              "once during the filter configuration, or when the \u2018h\u2019 or \u2018out_h\u2019 "
                              "command is sent.");
    }
    // Reached only by a value outside the enumeration, which gets an empty hint.
    return {};
}

TdlgCrop::TdlgCrop(QWidget* parent) : TFilterDialogFrame(parent)
{
    setWindowTitle(QStringLiteral("Crop"));
    lblHeader->setText(QStringLiteral("Crop the input video to given the dimensions."));
    resize(684, 635);
    setMinimumSize(600, 600);

    gbValues = new QGroupBox(QStringLiteral("Crop values"), this);
    auto* form = new QFormLayout(gbValues);
    // Makes one labelled row. The validator is a child of its edit and is deleted with it.
    const auto box = [&](const QString& label, const QString& text, int digits, const QString& hint) {
        auto* edit = new QLineEdit(text, gbValues);
        edit->setValidator(WholeNumberValidator(digits, false, edit));
        SetHint(edit, hint);
        form->addRow(label, edit);
        return edit;
    };
    edtX = box(QStringLiteral("Left"), QStringLiteral("0"), 3, CropBoxHint(TCropBox::Left));
    edtY = box(QStringLiteral("Top"), QStringLiteral("1"), 4, CropBoxHint(TCropBox::Top));
    edtW = box(QStringLiteral("Width"), QStringLiteral("0"), 4, CropBoxHint(TCropBox::Width));
    edtH = box(QStringLiteral("Height"), QStringLiteral("0"), 4, CropBoxHint(TCropBox::Height));
    chkKeepAspect = new QCheckBox(QStringLiteral("keep_aspect"), gbValues);
    // Set before toggled is connected, so ApplyKeepAspect does not run yet. SetParams clears both
    // ticks before it reads the text.
    chkKeepAspect->setChecked(true);
    SetHint(chkKeepAspect, QStringLiteral("If set to 1 will force the output display aspect ratio to be the same of "
                                          "the input, by changing the output sample aspect ratio. It defaults to 0."));
    form->addRow(chkKeepAspect);
    chkExact = new QCheckBox(QStringLiteral("exact"), gbValues);
    chkExact->setChecked(true);
    SetHint(chkExact, QStringLiteral("Enable exact cropping. If enabled, subsampled videos will be cropped at exact "
                                     "width/height/x/y as specified and will not be rounded to nearest smaller value. "
                                     "It defaults to 0."));
    form->addRow(chkExact);
    ControlsLayout()->addWidget(gbValues);
    ControlsLayout()->addStretch(1);

    enFrame->SetSelectionEnabled(true);
    connect(chkKeepAspect, &QCheckBox::toggled, this, &TdlgCrop::ApplyKeepAspect);
    // During the drag the boxes show the exact size; only the finished selection has its size made
    // even.
    connect(enFrame, &TPictureView::selectionChanging, this, [this](QRect selection) {
        SelectionToBoxes(selection, false);
    });
    connect(enFrame, &TPictureView::selectionChanged, this, [this](QRect selection) {
        SelectionToBoxes(selection, true);
    });
    // OK checks the sizes before it closes.
    disconnect(Button2, &QPushButton::clicked, this, &QDialog::accept);
    // If the direct link to accept had stayed, the dialog would close even when Confirm refuses a
    // size.
    connect(Button2, &QPushButton::clicked, this, &TdlgCrop::Confirm);
}

// The frame is loaded before the ticks are set, because setting them can run ApplyKeepAspect,
// which needs the frame's size.
void TdlgCrop::SetParams(QImage& frame, const QString& params)
{
    LoadFrame(frame);
    enFrame->SetPicture(m_bmp);
    chkKeepAspect->setChecked(false);
    chkExact->setChecked(false);
    QString text = params;
    text.remove(QStringLiteral("crop="));
    const QStringList pieces = text.split(QLatin1Char(':'));
    // The text must have the six parts in the order GetParams writes them, as in
    // crop=w=640:h=360:x=10:y=20:keep_aspect=0:exact=1. With any other count the boxes keep their
    // texts and both ticks stay off.
    if (pieces.size() == 6) {
        edtW->setText(QString(pieces[0]).remove(QStringLiteral("w=")));
        edtH->setText(QString(pieces[1]).remove(QStringLiteral("h=")));
        edtX->setText(QString(pieces[2]).remove(QStringLiteral("x=")));
        edtY->setText(QString(pieces[3]).remove(QStringLiteral("y=")));
        chkKeepAspect->setChecked(pieces[4] == QStringLiteral("keep_aspect=1"));
        chkExact->setChecked(pieces[5] == QStringLiteral("exact=1"));
    }
    const int x = IntFromText(edtX->text(), 0);
    const int y = IntFromText(edtY->text(), 0);
    int w = IntFromText(edtW->text(), m_bmp.width());
    int h = IntFromText(edtH->text(), m_bmp.height());
    // A size of 0 means none chosen yet and becomes half the frame: a 1280x720 frame starts with
    // 640x360. The width and height boxes of a new dialog hold 0, so this is the usual start
    // without a stored text.
    if (w == 0)
        w = m_bmp.width() / 2;
    if (h == 0)
        h = m_bmp.height() / 2;
    edtX->setText(QString::number(x));
    edtY->setText(QString::number(y));
    edtW->setText(QString::number(w));
    edtH->setText(QString::number(h));
    enFrame->SetSelection(QRect(x, y, w, h));
    FitFrame();
}

// Makes the sizes even again, so the text is right even if Confirm has not run. The positions are
// written as they are, odd or not.
QString TdlgCrop::GetParams()
{
    const int x = IntFromText(edtX->text(), 0);
    const int y = IntFromText(edtY->text(), 0);
    const int w = Even(IntFromText(edtW->text(), 100));
    const int h = Even(IntFromText(edtH->text(), 100));
    return QStringLiteral("crop=w=%1:h=%2:x=%3:y=%4:keep_aspect=%5:exact=%6")
        .arg(w)
        .arg(h)
        .arg(x)
        .arg(y)
        .arg(chkKeepAspect->isChecked() ? 1 : 0)
        .arg(chkExact->isChecked() ? 1 : 0);
}

void TdlgCrop::ApplyKeepAspect()
{
    // The selection keeps the frame's proportions: height = width x frame height / frame width.
    const bool lock = chkKeepAspect->isChecked() && m_bFrameLoaded;
    // The cast keeps the fraction: 1920x1080 gives about 1.78, where whole-number division would
    // give 1. A ratio of 0 lifts the lock, and it is also used before a frame is loaded, when
    // there is no height to divide by.
    enFrame->SetSelectionAspect(lock ? double(m_bmp.width()) / m_bmp.height() : 0);
}

// A null selection, with no width and no height, leaves the boxes untouched. A 101x57 selection
// shows as 101x57 while dragging and as 102x58 once finished; the selection itself is not
// enlarged.
void TdlgCrop::SelectionToBoxes(const QRect& selection, bool even)
{
    if (selection.isNull())
        return;
    edtX->setText(QString::number(selection.x()));
    edtY->setText(QString::number(selection.y()));
    edtW->setText(QString::number(even ? Even(selection.width()) : selection.width()));
    edtH->setText(QString::number(even ? Even(selection.height()) : selection.height()));
}

// Only width and height are checked. An empty text or a number too large for an int fails the
// conversion and keeps the dialog open. The even value is written back, so the box shows what
// GetParams will return. If the height fails, the width has already been rewritten.
void TdlgCrop::Confirm()
{
    for (QLineEdit* box : {edtW, edtH}) {
        bool ok = false;
        const int size = box->text().trimmed().toInt(&ok);
        if (!ok) {
            QMessageBox::critical(this, windowTitle(),
                                  QStringLiteral("'%1' is not a valid integer value").arg(box->text()));
            return;
        }
        box->setText(QString::number(Even(size)));
    }
    accept();
}
