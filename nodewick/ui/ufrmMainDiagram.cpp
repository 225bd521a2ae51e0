// TfrmMain's diagram canvas: the node panels and connectors, their layout, the source list, the
// "+" and "-" buttons and the reset. The arithmetic lives in uDiagramLayout; this file measures the
// widgets, hands their sizes over and applies the results.
#include "ufrmMain.h"

#include "KvPanel.h"
#include "uAquaGraphite.h"
#include "uCommonLibs.h"
#include "uDiagramLayout.h"
#include "uDiagramPictures.h"
#include "uKvLine.h"
#include "uNodePanel.h"
#include "udlgSingleView.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBrowser>

#include <array>

namespace {

// Taken off the designed width of 1010, so the canvas starts 993 wide and the scroll bar fits
// beside it.
const int kScrollBarWidth = 17;
const int kSourcePanelWidth = 190;
// Shared by the filter panel and the four output panels; the source panel is 5 pixels wider.
const int kNodePanelWidth = 185;
// The canvas's size as the window is designed: the footer's 184 over the 53 of the control bar.
const QSize kDesignCanvas(1010 - kScrollBarWidth, 131);
const char kPlayerBusy[] = "Player is busy performing task try again later!";
// The picture of each output panel's rows in the output pictures.
const int kOutputPicture[opCount] = {1, 0, 2, 3};

// Callers index the result with a TOutputPanel value, so the order must follow that enumeration,
// as must kOutputPicture above.
std::array<TNodePanel*, opCount> OutputPanels(const TfrmMain& w)
{
    return {w.pnlAudios, w.pnlVideos, w.pnlImages, w.pnlReports};
}

// The order must match the places that the free DrawConnectors returns, because line i is paired
// with place i when the connectors are drawn.
std::array<TKvLine*, cnCount> Connectors(const TfrmMain& w)
{
    return {w.Input2Filter, w.Input2Audio, w.Input2Video, w.Input2Image,
            w.Input2Report, w.Filter2Audio, w.Filter2Video, w.Filter2Image};
}

// Hides the filter and output panels with their rows, which refer to nodes of a source no longer
// shown, and every connector.
void HideNodes(TfrmMain& w)
{
    w.lvVideoFilters->clear();
    w.pnlVideoFilters->hide();
    for (TNodePanel* panel : OutputPanels(w)) {
        panel->List->clear();
        panel->hide();
    }
    for (TKvLine* line : Connectors(w))
        line->hide();
}

// One entry per output in list order, with repeats kept: two outputs of one file type give two
// entries.
QStringList FileTypes(const TOutputInfos& outputs)
{
    QStringList types;
    for (int i = 0; i < outputs.Count(); ++i)
        types << outputs.Get(i)->FileType;
    return types;
}

}  // namespace

