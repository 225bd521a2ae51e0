// The main window's diagram canvas, driven through its buttons: sources added with "+" through the
// file dialog, nodes shown and removed, outputs moved between the levels, scrolling, the reset
// and the busy player, "Reveal path", and a screenshot for the eye.
#include "ufrmMain.h"

#include "FileManagerStandIn.h"
#include "MainWindowTestSupport.h"

#include "KvPanel.h"
#include "ModalDriver.h"
#include "TestMedia.h"
#include "TestSupport.h"
#include "uCommonLibs.h"
#include "uDiagramLayout.h"
#include "uNumberText.h"
#include "uKvLine.h"
#include "uNodePanel.h"
#include "udlgKeepRecording.h"
#include "udlgSingleView.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <map>
#include <memory>

using vtest::TModalDriver;

namespace {

// Checks that the diagram shown in the main window and the project model behind it stay in step.
// Most cases open a window, add a clip through the real file dialog, change filters and outputs
// directly on the source, and then call RefreshDiagram, because such direct changes reach the
// widgets only with a refresh. Results are read back from both sides: list order and level from
// the model, rows and connectors from the widgets. Modal dialogs block the click that opens them,
// so their handlers are queued beforehand. Two cases need another environment and run this same
// program again as a child process, limited to one test of DiagramChildProcess.
class DiagramTest : public MainWindowTest {
protected:
    // The window at its design size, shown (off screen), with an output folder for recordings.
    std::unique_ptr<TfrmMain> Open()
    {
        auto window = Start();
        window->show();
        // The folder is created before its path goes into the edit, so a test that records finds
        // an existing output directory.
        QDir().mkpath(TempPath("out"));
        window->edtOutputFolder->setText(TempPath("out"));
        return window;
    }

    // "+" with the file chosen in the dialog; the messages that follow are answered by `then`.
    void AddThroughButton(TfrmMain& window, const QString& path, std::vector<TModalDriver::THandler> then = {})
    {
        // The first handler is for the file dialog itself, and those in `then` follow in the order
        // in which their message boxes appear. It captures `path` by reference, which holds
        // because the click returns only after the dialog has closed.
        std::vector<TModalDriver::THandler> handlers{[&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            // ASSERT leaves only this handler, not the test, so a wrong dialog type shows up as a
            // failure while the helper carries on to its count.
            ASSERT_TRUE(dialog);
            EXPECT_EQ(dialog->windowTitle(), "Please choose a file");
            EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
            dialog->selectFile(path);
            // QFileDialog::accept() is protected while QDialog::accept() is public, so the call
            // goes through the base class. It is virtual, so the file dialog's own version still
            // runs.
            static_cast<QDialog*>(dialog)->accept();
        }};
        handlers.insert(handlers.end(), then.begin(), then.end());
        // Taken before the vector is moved into the driver, since the moved-from vector can no
        // longer be relied on for its size.
        const size_t count = handlers.size();
        // The driver must exist before the click: the dialog runs its own event loop inside
        // click(), and nothing after that line executes until it is closed.
        TModalDriver driver(std::move(handlers));
        window.btnAddSource->click();
        EXPECT_EQ(driver.Handled(), count);
    }

    // A source added through "+" from a small clip, selected.
    TSourceFile* AddClip(TfrmMain& window)
    {
        // The small 160x120 frame differs from the 320x240 that a default ClipSpec gives, and two
        // seconds leave enough material to play or record.
        vtest::ClipSpec clip;
        clip.width = 160;
        clip.height = 120;
        clip.duration = 2.0;
        const QString path = vtest::MakeClip(clip);
        AddThroughButton(window, path);
        // The source is looked up by path rather than taken as the last one, so the helper also
        // works when the project already holds others. A failed lookup is only recorded here,
        // which is why callers assert the returned pointer before using it.
        TSourceFile* source = window.m_Project->GetSource(window.m_Project->IndexOf(path));
        EXPECT_TRUE(source);
        EXPECT_EQ(window.SelectedSource(), source);
        return source;
    }

    // Puts an output straight into the model, bypassing the window. The level picks the list, the
    // chain's own for "Filter" and the source's for anything else, and is also written into the
    // output, so the two agree until a refresh moves it. Returns null, with a failure recorded, if
    // the list refuses the name.
    static TOutputInfo* AddOutput(TSourceFile* source, const QString& name, const QString& level)
    {
        TOutputInfos& list = level == "Filter" ? *source->Filters().Outputs() : source->Outputs();
        TOutputInfo* output = list.Add(name);
        EXPECT_TRUE(output) << name.toStdString();
        if (output)
            output->Level = level;
        return output;
    }

    // The connectors shown, by name.
    static QStringList Shown(const TfrmMain& window)
    {
        // isHidden() tells whether the connector itself was hidden, whatever the state of its
        // parents, so the answer doesn't depend on the window being on screen. The names are
        // sorted because the order of findChildren follows the widget tree and says nothing about
        // the diagram.
        QStringList shown;
        for (const TKvLine* line : window.pnlDiagram->findChildren<TKvLine*>())
            if (!line->isHidden())
                shown << line->objectName();
        shown.sort();
        return shown;
    }

