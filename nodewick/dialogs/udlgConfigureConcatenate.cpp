/*
 * Lets the user line up a project's sources and title cards as clips, choose the streams, size and
 * rate of the joined output, and get it all back as one text. SetParams fills the dialog: it lists
 * the sources as assets, then either restores a stored text through LoadStored or adds one clip
 * per source. GetInternal walks the clips in row order to write the text again. List items carry
 * raw pointers to their source or card, told apart by kTagRole, so those objects must outlive the
 * items. The card panel edits m_oTitleVideo, the card of the selected clip, and RenderCard redraws
 * it. TClipList handles selection and dragging and reports to the dialog by signals.
 */
#include "udlgConfigureConcatenate.h"

#include "uCommonVars.h"
#include "uDialogParts.h"
#include "uNodewickStartup.h"
#include "uNumberText.h"
#include "uSourceFile.h"
#include "uTitleVideo.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>

#include <QApplication>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kAssetSize = 150;
// The clips' first thumbnail size; it must lie within the 100 to 500 range of tkThumbnail, which
// starts from it.
constexpr int kClipSize = 170;

QLocale UserLocale()
{
    // Rates are written and read with this one locale, so what RateText puts in the list parses
    // again. Group separators are refused on input: with English settings "1,000" is an error and
    // not a thousand.
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    return locale;
}

// A rate as the lists show it: the user's number format, at most three decimals.
QString RateText(double rate)
{
    // The shortest form drops trailing zeros: 25 shows as "25", and 29.97002997 is rounded to
    // 29.97 and shows as "29.97". Equal texts matter here, because AddOnce and Choose compare
    // rates as text.
    return UserLocale().toString(RoundHalfEven(rate, 3), 'g', QLocale::FloatingPointShortest);
}

// Gives "1920x1080", the form that ReadConcatResolution and btnOKClick take apart at the "x".
QString SizeText(int width, int height)
{
    return QString::number(width) + u'x' + QString::number(height);
}

// A whole number written with digits only (a minus sign allowed); 0 for anything else.
int StrictWholeNumber(const QString& text)
{
    // toInt alone would also accept surrounding spaces and a plus sign, so the pattern is checked
    // first.
    static const QRegularExpression digits(QStringLiteral("^-?[0-9]+$"));
    if (!digits.match(text).hasMatch())
        return 0;
    // A number of digits alone can still be too large for an int; "99999999999" passes the
    // pattern, fails here and gives 0.
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value : 0;
}

// Adds the text to the list unless it holds it already.
void AddOnce(QComboBox* list, const QString& text)
{
    // Sources that share a size or rate thus get a single entry between them.
    if (list->findText(text, Qt::MatchExactly) < 0)
        list->addItem(text);
}

// Chooses the text in the list, adding it first when `addFirst` and it is missing.
void Choose(QComboBox* list, const QString& text, bool addFirst)
{
    // Without addFirst a missing text leaves the current choice alone. A project with no sources,
    // for example, asks for "0x0", which no entry matches.
    int index = list->findText(text, Qt::MatchExactly);
    if (index < 0 && addFirst) {
        list->insertItem(0, text);
        index = 0;
    }
    if (index >= 0)
        list->setCurrentIndex(index);
}

QString CardText(const TTitleVideo& card)
{
    return card.GetTitle() + QStringLiteral(", ") + card.GetDuration();
}

QImage Filled(QSize size, uint32_t color)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(ToQColor(color));
    return picture;
}

// The veil over the card controls: black at 150 of 255.
class TBlackOut : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0, 0, 0, 150));
    }
};

QLabel* Caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

}  // namespace

// Reads the size leniently, because it is also used while the text is half typed and must yield
// something to draw with. "1920 x 1080" gives 1920 by 1080, while "1920", "x600" and "0x600" give
// 800 by 600. The strict check is in btnOKClick.
QSize ReadConcatResolution(const QString& text)
{
    const QSize fallback(800, 600);
    if (!text.contains(u'x'))
        return fallback;
    const QStringList parts = text.split(u'x');
    const int width = IntFromText(parts.value(0).trimmed(), 0);
    const int height = IntFromText(parts.value(1).trimmed(), 0);
    return width > 0 && height > 0 ? QSize(width, height) : fallback;
}

// Gives 25 for text that is no number, and for "inf" or "nan", which QLocale can parse. Zero and
// negative rates pass through here; btnOKClick refuses them.
double ReadConcatRate(const QString& text)
{
    bool ok = false;
    const double value = UserLocale().toDouble(text, &ok);
    return ok && std::isfinite(value) ? value : 25;
}

// ---- TClipList

