/*
 * Asks the user whether to install a newer version, with its release notes on display. The
 * dialog's constructor loads a template page that still holds its markers; ShowNewUpdate fills
 * them in, sets the version label and runs the dialog modally. CheckForUpdate wraps this dialog
 * and two message boxes as callbacks and passes them to the overload that does the checking. The
 * notes panel follows the dialog's size through a layout, whereas the controls in the lower panel
 * are placed by hand whenever that panel is resized or the dialog is shown.
 */
#include "udlgNewUpdate.h"

#include "uProjectPicture.h"

#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// Has to hold the lowest row that FormResize places: buttons at 78 with height 25 end at 103,
// which leaves 10 pixels below them.
const int kPanelHeight = 113;
const int kButtonWidth = 75, kButtonHeight = 25;

// The document engine knows a subset of CSS: the list markers and the negative heading margin are
// approximated, paddings become margins.
const char* const kStyleSheet =
    "body { font-size: 12px; color: #000000; background-color: #ffffff; }"
    "h3 { font-size: 11px; color: #717171; margin-top: 0px; margin-left: 20px; margin-right: 30px; }"
    "ul { list-style-type: square; color: #4488bb; }"
    "ul ul { list-style-type: circle; }"
    "li { color: #000000; margin-left: 4px; margin-bottom: 1px; }"
    "p { margin-left: 20px; margin-right: 30px; }";

// Only "%1" and "%2" are filled here, both in one arg() call; the markers in double brackets stay
// in the text for ShowNewUpdate.
QString PageTemplate()
{
    return QString("<html><head><style>%1</style></head><body>\n"
                   "<img src=\"%2\" align=\"left\" style=\"float: left\">\n"
                   "<br>\n"
                   "<h1>Nodewick [[VERSION]] is out!</h1>\n"
                   "\n"
                   "<br>\n"
                   "<h3>We are pleased to announce a new version is available for auto updating.  "
                   "Below you will find a summary of  bug fixes, new features and functionality changes.</h3>\n"
                   "<br>\n"
                   "[[RELEASENOTES]]\n"
                   "</body></html>")
        .arg(QString::fromLatin1(kStyleSheet), ProjectPictureDataURL());
}

QFont Tahoma(int pixelSize, bool bold = false)
{
    QFont font("Tahoma");
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

}  // namespace

TNotesBrowser::TNotesBrowser(QWidget* parent) : QTextBrowser(parent)
{
    // By default QTextBrowser would follow a clicked link itself and replace the notes. With that
    // off, the click still arrives as anchorClicked, and links with a scheme other than https do
    // nothing.
    setOpenLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl& url) {
        if (url.scheme().compare("https", Qt::CaseInsensitive) == 0)
            QDesktopServices::openUrl(url);
    });
}

QVariant TNotesBrowser::loadResource(int type, const QUrl& name)
{
    // An empty answer (not a null one) stops the document from reading the resource itself; a
    // null answer lets it decode data: addresses.
    if (name.scheme().compare("data", Qt::CaseInsensitive) == 0)
        return {};
    Q_UNUSED(type);
    return QByteArray();
}

TdlgNewUpdate::TdlgNewUpdate(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle("New Update Released");
    setFont(Tahoma(13));

    HtPanel1 = new TNotesBrowser(this);
    HtPanel1->setObjectName("HtPanel1");
    HtPanel1->setFont(Tahoma(16));
    HtPanel1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    Panel1 = new QWidget(this);
    Panel1->setObjectName("Panel1");
    Panel1->setFixedHeight(kPanelHeight);
    // Panel1 is a plain QWidget, so the dialog learns of its resizing only through this filter.
    Panel1->installEventFilter(this);

    lblCurrentVersion = new QLabel("Your current version [[VERSION]]", Panel1);
    lblCurrentVersion->setObjectName("lblCurrentVersion");
    lblOKUpdate = new QLabel("Would you like to update your software?", Panel1);
    lblOKUpdate->setObjectName("lblOKUpdate");
    lblOKUpdate->setFont(Tahoma(13, true));
    btnYes = new QPushButton("Yes", Panel1);
    btnYes->setObjectName("btnYes");
    btnYes->setDefault(true);
    btnNo = new QPushButton("No", Panel1);
    btnNo->setObjectName("btnNo");
    for (QPushButton* button : {btnYes, btnNo})
        button->setFixedSize(kButtonWidth, kButtonHeight);
    connect(btnYes, &QPushButton::clicked, this, &TdlgNewUpdate::btnYesClick);
    connect(btnNo, &QPushButton::clicked, this, &TdlgNewUpdate::btnNoClick);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The stretch factor gives the notes all extra height; Panel1 keeps its fixed one.
    layout->addWidget(HtPanel1, 1);
    layout->addWidget(Panel1);

    SetPageText(PageTemplate());
    resize(743, 610);
    // Needs the size set just above. The dialog's rect() centre is (371, 304), so on an available
    // area centred at (959, 519) its corner goes to (588, 215).
    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    btnYes->setFocus();
}