// Creates the canvas and everything on it and fills the window's widget pointers. These have no
// initial value in the class, so whatever reads them must run after this. Connectors, filter panel
// and output panels start hidden and appear once a source has something to show in them.
void TfrmMain::BuildDiagram()
{
    pnlDiagram = new TKvPanel(pnlFooter);
    pnlDiagram->setObjectName("pnlDiagram");
    SetOwnBackground(pnlDiagram, Qt::white);
    pnlDiagram->setGeometry(QRect(QPoint(0, 0), kDesignCanvas));
    sbDiagram = new QScrollBar(Qt::Vertical, pnlFooter);
    sbDiagram->setObjectName("sbDiagram");
    sbDiagram->setFixedWidth(kScrollBarWidth);
    // An empty range leaves nothing to scroll; LayoutOutputPanels enables the bar and sets its
    // maximum once the content is too tall.
    sbDiagram->setRange(0, 0);
    sbDiagram->setEnabled(false);
    connect(sbDiagram, &QScrollBar::valueChanged, this, &TfrmMain::sbDiagramChange);

    // The connectors first, so the panels cover them where they cross.
    const struct {
        // The address of the window's member, so that the loop can store the line it creates
        // there.
        TKvLine** line;
        const char* name;
        // A starting text only: drawing replaces it with the caption the layout gives for a
        // visible connector.
        const char* caption;
    } connectors[] = {
        {&Input2Filter, "Input2Filter", "Apply"},         {&Input2Audio, "Input2Audio", "Transcode to"},
        {&Input2Video, "Input2Video", "Transcode to"},    {&Input2Image, "Input2Image", "Transcode to"},
        {&Input2Report, "Input2Report", "Parse metadata to"}, {&Filter2Audio, "Filter2Audio", "Transcode to"},
        {&Filter2Video, "Filter2Video", "Transcode to"},  {&Filter2Image, "Filter2Image", "Transcode to"},
    };
    for (const auto& c : connectors) {
        auto* line = new TKvLine(pnlDiagram);
        line->setObjectName(c.name);
        // The pen is a local copy, so the new width takes effect only when it is set back.
        QPen pen = line->Pen();
        pen.setWidth(2);
        line->SetPen(pen);
        line->SetArrowEnd(true);
        line->SetArrowHeight(6);
        line->SetArrowWidth(6);
        line->SetLeftMargin(30);
        line->SetAlignment(taRightJustify);
        line->SetFont(QFont("Tahoma", 8));
        line->SetCaption(c.caption);
        line->hide();
        *c.line = line;
    }

    // Unlike the other panels this one is never hidden here, nor by HideNodes, because its "+"
    // button must be reachable while the project is empty.
    pnlInputs = new TNodePanel("pnlInputs", "Source", QColor(0x80, 0xFF, 0x80), kSourcePanelWidth, pnlDiagram);
    pnlInputs->move(kSourcePanelLeft, 0);
    lvInputs = pnlInputs->List;
    // Several sources can be selected so that a dropped catalogue row reaches all of them; the
    // diagram shows only the first selected one.
    lvInputs->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvInputs->setIconSize(QSize(16, 16));
    // Qt builds the context menu from the actions added to this list, so no menu handler is
    // needed.
    lvInputs->setContextMenuPolicy(Qt::ActionsContextMenu);
    btnAddSource = pnlInputs->AddButton("btnAddSource", "+");
    btnRemoveSource = pnlInputs->AddButton("btnRemoveSource", "-");

    const struct {
        TNodePanel** panel;
        TNodeList** list;
        QPushButton** button;
        const char* name;
        const char* caption;
        const char* buttonName;
        QColor colour;
    } panels[] = {
        {&pnlVideoFilters, &lvVideoFilters, &btnRemoveVideoFilter, "pnlVideoFilters", "Filters", "btnRemoveVideoFilter",
         QColor(0xFF, 0xFF, 0x80)},
        {&pnlAudios, &lvAudios, &btnRemoveAudioOutput, "pnlAudios", "Audio", "btnRemoveAudioOutput",
         QColor(0xFF, 0xFF, 0xCA)},
        {&pnlVideos, &lvVideos, &btnRemoveVideoOutput, "pnlVideos", "Video", "btnRemoveVideoOutput", QColor(0x00, 0xFF, 0x00)},
        {&pnlImages, &lvImages, &btnRemoveImageOutput, "pnlImages", "Image", "btnRemoveImageOutput", QColor(0x00, 0xFF, 0x00)},
        {&pnlReports, &lvReports, &btnRemoveReportOutput, "pnlReports", "Report", "btnRemoveReportOutput",
         QColor(0x00, 0xFF, 0x00)},
    };
    // Creates each panel and stores the panel, its inner list and its "-" button in the three
    // members named by the row above.
    for (const auto& p : panels) {
        *p.panel = new TNodePanel(p.name, p.caption, p.colour, kNodePanelWidth, pnlDiagram);
        *p.list = (*p.panel)->List;
        (*p.list)->setIconSize(QSize(24, 24));
        *p.button = (*p.panel)->AddButton(p.buttonName, "-");
        (*p.panel)->hide();
    }
    // As designed; the other output lists take this width at start.
    lvVideos->SetColumnWidth(180);

    connect(btnAddSource, &QPushButton::clicked, this, &TfrmMain::btnAddSourceClick);
    connect(btnRemoveSource, &QPushButton::clicked, this, &TfrmMain::btnRemoveSourceClick);
    connect(btnRemoveVideoFilter, &QPushButton::clicked, this, &TfrmMain::btnRemoveVideoFilterClick);
    connect(btnRemoveAudioOutput, &QPushButton::clicked, this, &TfrmMain::btnRemoveAudioOutputClick);
    connect(btnRemoveVideoOutput, &QPushButton::clicked, this, &TfrmMain::btnRemoveVideoOutputClick);
    connect(btnRemoveImageOutput, &QPushButton::clicked, this, &TfrmMain::btnRemoveImageOutputClick);
    connect(btnRemoveReportOutput, &QPushButton::clicked, this, &TfrmMain::btnRemoveReportOutputClick);
}