TClipList::TClipList(QWidget* parent) : QListWidget(parent)
{
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setWrapping(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Qt's own item dragging is off, because the mouse handlers below do the reordering and
    // paintEvent draws the insertion line.
    setDragEnabled(false);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setUniformItemSizes(true);
    // Room for the insertion line above the first row.
    setSpacing(8);
}

void TClipList::mousePressEvent(QMouseEvent* event)
{
    // The press position and whether it hit a clip are kept for the later move and release events,
    // which decide between a drag and a click.
    m_PressPos = event->position().toPoint();
    QListWidgetItem* pressed = itemAt(m_PressPos);
    m_bPressedOnClip = event->button() == Qt::LeftButton && pressed;
    // A press on a clip that is already selected keeps the selection, so several clips can be
    // dragged together; the release without a drag selects it alone.
    if (m_bPressedOnClip && pressed->isSelected() && event->modifiers() == Qt::NoModifier) {
        // Current moves the current item without touching the selection, so the dialog's
        // SelectedClip picks the pressed clip out of the selected ones.
        setCurrentItem(pressed, QItemSelectionModel::Current);
        return;
    }
    QListWidget::mousePressEvent(event);
}

void TClipList::mouseMoveEvent(QMouseEvent* event)
{
    // A drag that starts on empty space stays with the base class, which uses it to select clips.
    if (!(event->buttons() & Qt::LeftButton) || !m_bPressedOnClip) {
        QListWidget::mouseMoveEvent(event);
        return;
    }
    const QPoint point = event->position().toPoint();
    // Small movements count as a click until the pointer has travelled Qt's drag distance. Once
    // fDragInsertPos is set the distance no longer matters, so a drag can return to where it
    // began.
    if (fDragInsertPos < 0 && (point - m_PressPos).manhattanLength() < QApplication::startDragDistance())
        return;
    const int position = InsertPosAt(point);
    // A repaint is requested just when the insertion position changes, not on every mouse move.
    if (position != fDragInsertPos) {
        fDragInsertPos = position;
        viewport()->update();
    }
}

void TClipList::mouseReleaseEvent(QMouseEvent* event)
{
    const bool dragged = fDragInsertPos >= 0;
    const int position = fDragInsertPos;
    // Reset before the clips move, so that repaints from here on draw no insertion line.
    fDragInsertPos = -1;
    // After a drag the base class does not see the release, and the moved clips stay selected
    // together.
    if (dragged) {
        m_bPressedOnClip = false;
        MoveSelected(position);
        viewport()->update();
        emit clipsMoved();
        return;
    }
    if (m_bPressedOnClip && event->modifiers() == Qt::NoModifier) {
        // A click on a selected clip without a drag.
        if (QListWidgetItem* clicked = itemAt(event->position().toPoint()))
            setCurrentItem(clicked, QItemSelectionModel::ClearAndSelect);
    }
    m_bPressedOnClip = false;
    QListWidget::mouseReleaseEvent(event);
}

void TClipList::keyPressEvent(QKeyEvent* event)
{
    // The list does not remove the clips itself: the dialog has to delete their cards as well,
    // which DeleteClips does.
    if (event->key() == Qt::Key_Delete) {
        emit deletePressed();
        return;
    }
    QListWidget::keyPressEvent(event);
}

// Returns the row before which dropped clips go, from 0 to count(). With three clips, the left
// half of the second gives 1 and its right half gives 2. A point over no clip, even one in a gap
// between two, gives 3, the end.
int TClipList::InsertPosAt(const QPoint& point) const
{
    for (int row = 0; row < count(); ++row) {
        const QRect box = visualItemRect(item(row));
        if (!box.contains(point))
            continue;
        // The right half of a clip puts the clips after it.
        return point.x() < box.center().x() ? row : row + 1;
    }
    return count();
}

// Position is counted with the selected clips still in place. With A B C D E, B and D selected and
// position 5, taking out D and then B lowers it to 3, and inserting there gives A C E B D. With
// position 2 just B lies before it, so it becomes 1 and the result is A B D C E.
void TClipList::MoveSelected(int position)
{
    QList<int> rows;
    for (int row = 0; row < count(); ++row)
        if (item(row)->isSelected())
            rows << row;
    if (rows.isEmpty())
        return;
    QListWidgetItem* current = currentItem();
    QList<QListWidgetItem*> moved;
    // Rows are taken from the bottom up, so the row numbers not yet used stay valid; prepend
    // restores the original order. takeItem hands over the item without deleting it, so its stored
    // pointer and tag survive the move.
    for (int i = int(rows.size()) - 1; i >= 0; --i) {
        moved.prepend(takeItem(rows[i]));
        if (rows[i] < position)
            --position;
    }
    for (int i = 0; i < moved.size(); ++i)
        insertItem(position + i, moved[i]);
    clearSelection();
    for (QListWidgetItem* clip : moved)
        clip->setSelected(true);
    // Taking items out can shift the current item to a neighbour, so the one noted before the move
    // is made current again.
    if (current)
        setCurrentItem(current, QItemSelectionModel::Current);
}

void TClipList::paintEvent(QPaintEvent* event)
{
    QListWidget::paintEvent(event);
    if (fDragInsertPos < 0 || count() == 0)
        return;
    // The end position has no item of its own, so the line goes below the last clip; otherwise it
    // goes above the clip that would follow the dropped ones.
    const bool atEnd = fDragInsertPos >= count();
    const QRect box = visualItemRect(item(atEnd ? count() - 1 : fDragInsertPos));
    // Above a thumbnail of the first row the line stays inside the view.
    const int y = atEnd ? box.bottom() + 1 : std::max(0, box.top() - 3);
    QPainter painter(viewport());
    painter.fillRect(QRect(box.left() + 10, y, box.width() - 20, 2), ToQColor(kInsertLineColor));
}

// ---- TdlgConfigureConcatenate

TdlgConfigureConcatenate::TdlgConfigureConcatenate(QWidget* owner)
    : QDialog(owner), m_oTitleVideos(std::make_unique<TTitleVideos>())
{
    setWindowTitle(QStringLiteral("Configure Concatenate"));
    resize(1180, 700);
    auto* layout = new QHBoxLayout(this);

    // The assets.
    auto* assets = new QVBoxLayout;
    assets->addWidget(Caption(QStringLiteral("  Assets"), this));
    enList = new QListWidget(this);
    enList->setObjectName(QStringLiteral("enList"));
    enList->setViewMode(QListView::IconMode);
    enList->setMovement(QListView::Static);
    enList->setResizeMode(QListView::Adjust);
    enList->setIconSize(QSize(kAssetSize, kAssetSize));
    // A cell is 166 by 186 for a 150 pixel icon; the extra height leaves room for the file name
    // below it.
    enList->setGridSize(QSize(kAssetSize + 16, kAssetSize + 36));
    enList->setFixedWidth(kAssetSize + 40);
    assets->addWidget(enList, 1);
    btnAddTitle = new QPushButton(QStringLiteral("Add Title"), this);
    btnAddTitle->setObjectName(QStringLiteral("btnAddTitle"));
    btnAddAsset = new QPushButton(QStringLiteral("Add Asset"), this);
    btnAddAsset->setObjectName(QStringLiteral("btnAddAsset"));
    auto* assetButtons = new QHBoxLayout;
    assetButtons->addWidget(btnAddTitle);
    assetButtons->addWidget(btnAddAsset);
    assets->addLayout(assetButtons);
    layout->addLayout(assets);

    // The clips.
    auto* clips = new QVBoxLayout;
    ImageEnMView1 = new TClipList(this);
    ImageEnMView1->setObjectName(QStringLiteral("ImageEnMView1"));
    clips->addWidget(ImageEnMView1, 1);
    tkThumbnail = new QSlider(Qt::Horizontal, this);
    tkThumbnail->setObjectName(QStringLiteral("tkThumbnail"));
    tkThumbnail->setRange(100, 500);
    tkThumbnail->setValue(kClipSize);
    clips->addWidget(tkThumbnail);
    layout->addLayout(clips, 1);
    // The slider's signal is not connected yet, so the first thumbnail size is applied by hand.
    tkThumbnailChange(kClipSize);

    // The card and the output.
    auto* side = new QVBoxLayout;
    pnlTitleInfo = new QWidget(this);
    pnlTitleInfo->setObjectName(QStringLiteral("pnlTitleInfo"));
    auto* card = new QGridLayout(pnlTitleInfo);
    card->addWidget(Caption(QStringLiteral("Caption"), pnlTitleInfo), 0, 0, 1, 5);
    edtTitle = new QLineEdit(pnlTitleInfo);
    edtTitle->setObjectName(QStringLiteral("edtTitle"));
    edtTitle->setPlaceholderText(QStringLiteral("Title Text"));
    card->addWidget(edtTitle, 1, 0, 1, 5);
    card->addWidget(Caption(QStringLiteral("Colors:"), pnlTitleInfo), 2, 0, 1, 5);
    bkColor = new TColorButton(QStringLiteral("Background"), pnlTitleInfo);
    bkColor->setObjectName(QStringLiteral("bkColor"));
    fntColor = new TColorButton(QStringLiteral("Foreground"), pnlTitleInfo, 0xFFFFFF);
    fntColor->setObjectName(QStringLiteral("fntColor"));
    card->addWidget(bkColor, 3, 0);
    card->addWidget(new QLabel(QStringLiteral("Background"), pnlTitleInfo), 3, 1, 1, 2);
    card->addWidget(fntColor, 3, 3);
    card->addWidget(new QLabel(QStringLiteral("Foreground"), pnlTitleInfo), 3, 4);
    card->addWidget(Caption(QStringLiteral("Font:"), pnlTitleInfo), 4, 0, 1, 5);
    TitleFntSize = new QSpinBox(pnlTitleInfo);
    TitleFntSize->setObjectName(QStringLiteral("TitleFntSize"));
    TitleFntSize->setRange(8, 200);
    TitleFntSize->setValue(50);
    card->addWidget(new QLabel(QStringLiteral("Size"), pnlTitleInfo), 5, 0);
    card->addWidget(TitleFntSize, 5, 1, 1, 2);
    card->addWidget(Caption(QStringLiteral("Duration (second):"), pnlTitleInfo), 6, 0, 1, 5);
    auto* durations = new QButtonGroup(this);
    for (int i = 0; i < 5; ++i) {
        rbSec[i] = new QRadioButton(QString::number(i + 1), pnlTitleInfo);
        rbSec[i]->setObjectName(QStringLiteral("rb%1Sec").arg(i + 1));
        // The button's id is its number of seconds, which idClicked later hands to DurationClick.
        // Setting a button from code does not emit idClicked, so ClipSelected can check one
        // without changing the card.
        durations->addButton(rbSec[i], i + 1);
        card->addWidget(rbSec[i], 7, i);
    }
    rbSec[1]->setChecked(true);
    // The veil is a child of the panel but not in its layout, so its geometry has to be set by
    // hand wherever the panel may have changed size.
    pnlTitleBlackOut = new TBlackOut(pnlTitleInfo);
    pnlTitleBlackOut->setObjectName(QStringLiteral("pnlTitleBlackOut"));
    side->addWidget(pnlTitleInfo);

    auto* output = new QGridLayout;
    output->addWidget(Caption(QStringLiteral("Streams"), this), 0, 0, 1, 2);
    chkVideo = new QCheckBox(QStringLiteral("Video"), this);
    chkVideo->setObjectName(QStringLiteral("chkVideo"));
    chkVideo->setChecked(true);
    chkAudio = new QCheckBox(QStringLiteral("Audio"), this);
    chkAudio->setObjectName(QStringLiteral("chkAudio"));
    chkAudio->setChecked(true);
    output->addWidget(chkVideo, 1, 0);
    output->addWidget(chkAudio, 1, 1);
    output->addWidget(Caption(QStringLiteral("Resolution"), this), 2, 0, 1, 2);
    cmbResolution = new QComboBox(this);
    cmbResolution->setObjectName(QStringLiteral("cmbResolution"));
    cmbResolution->setEditable(true);
    output->addWidget(cmbResolution, 3, 0, 1, 2);
    output->addWidget(Caption(QStringLiteral("Scale mode"), this), 4, 0, 1, 2);
    // These two exclude each other because they share the dialog as parent. The duration buttons
    // have another parent and their own group, so the two choices do not disturb one another.
    rbResize = new QRadioButton(QStringLiteral("Resize"), this);
    rbResize->setObjectName(QStringLiteral("rbResize"));
    rbResize->setChecked(true);
    rbPad = new QRadioButton(QStringLiteral("Pad"), this);
    rbPad->setObjectName(QStringLiteral("rbPad"));
    clrPadColor = new TColorButton(QStringLiteral("Pad color"), this);
    clrPadColor->setObjectName(QStringLiteral("clrPadColor"));
    auto* scale = new QHBoxLayout;
    scale->addWidget(rbResize);
    scale->addWidget(rbPad);
    scale->addWidget(clrPadColor);
    scale->addStretch(1);
    output->addLayout(scale, 5, 0, 1, 2);
    output->addWidget(Caption(QStringLiteral("Interpolation"), this), 6, 0, 1, 2);
    cmbInterpolation = new QComboBox(this);
    cmbInterpolation->setObjectName(QStringLiteral("cmbInterpolation"));
    cmbInterpolation->addItems({QStringLiteral("Nearest neighbor"), QStringLiteral("Bi-linear"), QStringLiteral("Bi-cubic")});
    output->addWidget(cmbInterpolation, 7, 0, 1, 2);
    output->addWidget(Caption(QStringLiteral("Frame rate"), this), 8, 0, 1, 2);
    cmbRate = new QComboBox(this);
    cmbRate->setObjectName(QStringLiteral("cmbRate"));
    cmbRate->setEditable(true);
    output->addWidget(cmbRate, 9, 0, 1, 2);
    side->addLayout(output);
    side->addStretch(1);
    const TDialogButtons buttons = AddDialogButtons(this, side, false);
    btnOK = buttons.OK;
    btnClose = buttons.Close;
    btnOK->setDefault(false);
    // With autoDefault off, OK does not become the default button even when it has the focus, so
    // Enter does not accept the dialog by way of it.
    btnOK->setAutoDefault(false);
    btnClose->setDefault(true);
    auto* sideWidget = new QWidget(this);
    sideWidget->setLayout(side);
    sideWidget->setFixedWidth(300);
    layout->addWidget(sideWidget);

    tmrAutoRender = new QTimer(this);
    tmrAutoRender->setObjectName(QStringLiteral("tmrAutoRender"));
    tmrAutoRender->setSingleShot(true);
    // Starting a running timer restarts it, so a burst of keystrokes leads to one render, half a
    // second after the last of them.
    tmrAutoRender->setInterval(500);

    connect(btnAddTitle, &QPushButton::clicked, this, &TdlgConfigureConcatenate::btnAddTitleClick);
    connect(btnAddAsset, &QPushButton::clicked, this, &TdlgConfigureConcatenate::btnAddAssetClick);
    // Both signals are needed, because SelectedClip depends on the current item as well as on the
    // selection. One click may raise both; ClipSelected returns early when nothing has changed for
    // the panel.
    connect(ImageEnMView1, &QListWidget::itemSelectionChanged, this, &TdlgConfigureConcatenate::ClipSelected);
    connect(ImageEnMView1, &QListWidget::currentItemChanged, this, &TdlgConfigureConcatenate::ClipSelected);
    connect(ImageEnMView1, &TClipList::deletePressed, this, &TdlgConfigureConcatenate::DeleteClips);
    connect(tkThumbnail, &QSlider::valueChanged, this, &TdlgConfigureConcatenate::tkThumbnailChange);
    connect(edtTitle, &QLineEdit::textChanged, this, &TdlgConfigureConcatenate::edtTitleChange);
    connect(TitleFntSize, &QSpinBox::valueChanged, this, &TdlgConfigureConcatenate::TitleFntSizeChange);
    connect(bkColor, &TColorButton::colorChosen, this, &TdlgConfigureConcatenate::CardColorChosen);
    connect(fntColor, &TColorButton::colorChosen, this, &TdlgConfigureConcatenate::CardColorChosen);
    connect(durations, &QButtonGroup::idClicked, this, &TdlgConfigureConcatenate::DurationClick);
    connect(tmrAutoRender, &QTimer::timeout, this, &TdlgConfigureConcatenate::tmrAutoRenderTimer);
    connect(btnOK, &QPushButton::clicked, this, &TdlgConfigureConcatenate::btnOKClick);

    ShowCardPanel(false);
}

TdlgConfigureConcatenate::~TdlgConfigureConcatenate()
{
    tmrAutoRender->stop();
    // The clips point at the cards: clear them first.
    ImageEnMView1->blockSignals(true);
    // Signals stay blocked during the clear, since ClipSelected would otherwise run on a dialog
    // that is being taken down.
    ImageEnMView1->clear();
}

// The tag decides the cast, and the wrong one would read a source as a card. Source clips hold the
// source's index in kTagRole, so kTitleTag must differ from every index.
TTitleVideo* TdlgConfigureConcatenate::TitleOf(const QListWidgetItem* item)
{
    if (!item || item->data(kTagRole).toInt() != kTitleTag)
        return nullptr;
    return reinterpret_cast<TTitleVideo*>(item->data(kObjectRole).value<quintptr>());
}

// An item whose pointer was not set yields null as well, which is why GetInternal tests the
// result.
TSourceFile* TdlgConfigureConcatenate::SourceOf(const QListWidgetItem* item)
{
    if (!item || item->data(kTagRole).toInt() == kTitleTag)
        return nullptr;
    return reinterpret_cast<TSourceFile*>(item->data(kObjectRole).value<quintptr>());
}

void TdlgConfigureConcatenate::SetParams(TProject& sources, const QString& text1, const QString& /*text2*/)
{
    // The items made below keep raw pointers to the project's sources, so these must stay alive
    // for as long as the dialog is used.
    m_oSources = &sources;
    m_Width = 0;
    m_Height = 0;
    m_FrameRate = 0;
    for (int i = 0; i < sources.SourceCount(); ++i) {
        TSourceFile* source = sources.GetSource(i);
        auto* asset = new QListWidgetItem(enList);
        asset->setText(source->FileName());
        asset->setData(kThumbRole, source->CurrentFrame().copy());
        asset->setIcon(QIcon(QPixmap::fromImage(source->CurrentFrame())));
        asset->setData(kObjectRole, QVariant::fromValue(quintptr(source)));
        asset->setData(kTagRole, i);
        AddOnce(cmbResolution, SizeText(source->Width(), source->Height()));
        AddOnce(cmbRate, RateText(source->FrameRate()));
        // A source takes over when it is larger in both directions, so the pair is always the size
        // of one real source and not a mix. After 1920x1080, a 1080x1920 source changes nothing.
        if (source->Width() > m_Width && source->Height() > m_Height) {
            m_Width = source->Width();
            m_Height = source->Height();
        }
        m_FrameRate = std::max(m_FrameRate, source->FrameRate());
    }
    if (!text1.isEmpty())
        LoadStored(text1);
    else
        for (int i = 0; i < enList->count(); ++i)
            AddSourceClip(SourceOf(enList->item(i)), i, -1);
    // LoadStored replaces the size and rate found above, so this picks the stored values again, or
    // else those from the sources. Both are already in the lists, hence no adding.
    Choose(cmbResolution, SizeText(m_Width, m_Height), false);
    Choose(cmbRate, RateText(m_FrameRate), false);
    ClipSelected();
}

// Needs enList filled beforehand, since stored sources are looked up there by path.
void TdlgConfigureConcatenate::LoadStored(const QString& text)
{
    TConcatParam2 param;
    param.Parse(text);
    chkVideo->setChecked(param.bVideoStream);
    chkAudio->setChecked(param.bAudioStream);
    m_Width = param.iWidth;
    m_Height = param.iHeight;
    // The stored size need not belong to a source any more, so it is added at the top when the
    // list lacks it. The rate below is treated the same way.
    Choose(cmbResolution, SizeText(m_Width, m_Height), true);
    (param.bScale ? rbResize : rbPad)->setChecked(true);
    clrPadColor->SetColor(param.iPadColor);
    // GetInternal stores the text of the chosen entry, so these words match "Nearest neighbor" and
    // "Bi-linear". Anything else, an empty text included, selects bi-cubic.
    if (param.sInterpolation.contains(QLatin1String("neighbor")))
        cmbInterpolation->setCurrentIndex(0);
    else if (param.sInterpolation.contains(QLatin1String("linear")))
        cmbInterpolation->setCurrentIndex(1);
    else
        cmbInterpolation->setCurrentIndex(2);
    m_FrameRate = param.dFrameRate;
    Choose(cmbRate, RateText(m_FrameRate), true);
    // The cards are rebuilt before the entries are read, because each "Title=" entry names its
    // card by key. The pieces are joined with character 2 into the one text that AddItems takes.
    m_oTitleVideos->AddItems(param.oTitles.join(QChar(2)), m_Width, m_Height);

    const QString titleKey = QStringLiteral("Title=");
    const QString sourceKey = QStringLiteral("Source=");
    for (const QString& entry : param.oList) {
        if (entry.startsWith(titleKey)) {
            // A card that is gone is left out.
            if (TTitleVideo* card = m_oTitleVideos->GetTitleVideo(entry.mid(titleKey.size()))) {
                QListWidgetItem* clip = NewClip(card->bmp(), CardText(*card), -1);
                clip->setData(kObjectRole, QVariant::fromValue(quintptr(card)));
                clip->setData(kTagRole, kTitleTag);
            }
            continue;
        }
        // An entry without a known prefix is taken as a bare path.
        const QString path = entry.startsWith(sourceKey) ? entry.mid(sourceKey.size()) : entry;
        // So is a source that left the project.
        for (int i = 0; i < enList->count(); ++i) {
            TSourceFile* source = SourceOf(enList->item(i));
            // Paths are compared without regard to case, and the first asset that matches is used,
            // so one stored entry makes one clip.
            if (source->FilePath().compare(path, Qt::CaseInsensitive) == 0) {
                AddSourceClip(source, i, -1);
                break;
            }
        }
    }
}

// A negative row appends, any other inserts before that row. The list owns the new clip. The
// caller still has to set the object and the tag; until then TitleOf and SourceOf cannot tell what
// it stands for.
QListWidgetItem* TdlgConfigureConcatenate::NewClip(const QImage& thumbnail, const QString& text, int row)
{
    auto* clip = new QListWidgetItem(text);
    SetThumbnail(clip, thumbnail);
    ImageEnMView1->insertItem(row < 0 ? ImageEnMView1->count() : row, clip);
    return clip;
}

// One source may stand in the list several times: each call makes a separate clip with the same
// pointer and tag.
QListWidgetItem* TdlgConfigureConcatenate::AddSourceClip(TSourceFile* source, int tag, int row)
{
    QListWidgetItem* clip = NewClip(source->CurrentFrame(), source->FileName(), row);
    clip->setData(kObjectRole, QVariant::fromValue(quintptr(source)));
    clip->setData(kTagRole, tag);
    return clip;
}

void TdlgConfigureConcatenate::SetThumbnail(QListWidgetItem* item, const QImage& thumbnail)
{
    // A copy: a source's frame changes with its player, a card's with its next render.
    item->setData(kThumbRole, thumbnail.copy());
    item->setIcon(QIcon(QPixmap::fromImage(thumbnail)));
}

// Prefers the current clip if it is selected, and otherwise takes the first selected one. The -1
// for no selection can go straight to NewClip, where it means the end of the list.
int TdlgConfigureConcatenate::SelectedClip() const
{
    QListWidgetItem* current = ImageEnMView1->currentItem();
    if (current && current->isSelected())
        return ImageEnMView1->row(current);
    const QList<QListWidgetItem*> selected = ImageEnMView1->selectedItems();
    return selected.isEmpty() ? -1 : ImageEnMView1->row(selected.first());
}

// Finds the clip by comparing card pointers. It gives null for a null card or one without a clip,
// and callers then skip the update.
QListWidgetItem* TdlgConfigureConcatenate::ClipOf(const TTitleVideo* card) const
{
    for (int row = 0; row < ImageEnMView1->count(); ++row)
        if (card && TitleOf(ImageEnMView1->item(row)) == card)
            return ImageEnMView1->item(row);
    return nullptr;
}

void TdlgConfigureConcatenate::ClipSelected()
{
    const int row = SelectedClip();
    TTitleVideo* card = row < 0 ? nullptr : TitleOf(ImageEnMView1->item(row));
    // Refilling the panel for the same card would reset the cursor in the title box, so this stops
    // when neither the card nor the panel's state has to change.
    if (card == m_oTitleVideo && pnlTitleInfo->isEnabled() == bool(card))
        return;
    m_oTitleVideo = card;
    if (card) {
        // Setting the title and font size raises the same signals as typing. The flag keeps those
        // handlers from writing the values back to the card and starting the render timer.
        m_bFilling = true;
        edtTitle->setText(card->Title());
        bkColor->SetColor(uint32_t(card->BkColor()));
        fntColor->SetColor(uint32_t(card->FntColor()));
        TitleFntSize->setValue(card->FntSize());
        // A duration outside the five buttons goes to the nearest one: 0 checks the first, 9 the
        // fifth. The card's own value stays as it is.
        rbSec[std::clamp(card->Duration(), 1, 5) - 1]->setChecked(true);
        m_bFilling = false;
    }
    ShowCardPanel(card != nullptr);
}

void TdlgConfigureConcatenate::ShowCardPanel(bool enabled)
{
    // Disabling the panel blocks its controls, and the veil shows that they are out of use. It is
    // raised so that it covers its siblings.
    pnlTitleInfo->setEnabled(enabled);
    pnlTitleBlackOut->setGeometry(pnlTitleInfo->rect());
    pnlTitleBlackOut->setVisible(!enabled);
    pnlTitleBlackOut->raise();
}

void TdlgConfigureConcatenate::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    pnlTitleBlackOut->setGeometry(pnlTitleInfo->rect());
}

