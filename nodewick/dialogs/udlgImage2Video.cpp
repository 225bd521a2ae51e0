/*
 * Collects the settings that turn a folder of images into video and writes them as one text for
 * the caller. SetParams comes first: it keeps the source, loads the form from a stored text or
 * from the source's size, then fills the thumbnail grid and the counts. The sort buttons refill
 * the grid, and a pick in the segment list rewrites the segment and naming edits. OK checks the
 * edits one after another, copies the form into the TImage2Video object and takes its text as the
 * result, which Internal then returns. The source is held by plain pointer and read again on each
 * refill, so it must outlive the dialog's use.
 */
#include "udlgImage2Video.h"

#include "uCommonLibs.h"
#include "uDialogParts.h"
#include "uImageThumbnails.h"
#include "uNodewickStartup.h"
#include "uNumberText.h"
#include "uSourceFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSet>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The interpolation list's items with the names the text stores.
const char* const kInterpolationNames[] = {"NN", "BL", "BC", "None"};

// A caption with a small note under it, as each setting is labelled.
QWidget* Caption(const QString& caption, const QString& note)
{
    // Made without a parent: the form layout that receives the box hands it to the dialog.
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new QLabel(caption));
    auto* small = new QLabel(note);
    QFont font = small->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    small->setFont(font);
    // Disabling the label draws the note in the palette's greyed text colour.
    small->setEnabled(false);
    layout->addWidget(small);
    return box;
}

}  // namespace

TdlgImage2Video::TdlgImage2Video(QWidget* owner)
    : QDialog(owner), m_Image2Video(std::make_unique<TImage2Video>()), m_thumbnails(new TImageThumbnailModel(this))
{
    // The widgets below are created without parents and get one when their layouts join the
    // dialog's main layout.
    setObjectName(QStringLiteral("dlgImage2Video"));
    setWindowTitle(QStringLiteral("Image to Video"));

    lblFolderPath = new QLabel;
    lblFolderPath->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblFileCount = new QLabel(QStringLiteral("File Count: "));
    lblFolderCount = new QLabel(QStringLiteral("Folder Count: "));

    auto* sort = new QGroupBox(QStringLiteral("Sort"));
    rbFileName = new QRadioButton(QStringLiteral("File Name"));
    rbCreated = new QRadioButton(QStringLiteral("Created Date"));
    rbModified = new QRadioButton(QStringLiteral("Modified Date"));
    rbFileName->setChecked(true);
    auto* sortLayout = new QHBoxLayout(sort);
    for (QRadioButton* button : {rbFileName, rbCreated, rbModified})
        sortLayout->addWidget(button);
    sortLayout->addStretch();

    imgList = new QListView;
    imgList->setObjectName(QStringLiteral("imgList"));
    imgList->setViewMode(QListView::IconMode);
    imgList->setResizeMode(QListView::Adjust);
    imgList->setMovement(QListView::Static);
    // Lets the view take one item's size for all of them instead of measuring each image, which
    // holds as long as the delegate gives all cells the same size.
    imgList->setUniformItemSizes(true);
    imgList->setSelectionMode(QAbstractItemView::SingleSelection);
    imgList->setItemDelegate(new TImageThumbnailDelegate(imgList));
    imgList->setModel(m_thumbnails);
    // Room for two cells across, with 40 pixels to spare, and two cells down.
    imgList->setMinimumSize(TImageThumbnailModel::kCellSize.width() * 2 + 40,
                            TImageThumbnailModel::kCellSize.height() * 2);

    edtFrameRate = new QLineEdit(QStringLiteral("25"));
    edtResolution = new QLineEdit(QStringLiteral("Auto"));
    cmbInterpolation = new QComboBox;
    cmbInterpolation->addItems({QStringLiteral("Nearest Neighbor"), QStringLiteral("B-Linear"),
                                QStringLiteral("Bi-Cubic"), QStringLiteral("None (no resize)")});
    edtSegment = new QLineEdit(QStringLiteral("0"));
    // The pattern takes digits and also an empty text, so neither a minus sign nor a decimal point
    // can be typed.
    edtSegment->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edtSegment));
    cmbSegment = new QComboBox;
    cmbSegment->addItems({QStringLiteral("Images"), QStringLiteral("Folders"), QStringLiteral("Seconds")});
    edtNaming = new QLineEdit;
    // The limit also cuts text set from code, such as a stored naming longer than 200 characters.
    edtNaming->setMaxLength(200);
    chkRewrap = new QCheckBox(QStringLiteral("Rewrap"));
    chkRewrap->setChecked(true);
    bkColor = new TColorButton(QStringLiteral("Bk Color"), nullptr);
    bkColor->setObjectName(QStringLiteral("bkColor"));

    auto* settings = new QFormLayout;
    settings->addRow(Caption(QStringLiteral("Frame rate:"), QStringLiteral("(playback speed)")), edtFrameRate);
    settings->addRow(Caption(QStringLiteral("Resolution:"), QStringLiteral("(display size)")), edtResolution);
    settings->addRow(Caption(QStringLiteral("Interpolation:"), QStringLiteral("(if scaling used)")), cmbInterpolation);
    settings->addRow(Caption(QStringLiteral("Segmentation:"), QStringLiteral("(multiple clips)")), edtSegment);
    settings->addRow(Caption(QStringLiteral("Segmented by:"), QStringLiteral("(every x, new clip)")), cmbSegment);
    settings->addRow(Caption(QStringLiteral("Naming:"), QStringLiteral("(file name suffix)")), edtNaming);
    settings->addRow(Caption(QString(), QStringLiteral("(if possible)")), chkRewrap);
    settings->addRow(new QLabel(QStringLiteral("Bk Color:")), bkColor);

    btnOK = new QPushButton(QStringLiteral("OK"));
    // Enter in one of the edits presses OK.
    btnOK->setDefault(true);
    btnClose = new QPushButton(QStringLiteral("Close"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnClose);

    auto* left = new QVBoxLayout;
    left->addWidget(lblFolderPath);
    auto* counts = new QHBoxLayout;
    counts->addWidget(lblFileCount);
    counts->addWidget(lblFolderCount);
    counts->addStretch();
    left->addLayout(counts);
    left->addWidget(sort);
    left->addWidget(imgList, 1);
    auto* right = new QVBoxLayout;
    right->addLayout(settings);
    right->addStretch();
    right->addLayout(buttons);
    // This layout is the one built on the dialog itself. Adding the two columns to it makes the
    // dialog the parent of what they hold, so the dialog deletes those widgets.
    auto* main = new QHBoxLayout(this);
    main->addLayout(left, 1);
    main->addLayout(right);
    resize(1100, 760);

    // The clicked signal comes from the user and not from setChecked, so SetParams can check a
    // button without a refill and fill the grid once at its end.
    connect(rbFileName, &QRadioButton::clicked, this, &TdlgImage2Video::rbFileNameClick);
    connect(rbCreated, &QRadioButton::clicked, this, &TdlgImage2Video::rbCreatedClick);
    connect(rbModified, &QRadioButton::clicked, this, &TdlgImage2Video::rbModifiedClick);
    // Only a pick by the user: SetParams sets the list without touching a stored naming.
    connect(cmbSegment, &QComboBox::activated, this, &TdlgImage2Video::cmbSegmentChange);
    connect(btnOK, &QPushButton::clicked, this, &TdlgImage2Video::btnOKClick);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
}