void TfrmMain::PlaceFooterParts()
{
    // With the designed footer of 184 and a control bar of 53 this gives 131. The bar then sits at
    // y 131 and the scroll bar is 131 high. Content 200 high would make the canvas 210, of which
    // 131 show at a time.
    const int available = pnlFooter->height() - pnlOutControls->height();
    pnlOutControls->setGeometry(0, available, pnlFooter->width(), pnlOutControls->height());
    sbDiagram->setGeometry(pnlFooter->width() - sbDiagram->width(), 0, sbDiagram->width(), available);
    // The canvas is anchored to the footer: it fills the space above the control bar, or stays as
    // tall as its content when that reaches lower, before the layout that follows reads its height.
    pnlDiagram->resize(pnlDiagram->width(), available < m_DiagramHeight ? m_DiagramHeight + 10 : available);
}

void TfrmMain::resizeEvent(QResizeEvent* event)
{
    // The base class handles the event first, so the layout below works with the window's updated
    // state.
    QMainWindow::resizeEvent(event);
    FormResize();
}

void TfrmMain::ResizePlayers()
{
    if (m_Players)
        m_Players->Resize(pnlVideo->width(), pnlVideo->height());
}

void TfrmMain::FormResize()
{
    // Resize events also arrive before start-up has created the project and while the window
    // closes; there is nothing to lay out then.
    if (m_Cancel || !m_Project)
        return;
    // The steps depend on their order. The canvas width comes first, as the panels are placed from
    // it. The filter panel precedes the outputs, whose layout reads its lower edge, and the
    // connectors come last because they join the final panel rectangles.
    pnlDiagram->resize(pnlFooter->width() - sbDiagram->width(), pnlDiagram->height());
    LayoutSourcePanel();
    CenterFilterPanel();
    LayoutOutputPanels();
    DrawConnectors();
    // The footer's top is needed in the central widget's coordinates, while the control bar's y is
    // relative to the footer. With a footer at 400, a bar at 131 and a text pane 100 high, the
    // pane's top is 421 and it ends 10 pixels above the bar.
    const int footerTop = pnlFooter->mapTo(centralWidget(), QPoint(0, 0)).y();
    pnlCmdInfo->move((pnlFooter->width() - pnlCmdInfo->width()) / 2,
                     footerTop + pnlOutControls->y() - pnlCmdInfo->height() - 10);
    ResizePlayers();
}

void TfrmMain::Splitter1Moved()
{
    // Same guard and same order of steps as FormResize, but the canvas width and the position of
    // pnlCmdInfo are left alone.
    if (m_Cancel || !m_Project)
        return;
    LayoutSourcePanel();
    CenterFilterPanel();
    LayoutOutputPanels();
    DrawConnectors();
    ResizePlayers();
}

void TfrmMain::sbDiagramChange(int position)
{
    // The canvas moves up by the bar's position: at 40 its top lies 40 pixels above the footer's
    // edge.
    pnlDiagram->move(pnlDiagram->x(), -position);
}

TSourceFile* TfrmMain::SelectedSource() const
{
    if (m_Cancel || !m_Project)
        return nullptr;
    // The rows carry plain pointers to the project's sources, so a row must not outlive its
    // source. Callers must be ready for null.
    return lvInputs->Node<TSourceFile>(lvInputs->FirstSelectedRow());
}