    // Selects the one row with exactly this caption, as a click would, and drops any other
    // selection. The assertion ends only this helper, so on a missing or doubled caption the
    // calling test goes on with the selection it had.
    static void Select(TNodeList* list, const QString& caption)
    {
        const QList<QListWidgetItem*> found = list->findItems(caption, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << caption.toStdString();
        list->setCurrentItem(found.first(), QItemSelectionModel::ClearAndSelect);
    }

    // "name:Level" of every output of the source, source level first.
    static QStringList Levels(const TSourceFile* source)
    {
        // Left unsorted on purpose: the position within each list is part of what the tests
        // compare, for instance after outputs have moved between the levels.
        QStringList levels;
        for (const TOutputInfos* list : {&source->Outputs(), static_cast<const TOutputInfos*>(source->Filters().Outputs())})
            for (int i = 0; i < list->Count(); ++i)
                levels << list->Get(i)->ListName + ":" + list->Get(i)->Level;
        return levels;
    }

    // Turns an existing source into an image folder of `count` files without going through the
    // probing of the "+" button. The five lists given to AddFiles run in parallel, so each pass of
    // the loop adds one entry to each of four, and the folder list repeats the same folder once
    // per file.
    static void MakeImageFolder(TSourceFile* source, const QString& folder, int count)
    {
        QStringList files;
        TIntList sizes, created, modified;
        for (int i = 0; i < count; ++i) {
            // Two digits padded with zeros keep name order equal to number order: a count of 12
            // gives img00.png to img11.png.
            files << folder + QString("/img%1.png").arg(i, 2, 10, QChar('0'));
            vtest::WriteFile(files.last(), "png");
            // The three bytes of the text "png" just written, so the listed size agrees with the
            // file on disk.
            sizes.Add(3);
            created.Add(1000 + i);
            modified.Add(2000 + i);
        }
        source->m_SourceType = TSourceType::Image;
        source->AddFiles(files, QStringList(files.size(), folder), sizes, created, modified);
    }
};

TEST_F(DiagramTest, StartShowsTheSourcePanelAlone)
{
    auto window = Open();
    // Every output list's column as wide as the video list's.
    for (const TNodeList* list : {window->lvVideos, window->lvAudios, window->lvImages, window->lvReports})
        EXPECT_EQ(list->ColumnWidth(), 180) << list->objectName().toStdString();
    // The footer of 184 leaves 131 above the control bar; four fifths of it for the source panel.
    EXPECT_EQ(window->pnlFooter->height(), 184);
    // The canvas leaves 17 at the right for the scroll bar, and its height is the footer's 184
    // less the 53 of the control bar.
    EXPECT_EQ(window->pnlDiagram->geometry(), QRect(0, 0, window->pnlFooter->width() - 17, 131));
    // Four fifths of 131 is 104.8, rounded to 105, and the remaining 26 is split evenly, which
    // puts the top at 13.
    EXPECT_EQ(window->pnlInputs->geometry(), QRect(7, 13, 190, 105));
    EXPECT_EQ(window->sbDiagram->width(), 17);
    EXPECT_EQ(window->sbDiagram->x(), window->pnlFooter->width() - 17);
    EXPECT_FALSE(window->sbDiagram->isEnabled());
    EXPECT_EQ(window->lvInputs->selectionMode(), QAbstractItemView::ExtendedSelection);
    // (190 - 2) * 0.995 is 187.06, so the column is expected to be 187 wide.
    EXPECT_EQ(window->lvInputs->ColumnWidth(), RoundHalfEven((190 - 2) * 0.995));
    EXPECT_EQ(window->pnlInputs->pnlHeader->height(), 24);
    EXPECT_EQ(window->btnAddSource->width(), 27);
    for (QWidget* panel : {static_cast<QWidget*>(window->pnlVideoFilters), static_cast<QWidget*>(window->pnlAudios),
                           static_cast<QWidget*>(window->pnlVideos), static_cast<QWidget*>(window->pnlImages),
                           static_cast<QWidget*>(window->pnlReports)})
        EXPECT_TRUE(panel->isHidden()) << panel->objectName().toStdString();
    EXPECT_TRUE(Shown(*window).isEmpty());
    EXPECT_TRUE(window->lvInputs->actions().contains(window->nmuSourceRevealPath));
}

// Follows one "+" through the project, the source list and the player, then makes three attempts
// that must leave all of them as they are: a file that isn't media, the same clip again and a
// cancelled dialog.
TEST_F(DiagramTest, PlusAddsAProbedSourceWithItsPlayer)
{
    auto window = Open();
    vtest::ClipSpec clip;
    clip.duration = 2.0;
    const QString path = vtest::MakeClip(clip);
    AddThroughButton(*window, path);
    ASSERT_EQ(window->m_Project->SourceCount(), 1);
    EXPECT_EQ(Rows(window->lvInputs), QStringList{QFileInfo(path).fileName()});
    EXPECT_TRUE(window->lvInputs->item(0)->isSelected());
    TSourceFile* source = window->SelectedSource();
    ASSERT_TRUE(source);
    // The row carries a pointer to the source and the source carries its row number; other code
    // can go either way, so both directions are checked.
    EXPECT_EQ(window->lvInputs->Node<TSourceFile>(0), source);
    EXPECT_EQ(source->p_ListIndex, 0);
    EXPECT_EQ(source->m_SourceType, TSourceType::Video);
    // Width and height come from probing the file, and the decoded first frame must agree with
    // them.
    EXPECT_EQ(QSize(source->Width(), source->Height()), QSize(320, 240));
    EXPECT_EQ(source->FirstFrame().size(), QSize(320, 240));
    EXPECT_TRUE(source->FileInfo().contains("Stream #")) << source->FileInfo().toStdString();
    // The new row is selected, so its player is the one shown.
    EXPECT_EQ(window->m_CurrentSelectedIndex, 0);
    // Players are looked up by the path of their source, so the same path must lead to the player
    // that the window holds as current.
    TdlgSingleView* player = window->m_Players->Get(path);
    ASSERT_TRUE(player);
    EXPECT_EQ(player->parentWidget(), window->pnlVideo);
    EXPECT_EQ(player->oSource(), source);
    EXPECT_EQ(window->m_CurrentPlayer, player);

    // A file that is no media: the message, nothing added.
    const QString notes = TempPath("notes.txt");
    vtest::WriteFile(notes, "not media\n");
    QString message;
    // The box comes up only after the file dialog has been accepted, so its handler is second in
    // the queue. The text is stored and compared afterwards, when the click has returned.
    AddThroughButton(*window, notes, {[&](QWidget* box) {
                         message = vtest::MessageText(box);
                         vtest::Answer(box, QMessageBox::Ok);
                     }});
    EXPECT_EQ(message, "Unknown file format!");
    // The same clip again: nothing, silently.
    AddThroughButton(*window, path);
    // A cancelled dialog: nothing.
    TModalDriver cancel({[](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); }});
    window->btnAddSource->click();
    EXPECT_EQ(cancel.Handled(), 1u);
    // After the three attempts there is still one source, one row and one player, so neither the
    // refused file nor the repeated clip left anything behind.
    EXPECT_EQ(window->m_Project->SourceCount(), 1);
    EXPECT_EQ(window->lvInputs->count(), 1);
    EXPECT_EQ(window->m_Players->Count(), 1);
}

// An output belongs at the end of the chain when there are filters to pass through and at the
// source when there are none. One call to RefreshDiagram must move every output that is affected,
// not just the first it meets.
TEST_F(DiagramTest, OutputsFollowTheChainInOneRefresh)
{
    auto window = Open();
    TSourceFile* source = AddClip(*window);
    ASSERT_TRUE(source);
    source->Filters().Add("Crop");
    TOutputInfo* mp4 = AddOutput(source, "MP4", "Source");
    TOutputInfo* mkv = AddOutput(source, "MKV", "Source");
    window->RefreshDiagram();
    // The outputs were added as MP4, MKV and stand in the chain's list as MKV, MP4, while the rows
    // of the panel below still read MP4, MKV. The two expectations differ because one reads the
    // model and the other the widget.
    EXPECT_EQ(Levels(source), QStringList({"MKV:Filter", "MP4:Filter"}));
    // The same pointers as before the refresh: an output is moved between the lists, not copied,
    // so pointers held elsewhere stay valid and its settings come along.
    EXPECT_EQ(source->GetOutput("MP4"), mp4);
    EXPECT_EQ(source->GetOutput("MKV"), mkv);
    EXPECT_EQ(Shown(*window), QStringList({"Filter2Video", "Input2Filter"}));
    EXPECT_EQ(window->Input2Filter->Caption(), "Apply");
    EXPECT_EQ(Rows(window->lvVideoFilters), QStringList{"Crop"});
    EXPECT_EQ(window->lvVideoFilters->Node<TFilterInfo>(0), source->Filters().Get(0));
    EXPECT_EQ(Rows(window->lvVideos), QStringList({"MP4", "MKV"}));
    // The filter panel centred, as high as its rows with the header and 5 below.
    const QRect filter = window->pnlVideoFilters->geometry();
    EXPECT_EQ(filter.left(), (window->pnlDiagram->width() - 185) / 2);
    // The 29 is the header of 24 plus the 5 below the rows.
    EXPECT_EQ(filter.height(), window->lvVideoFilters->RowsHeight() + 29);
    EXPECT_GT(window->lvVideoFilters->RowsHeight(), 0);
    // The video panel at the right, its connector from the filter panel's right edge to it.
    const QRect video = window->pnlVideos->geometry();
    EXPECT_EQ(video.left(), window->pnlDiagram->width() - 185 - 10);
    EXPECT_EQ(video.top(), 18);
    EXPECT_EQ(window->Filter2Video->geometry().left(), filter.left() + filter.width());
    // The width is the gap between the two panels, from the right edge of the filter panel to the
    // left edge of the video panel.
    EXPECT_EQ(window->Filter2Video->geometry().width(), video.left() - filter.left() - filter.width());
    // The connector's direction depends on which panel starts lower. With the video panel at 18, a
    // filter panel starting at 18 or above gives ttTop2Boom, and one starting further down gives
    // ttBottom2Top.
    EXPECT_EQ(window->Filter2Video->PointType(), video.top() >= filter.top() ? ttTop2Boom : ttBottom2Top);

    // Removing the last filter brings both back to the source, in one refresh.
    Select(window->lvVideoFilters, "Crop");
    window->btnRemoveVideoFilter->click();
    EXPECT_EQ(source->Filters().Count(), 0);
    // The move back reverses the list a second time, so MKV, MP4 becomes MP4, MKV, the order in
    // which they were added.
    EXPECT_EQ(Levels(source), QStringList({"MP4:Source", "MKV:Source"}));
    EXPECT_EQ(source->GetOutput("MP4"), mp4);
    EXPECT_TRUE(window->pnlVideoFilters->isHidden());
    EXPECT_EQ(Shown(*window), QStringList{"Input2Video"});
    EXPECT_EQ(window->Input2Video->Caption(), "Transcode to");
}

// A chain that works on the picture alone gives an audio output nothing to take from it, so WAV
// stays at the source beside "Crop" and moves only once "Split audio" is in the chain. The
// metadata report stays at the source in both halves.
TEST_F(DiagramTest, AudioOutputsStayAtTheSourceUnlessTheChainSplitsTheAudio)
{
    auto window = Open();
    TSourceFile* source = AddClip(*window);
    ASSERT_TRUE(source);
    source->Filters().Add("Crop");
    AddOutput(source, "WAV", "Source");
    AddOutput(source, "TXT (Containers)", "Source");
    window->RefreshDiagram();
    // Both outputs keep their level, yet the expected order is the reverse of the one in which
    // they were added.
    EXPECT_EQ(Levels(source), QStringList({"TXT (Containers):Source", "WAV:Source"}));
    EXPECT_EQ(Shown(*window), QStringList({"Input2Audio", "Input2Filter", "Input2Report"}));
    EXPECT_EQ(window->Input2Report->Caption(), "Parse metadata to");

    source->Filters().Clear();
    source->Filters().Add("Split audio");
    window->RefreshDiagram();
    // Levels lists the source's outputs first, so TXT leads here because WAV has moved to the
    // chain's list.
    EXPECT_EQ(Levels(source), QStringList({"TXT (Containers):Source", "WAV:Filter"}));
    EXPECT_EQ(Shown(*window), QStringList({"Filter2Audio", "Input2Filter", "Input2Report"}));
}

// With three video, three image and three audio outputs and one report, the panels reach below the
// 131 visible above the control bar, so the canvas has to grow and scroll.
TEST_F(DiagramTest, TallDiagramScrolls)
{
    auto window = Open();
    TSourceFile* source = AddClip(*window);
    ASSERT_TRUE(source);
    for (const char* name : {"MOV", "MKV", "MP4", "BMP (Sequential)", "PNG (Sequential)", "JPG (Sequential)", "FLAC",
                             "WAV", "MP3", "TXT (Containers)"})
        AddOutput(source, name, "Source");
    window->RefreshDiagram();
    ASSERT_EQ(window->pnlFooter->height(), 184);
    // The lowest bottom edge of the four panels is worked out from the widgets themselves, so the
    // window's own figures are checked against the real layout rather than against fixed numbers.
    int lowest = 0;
    for (const QWidget* panel : {window->pnlAudios, window->pnlVideos, window->pnlImages, window->pnlReports}) {
        EXPECT_FALSE(panel->isHidden());
        lowest = std::max(lowest, panel->geometry().top() + panel->height());
    }
    EXPECT_EQ(window->m_DiagramHeight, lowest);
    EXPECT_GT(lowest, 131);
    // The slack is how far the canvas can move up, with a margin of 10 under the lowest panel. If
    // that panel ended at 300, the canvas would be 310 high and the slack 179, and at full scroll
    // exactly 131 would remain in view.
    EXPECT_EQ(window->m_DiagramSlack, lowest - 131 + 10);
    EXPECT_TRUE(window->sbDiagram->isEnabled());
    EXPECT_EQ(window->sbDiagram->maximum(), window->m_DiagramSlack);
    EXPECT_EQ(window->pnlDiagram->height(), lowest + 10);
    // A scroll bar clamps to its maximum, so the canvas can reach -20 only while the slack is at
    // least 20, that is with the lowest panel ending at 141 or below.
    window->sbDiagram->setValue(20);
    EXPECT_EQ(window->pnlDiagram->y(), -20);
    // The control bar stays over the canvas.
    EXPECT_EQ(window->pnlOutControls->geometry(), QRect(0, 131, window->pnlFooter->width(), 53));

    // Fewer outputs: the canvas returns to the top and the scroll bar goes off.
    for (const char* name : {"MOV", "MKV", "BMP (Sequential)", "PNG (Sequential)", "JPG (Sequential)", "FLAC", "WAV",
                             "MP3", "TXT (Containers)"})
        source->Outputs().Delete(QString(name));
    // Only MP4 is left, and the canvas is still scrolled to -20 at this point. The refresh has to
    // reset the offset as well as the height, or the panels would stay shifted with the scroll bar
    // disabled.
    window->RefreshDiagram();
    EXPECT_EQ(window->pnlDiagram->y(), 0);
    EXPECT_FALSE(window->sbDiagram->isEnabled());
    EXPECT_EQ(window->pnlDiagram->height(), 131);
    EXPECT_EQ(window->m_DiagramSlack, 0);
}

// Each minus button must find its output in the right list, the source's or the chain's, for every
// kind of output and with or without filters. Every case starts from a selected source and checks
// the button first without a row and then with one.
TEST_F(DiagramTest, MinusButtonsDeleteFromTheListTheirKindNames)
{
    auto window = Open();
    TSourceFile* source = AddClip(*window);
    ASSERT_TRUE(source);
    // The list and button are pointers to members of TfrmMain, which lets one loop body drive all
    // four panels. `after` is compared with Levels, so its entries must be in model order. The
    // level given for each output is the one that the chain calls for, so the refresh has no
    // reason to move it.
    const struct {
        const char* name;
        const char* chain;  // "" for none
        std::vector<std::pair<const char*, const char*>> outputs;
        TNodeList* TfrmMain::*list;
        QPushButton* TfrmMain::*button;
        const char* row;
        QStringList after;
    } cases[] = {
        {"audio at the split chain", "Split audio", {{"WAV", "Filter"}, {"FLAC", "Filter"}}, &TfrmMain::lvAudios,
         &TfrmMain::btnRemoveAudioOutput, "WAV", {"FLAC:Filter"}},
        {"audio beside a chain", "Crop", {{"WAV", "Source"}, {"MP4", "Filter"}}, &TfrmMain::lvAudios,
         &TfrmMain::btnRemoveAudioOutput, "WAV", {"MP4:Filter"}},
        {"audio without a chain", "", {{"MP3", "Source"}}, &TfrmMain::lvAudios, &TfrmMain::btnRemoveAudioOutput, "MP3", {}},
        {"video at the chain", "Crop", {{"MP4", "Filter"}, {"MKV", "Filter"}}, &TfrmMain::lvVideos,
         &TfrmMain::btnRemoveVideoOutput, "MKV", {"MP4:Filter"}},
        {"video without a chain", "", {{"MOV", "Source"}}, &TfrmMain::lvVideos, &TfrmMain::btnRemoveVideoOutput, "MOV", {}},
        {"Same As Source stays", "Strip audio", {{"Same As Source", "Filter"}}, &TfrmMain::lvVideos,
         &TfrmMain::btnRemoveVideoOutput, "Same As Source", {"Same As Source:Filter"}},
        {"image at the chain", "Crop", {{"PNG (I-frames)", "Filter"}}, &TfrmMain::lvImages,
         &TfrmMain::btnRemoveImageOutput, "PNG (I-frames)", {}},
        {"image without a chain", "", {{"JPG (Sequential)", "Source"}, {"MP4", "Source"}}, &TfrmMain::lvImages,
         &TfrmMain::btnRemoveImageOutput, "JPG (Sequential)", {"MP4:Source"}},
        {"report", "Crop", {{"PDF (Stream Hashes)", "Source"}, {"MP4", "Filter"}}, &TfrmMain::lvReports,
         &TfrmMain::btnRemoveReportOutput, "PDF (Stream Hashes)", {"MP4:Filter"}},
    };
    // All cases share one source, so each first empties it. Clearing the filters has to drop the
    // chain's outputs too: the first case leaves FLAC there, and it would otherwise be counted in
    // the second.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        source->Filters().Clear();
        source->Outputs().Clear();
        if (*c.chain)
            source->Filters().Add(c.chain);
        for (const auto& [name, level] : c.outputs)
            AddOutput(source, name, level);
        window->RefreshDiagram();
        // The buttons work on the selected source, so the refresh must have kept the selection for
        // the clicks below to mean anything.
        ASSERT_EQ(window->SelectedSource(), source);
        // Without a selected row the button does nothing.
        (window.get()->*c.button)->click();
        // The count covers both lists: in the first case both outputs sit at the chain and 2 is
        // still expected.
        EXPECT_EQ(source->GetOutputCount(), int(c.outputs.size()));
        Select(window.get()->*c.list, c.row);
        (window.get()->*c.button)->click();
        // For "Same As Source" the list is unchanged even though its row was selected, because the
        // button refuses to delete that output.
        EXPECT_EQ(Levels(source), c.after);
        // The rows are the model's again.
        QStringList shown;
        // Reads each output through the pointer stored in its row, so a row left behind for a
        // deleted output would show up here. Both sides are sorted, since the panels group by kind
        // and the model by level.
        for (TNodeList* list : {window->lvAudios, window->lvVideos, window->lvImages, window->lvReports})
            for (int row = 0; row < list->count(); ++row)
                shown << list->Node<TOutputInfo>(row)->ListName + ":" + list->Node<TOutputInfo>(row)->Level;
        shown.sort();
        QStringList expected = c.after;
        expected.sort();
        EXPECT_EQ(shown, expected);
    }
}

