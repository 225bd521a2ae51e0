/*
 * Builds a fixed-size feedback form from absolute coordinates and sends its content on Submit. The
 * submit slot checks the inputs, turns them into "name=value" strings and hands them to the
 * internet handler. Only a post that returns without an exception closes the form with Accepted; a
 * failed check or post shows a message and leaves the input in place. The file-level helpers
 * create the child widgets, which Qt deletes with their parents.
 */
#include "udlgFeedback.h"

#include "uProjectPicture.h"

#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

// This is 0xF0F0FF with red in the lowest byte, so ColorFromBGR yields red 255, green 240, blue
// 240: a pale pink.
const int kEditBackground = 15790335;

// The service reads one line per field, so the description's line breaks travel as "~".
QString FlattenLines(QString text)
{
    // The pair has to go first: "a\r\nb" becomes "a~b", while replacing the single characters
    // first would give "a~~b".
    text.replace("\r\n", "~");
    text.replace('\n', '~');
    text.replace('\r', '~');
    return text;
}

QLabel* MakeLabel(const QString& text, QWidget* parent, int x, int y)
{
    auto* label = new QLabel(text, parent);
    label->move(x, y);
    // No layout manages these labels, so each has to take the size of its own text here.
    label->adjustSize();
    return label;
}

QLineEdit* MakeEdit(const QString& hint, QWidget* parent, const QRect& geometry)
{
    auto* edit = new QLineEdit(parent);
    edit->setPlaceholderText(hint);
    edit->setGeometry(geometry);
    return edit;
}

// A panel edge drawn as a soft bevel: a thin sunken line.
void AddBevel(QWidget* panel, int y)
{
    auto* line = new QFrame(panel);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    // The width repeats the form's fixed 474 pixels; change both together.
    line->setGeometry(0, y, 474, 2);
}

}  // namespace

QColor ColorFromBGR(int value)
{
    // Red sits in the low byte, the reverse of Qt's own 0xRRGGBB order. Bits above the 24th are
    // masked away, so the colour is always opaque.
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

TfrmFeedback::TfrmFeedback(QWidget* owner, const TInternetSettings& settings, const QString& productId)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      ptrWebHandler(std::make_unique<TInternetHandler>(settings)),
      m_productId(productId)
{
    setWindowTitle("Feedback");
    QFont tahoma("Tahoma");
    tahoma.setPixelSize(11);
    setFont(tahoma);
    // The children sit at absolute positions and would not follow a resize, hence the fixed size.
    setFixedSize(474, 389);

    Panel1 = new QWidget(this);
    Panel1->setGeometry(0, 0, 474, 73);
    Panel1->setAutoFillBackground(true);
    Panel1->setBackgroundRole(QPalette::Base);
    AddBevel(Panel1, 71);
    Image1 = new QLabel(Panel1);
    // The label is taller than its panel on purpose: from -16 with height 105 its middle lies at
    // about 36, half of the panel's 73, so the centred 56-pixel picture fits without being cut.
    Image1->setGeometry(0, -16, 105, 105);
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setPixmap(QPixmap::fromImage(ProjectPicture(56)));
    Label1 = MakeLabel("Thank you for your feedback", Panel1, 105, 10);
    QFont title = Label1->font();
    title.setPixelSize(24);
    title.setBold(true);
    Label1->setFont(title);
    // MakeLabel measured the text in the small dialog font; without a second measurement the
    // 24-pixel bold title would be clipped.
    Label1->adjustSize();
    Label2 = MakeLabel("Let us know how we're doing or what we can do to improve.", Panel1, 107, 44);

    Label6 = MakeLabel("From:", this, 12, 91);
    edtFullName = MakeEdit("Full Name", this, QRect(80, 88, 177, 21));
    Label7 = MakeLabel("Email:", this, 12, 118);
    edtEmail = MakeEdit("Email Address", this, QRect(80, 115, 202, 21));
    Label3 = MakeLabel("Subject:", this, 12, 145);
    edtSubject = MakeEdit("Subject: I have an input", this, QRect(80, 142, 385, 21));
    Label4 = MakeLabel("Description:", this, 12, 172);
    memoDescription = new QPlainTextEdit(this);
    memoDescription->setGeometry(80, 169, 385, 113);
    for (QLineEdit* edit : {edtFullName, edtEmail, edtSubject}) {
        QPalette palette = edit->palette();
        palette.setColor(QPalette::Base, ColorFromBGR(kEditBackground));
        edit->setPalette(palette);
    }

    // Attachments are not sent yet: the controls exist, hidden, so the form keeps its shape.
    Label5 = MakeLabel("File attachment (screenshots, docs, etc.):", this, 12, 291);
    edtAttachment = MakeEdit("File: Attachment", this, QRect(12, 308, 420, 21));
    edtAttachment->setReadOnly(true);
    btnBrowse = new QPushButton("...", this);
    btnBrowse->setGeometry(438, 307, 27, 23);
    for (QWidget* hidden : std::initializer_list<QWidget*>{Label5, edtAttachment, btnBrowse})
        hidden->hide();
    OpenPictureDialog1 = new QFileDialog(this, "Open", QString(),
                                         "Pictures (*.png *.jpg *.jpeg *.bmp *.gif *.tif *.tiff)");
    OpenPictureDialog1->setFileMode(QFileDialog::ExistingFile);
    connect(btnBrowse, &QPushButton::clicked, this, &TfrmFeedback::btnBrowseClick);

    Panel2 = new QWidget(this);
    // 389 is the form height and 41 the panel's own, which puts the panel flush with the bottom
    // edge.
    Panel2->setGeometry(0, 389 - 41, 474, 41);
    AddBevel(Panel2, 0);
    btnSubmit = new QPushButton("Submit", Panel2);
    btnSubmit->setGeometry(306, 9, 75, 25);
    // Enter in one of the line edits triggers Submit, while in the description it still inserts a
    // line break.
    btnSubmit->setDefault(true);
    btnClose = new QPushButton("Close", Panel2);
    btnClose->setGeometry(390, 9, 75, 25);
    connect(btnSubmit, &QPushButton::clicked, this, &TfrmFeedback::btnSubmitClick);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);

    setTabOrder(edtFullName, edtEmail);
    setTabOrder(edtEmail, edtSubject);
    setTabOrder(edtSubject, memoDescription);
    setTabOrder(memoDescription, btnSubmit);
    setTabOrder(btnSubmit, btnClose);
    edtFullName->setFocus();
}