TFilterInfo* TfrmMain::SelectedFilter() const
{
    return lvVideoFilters->Node<TFilterInfo>(lvVideoFilters->FirstSelectedRow());
}

void TfrmMain::RefreshDiagram()
{
    // The lists are filled first because the layout reads which panels are shown and how tall
    // their rows are. Without a source the connectors are hidden here, since DrawConnectors then
    // returns before touching them.
    if (TSourceFile* source = SelectedSource()) {
        ShowFilters(source);
        ShowOutputs(source);
    } else {
        HideNodes(*this);
    }
    LayoutOutputPanels();
    DrawConnectors();
}

void TfrmMain::ShowFilters(TSourceFile* source)
{
    lvVideoFilters->clear();
    const TFilterInfos& chain = source->Filters();
    // Hiding the panel also tells the layout and the connectors that no filter stands between
    // source and outputs.
    if (chain.Count() == 0) {
        pnlVideoFilters->hide();
        return;
    }
    for (int i = 0; i < chain.Count(); ++i)
        lvVideoFilters->AddNode(chain.Get(i)->ListName, chain.Get(i), FilterPicture(1));
    // Only a chain of two or more filters marks its first row with picture 0; a single filter
    // keeps picture 1.
    if (lvVideoFilters->count() > 1)
        lvVideoFilters->item(0)->setIcon(FilterPicture(0));
    // The height must be set before centring, which works from the panel's current size.
    pnlVideoFilters->resize(pnlVideoFilters->width(), lvVideoFilters->RowsHeight() + kNodeHeaderHeight + kNodePanelPadding);
    // Must come before CenterFilterPanel, which returns at once for a hidden panel.
    pnlVideoFilters->show();
    CenterFilterPanel();
}

void TfrmMain::ShowOutputs(TSourceFile* source)
{
    const auto panels = OutputPanels(*this);
    for (TNodePanel* panel : panels)
        panel->List->clear();
    // Outputs hang either on the source itself or on its filter chain. Both levels go into the
    // same four lists, source level first, and a row does not show its level; RemoveOutput works
    // it out again.
    const TOutputInfos* levels[] = {&source->Outputs(), source->Filters().Outputs()};
    for (const TOutputInfos* outputs : levels) {
        for (int i = 0; i < outputs->Count(); ++i) {
            const TOutputInfo* output = outputs->Get(i);
            // A result of opCount means the file type belongs to no panel; such an output stays in
            // the project but gets no row.
            const TOutputPanel kind = OutputPanelOf(output->FileType);
            if (kind != opCount)
                panels[kind]->List->AddNode(output->ListName, output, OutputPicture(kOutputPicture[kind]));
        }
    }
    // This visibility is what LayoutOutputPanels later reads, so an empty panel takes part in no
    // layout.
    for (TNodePanel* panel : panels)
        panel->setVisible(panel->List->count() > 0);
}

void TfrmMain::LayoutSourcePanel()
{
    // The leading :: picks the free function from uDiagramLayout; without it the name would mean
    // this method.
    const TSourcePanelLayout layout = ::LayoutSourcePanel(pnlDiagram->height(), pnlInputs->ListWidth());
    pnlInputs->setGeometry(pnlInputs->x(), layout.Top, pnlInputs->width(), layout.Height);
    lvInputs->SetColumnWidth(layout.ColumnWidth);
}

void TfrmMain::CenterFilterPanel()
{
    // isHidden() reports only the panel's own state, whereas isVisible() would also be false while
    // the window itself is not yet on screen.
    if (pnlVideoFilters->isHidden())
        return;
    const TFilterPanelLayout layout =
        ::CenterFilterPanel(pnlDiagram->size(), pnlVideoFilters->size(), pnlVideoFilters->ListWidth());
    pnlVideoFilters->move(layout.Left, layout.Top);
    lvVideoFilters->SetColumnWidth(layout.ColumnWidth);
}