void TdlgConfigureConcatenate::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The panel may get its final size from the layout when the dialog is shown, so the veil is
    // fitted again here.
    pnlTitleBlackOut->setGeometry(pnlTitleInfo->rect());
}

int TdlgConfigureConcatenate::ChosenDuration() const
{
    // Four buttons are tested; the fifth is what remains, since one of the group is checked from
    // the constructor on.
    for (int i = 0; i < 4; ++i)
        if (rbSec[i]->isChecked())
            return i + 1;
    return 5;
}

void TdlgConfigureConcatenate::RenderCard()
{
    if (!m_oTitleVideo)
        return;
    const QSize size = ReadConcatResolution(cmbResolution->currentText());
    // The card is drawn at the chosen output size, not at thumbnail size. If that fails, the clip
    // keeps its old picture.
    if (!m_oTitleVideo->Render(size.width(), size.height()))
        return;
    if (QListWidgetItem* clip = ClipOf(m_oTitleVideo))
        SetThumbnail(clip, m_oTitleVideo->bmp());
}

void TdlgConfigureConcatenate::btnAddTitleClick()
{
    const QSize size = ReadConcatResolution(cmbResolution->currentText());
    // m_oTitleVideos owns the card; the clip and m_oTitleVideo merely point to it. The new card
    // takes over what the panel shows, even while the panel is disabled.
    TTitleVideo* card = m_oTitleVideos->Add(QString());
    card->SetTitle(edtTitle->text());
    card->SetBkColor(int32_t(bkColor->Color()));
    card->SetFntColor(int32_t(fntColor->Color()));
    card->SetFntSize(TitleFntSize->value());
    card->SetDuration(ChosenDuration());
    // The clip goes before the selected one, or to the end without a selection. It shows a plain
    // picture in the background color until RenderCard replaces it.
    QListWidgetItem* clip = NewClip(Filled(size, bkColor->Color()), CardText(*card), SelectedClip());
    clip->setData(kObjectRole, QVariant::fromValue(quintptr(card)));
    clip->setData(kTagRole, kTitleTag);
    // The object and tag must be set before this line, because selecting the clip runs
    // ClipSelected, which reads them. That in turn sets m_oTitleVideo, without which RenderCard
    // would do nothing.
    ImageEnMView1->setCurrentItem(clip, QItemSelectionModel::ClearAndSelect);
    ClipSelected();
    RenderCard();
}