TdlgImage2Video::~TdlgImage2Video() = default;

uint32_t TdlgImage2Video::BkColor() const
{
    return bkColor->Color();
}

// Loads the form. An empty text means a node without stored settings: the resolution then comes
// from the source and the naming is cleared. A null source is allowed and gives an empty path,
// zero counts and an empty grid.
void TdlgImage2Video::SetParams(TSourceFile* source, const QString& internal, const QString& /*params2*/)
{
    m_oSource = source;
    m_ClipName = source ? source->FileName() : QString();
    if (!internal.isEmpty()) {
        m_Image2Video->Parse(internal);
        const TImage2Video& v = *m_Image2Video;
        // An unknown or empty sort name falls through to the file name order.
        if (v.SortBy == QLatin1String("Modified"))
            rbModified->setChecked(true);
        else if (v.SortBy == QLatin1String("Created"))
            rbCreated->setChecked(true);
        else
            rbFileName->setChecked(true);
        edtFrameRate->setText(v.FrameRate);
        edtResolution->setText(v.Resolution);
        edtSegment->setText(v.Segmentation);
        if (v.SegmentBy == QLatin1String("Folders"))
            cmbSegment->setCurrentIndex(1);
        else if (v.SegmentBy == QLatin1String("Seconds"))
            cmbSegment->setCurrentIndex(2);
        else
            cmbSegment->setCurrentIndex(0);
        // Starts at 3, the "None" entry, and compares just the three names before it, so an
        // unknown name also ends as no resizing. "BC", for example, gives 2.
        int interpolation = 3;
        for (int i = 0; i < 3; ++i)
            if (v.Interpolation == QLatin1String(kInterpolationNames[i]))
                interpolation = i;
        cmbInterpolation->setCurrentIndex(interpolation);
        bool ok = false;
        // Parsed as 64 bits and then cut to 32, so both an unsigned value above 2147483647 and a
        // negative one are read. "255" gives full red, as red is the lowest byte; a text that is
        // no number gives 0, black.
        const qlonglong color = v.BkColor.trimmed().toLongLong(&ok);
        bkColor->SetColor(ok ? uint32_t(color) : 0);
        edtNaming->setText(v.Naming);
        chkRewrap->setChecked(v.Wrap == QLatin1String("Yes"));
    } else {
        // A source of 1920 by 1080 gives "1920x1080", the form that btnOKClick reads back.
        edtResolution->setText(source ? QStringLiteral("%1x%2").arg(source->Width()).arg(source->Height())
                                      : QStringLiteral("Auto"));
        edtNaming->clear();
    }
    // Must come after the sort buttons are set, because the order is read from them.
    FillThumbnails();
    lblFolderPath->setText(source ? source->FilePath() : QString());
    lblFileCount->setText(QStringLiteral("File Count: %1").arg(source ? source->Files().Count() : 0));
    lblFolderCount->setText(QStringLiteral("Folder Count: %1").arg(ImageFolderCount()));
}