TfrmFeedback::~TfrmFeedback() = default;

void TfrmFeedback::ShowMessage(const QString& text, int icon)
{
    // icon carries a QMessageBox::Icon value as a plain int. The box is modal, so callers go on
    // only after the user has dismissed it.
    QMessageBox box(static_cast<QMessageBox::Icon>(icon), windowTitle(), text, QMessageBox::Ok, this);
    box.exec();
}

void TfrmFeedback::btnSubmitClick()
{
    // Checked in the order shown on the form, so the focus lands on the first blank field. Blanks
    // alone count as empty; the description is not checked and may be left out.
    for (QLineEdit* required : {edtFullName, edtEmail, edtSubject}) {
        if (required->text().trimmed().isEmpty()) {
            ShowMessage("Please enter a value for this field!", QMessageBox::Warning);
            required->setFocus();
            return;
        }
    }
    // indexOf gives -1 without an "@" and 0 when nothing precedes it; both are refused. "a@b"
    // gives 1 and passes.
    if (edtEmail->text().indexOf('@') < 1) {
        ShowMessage("Invalid email address!", QMessageBox::Warning);
        edtEmail->setFocus();
        return;
    }
    // The texts go out as typed: trimming served only the check above. "Attached" is constant
    // because the attachment controls are hidden and their content is not read here.
    const QStringList fields = {"ZELID=" + m_productId,
                                "FullName=" + DoubleApostrophes(edtFullName->text()),
                                "Email=" + edtEmail->text(),
                                "Subject=" + DoubleApostrophes(edtSubject->text()),
                                "Status=0",
                                "Attached=0",
                                "Body=" + DoubleApostrophes(FlattenLines(memoDescription->toPlainText()))};
    try {
        ptrWebHandler->SubmitURL("ZEL/Feedback.php", fields);
    } catch (const Exception& e) {
        // An exception leaving a slot would end the program; the input stays for another try.
        ShowMessage(e.Message, QMessageBox::Critical);
        return;
    }
    // Thanks come before accept(), so the form is still there as the parent of the message box.
    ShowMessage("Thank you for your feedback!", QMessageBox::Information);
    accept();
}

void TfrmFeedback::btnBrowseClick()
{
    // constFirst() needs a non-empty list, so the selection is tested as well as the dialog's
    // result.
    if (OpenPictureDialog1->exec() == QDialog::Accepted && !OpenPictureDialog1->selectedFiles().isEmpty())
        edtAttachment->setText(OpenPictureDialog1->selectedFiles().constFirst());
}