void TdlgConfigureConcatenate::btnAddAssetClick()
{
    QListWidgetItem* asset = enList->currentItem();
    // The current asset can be one that is not selected, so both are checked before it is added.
    if (!asset || !asset->isSelected()) {
        ShowMessage(QStringLiteral("Please select an asset to add to the timeline!"));
        return;
    }
    AddSourceClip(SourceOf(asset), asset->data(kTagRole).toInt(), SelectedClip());
}

void TdlgConfigureConcatenate::DeleteClips()
{
    tmrAutoRender->stop();
    // The panel's card may be among those deleted below, so the pointer is dropped first and the
    // pending render is stopped with it.
    m_oTitleVideo = nullptr;
    // Every selected card leaves the title list with its clip, so none is written unseen.
    const QList<QListWidgetItem*> selected = ImageEnMView1->selectedItems();
    // Blocked so that ClipSelected does not run between the deletion of a clip and that of its
    // card. It is called once by hand afterwards, when the list is settled.
    ImageEnMView1->blockSignals(true);
    for (QListWidgetItem* clip : selected) {
        // The card pointer is stored in the clip, so it has to be read before the clip is deleted.
        // Deleting a QListWidgetItem also takes it out of its list.
        TTitleVideo* card = TitleOf(clip);
        delete clip;
        if (card)
            m_oTitleVideos->Delete(card->sKey());
    }
    ImageEnMView1->blockSignals(false);
    ClipSelected();
    ShowCardPanel(m_oTitleVideo != nullptr);
}