// Removing a filter has to reach the player as well: playback stops and the player takes over the
// commands of the filters that remain. With "Hue" gone "Crop" still stands, so the MP4 output
// keeps its filter level.
TEST_F(DiagramTest, FilterMinusRemovesOneStackableFilterOrTheWholeChain)
{
    auto window = Open();
    TSourceFile* source = AddClip(*window);
    ASSERT_TRUE(source);
    window->m_CurrentPlayer = window->m_Players->ShowPlayer(source);  // as the source list's selection does
    TdlgSingleView* player = window->m_CurrentPlayer;
    ASSERT_TRUE(player);
    // The command text is set by hand so that the player's filter string can be compared exactly
    // later on.
    source->Filters().Add("Crop")->Params = "crop=80:60:0:0";
    source->Filters().Add("Hue")->Params = "hue=s=0";
    AddOutput(source, "MP4", "Source");
    window->RefreshDiagram();
    EXPECT_EQ(Rows(window->lvVideoFilters), QStringList({"Crop", "Hue"}));

    // Without a selected row: nothing.
    window->btnRemoveVideoFilter->click();
    EXPECT_EQ(source->Filters().Count(), 2);

    player->trkVolume->setValue(0);  // other tests listen to the null sink's monitor
    player->tbbPlay->click();
    // Playback starts some time after the click, so the test waits up to five seconds. Removing
    // the filter earlier would make the check that playback stopped pass without proving anything.
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->IsPlaying(); }, 5000));
    Select(window->lvVideoFilters, "Hue");
    window->btnRemoveVideoFilter->click();
    EXPECT_EQ(Rows(window->lvVideoFilters), QStringList{"Crop"});
    EXPECT_EQ(Levels(source), QStringList{"MP4:Filter"});
    EXPECT_FALSE(player->IsPlaying());
    EXPECT_EQ(player->VideoFilters(), "crop=80:60:0:0");
    EXPECT_EQ(player->VideoFilters(), source->Filters().GetCommands());

    // An unstackable filter is the whole chain: it goes with its filter-level outputs.
    source->Filters().Clear();
    source->Filters().Add("Waveform");
    AddOutput(source, "MKV", "Filter");
    AddOutput(source, "TXT (Containers)", "Source");
    window->RefreshDiagram();
    Select(window->lvVideoFilters, "Waveform");
    window->btnRemoveVideoFilter->click();
    EXPECT_EQ(source->Filters().Count(), 0);
    // MKV went with the filter because it sat at the chain, and TXT stays because it sat at the
    // source. This differs from removing the last stackable filter, where the outputs move back to
    // the source.
    EXPECT_EQ(Levels(source), QStringList{"TXT (Containers):Source"});
    EXPECT_TRUE(window->pnlVideoFilters->isHidden());
    EXPECT_EQ(player->VideoFilters(), "");
}