void TfrmMain::LayoutOutputPanels()
{
    const auto panels = OutputPanels(*this);
    TOutputLayoutInput input;
    input.CanvasWidth = pnlDiagram->width();
    // Hidden panels are passed too, so that index i means the same panel in the input, the result
    // and the panel array.
    for (int i = 0; i < opCount; ++i)
        input.Panels[i] = {!panels[i]->isHidden(), panels[i]->width(), panels[i]->List->RowsHeight()};
    input.FilterVisible = !pnlVideoFilters->isHidden();
    input.FilterBottom = pnlVideoFilters->y() + pnlVideoFilters->height();
    input.FooterHeight = pnlFooter->height();
    input.ControlBarHeight = pnlOutControls->height();
    const TOutputLayout layout = ::LayoutOutputPanels(input);
    m_DiagramSlack = layout.DiagramSlack;
    // Kept for PlaceFooterParts, which uses it to keep the canvas from shrinking below its content
    // when the footer changes size.
    m_DiagramHeight = layout.DiagramHeight;
    for (int i = 0; i < opCount; ++i)
        if (input.Panels[i].Visible)
            panels[i]->setGeometry(layout.Panels[i]);
    if (layout.ScrollEnabled) {
        sbDiagram->setEnabled(true);
        // If the new maximum is below the current position, Qt lowers the position too, and
        // sbDiagramChange then moves the canvas to match.
        sbDiagram->setMaximum(layout.ScrollMaximum);
    } else {
        // With the bar disabled the user could not scroll back, so a canvas moved up earlier must
        // return to the top.
        pnlDiagram->move(pnlDiagram->x(), 0);
        sbDiagram->setEnabled(false);
    }
    pnlDiagram->resize(pnlDiagram->width(), layout.CanvasHeight);
}

void TfrmMain::DrawConnectors()
{
    TSourceFile* source = SelectedSource();
    if (!source)
        return;
    const auto lines = Connectors(*this);
    // All connectors are hidden first, as the loop below only shows the needed ones and skips the
    // rest.
    for (TKvLine* line : lines)
        line->hide();
    // Must run before the two type lists are read below, so that the connectors follow the levels
    // it leaves the outputs on.
    RelevelOutputs(*source);

    TConnectorInput input;
    input.Source = pnlInputs->geometry();
    input.FilterVisible = !pnlVideoFilters->isHidden();
    input.Filter = pnlVideoFilters->geometry();
    const auto panels = OutputPanels(*this);
    for (int i = 0; i < opCount; ++i)
        input.Panels[i] = panels[i]->geometry();
    input.FilterLevelTypes = FileTypes(*source->Filters().Outputs());
    input.SourceLevelTypes = FileTypes(source->Outputs());
    input.SourceType = source->m_SourceType;
    input.Wrapped = IsWrappedImageFolder(*source);
    // The caption shown so far is an input of the layout, which returns the text to show next.
    input.Input2FilterCaption = Input2Filter->Caption();
    const auto places = ::DrawConnectors(input);
    for (int i = 0; i < cnCount; ++i) {
        const TConnectorPlace& place = places[i];
        if (!place.Visible)
            continue;
        TKvLine* line = lines[i];
        line->setGeometry(place.Rect);
        line->SetPointType(place.PointType == TConnectorPoint::Bottom2Top ? ttBottom2Top : ttTop2Boom);
        line->SetLeftTopPos(place.LeftTopPos);
        line->SetCaption(place.Caption);
        line->show();
    }
}