void TdlgConfigureConcatenate::edtTitleChange()
{
    if (m_bFilling || !m_oTitleVideo)
        return;
    m_oTitleVideo->SetTitle(edtTitle->text().trimmed());
    // The clip's text changes with each keystroke, while the picture, which takes a render, waits
    // for the timer.
    if (QListWidgetItem* clip = ClipOf(m_oTitleVideo))
        clip->setText(CardText(*m_oTitleVideo));
    tmrAutoRender->start();
}

void TdlgConfigureConcatenate::tmrAutoRenderTimer()
{
    tmrAutoRender->stop();
    // The selection may have moved to a source clip since the timer was started, which leaves no
    // card to draw.
    if (!m_oTitleVideo)
        return;
    m_oTitleVideo->SetTitle(edtTitle->text().trimmed());
    RenderCard();
}

void TdlgConfigureConcatenate::TitleFntSizeChange()
{
    if (m_bFilling || !m_oTitleVideo)
        return;
    m_oTitleVideo->SetFntSize(TitleFntSize->value());
    // Stepping through sizes fires once per step, so this waits for the timer just like the title.
    tmrAutoRender->start();
}

void TdlgConfigureConcatenate::CardColorChosen()
{
    if (!m_oTitleVideo)
        return;
    m_oTitleVideo->SetBkColor(int32_t(bkColor->Color()));
    m_oTitleVideo->SetFntColor(int32_t(fntColor->Color()));
    // A color arrives as one finished choice, so the card is drawn at once and not through the
    // timer.
    RenderCard();
}