// Both sources go straight into the project, so the list is filled by RefreshSourceList, which is
// expected to number the rows and select the source added last.
TEST_F(DiagramTest, ImageFolderRowCountsItsImages)
{
    auto window = Open();
    const QString folder = TempPath("Scene 4");
    QDir().mkpath(folder);
    TSourceFile* source = window->m_Project->AddSource(folder);
    ASSERT_TRUE(source);
    MakeImageFolder(source, folder, 12);
    vtest::ClipSpec clip;
    TSourceFile* video = window->m_Project->AddSource(vtest::MakeClip(clip));
    window->RefreshSourceList();
    EXPECT_EQ(Rows(window->lvInputs), QStringList({"Scene 4 (12)", QFileInfo(video->FilePath()).fileName()}));
    EXPECT_EQ(window->SelectedSource(), video);
    EXPECT_EQ(video->p_ListIndex, 1);
    EXPECT_EQ(source->p_ListIndex, 0);
    // Its first filter wraps the pictures: the connector to the video panel says so.
    window->lvInputs->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
    // The refresh looks at the first filter's internal settings, and Wrap=Yes there gives the
    // connector its "Wrapped to" caption.
    source->Filters().Add("Image2Video")->Internal = "Rate=25|Wrap=Yes";
    AddOutput(source, "MP4", "Source");
    // Sets a caption before the refresh to show that the refresh leaves it alone for an image
    // folder.
    window->Input2Filter->SetCaption("Render");
    window->RefreshDiagram();
    EXPECT_EQ(Shown(*window), QStringList({"Filter2Video", "Input2Filter"}));
    EXPECT_EQ(window->Filter2Video->Caption(), "Wrapped to");
    EXPECT_EQ(window->Input2Filter->Caption(), "Render");
}