void TfrmMain::RefreshSourceList()
{
    // The old index would refer to a row of the list that is emptied next.
    m_CurrentSelectedIndex = -1;
    lvInputs->clear();
    if (!m_Project || m_Project->SourceCount() == 0)
        return;
    for (int i = 0; i < m_Project->SourceCount(); ++i) {
        TSourceFile* source = m_Project->GetSource(i);
        QString caption = source->FileName();
        // Picture 3 stands for images and whatever no branch below matches. An image source gets
        // its file count instead, such as "name (24)"; other sources show picture 0 until decoded,
        // then 1 for video or 2 for audio.
        int picture = 3;
        if (source->m_SourceType == TSourceType::Image)
            caption += " (" + QString::number(source->Files().Count()) + ")";
        else if (!source->Decoded())
            picture = 0;
        else if (source->m_SourceType == TSourceType::Video)
            picture = 1;
        else if (source->m_SourceType == TSourceType::Audio)
            picture = 2;
        lvInputs->AddNode(caption, source, SourcePicture(picture));
        // The index must equal the row; btnRemoveSourceClick renumbers it after taking a row out.
        source->p_ListIndex = i;
    }
    // ClearAndSelect leaves this row as the only selected one, which matters in a list that allows
    // several.
    lvInputs->setCurrentRow(lvInputs->count() - 1, QItemSelectionModel::ClearAndSelect);
}

void TfrmMain::btnAddSourceClick()
{
    if (!m_Project || !m_Players)
        return;
    QFileDialog dialog(this, "Please choose a file");
    dialog.setObjectName("dlgAddSource");
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // The dialog keeps no list of recent files; its list of visited folders stays as it was.
    const QStringList history = dialog.history();
    // An accepted dialog without a file counts as cancelled, so taking the first file below cannot
    // fail.
    const bool chosen = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    dialog.setHistory(history);
    if (!chosen)
        return;
    const QString path = dialog.selectedFiles().constFirst();

    QString forced, info;
    QImage picture;
    // The probe comes before the project is touched, so a file that does not open leaves no source
    // behind.
    if (!ProbeMediaFile(path, forced, info, picture)) {
        ShowMessage("Unknown file format!");
        return;
    }
    // A path the project already holds gives null, and the list and its selection stay as they
    // are.
    if (AddVideoSource(path, forced, info, picture))
        RefreshSourceList();
}

TSourceFile* TfrmMain::AddVideoSource(const QString& path, const QString& forced, const QString& info,
                                      const QImage& picture)
{
    TSourceFile* source = m_Project->AddSource(path);
    if (!source)
        return nullptr;
    source->m_SourceType = TSourceType::Video;
    source->SetFirstFrame(picture);
    // The size is taken from the first picture, so a file without video, whose picture is 1 x 1,
    // gets width and height 1.
    source->SetWidth(picture.width());
    source->SetHeight(picture.height());
    source->SetForceFormat(forced);
    source->SetFileInfo(info);
    // Added once the source's fields are set; the player is later found again by the source's file
    // path.
    m_Players->AddPlayer(source, m_ParentVars.get(), pnlVideo);
    return source;
}

void TfrmMain::btnRemoveSourceClick()
{
    TSourceFile* source = SelectedSource();
    if (!source)
        return;
    // Freeing a player that records, or finishes a recording, would throw the recording away.
    TdlgSingleView* player = m_Players->Get(source->FilePath());
    // Checked before anything changes, so a refusal leaves source, player and rows intact. A
    // source without a player passes.
    if (player && player->IsBusy()) {
        ShowMessage(kPlayerBusy);
        return;
    }
    // Decoding works on the source, so it must stop while the source still exists.
    source->StopDecoding();
    if (player) {
        // The shown player is about to be freed; the window must not keep a pointer to it or the
        // index that goes with it.
        if (player == m_CurrentPlayer) {
            m_CurrentPlayer = nullptr;
            m_CurrentSelectedIndex = -1;
        }
        // Must precede DeleteSource, because the player is looked up with the path the source
        // holds.
        m_Players->FreePlayer(source->FilePath());
    }
    // The row is found by pointer, from the bottom up, and ends at -1 if no row holds the source.
    int row = lvInputs->count() - 1;
    while (row >= 0 && lvInputs->Node<TSourceFile>(row) != source)
        --row;
    m_Project->DeleteSource(source);
    delete lvInputs->takeItem(row);
    // The rows below moved up by one.
    for (int i = 0; i < lvInputs->count(); ++i)
        lvInputs->Node<TSourceFile>(i)->p_ListIndex = i;
    // With row 2 current, removing row 0 makes it 1, while removing row 3 leaves it at 2. An index
    // of -1 is never lowered further.
    if (row >= 0 && row < m_CurrentSelectedIndex)
        --m_CurrentSelectedIndex;
    RefreshDiagram();
}