void TdlgConfigureConcatenate::DurationClick(int seconds)
{
    if (m_bFilling || !m_oTitleVideo)
        return;
    m_oTitleVideo->SetDuration(seconds);
    // A changed duration alters just the clip's text, such as ", 1 Second" or ", 3 Seconds", so no
    // render follows.
    if (QListWidgetItem* clip = ClipOf(m_oTitleVideo))
        clip->setText(m_oTitleVideo->GetTitle() +
                      (seconds == 1 ? QStringLiteral(", 1 Second") : QStringLiteral(", %1 Seconds").arg(seconds)));
}

void TdlgConfigureConcatenate::tkThumbnailChange(int size)
{
    ImageEnMView1->setIconSize(QSize(size, size));
    // The cell grows with the icon and keeps a fixed margin for the text: size 170 gives cells of
    // 186 by 210.
    ImageEnMView1->setGridSize(QSize(size + 16, size + 40));
    ImageEnMView1->viewport()->update();
}

QString TdlgConfigureConcatenate::GetInternal()
{
    TConcatParam2 param;
    param.bVideoStream = chkVideo->isChecked();
    param.bAudioStream = chkAudio->isChecked();
    // Nothing is refused here: unreadable text becomes 800 by 600 and, for the rate, 25. The
    // limits are enforced in btnOKClick.
    const QSize size = ReadConcatResolution(cmbResolution->currentText());
    param.iWidth = size.width();
    param.iHeight = size.height();
    param.bScale = rbResize->isChecked();
    param.iPadColor = clrPadColor->Color();
    param.sInterpolation = cmbInterpolation->currentText();
    param.dFrameRate = ReadConcatRate(cmbRate->currentText());
    const QString titles = m_oTitleVideos->GetItemsAsList();
    // Without cards the list stays empty instead of holding one empty entry.
    param.oTitles = titles.isEmpty() ? QStringList() : QStringList{titles};
    // Row order is the order of the output. Cards are written by key and sources by path, with the
    // prefixes LoadStored looks for, so the pointers themselves are not stored.
    for (int row = 0; row < ImageEnMView1->count(); ++row) {
        const QListWidgetItem* clip = ImageEnMView1->item(row);
        if (const TTitleVideo* card = TitleOf(clip))
            param.oList << QStringLiteral("Title=") + card->sKey();
        else if (const TSourceFile* source = SourceOf(clip))
            param.oList << QStringLiteral("Source=") + source->FilePath();
    }
    return param.AsString();
}