TEST_F(DiagramTest, RemovingASourceFreesItsPlayer)
{
    auto window = Open();
    TSourceFile* first = AddClip(*window);
    vtest::ClipSpec clip;
    clip.width = 176;
    clip.height = 144;
    const QString secondPath = vtest::MakeClip(clip);
    AddThroughButton(*window, secondPath);
    ASSERT_EQ(window->m_Project->SourceCount(), 2);
    ASSERT_TRUE(first);
    // The path is copied now because the source object is gone after the removal, and the path is
    // what the project and the players are searched by.
    const QString firstPath = first->FilePath();
    window->lvInputs->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
    // Makes the player about to be freed the current one, so the removal also has to clear the
    // window's pointer and index. Left as they were, they would refer to a destroyed player and a
    // missing row.
    window->m_CurrentPlayer = window->m_Players->ShowPlayer(first);
    window->m_CurrentSelectedIndex = 0;
    window->btnRemoveSource->click();
    EXPECT_EQ(window->m_Project->SourceCount(), 1);
    EXPECT_EQ(window->m_Project->IndexOf(firstPath), -1);
    EXPECT_FALSE(window->m_Players->Get(firstPath));
    EXPECT_TRUE(window->m_Players->Get(secondPath));
    EXPECT_EQ(window->m_CurrentPlayer, nullptr);
    EXPECT_EQ(window->m_CurrentSelectedIndex, -1);
    EXPECT_EQ(Rows(window->lvInputs), QStringList{QFileInfo(secondPath).fileName()});
    // The second clip was row 1 and must be renumbered to 0, or its stored index would point past
    // the end of the list.
    EXPECT_EQ(window->lvInputs->Node<TSourceFile>(0)->p_ListIndex, 0);
    // Nothing selected now: the button does nothing.
    window->lvInputs->clearSelection();
    window->btnRemoveSource->click();
    EXPECT_EQ(window->m_Project->SourceCount(), 1);
}