// Counts the distinct parent paths of the images. The files /a/1.png, /a/2.png and /a/b/3.png give
// 2. Paths are compared as text, and without a source the count is 0.
int TdlgImage2Video::ImageFolderCount() const
{
    if (!m_oSource)
        return 0;
    QSet<QString> folders;
    const TImageFiles& files = m_oSource->Files();
    for (int i = 0; i < files.Count(); ++i)
        folders.insert(QFileInfo(files.GetByNameEx(i)->FileName).path());
    return int(folders.size());
}

void TdlgImage2Video::FillThumbnails()
{
    QStringList paths;
    if (m_oSource) {
        const TImageFiles& files = m_oSource->Files();
        for (int i = 0; i < files.Count(); ++i) {
            // The same index names a different image in each of the three orders, so the order has
            // to be chosen for each lookup. Name order is the fallback.
            const TImageFile* file = rbModified->isChecked()  ? files.GetByModifiedEx(i)
                                     : rbCreated->isChecked() ? files.GetByCreatedEx(i)
                                                              : files.GetByNameEx(i);
            paths << file->FileName;
        }
    }
    // Runs without a source too, where the empty list clears the grid.
    m_thumbnails->SetFiles(paths);
}

void TdlgImage2Video::rbFileNameClick()
{
    FillThumbnails();
}

void TdlgImage2Video::rbCreatedClick()
{
    FillThumbnails();
}

void TdlgImage2Video::rbModifiedClick()
{
    FillThumbnails();
}

// Puts the starting values of the picked unit into both edits, over whatever was typed. The
// activated signal also comes when the current entry is picked again, so picking "Seconds" twice
// returns the edit to 5.
void TdlgImage2Video::cmbSegmentChange()
{
    const QString by = cmbSegment->currentText();
    if (by == QLatin1String("Folders")) {
        // One folder for each clip, named by a placeholder; both edits are locked because these
        // values belong together.
        edtSegment->setText(QStringLiteral("1"));
        edtNaming->setText(QStringLiteral("[FOLDER_NAME]"));
        edtSegment->setReadOnly(true);
        edtNaming->setReadOnly(true);
        return;
    }
    // Images start at 0, which btnOKClick lets pass. Seconds start at 5, because 0 is refused
    // there.
    edtSegment->setText(by == QLatin1String("Seconds") ? QStringLiteral("5") : QStringLiteral("0"));
    edtNaming->clear();
    edtSegment->setReadOnly(false);
    edtNaming->setReadOnly(false);
}

void TdlgImage2Video::ShowMessage(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kNodewickTitle), text, QMessageBox::Ok, this);
    // Shows the text as it stands, without reading markup in it.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void TdlgImage2Video::Refuse(const QString& text, QLineEdit* edit)
{
    ShowMessage(text);
    // Set after the message box has closed, since the open box holds the focus itself.
    edit->setFocus();
}