void TdlgNewUpdate::SetPageText(const QString& page)
{
    // The text is kept beside the browser because toHtml() returns markup rewritten by Qt, not the
    // page that was set.
    m_page = page;
    HtPanel1->setHtml(page);
}

void TdlgNewUpdate::btnYesClick()
{
    accept();
}

void TdlgNewUpdate::btnNoClick()
{
    reject();
}

bool TdlgNewUpdate::eventFilter(QObject* watched, QEvent* event)
{
    // The resize is only observed: the event still goes on to the base class, whose answer decides
    // whether it is swallowed.
    if (watched == Panel1 && event->type() == QEvent::Resize)
        FormResize();
    return QDialog::eventFilter(watched, event);
}

void TdlgNewUpdate::showEvent(QShowEvent* event)
{
    // The caller sets the label texts after construction; their widths count from here on.
    FormResize();
    QDialog::showEvent(event);
}

void TdlgNewUpdate::FormResize()
{
    const int width = Panel1->width();
    for (auto [label, top] : {std::pair{lblCurrentVersion, 21}, std::pair{lblOKUpdate, 45}}) {
        // The labels' texts can change after construction, so the size is taken afresh before
        // centring; a stale width would put the text off centre.
        label->resize(label->sizeHint());
        label->move((width - label->width()) / 2, top);
    }
    // With a panel width of 743 the middle is 371: Yes starts at 371 - 75 - 10 = 286 and ends at
    // 361, No starts at 381. The gap of 20 stays the same at other widths.
    btnYes->move(width / 2 - btnYes->width() - 10, 78);
    btnNo->move(width / 2 + 10, 78);
}

bool ShowNewUpdate(QWidget* owner, const QString& currentVersion, const QString& latestVersion,
                   const QString& notes)
{
    TdlgNewUpdate dialog(owner);
    dialog.lblCurrentVersion->setText("Your current version " + currentVersion);
    QString page = dialog.PageText();
    // The version goes in before the notes, so a "[[VERSION]]" that happens to stand in the notes
    // is left as it is. The notes are inserted unescaped and therefore act as HTML.
    page.replace("[[VERSION]]", latestVersion);
    page.replace("[[RELEASENOTES]]", notes);
    dialog.SetPageText(page);
    // Closing the window or pressing Escape rejects the dialog and so counts as No.
    return dialog.exec() == QDialog::Accepted;
}

bool CheckForUpdate(QWidget* owner, const TUpdateContext& context)
{
    TUpdatePrompts prompts;
    // The callbacks copy the owner pointer, not the widget, so owner must outlive each call to
    // them.
    prompts.AskToUpdate = [owner] {
        QMessageBox box(QMessageBox::Information, "Information",
                        "There is a new version out, would you like to update your software?",
                        QMessageBox::Yes | QMessageBox::No, owner);
        return box.exec() == QMessageBox::Yes;
    };
    prompts.ConfirmUpdate = [owner](const QString& current, const QString& latest, const QString& notes) {
        return ShowNewUpdate(owner, current, latest, notes);
    };
    prompts.ShowError = [owner](const QString& message) {
        QMessageBox box(QMessageBox::Warning, "Update", message, QMessageBox::Ok, owner);
        box.exec();
    };
    // The argument types select another overload of the same name; this is not recursion.
    return CheckForUpdate(context, prompts);
}