// While a player records, nothing may free it; after the recording, reset empties everything.
TEST_F(DiagramTest, BusyPlayerRefusesResetAndRemovalUntilTheRecordingEnds)
{
    auto window = Open();
    TSourceFile* source = AddClip(*window);
    ASSERT_TRUE(source);
    source->Filters().Add("Crop");
    // One output of each kind fills every panel, so the reset at the end has something to empty in
    // each of them.
    AddOutput(source, "MP4", "Source");
    AddOutput(source, "WAV", "Source");
    AddOutput(source, "PNG (Sequential)", "Source");
    AddOutput(source, "TXT (Containers)", "Source");
    window->RefreshDiagram();
    ASSERT_FALSE(Shown(*window).isEmpty());
    TdlgSingleView* player = window->m_Players->ShowPlayer(source);
    window->m_CurrentPlayer = player;
    ASSERT_TRUE(player);
    player->trkVolume->setValue(0);
    player->tbRecord->click();
    ASSERT_TRUE(player->IsRecording());
    ASSERT_TRUE(player->IsBusy());

    QStringList messages;
    // One handler serves all four boxes: it collects the text and answers OK, and the texts are
    // compared together once the driver has finished.
    const auto message = [&](QWidget* box) {
        messages << vtest::MessageText(box);
        vtest::Answer(box, QMessageBox::Ok);
    };
    {
        // One handler for each of the four ways to free the player. The inner block ends the
        // driver before the recording is stopped, so it can't answer a dialog that belongs to that
        // step.
        TModalDriver driver({message, message, message, message});
        window->btnReset->click();
        window->mnuNew->trigger();
        window->mnuReset->trigger();
        window->btnRemoveSource->click();
        EXPECT_EQ(driver.Handled(), 4u);
    }
    EXPECT_EQ(messages, QStringList(4, "Player is busy performing task try again later!"));
    EXPECT_EQ(window->m_Project->SourceCount(), 1);
    EXPECT_EQ(window->m_Players->Count(), 1);
    EXPECT_EQ(window->lvInputs->count(), 1);
    EXPECT_TRUE(player->IsRecording());

    StopRecordingWithoutKeeping(player);
    ASSERT_FALSE(player->IsBusy());
    // From here on `source` and `player` point to destroyed objects, so the checks below go
    // through the window only.
    window->btnReset->click();
    EXPECT_EQ(window->m_Project->SourceCount(), 0);
    EXPECT_EQ(window->m_Players->Count(), 0);
    EXPECT_EQ(window->m_CurrentPlayer, nullptr);
    EXPECT_EQ(window->m_CurrentSelectedIndex, -1);
    for (const TNodeList* list : {window->lvInputs, window->lvVideoFilters, window->lvAudios, window->lvVideos,
                                  window->lvImages, window->lvReports})
        EXPECT_EQ(list->count(), 0) << list->objectName().toStdString();
    for (const QWidget* panel : {window->pnlVideoFilters, window->pnlAudios, window->pnlVideos, window->pnlImages,
                                 window->pnlReports})
        EXPECT_TRUE(panel->isHidden()) << panel->objectName().toStdString();
    EXPECT_TRUE(Shown(*window).isEmpty());
    EXPECT_EQ(window->lblCommand->text(), "");
    // The player widget itself must be gone from the video panel, not merely dropped from the
    // player list.
    EXPECT_TRUE(window->pnlVideo->findChildren<TdlgSingleView*>().isEmpty());
    // File > New on the empty diagram: nothing to ask.
    window->mnuNew->trigger();
    EXPECT_EQ(window->m_Project->SourceCount(), 0);
}