// The first check that fails leaves the dialog open. Edits that passed before it already show
// their tidied text, but the settings object is written after the last check, so a refused OK
// leaves it unchanged.
void TdlgImage2Video::btnOKClick()
{
    // The frame rate in the user's own notation, which the text keeps as typed. Rates of zero
    // or less would reach the encoder as a negative or no frame rate.
    const QString rateText = edtFrameRate->text().trimmed();
    bool ok = false;
    // Reads the number by the default locale, so "29,97" is valid where the comma is the decimal
    // sign. Infinity and not-a-number are turned to 0, because not-a-number would slip through
    // both comparisons below.
    double rate = QLocale().toDouble(rateText, &ok);
    if (!ok || !std::isfinite(rate))
        rate = 0;
    // Accepts rates above 0 and below 120: 119.88 passes, 120 is refused.
    if (rate <= 0 || rate >= 120) {
        Refuse(QStringLiteral("Please enter a valid frame rate!"), edtFrameRate);
        return;
    }
    edtFrameRate->setText(rateText);

    const int segment = IntFromText(edtSegment->text().trimmed(), 0);
    const QString by = cmbSegment->currentText();
    // A clip must hold at least one second of images. At 25 frames a second 24 is refused and 25
    // passes; at 29.97 the smallest is 30. Zero is let through.
    if (by == QLatin1String("Images") && segment != 0 && segment < rate) {
        Refuse(QStringLiteral("Please enter a segment number larger than frame rate!"), edtSegment);
        return;
    }
    if (by == QLatin1String("Seconds") && segment == 0) {
        Refuse(QStringLiteral("Please enter a valid segment number!"), edtSegment);
        return;
    }

    // Width and height must both be positive: a clip of no or negative size cannot be made.
    const QString resolution = edtResolution->text().trimmed();
    // Splits at the first lower-case x: "1280x720" has it at 4, giving "1280" and "720". Without
    // an x, as in "Auto", both sizes are 0 and the text is refused.
    const qsizetype x = resolution.indexOf(QLatin1Char('x'));
    const int width = x < 0 ? 0 : IntFromText(resolution.left(x).trimmed(), 0);
    // Kept in 64 bits so that adding 1 to the largest int, which is odd, cannot overflow.
    int64_t height = x < 0 ? 0 : IntFromText(resolution.mid(x + 1).trimmed(), 0);
    if (width <= 0 || height <= 0) {
        Refuse(QStringLiteral("Please enter a valid resolution (WidthxHeight)!"), edtResolution);
        return;
    }
    // Just the height is rounded, so 719 becomes 720 while an odd width stays.
    if (height % 2 != 0) {
        ShowMessage(QStringLiteral("FYI: The height must be an even number,\n"
                                   "therefore was incremented by 1 pixel to meet this requirement!"));
        ++height;
    }
    edtResolution->setText(QStringLiteral("%1x%2").arg(width).arg(height));

    const QString naming = edtNaming->text().trimmed();
    // Trimmed a second time because removing characters can leave spaces at the ends.
    if (!naming.isEmpty())
        edtNaming->setText(StripInvalidFileNameChars(naming).trimmed());

    // cmbSegmentChange locks this edit when the user picks folders, so the lock stands for that
    // pick here.
    if (edtSegment->isReadOnly() && ImageFolderCount() <= 1) {
        ShowMessage(QStringLiteral("You can't segment by folder because there is only one folder!"));
        return;
    }

    TImage2Video& v = *m_Image2Video;
    // These words are the ones SetParams compares with when it loads the text again.
    v.SortBy = rbModified->isChecked()  ? QStringLiteral("Modified")
               : rbCreated->isChecked() ? QStringLiteral("Created")
                                        : QStringLiteral("File");
    // A list with no current entry reports -1; the clamp keeps the index within the four names.
    v.Interpolation = QLatin1String(kInterpolationNames[std::clamp(cmbInterpolation->currentIndex(), 0, 3)]);
    // Stored as an unsigned decimal number, so full red is "255".
    v.BkColor = QString::number(bkColor->Color());
    v.FrameRate = edtFrameRate->text();
    v.Resolution = edtResolution->text();
    v.Segmentation = edtSegment->text();
    v.Naming = edtNaming->text();
    v.SegmentBy = cmbSegment->currentText();
    v.Wrap = chkRewrap->isChecked() ? QStringLiteral("Yes") : QStringLiteral("No");
    // Taken before accept, so that the text is ready when the dialog closes. Until an OK has
    // passed, Internal returns an empty text.
    m_FilterInternal = v.AsString();
    accept();
}