// Checks the input in order and stops at the first problem with a message, leaving the dialog open
// for a correction. The dialog is accepted after all checks have passed.
void TdlgConfigureConcatenate::btnOKClick()
{
    if (ImageEnMView1->count() < 2) {
        ShowMessage(QStringLiteral("Please select at least two assets to concatenate!"));
        return;
    }
    const QString resolution = cmbResolution->currentText();
    const int x = int(resolution.indexOf(u'x'));
    if (x < 0) {
        ShowMessage(QStringLiteral("Resolution must be in this format: WidthxHeight!"));
        return;
    }
    // The text is cut at the first "x" and each side must be digits alone. "1920 x 1080" leaves a
    // space on both sides, so the width reads as 0 and is reported as not greater than 10.
    // Together the checks below let through even numbers from 12 to 7998.
    const struct {
        int Value;
        const char* Name;
    } sides[] = {{StrictWholeNumber(resolution.left(x)), "Width"}, {StrictWholeNumber(resolution.mid(x + 1)), "Height"}};
    for (const auto& side : sides) {
        const QString name = QLatin1String(side.Name);
        if (side.Value <= 10) {
            ShowMessage(QStringLiteral("Resolution %1 must be greater than 10!").arg(name));
            return;
        }
        if (side.Value >= 8000) {
            ShowMessage(QStringLiteral("Resolution %1 must be less than 8000!").arg(name));
            return;
        }
        if (side.Value % 2 != 0) {
            ShowMessage(QStringLiteral("Resolution %1 must be an even number!").arg(name));
            return;
        }
    }
    bool ok = false;
    // Parsed here and not with ReadConcatRate, whose fallback of 25 would let unreadable text
    // pass.
    double rate = UserLocale().toDouble(cmbRate->currentText(), &ok);
    // "nan" would slip through both comparisons below, since they are false for it, so it is
    // turned into 0 and refused.
    if (!ok || !std::isfinite(rate))
        rate = 0;
    if (rate <= 0) {
        ShowMessage(QStringLiteral("Frame Rate must be greater than 0!"));
        return;
    }
    if (rate > 120) {
        ShowMessage(QStringLiteral("Frame Rate must be equal to or less than 120!"));
        return;
    }
    accept();
}

void TdlgConfigureConcatenate::ShowMessage(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kNodewickTitle), text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