// "Reveal path" runs in a child under the file manager stand-in, which writes down what it shows.
TEST_F(DiagramTest, RevealPathShowsTheSourceFile)
{
    // The child triggers the action three times, and only the existing file may be written to this
    // record. That is why exactly one line is expected.
    const QString record = TempPath("revealed.txt");
    const vtest::TFileManagerRun run =
        vtest::RunUnderFileManager(VARNHOLT_STUB_FILEMANAGER, record, "DiagramChildProcess.RevealPath", 60000);
    ASSERT_TRUE(run.Finished) << "the case did not end";
    EXPECT_EQ(run.ExitCode, 0) << run.Output.toStdString();
    // A filter that matches no test also ends with exit code 0, so the line about one passed test
    // proves that the child case really ran.
    EXPECT_TRUE(run.Output.contains("[  PASSED  ] 1 test")) << run.Output.toStdString();
    const QStringList revealed = QString::fromUtf8(vtest::ReadFile(record)).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(revealed.size(), 1) << revealed.join(", ").toStdString();
    EXPECT_TRUE(revealed[0].startsWith("file:///")) << revealed[0].toStdString();
    // The file is handed over as a URL, in which the spaces of "case 7 clip.mp4" become %20.
    EXPECT_TRUE(revealed[0].endsWith("/case%207%20clip.mp4")) << revealed[0].toStdString();
}

