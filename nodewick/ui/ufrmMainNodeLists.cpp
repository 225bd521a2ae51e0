// TfrmMain's node lists: the catalogues' drawing and their rows dragged onto the canvas or
// double-clicked, files and folders dropped on the source list, the node rows' drawing and
// clicks, the source rows, the command bar's help and the splitter strips. The rules live in
// uNodeListRules; this file draws, asks them and applies what they decide.
#include "ufrmMain.h"

#include "KvPanel.h"
#include "uDiagramPictures.h"
#include "uNodePanel.h"
#include "udlgSingleView.h"

#include <QApplication>
#include <QDrag>
#include <QLayout>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTextBrowser>
#include <QUrl>

namespace {

// A catalogue drag is recognised by the presence of this format alone. The drop takes its row from
// the catalogue's current item, so the text carried under it is not read here.
const char kCatalogueMime[] = "application/x-nodewick-catalogue-row";
const QColor kHeaderBlue(14, 157, 226);
const QColor kSelectedFill(255, 255, 128);
const QColor kDisabledText(239, 239, 239);
// Width of the strip at a node row's right edge that holds the gear. The row delegate draws by it
// and NodeMouseUp tests clicks by it, so both have to share the value.
const int kGearWidth = 24;
// Width of an open catalogue, without the splitter strip that may lie inside its panel.
const int kCatalogueWidth = 180;

// Paints a catalogue row as a heading, a selected row or a plain one. The list is the delegate's
// parent and so deletes it; setItemDelegate takes no ownership.
class TCatalogueDelegate : public QStyledItemDelegate {
public:
    TCatalogueDelegate(TfrmMain* window, QListWidget* list, TCatalogue kind)
        : QStyledItemDelegate(list), m_window(window), m_list(list), m_kind(kind)
    {
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (m_window->m_Cancel)
            return;
        QListWidgetItem* item = m_list->item(index.row());
        if (!item)
            return;
        const QString text = item->text();
        const QRect r = option.rect;
        painter->save();
        QFont font = option.font;
        // Asked for headings too, which do not use the answer: the call also stores it in the
        // item's data.
        const bool enabled = m_window->CatalogueRowEnabled(m_list, item);
        // A heading returns before the selection is looked at, so a selected heading looks like an
        // unselected one.
        if (IsCatalogueHeader(m_kind, text)) {
            painter->fillRect(r, kHeaderBlue);
            font.setBold(true);
            painter->setFont(font);
            painter->setPen(Qt::white);
            painter->drawText(r.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, CatalogueCaption(m_kind, text));
            painter->restore();
            return;
        }
        const bool selected = option.state & QStyle::State_Selected;
        if (selected) {
            painter->fillRect(r, kSelectedFill);
            painter->setPen(kHeaderBlue);
            // With a one-pixel pen drawRect reaches one pixel past the given size. A row of 180 by
            // 18 therefore asks for 179 by 17, and the outline stays inside its own row.
            painter->drawRect(r.adjusted(0, 0, -1, -1));
            font.setBold(true);
        } else {
            painter->fillRect(r, Qt::white);
        }
        painter->setFont(font);
        painter->setPen(enabled ? QColor(Qt::black) : kDisabledText);
        painter->drawText(r.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
        if (m_kind == TCatalogue::Outputs && IsLosslessRow(text)) {
            // The selected branch may have left the font bold; the label keeps its normal weight
            // either way.
            font.setBold(false);
            painter->setFont(font);
            painter->setPen(Qt::red);
            painter->drawText(r.adjusted(0, 0, -5, 0), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("lossless"));
        }
        painter->restore();
    }

private:
    TfrmMain* m_window;
    QListWidget* m_list;
    TCatalogue m_kind;
};

// The chain's captions, as the settings icons of the output rows read them.
QStringList ChainCaptions(const TSourceFile* source)
{
    // A null source gives an empty list, so callers need not check whether anything is selected.
    QStringList captions;
    if (source)
        for (int i = 0; i < source->Filters().Count(); ++i)
            captions << source->Filters().Get(i)->ListName;
    return captions;
}

// Paints a node row from left to right: icon, caption, and a gear when the node has settings. As
// with the catalogues, the parent list owns the delegate.
class TNodeRowDelegate : public QStyledItemDelegate {
public:
    TNodeRowDelegate(TfrmMain* window, TNodeList* list, TNodeKind kind)
        : QStyledItemDelegate(list), m_window(window), m_list(list), m_kind(kind)
    {
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // A row with no node object behind it is left unpainted.
        if (m_window->m_Cancel || !m_list->Node<void>(index.row()))
            return;
        const QListWidgetItem* item = m_list->item(index.row());
        const QRect r = option.rect;
        painter->save();
        painter->fillRect(r, Qt::white);
        const bool selected = option.state & QStyle::State_Selected;
        if (selected) {
            // The highlight leaves a gear's width free at both ends, so icon and gear keep a white
            // ground. In a row 200 pixels wide it runs from 24 up to 176.
            painter->fillRect(QRect(r.left() + kGearWidth, r.top(), r.width() - 2 * kGearWidth, r.height()),
                              option.palette.color(QPalette::Highlight));
        }
        QIcon glyph = item->icon();
        // Filter rows ignore the item's own icon. The last row takes picture 1 and the others
        // picture 0, so with three filters the rows use 0, 0 and 1, and the pictures follow when
        // rows are added or removed.
        if (m_kind == TNodeKind::Filter)
            glyph = FilterPicture(index.row() == m_list->count() - 1 ? 1 : 0);
        const QSize size = m_list->iconSize();
        // Centred vertically: a 16 pixel icon in a row 24 high starts 4 pixels down.
        const QRect glyphRect(r.left() + 2, r.top() + (r.height() - size.height()) / 2, size.width(), size.height());
        glyph.paint(painter, glyphRect);
        QFont font = option.font;
        font.setPointSize(8);
        font.setBold(false);
        painter->setFont(font);
        painter->setPen(selected ? option.palette.color(QPalette::HighlightedText) : QColor(Qt::black));
        // QRect::right() is the last column inside the rectangle, hence the 1 before the gap of 5.
        // A 16 pixel icon starting at 2 has its right() at 17, and the caption starts at 23.
        painter->drawText(QRect(glyphRect.right() + 1 + 5, r.top(), r.width(), r.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, item->text());
        // Whether a node has settings can depend on the selected source's filters, so their
        // captions are read afresh for each painted row.
        const QStringList chain = ChainCaptions(m_window->SelectedSource());
        if (NodeHasSettings(m_kind, item->text(), chain))
            painter->drawPixmap(r.right() + 1 - kGearWidth, r.top() + (r.height() - kGearWidth) / 2, GearPicture());
        painter->restore();
    }

private:
    TfrmMain* m_window;
    TNodeList* m_list;
    TNodeKind m_kind;
};

// Accepts or refuses a drag-enter or drag-move; the event is handled either way.
bool AnswerDrag(QEvent* event, bool accept)
{
    // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both kinds of event.
    auto* drag = static_cast<QDragMoveEvent*>(event);
    if (accept)
        drag->acceptProposedAction();
    else
        drag->ignore();
    return true;
}

// Finds a node list's kind by comparing pointers. A list that matches none of the four tests
// counts as Report, which is how lvReports gets its kind.
TNodeKind KindOf(const TfrmMain& w, const QObject* list)
{
    if (list == w.lvVideoFilters)
        return TNodeKind::Filter;
    if (list == w.lvVideos)
        return TNodeKind::Video;
    if (list == w.lvAudios)
        return TNodeKind::Audio;
    if (list == w.lvImages)
        return TNodeKind::Image;
    return TNodeKind::Report;
}

}  // namespace

// Gives the lists their delegates, signals and event filters; the widgets must exist by then. The
// flag is raised last, so NodeListsEvent lets everything through until the setup is complete.
void TfrmMain::BuildNodeLists()
{
    lstFilters->setItemDelegate(new TCatalogueDelegate(this, lstFilters, TCatalogue::Filters));
    lstOutputs->setItemDelegate(new TCatalogueDelegate(this, lstOutputs, TCatalogue::Outputs));
    for (QListWidget* list : {lstFilters, lstOutputs}) {
        // Our own drag: the list's own would carry the item's data under Qt's type.
        list->setDragEnabled(false);
        // A list view's mouse events arrive at its viewport, so the filter is installed there and
        // not on the list itself.
        list->viewport()->installEventFilter(this);
    }
    connect(lstFilters, &QListWidget::itemDoubleClicked, this, &TfrmMain::lstFiltersDblClick);
    connect(lstOutputs, &QListWidget::itemDoubleClicked, this, &TfrmMain::lstOutputsDblClick);

    pnlDiagram->setAcceptDrops(true);
    pnlDiagram->installEventFilter(this);

    lvInputs->setAcceptDrops(true);
    lvInputs->viewport()->setAcceptDrops(true);
    lvInputs->viewport()->installEventFilter(this);
    connect(lvInputs, &QListWidget::itemSelectionChanged, this, &TfrmMain::lvInputsSelectItem);

    // One row per list that gets the node delegate and a double-click slot here. lvImages is not
    // among them, but its clicks are watched by the loop further down.
    const struct {
        TNodeList* list;
        TNodeKind kind;
        void (TfrmMain::*dblClick)();
    } nodes[] = {
        {lvVideoFilters, TNodeKind::Filter, &TfrmMain::lvVideoFiltersDblClick},
        {lvVideos, TNodeKind::Video, &TfrmMain::lvVideosDblClick},
        {lvAudios, TNodeKind::Audio, &TfrmMain::lvAudiosDblClick},
        {lvReports, TNodeKind::Report, &TfrmMain::lvReportsDblClick},
    };
    for (const auto& n : nodes) {
        n.list->setItemDelegate(new TNodeRowDelegate(this, n.list, n.kind));
        connect(n.list, &QListWidget::itemDoubleClicked, this, n.dblClick);
    }
    for (TNodeList* list : {lvVideoFilters, lvVideos, lvAudios, lvImages, lvReports})
        list->viewport()->installEventFilter(this);

    // The label shows file paths and node parameters. With automatic format detection, text that
    // looks like tags would be rendered as markup instead of being shown as it is.
    lblCommand->setTextFormat(Qt::PlainText);
    lblCommand->installEventFilter(this);
    pnlLeftSplitter->installEventFilter(this);
    pnlRightSplitter->installEventFilter(this);
    m_NodeListsBuilt = true;
}

// Decides whether a row can be used with the selected source. Without a selection the rule
// receives an empty source type and decides on that; an unknown list or a null item is refused.
bool TfrmMain::CatalogueRowEnabled(QListWidget* list, QListWidgetItem* item)
{
    const std::optional<TCatalogue> kind = CatalogueByName(list->objectName());
    if (!kind || !item)
        return false;
    std::optional<TSourceType> sourceKind;
    if (const TSourceFile* source = SelectedSource())
        sourceKind = source->m_SourceType;
    // The leading colons call the free rule function. Without them the name would find this
    // method, which hides it.
    const bool enabled = ::CatalogueRowEnabled(*kind, item->text(), sourceKind);
    // Painting comes through here as well. Storing an unchanged value makes the item report no
    // change, so this does not start repaint after repaint.
    item->setData(Qt::UserRole, enabled ? 1 : 0);
    return enabled;
}

// Answers for the drag under way, whose catalogue is named by m_DraggedItem; that name must be set
// before the drag starts. The canvas asks again at the drop, not only while the pointer moves.
bool TfrmMain::DiagramDragAllowed()
{
    if (lvInputs->count() == 0 || !SelectedSource())
        return false;
    const std::optional<TCatalogue> kind = CatalogueByName(m_DraggedItem);
    if (!kind)
        return false;
    QListWidget* list = *kind == TCatalogue::Filters ? lstFilters : lstOutputs;
    QListWidgetItem* item = list->currentItem();
    // currentItem may be a row that is no longer selected, and a heading can be current too, so
    // both are ruled out before the row is judged.
    if (!item || !item->isSelected() || IsCatalogueHeader(*kind, item->text()))
        return false;
    return CatalogueRowEnabled(list, item);
}

// Adds the catalogue's current row to every selected source, then redraws once. Both a drop and a
// double-click end here, and both must have set m_DraggedItem first.
void TfrmMain::pnlDiagramDragDrop()
{
    if (!SelectedSource())
        return;
    // The sources first: a message box for one lets events run that may change the selection.
    QList<TSourceFile*> sources;
    for (int row = 0; row < lvInputs->count(); ++row)
        if (lvInputs->item(row)->isSelected())
            sources << lvInputs->Node<TSourceFile>(row);
    for (TSourceFile* source : sources)
        AddDraggedItem(source);
    RefreshDiagram();
}

// Adds the current catalogue row to one source. Catalogue and row are looked up anew on each call,
// because the message box of an earlier source may have let events run in between.
void TfrmMain::AddDraggedItem(TSourceFile* source)
{
    const std::optional<TCatalogue> kind = CatalogueByName(m_DraggedItem);
    if (!source || !kind || !m_Project || m_Project->IndexOf(source->FilePath()) < 0)
        return;
    const QListWidgetItem* item = (*kind == TCatalogue::Filters ? lstFilters : lstOutputs)->currentItem();
    if (!item)
        return;
    if (*kind == TCatalogue::Filters) {
        // An empty message means there is nothing to tell the user; otherwise the text is shown
        // before the next source is handled.
        const QString message = AddFilterRow(*source, item->text(), lvInputs->count());
        if (!message.isEmpty())
            ShowMessage(message);
    } else {
        // isHidden reports the panel's own hidden state. isVisible would also be false while a
        // parent window is not shown.
        AddOutputRow(*source, item->text(), !pnlVideoFilters->isHidden());
    }
}

// Makes a double-click act like a drop on the canvas: it applies the row tests of
// DiagramDragAllowed, names the list as the dragged one and runs the same drop handler, which
// itself checks for a selected source.
void TfrmMain::CatalogueDblClick(QListWidget* list)
{
    QListWidgetItem* item = list->currentItem();
    const std::optional<TCatalogue> kind = CatalogueByName(list->objectName());
    if (!kind || !item || !item->isSelected() || IsCatalogueHeader(*kind, item->text())
        || !CatalogueRowEnabled(list, item))
        return;
    m_DraggedItem = list->objectName();
    pnlDiagramDragDrop();
}

void TfrmMain::lstFiltersDblClick()
{
    CatalogueDblClick(lstFilters);
}

void TfrmMain::lstOutputsDblClick()
{
    CatalogueDblClick(lstOutputs);
}

// Takes the dropped paths either as one image folder, which becomes a single source, or as
// separate files. PlanDroppedPaths decides which, and the source list is refreshed once at the end
// in both cases.
void TfrmMain::JvDropTarget1DragDrop(const QStringList& paths)
{
    if (!m_Project || !m_Players)
        return;
    TDropPlan plan;
    PlanDroppedPaths(paths, plan);
    if (plan.ImageFolder) {
        AddImageFolder(plan);
    } else {
        for (const QString& file : plan.Files) {
            // A file already in the project is skipped without a message, and the remaining files
            // are still handled. The project is asked per file, so sources added earlier in this
            // drop count as well.
            if (m_Project->IndexOf(file) >= 0)
                continue;
            QString forced, info;
            QImage picture;
            // A file the probe refuses is passed over in the same way; for the others it fills the
            // three values that AddVideoSource needs.
            if (!ProbeDroppedFile(file, forced, info, picture))
                continue;
            AddVideoSource(file, forced, info, picture);
        }
    }
    RefreshSourceList();
}

// Turns a folder of pictures into one source and gives it a player. The source stands for the
// folder, while the plan's parallel lists supply its files, sizes and dates.
void TfrmMain::AddImageFolder(const TDropPlan& plan)
{
    TSourceFile* source = m_Project->AddSource(plan.FolderPath);
    if (!source)
        return;
    source->m_SourceType = TSourceType::Image;
    source->AddFiles(plan.Files, plan.Folders, plan.Sizes, plan.Created, plan.Modified);
    source->SetStreamCount(-1);
    source->SetForceFormat(QString());
    source->SetFileInfo(QString());
    // The first listed picture that loads, in the order of the drop's listing.
    QImage picture;
    // A negative result means no picture could be loaded. The source is kept all the same, only
    // without a first frame or a size from here.
    if (LoadFirstPicture(plan.Files, picture) >= 0) {
        source->SetFirstFrame(picture);
        source->SetWidth(picture.width());
        source->SetHeight(picture.height());
    }
    m_Players->AddPlayer(source, m_ParentVars.get(), pnlVideo);
}

// Shows the clicked node's parameters and help, then opens its settings if the click fell on the
// gear strip. The node is the first selected row, not one looked up from the position, which
// serves only for the strip test.
void TfrmMain::NodeMouseUp(TNodeList* list, const QPoint& position)
{
    const int row = list->FirstSelectedRow();
    if (row < 0)
        return;
    const TNodeKind kind = KindOf(*this, list);
    QString params, help;
    if (kind == TNodeKind::Filter) {
        const TFilterInfo* filter = list->Node<TFilterInfo>(row);
        if (!filter)
            return;
        params = filter->Params;
        help = NodeHelpText(kind, filter->ListName, filter->Params, filter->CmdInfo);
    } else {
        const TOutputInfo* output = list->Node<TOutputInfo>(row);
        if (!output)
            return;
        params = output->Params;
        help = NodeHelpText(kind, output->ListName, output->Params, output->CmdInfo);
    }
    lblCommand->setText(params);
    pnlCmdInfo->setHtml(help);
    // In a viewport 200 pixels wide, x from 176 on counts as the gear, matching where the delegate
    // draws it; 175 only updates the texts.
    if (position.x() < list->viewport()->width() - kGearWidth)
        return;
    // The gear does what a double-click on the row does. Video and image nodes have no branch, so
    // a click there ends with the texts.
    if (kind == TNodeKind::Filter)
        lvVideoFiltersDblClick();
    else if (kind == TNodeKind::Audio)
        lvAudiosDblClick();
    else if (kind == TNodeKind::Report)
        lvReportsDblClick();
}

// Switches the preview and the canvas to the newly selected source. The order matters: the old
// player is stopped while m_CurrentPlayer still points to it, and only then is the new one shown
// and remembered.
void TfrmMain::lvInputsSelectItem()
{
    TSourceFile* source = SelectedSource();
    if (!source || !m_Players)
        return;
    const int row = lvInputs->FirstSelectedRow();
    // The selection signal can come without the first selected row changing, for instance when a
    // further row is added below it. Playback then goes on undisturbed.
    if (row == m_CurrentSelectedIndex)
        return;
    if (m_CurrentPlayer && m_CurrentPlayer->IsPlaying())
        m_CurrentPlayer->StopPlayback();
    m_CurrentSelectedIndex = row;
    if (TdlgSingleView* player = m_Players->ShowPlayer(source)) {
        player->SetParentVars(m_ParentVars.get());
        // The player is fitted to the panel each time it is shown, since the panel may have
        // changed size while another player was in front.
        player->setGeometry(pnlVideo->rect());
        m_CurrentPlayer = player;
    }
    // The canvas shows the newly selected source's nodes, which the "-" buttons act on.
    RefreshDiagram();
}

void TfrmMain::lvInputsMouseUp()
{
    const TSourceFile* source = SelectedSource();
    if (!source)
        return;
    lblCommand->setText("-i " + source->FilePath());
    pnlCmdInfo->setHtml(QStringLiteral("<b>-i</b> - input file location"));
}

// Opens or closes a catalogue by fixing its panel's width; strip is the part that must stay
// visible. Nothing happens while the window is cancelling or the current player is busy.
void TfrmMain::ToggleCatalogue(QFrame* panel, int strip)
{
    if (m_Cancel || (m_CurrentPlayer && m_CurrentPlayer->IsBusy()))
        return;
    // With a strip of 10, a panel of 190 has 180 left and closes to 10; the next click finds 0 and
    // opens it to 190 again. A width in between counts as closed and opens fully.
    const int width = panel->width() - strip < kCatalogueWidth ? kCatalogueWidth : 0;
    panel->setFixedWidth(width + strip);
    // The new width takes effect at once instead of at the next layout pass, so ResizePlayers
    // measures the final geometry.
    if (panel->parentWidget() && panel->parentWidget()->layout())
        panel->parentWidget()->layout()->activate();
    ResizePlayers();
}

void TfrmMain::pnlLeftSplitterMouseUp()
{
    ToggleCatalogue(pnlFilters, 0);
}

void TfrmMain::pnlRightSplitterMouseUp()
{
    // The right strip lies inside the output panel, so it stays when the catalogue goes.
    ToggleCatalogue(pnlOutputOptions, pnlRightSplitter->width());
}

// Handles the events of the watched widgets. True means the event is used up; false lets the
// widget go on with its own handling, which the lists need for selecting rows.
bool TfrmMain::NodeListsEvent(QObject* watched, QEvent* event)
{
    // Filters start to deliver as soon as they are installed, so events may arrive while
    // BuildNodeLists is still running.
    if (!m_NodeListsBuilt)
        return false;
    const QEvent::Type type = event->type();
    if (watched == pnlDiagram) {
        if (type == QEvent::DragEnter || type == QEvent::DragMove)
            return AnswerDrag(event, static_cast<QDragMoveEvent*>(event)->mimeData()->hasFormat(kCatalogueMime)
                                         && DiagramDragAllowed());
        if (type == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            // The drop is tested again with the same conditions as the moves, because selection
            // and current row are read at this moment and not remembered from the drag.
            if (!drop->mimeData()->hasFormat(kCatalogueMime) || !DiagramDragAllowed()) {
                drop->ignore();
                return true;
            }
            drop->acceptProposedAction();
            pnlDiagramDragDrop();
            return true;
        }
        return false;
    }
    if (watched == lvInputs->viewport()) {
        if (type == QEvent::DragEnter || type == QEvent::DragMove)
            return AnswerDrag(event, static_cast<QDragMoveEvent*>(event)->mimeData()->hasUrls());
        if (type == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            QStringList paths;
            // Only files of this machine: an address elsewhere is not a source.
            for (const QUrl& url : drop->mimeData()->urls())
                if (url.isLocalFile())
                    paths << url.toLocalFile();
            drop->acceptProposedAction();
            if (!paths.isEmpty())
                JvDropTarget1DragDrop(paths);
            return true;
        }
        // The click only updates the command bar; returning false leaves the release to the list.
        if (type == QEvent::MouseButtonRelease) {
            lvInputsMouseUp();
            return false;
        }
        return false;
    }
    for (QListWidget* list : {lstFilters, lstOutputs}) {
        if (watched != list->viewport())
            continue;
        // Static because press and move come in separate calls. Both catalogues can share it,
        // since a press in either one overwrites it before a drag can begin.
        static QPoint pressedAt;
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove)
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (type == QEvent::MouseButtonPress) {
            // The drag starts once the pointer is far enough from the press. With a start distance
            // of 10, moving from (50,20) to (56,25) gives 6 + 5 = 11 and starts it, so a slightly
            // shaky click does not.
            if (mouse->button() == Qt::LeftButton)
                pressedAt = mouse->position().toPoint();
        } else if ((mouse->buttons() & Qt::LeftButton)
                   && (mouse->position().toPoint() - pressedAt).manhattanLength() >= QApplication::startDragDistance()) {
            QListWidgetItem* item = list->currentItem();
            if (!item)
                return false;
            // Set before exec, because DiagramDragAllowed and the drop handler read it while the
            // drag is running.
            m_DraggedItem = list->objectName();
            // The drag must live on the heap, as Qt deletes it when it is finished; it owns the
            // MIME data from setMimeData on.
            auto* drag = new QDrag(list);
            auto* data = new QMimeData;
            data->setData(kCatalogueMime, item->text().toUtf8());
            drag->setMimeData(data);
            // Returns only when the drag has ended; the canvas answers the moves in the meantime.
            drag->exec(Qt::CopyAction);
            return true;
        }
        return false;
    }
    for (TNodeList* list : {lvVideoFilters, lvVideos, lvAudios, lvImages, lvReports}) {
        if (watched == list->viewport() && type == QEvent::MouseButtonRelease) {
            NodeMouseUp(list, static_cast<QMouseEvent*>(event)->position().toPoint());
            return false;
        }
    }
    // The help panel is visible only while the pointer is over the command label.
    if (watched == lblCommand) {
        if (type == QEvent::Enter)
            pnlCmdInfo->show();
        else if (type == QEvent::Leave)
            pnlCmdInfo->hide();
        return false;
    }
    if (type == QEvent::MouseButtonRelease && (watched == pnlLeftSplitter || watched == pnlRightSplitter)) {
        if (watched == pnlLeftSplitter)
            pnlLeftSplitterMouseUp();
        else
            pnlRightSplitterMouseUp();
        return true;
    }
    return false;
}