void TfrmMain::btnRemoveVideoFilterClick()
{
    TSourceFile* source = SelectedSource();
    TFilterInfo* filter = SelectedFilter();
    if (!source || !filter)
        return;
    const int row = lvVideoFilters->FirstSelectedRow();
    // A stackable filter leaves the chain alone, while removing any other empties the whole chain.
    // The name is passed as a copy so that it outlives the filter it comes from.
    if (filter->Stackable)
        source->Filters().Delete(QString(filter->ListName));
    else
        source->Filters().Clear();
    delete lvVideoFilters->takeItem(row);
    RefreshDiagram();
    // The shown player still has the old chain: playback stops first, then it receives the
    // commands of the filters that remain.
    if (m_CurrentPlayer) {
        if (m_CurrentPlayer->IsPlaying())
            m_CurrentPlayer->StopPlayback();
        m_CurrentPlayer->SetVideoFilters(source->Filters().GetCommands());
    }
}

void TfrmMain::RemoveOutput(TNodeList* list, int kind)
{
    TSourceFile* source = SelectedSource();
    const int row = list->FirstSelectedRow();
    if (!source || row < 0)
        return;
    // Copied before the row is deleted, because it is the key for finding the output.
    const QString name = list->item(row)->text();
    const bool chainShown = lvVideoFilters->count() > 0;
    bool atFilter = false;
    // Chooses the level to delete from. Audio hangs on the chain only when there is a trim or
    // split filter, video and images whenever there is a chain, and reports always on the source.
    // With one filter that neither trims nor splits, audio is deleted from the source and video
    // from the chain.
    switch (kind) {
    case opAudio:
        atFilter = chainShown && (source->HasTrimFilter() || source->HasSplitFilter());
        break;
    case opVideo:
        if (name == "Same As Source")
            return;  // it comes with its filter and goes with it
        atFilter = chainShown;
        break;
    case opImage:
        atFilter = chainShown;
        break;
    default:
        break;
    }
    (atFilter ? *source->Filters().Outputs() : source->Outputs()).Delete(name);
    delete list->takeItem(row);
    RefreshDiagram();
}

void TfrmMain::btnRemoveAudioOutputClick()
{
    RemoveOutput(lvAudios, opAudio);
}

void TfrmMain::btnRemoveVideoOutputClick()
{
    RemoveOutput(lvVideos, opVideo);
}

void TfrmMain::btnRemoveImageOutputClick()
{
    RemoveOutput(lvImages, opImage);
}

void TfrmMain::btnRemoveReportOutputClick()
{
    RemoveOutput(lvReports, opReport);
}

void TfrmMain::ResetDiagram()
{
    if (!m_Project || !m_Players)
        return;
    // One busy player refuses the whole reset, before anything is cleared.
    if (m_Players->IsBusy()) {
        ShowMessage(kPlayerBusy);
        return;
    }
    // While this is set, SelectedSource returns null and the layout methods do nothing, so it is
    // cleared for the next diagram.
    m_Cancel = false;
    m_CurrentSelectedIndex = -1;
    // The rows go before the sources they point to, which are deleted further down.
    lvInputs->clear();
    HideNodes(*this);
    lblCommand->setText(QString());
    // The players show the project's sources: they go before them.
    m_CurrentPlayer = nullptr;
    m_Players->Clear();
    m_Project->ClearSources();
    // Handles waiting events such as repaints at once. Handlers may run inside this call, so it
    // comes last, when lists, players and project are already empty.
    QCoreApplication::processEvents();
}

void TfrmMain::mnuNewClick()
{
    ResetDiagram();
}

void TfrmMain::btnResetClick()
{
    ResetDiagram();
}

void TfrmMain::nmuSourceRevealPathClick()
{
    const TSourceFile* source = SelectedSource();
    // Nothing happens when the path does not name an existing regular file.
    if (source && RegularFileExists(source->FilePath()))
        OpenFolderAndSelectFile(source->FilePath());
}