// Adds nothing to the fixture; the separate suite name lets the parent tests pick these cases with
// a filter.
class DiagramChildProcess : public DiagramTest {};

TEST_F(DiagramChildProcess, RevealPath)
{
    auto window = Open();
    const QString kept = TempPath("case 7 clip.mp4");
    const QString gone = TempPath("deleted.mp4");
    // One byte of text is enough, since AddSource on the project takes the path without the media
    // check that "+" makes.
    vtest::WriteFile(kept, "v");
    vtest::WriteFile(gone, "v");
    ASSERT_TRUE(window->m_Project->AddSource(kept));
    ASSERT_TRUE(window->m_Project->AddSource(gone));
    // Deleted only after it was added, which leaves a source in the list whose file no longer
    // exists.
    QFile::remove(gone);
    window->RefreshSourceList();
    window->nmuSourceRevealPath->trigger();  // the deleted file: selected last, nothing shown
    window->lvInputs->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
    window->nmuSourceRevealPath->trigger();
    window->lvInputs->clearSelection();
    window->nmuSourceRevealPath->trigger();  // no source selected
}

// A screenshot under the X display for a look by eye; not compared with anything.
TEST_F(DiagramTest, ScreenshotForTheEye)
{
    if (qEnvironmentVariable("DISPLAY").isEmpty())
        GTEST_SKIP() << "DISPLAY is not set: the screenshot needs an X server (test.sh starts Xvfb)";
    const QString folder = QCoreApplication::applicationDirPath() + "/../test-artefacts";
    QDir().mkpath(folder);
    const QString picture = folder + "/nodewick-diagram.png";
    // A picture from an earlier run would otherwise satisfy the final check even if the child
    // saved nothing.
    QFile::remove(picture);
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Qt picks its platform plugin when the application starts, so the tests that run off screen
    // can't switch to X themselves and a new process is needed.
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("VARNHOLT_SCREENSHOT", picture);
    run.setProcessEnvironment(env);
    // With both channels merged, a failure message of the child shows its error output together
    // with the test log.
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=DiagramChildProcess.Screenshot"});
    ASSERT_TRUE(run.waitForFinished(60000));
    const QByteArray output = run.readAll();
    EXPECT_EQ(run.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    const QImage shot(picture);
    EXPECT_FALSE(shot.isNull()) << picture.toStdString();
}

TEST_F(DiagramChildProcess, Screenshot)
{
    auto window = Open();
    TSourceFile* source = AddClip(*window);
    ASSERT_TRUE(source);
    for (const char* filter : {"Crop", "Scale", "Hue"})
        source->Filters().Add(filter);
    for (const char* output : {"MP4", "PNG (Sequential)", "WAV", "PDF (Stream Hashes)"})
        AddOutput(source, output, "Source");
    // A footer tall enough for all four output panels.
    window->Splitter1->setSizes({760 - 3 - 320, 320});
    // The new height arrives through the event loop, and the layout must be calculated from the
    // final footer, so the refresh waits for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->pnlFooter->height() == 320; }, 5000));
    window->RefreshDiagram();
    window->m_CurrentPlayer = window->m_Players->ShowPlayer(source);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // An exposed window may not have finished painting, and grabWindow copies what is on the
    // screen at that moment.
    QTest::qWait(300);
    const QPixmap shot = window->screen()->grabWindow(window->winId());
    ASSERT_FALSE(shot.isNull());
    // The parent passes the target path in the environment. Without it the path is empty, and the
    // save and this check fail.
    EXPECT_TRUE(shot.save(qEnvironmentVariable("VARNHOLT_SCREENSHOT")));
}

}  // namespace
