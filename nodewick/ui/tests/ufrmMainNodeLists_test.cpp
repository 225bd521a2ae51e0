// The main window's node lists, driven through synthetic events: catalogue rows dragged onto the
// canvas or double-clicked, files and folders dropped from the desktop on the source list, clicks
// on node and source rows, the splitter strips, and the catalogues' drawing.
#include "ufrmMain.h"

#include "MainWindowTestSupport.h"

#include "KvPanel.h"
#include "ModalDriver.h"
#include "TestMedia.h"
#include "TestSupport.h"
#include "uNodePanel.h"
#include "udlgSingleView.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <QUrl>

using vtest::TModalDriver;

namespace {

// Both drag helpers put their data under this format. Only the format matters to the canvas here:
// DropOnCanvas sends the text "row", and the node added is still the catalogue row that DragOver
// selected.
const char kCatalogueMime[] = "application/x-nodewick-catalogue-row";
// AddSource hands these lines to SetFileInfo in place of a real probe. A source given the video
// line alone counts as silent, and one given both lines joined has sound.
const char kVideoLine[] = "Stream #0:0: Video: h264 (High), yuv420p, 160x120, 25 fps\r\n";
const char kAudioLine[] = "Stream #0:1: Audio: aac (LC), 48000 Hz, stereo, fltp\r\n";

// Each test opens its own window and builds its sources in one of two ways. AddSource writes
// straight into the project and skips probing, for tests of the lists and the canvas. DropUrls and
// DropPaths go through the drop events with real media made by ffmpeg, for tests of probing and
// players.
class NodeListsTest : public MainWindowTest {
protected:
    std::unique_ptr<TfrmMain> Open()
    {
        // The window has to be shown, because later checks read isVisible and panel widths and
        // send mouse clicks. The caller owns it, so it must outlive the raw pointers to sources
        // and players taken from it.
        auto window = Start();
        window->show();
        return window;
    }

    // A source of a file made here, with the codecs its information names; no player.
    TSourceFile* AddSource(TfrmMain& window, const QString& name, const QString& info,
                           TSourceType kind = TSourceType::Video)
    {
        const QString path = TempPath(name);
        // The single byte is no media at all. The file only gives the source a path that exists,
        // and everything known about its streams comes from the info text.
        vtest::WriteFile(path, "v");
        TSourceFile* source = window.m_Project->AddSource(path);
        EXPECT_TRUE(source);
        source->m_SourceType = kind;
        source->SetFileInfo(info);
        // Rebuilds the list after the direct change to the project. Callers rely on the new source
        // being the selected one afterwards, as the first test asserts before it drags anything.
        window.RefreshSourceList();
        return source;
    }

    // A copy of media made by ffmpeg at a place of the test's tree.
    QString Place(const QString& made, const QString& relative)
    {
        const QString path = TempPath(relative);
        // QFile::copy neither creates missing folders nor overwrites an existing file. The folder
        // is therefore made first, and a test must give each copy a place of its own.
        QDir().mkpath(QFileInfo(path).path());
        EXPECT_TRUE(QFile::copy(made, path)) << made.toStdString() << " " << path.toStdString();
        return path;
    }

    // A small clip: 64 x 48 with sound.
    static vtest::ClipSpec SmallClip(double duration)
    {
        vtest::ClipSpec clip;
        clip.width = 64;
        clip.height = 48;
        clip.duration = duration;
        return clip;
    }

    // Makes one frame of ffmpeg's test pattern. The size is ffmpeg's own "64x48" form, and the
    // extension settles the picture format. Callers pass the returned path on to Place, which
    // copies it under the name the test wants.
    static QString Picture(const QString& size, const QString& extension)
    {
        return vtest::MakeMedia({"-f", "lavfi", "-i", "testsrc2=size=" + size, "-frames:v", "1"}, extension);
    }

    // A raw stream behind bytes that no demuxer's probe takes for it.
    QString HiddenRawStream(const QString& codec, const QString& format, const QString& relative)
    {
        // 0.4 s at 25 frames a second gives ten frames, enough for a picture to be decoded once
        // the right format is forced.
        const QString made = vtest::MakeMedia(
            {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-t", "0.4", "-c:v", codec, "-f", format}, format);
        QFile in(made);
        EXPECT_TRUE(in.open(QIODevice::ReadOnly));
        const QString path = TempPath(relative);
        QDir().mkpath(QFileInfo(path).path());
        // The length 4 has to be given, because the prefix starts with zero bytes: built from the
        // literal alone, the array would end at the first of them and be empty, and nothing would
        // stand in front of the stream.
        vtest::WriteFile(path, QByteArray("\x00\x00\x01\xff", 4) + in.readAll());
        return path;
    }

    // A drop from the desktop: Qt hands a drop to the widget that accepted the drag's entry.
    static void DropUrls(TfrmMain& window, const QList<QUrl>& urls)
    {
        // Both events keep only a pointer to this data, so it has to live until the drop has been
        // delivered. sendEvent returns after the handlers have run, which is why a local object is
        // enough.
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.lvInputs->viewport(), &enter);
        // A failed ASSERT leaves only this helper, not the test that called it. The drop is then
        // never sent, and the caller's own checks on the source count report the rest.
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.lvInputs->viewport(), &drop);
    }

    // Puts the paths into one drop in the order given. Grouping matters to the result: a single
    // picture brings in its folder as an image source, while two pictures dropped together do not.
    static void DropPaths(TfrmMain& window, const QStringList& paths)
    {
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls << QUrl::fromLocalFile(path);
        DropUrls(window, urls);
    }

    static void SelectRow(QListWidget* list, const QString& text)
    {
        // The text must match one row exactly, so headings need their full wording, such as
        // "Stackable:" or "-Video:". ClearAndSelect leaves this row as the only selected one,
        // whatever the selection was before.
        const QList<QListWidgetItem*> found = list->findItems(text, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << text.toStdString();
        list->setCurrentItem(found.first(), QItemSelectionModel::ClearAndSelect);
    }

    // A drag from the named catalogue's row over the canvas: whether it is accepted.
    static bool DragOver(TfrmMain& window, const QString& list, const QString& row)
    {
        // Stands in for the start of a real drag, which would note the list it came from. The name
        // and the selected row stay in the window after this call, and DropOnCanvas works from
        // them.
        window.m_DraggedItem = list;
        // Any name other than "lstOutputs" selects in the filter list, even "lvInputs" or an empty
        // one. A refusal for those names therefore comes from the name, since "Crop" itself is
        // found and selected.
        if (!row.isEmpty())
            SelectRow(list == "lstOutputs" ? window.lstOutputs : window.lstFilters, row);
        QMimeData data;
        data.setData(kCatalogueMime, row.toUtf8());
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.pnlDiagram, &enter);
        return enter.isAccepted();
    }

    // Call it after DragOver, which leaves the list name and the row that the drop adds. The
    // result says only that the canvas took the drop; it is true even when one of the sources
    // refuses the node.
    static bool DropOnCanvas(TfrmMain& window)
    {
        QMimeData data;
        data.setData(kCatalogueMime, "row");
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.pnlDiagram, &drop);
        return drop.isAccepted();
    }

    // Gives the filter names in chain order, so a comparison checks both content and order. A
    // source without filters gives an empty list.
    static QStringList Chain(const TSourceFile* source)
    {
        QStringList names;
        for (int i = 0; i < source->Filters().Count(); ++i)
            names << source->Filters().Get(i)->ListName;
        return names;
    }

    static void ClickRow(QListWidget* list, int row, int x)
    {
        // The row is made current before the click, so the click itself falls on a row already
        // selected. The rectangle is in viewport coordinates, which is why the click goes to the
        // viewport and not to the list.
        list->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
        const QRect rect = list->visualItemRect(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, rect.center().y()));
    }
};

TEST_F(NodeListsTest, DragOverTheCanvasNeedsASourceAKnownListAndAnEnabledRow)
{
    auto window = Open();
    EXPECT_FALSE(DragOver(*window, "lstFilters", "Crop")) << "no rows";
    // The image source goes in first and takes row 0, which is selected again further down. The
    // clip takes row 1 and is the selected source for the checks that follow.
    AddSource(*window, "images", "", TSourceType::Image);
    TSourceFile* video = AddSource(*window, "clip.mp4", QString(kVideoLine) + kAudioLine);
    ASSERT_EQ(window->SelectedSource(), video);
    EXPECT_TRUE(DragOver(*window, "lstFilters", "Crop"));
    EXPECT_TRUE(DragOver(*window, "lstOutputs", "MP4"));
    EXPECT_FALSE(DragOver(*window, "lstFilters", "Stackable:"));
    EXPECT_FALSE(DragOver(*window, "lstOutputs", "-Video:"));
    EXPECT_FALSE(DragOver(*window, "lvInputs", "Crop")) << "unknown list";
    EXPECT_FALSE(DragOver(*window, "", "Crop"));
    // The image folder: the flag follows the source now selected.
    window->lvInputs->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
    EXPECT_FALSE(DragOver(*window, "lstFilters", "Crop"));
    // The item's user data holds the enabled flag, 0 or 1. For the same catalogue the flags turn
    // round with the source: "Crop" could be dragged for the clip and is off for the image folder,
    // where "Image2Video" is on.
    EXPECT_EQ(window->lstFilters->currentItem()->data(Qt::UserRole).toInt(), 0);
    EXPECT_TRUE(DragOver(*window, "lstFilters", "Image2Video"));
    EXPECT_EQ(window->lstFilters->currentItem()->data(Qt::UserRole).toInt(), 1);
    EXPECT_FALSE(DragOver(*window, "lstOutputs", "PNG (I-frames)"));
    // Clearing the selection leaves the list's current row where it was. The refusal below shows
    // that the selected rows count, not the current one.
    window->lvInputs->clearSelection();
    EXPECT_FALSE(DragOver(*window, "lstFilters", "Image2Video")) << "no source selected";
}

TEST_F(NodeListsTest, DropAddsToEverySelectedSourceAndAMessageStopsOnlyItsOwn)
{
    auto window = Open();
    TSourceFile* silent = AddSource(*window, "silent.mp4", kVideoLine);
    TSourceFile* loud = AddSource(*window, "loud.mp4", QString(kVideoLine) + kAudioLine);
    window->lvInputs->selectAll();
    ASSERT_TRUE(DragOver(*window, "lstFilters", "Waveform"));
    QString message;
    // The driver has to exist before the drop, because the message box runs its own loop inside
    // sendEvent and would otherwise wait for an answer. Exactly one box is expected for the two
    // sources, the one for the silent clip.
    TModalDriver driver({[&](QWidget* box) {
        message = vtest::MessageText(box);
        vtest::Answer(box, QMessageBox::Ok);
    }});
    EXPECT_TRUE(DropOnCanvas(*window));
    EXPECT_EQ(driver.Handled(), 1u);
    EXPECT_EQ(message, "This source does not have audio!");
    EXPECT_EQ(Chain(silent), QStringList());
    // The silent source comes first in the list, so its refusal happens before the other is
    // served. That the second still gets its filter shows that the loop over the sources goes on
    // after a message.
    EXPECT_EQ(Chain(loud), QStringList{"Waveform"});
    EXPECT_EQ(Rows(window->lvVideoFilters), QStringList()) << "the first selected source is shown";

    // The panel shown for the first selected source places the outputs of all: with its chain
    // shown at the chain's level, without it at the source's.
    window->lvInputs->setCurrentRow(1, QItemSelectionModel::ClearAndSelect);
    // Only the second source is selected now, and it has "Waveform" in its chain, so the chain
    // panel is shown. "MP4" therefore lands among the outputs of the chain and not among those of
    // the source.
    ASSERT_FALSE(window->pnlVideoFilters->isHidden());
    ASSERT_TRUE(DragOver(*window, "lstOutputs", "MP4"));
    EXPECT_TRUE(DropOnCanvas(*window));
    EXPECT_TRUE(loud->Filters().Outputs()->Exists("MP4"));
    window->lvInputs->selectAll();
    // With both selected, the first one, which has no filters, decides and the panel is hidden.
    // "MKV" goes to the source level for both, although the second source still has its chain.
    ASSERT_TRUE(window->pnlVideoFilters->isHidden());
    ASSERT_TRUE(DragOver(*window, "lstOutputs", "MKV"));
    EXPECT_TRUE(DropOnCanvas(*window));
    EXPECT_TRUE(loud->Outputs().Exists("MKV"));
    EXPECT_TRUE(silent->Outputs().Exists("MKV"));
}

TEST_F(NodeListsTest, DoubleClickAddsEnabledRowsOnly)
{
    auto window = Open();
    TSourceFile* source = AddSource(*window, "clip.mp4", QString(kVideoLine) + kAudioLine);
    // The heading comes first and must add nothing, so the chain ends with one entry and not two.
    for (const char* row : {"Stackable:", "Crop"}) {
        SelectRow(window->lstFilters, row);
        window->lstFiltersDblClick();
    }
    SelectRow(window->lstOutputs, "-Video:");
    window->lstOutputsDblClick();
    EXPECT_EQ(Chain(source), QStringList{"Crop"});
    EXPECT_EQ(source->GetOutputCount(), 0);
    EXPECT_EQ(Rows(window->lvVideoFilters), QStringList{"Crop"});
    // The last double-click was on a heading in the output list, yet the name still says filters.
    // A row that is not enabled is turned away before the window notes which list it came from.
    EXPECT_EQ(window->m_DraggedItem, "lstFilters");

    // A greyed row of an audio source.
    source->m_SourceType = TSourceType::Audio;
    // The type was changed on the source without refreshing any list. "Scale" is still refused, so
    // the enabled state is worked out again from the source by the time the double-click is
    // handled.
    SelectRow(window->lstFilters, "Scale");
    window->lstFiltersDblClick();
    EXPECT_EQ(Chain(source), QStringList{"Crop"});
}

TEST_F(NodeListsTest, NodeClicksShowTheirTextAndHelp)
{
    auto window = Open();
    // The file name carries an HTML tag on purpose. It reaches the command label when the source
    // row is clicked below, where automatic text detection could take it for markup.
    TSourceFile* source = AddSource(*window, "clip <b>bold.mp4", QString(kVideoLine) + kAudioLine);
    SelectRow(window->lstFilters, "Crop");
    window->lstFiltersDblClick();
    ASSERT_EQ(window->lvVideoFilters->count(), 1);
    const TFilterInfo* crop = source->Filters().Get(0);
    ClickRow(window->lvVideoFilters, 0, 30);
    EXPECT_EQ(window->lblCommand->text(), crop->Params);
    // The panel shows HTML, so the expected text goes through the same conversion to plain text.
    // Comparing the raw strings would fail on tags and entities.
    EXPECT_EQ(window->pnlCmdInfo->toPlainText(), QTextDocumentFragment::fromHtml(crop->CmdInfo).toPlainText());

    // The blur that works through "split" has its own help.
    SelectRow(window->lstFilters, "Average blur");
    window->lstFiltersDblClick();
    // Writing the parameters by hand selects the other help text: the node keeps its name, and the
    // click then shows the help for "split". The row clicked is 1, because "Crop" holds row 0 of
    // the chain.
    source->Filters().Get(QString("Average blur"))->Params = "split[blur][noblur]";
    ClickRow(window->lvVideoFilters, 1, 30);
    EXPECT_TRUE(window->pnlCmdInfo->toPlainText().startsWith("split - Instruct the encoder"));

    // A source row: its path as plain text, whatever it holds.
    ClickRow(window->lvInputs, 0, 30);
    EXPECT_EQ(window->lblCommand->text(), "-i " + source->FilePath());
    EXPECT_EQ(window->lblCommand->textFormat(), Qt::PlainText);
    EXPECT_EQ(window->pnlCmdInfo->toPlainText(), "-i - input file location");

    // The help panel shows while the pointer is over the command bar.
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    QCoreApplication::sendEvent(window->lblCommand, &enter);
    EXPECT_TRUE(window->pnlCmdInfo->isVisible());
    QCoreApplication::sendEvent(window->lblCommand, &leave);
    EXPECT_FALSE(window->pnlCmdInfo->isVisible());
}

TEST_F(NodeListsTest, DroppedFilesBecomeSources)
{
    auto window = Open();
    // The folder ends up with three pictures on two levels and one text file. The picture at the
    // top is larger than the two in the subfolder, so the size of the first frame tells which one
    // was used.
    const QString jpeg = Place(Picture("64x48", "jpg"), "shots/a.jpg");
    Place(Picture("32x24", "png"), "shots/sub/2.png");
    Place(Picture("32x24", "png"), "shots/sub/10.png");
    vtest::WriteFile(TempPath("shots/notes.txt"), "notes");

    // Addresses elsewhere are not files of this machine.
    DropUrls(*window, {QUrl("http://127.0.0.1/x.mp4")});
    EXPECT_EQ(window->m_Project->SourceCount(), 0);

    DropPaths(*window, {jpeg});
    ASSERT_EQ(window->m_Project->SourceCount(), 1);
    TSourceFile* folder = window->m_Project->GetSource(0);
    EXPECT_EQ(folder->FilePath(), TempPath("shots"));
    EXPECT_EQ(folder->m_SourceType, TSourceType::Image);
    // An image folder carries -1 here instead of a number of streams, against 2 for the clips with
    // sound in the next test.
    EXPECT_EQ(folder->StreamCount(), -1);
    // One picture was dropped and its whole folder came in: the two pictures in the subfolder
    // count, and the text file does not.
    ASSERT_EQ(folder->Files().Count(), 3);
    QStringList names;
    for (int i = 0; i < folder->Files().Count(); ++i) {
        const TImageFile* image = folder->Files().GetByNameEx(i);
        names << QFileInfo(image->FileName).fileName();
        EXPECT_EQ(image->Size, QFileInfo(image->FileName).size());
        EXPECT_GT(image->Modified, 0);
    }
    // Numbers in names are compared by value: 2 comes before 10, where a plain text sort would put
    // "10.png" ahead of "2.png". The picture at the top of the folder comes before those in the
    // subfolder.
    EXPECT_EQ(names, (QStringList{"a.jpg", "2.png", "10.png"}));
    EXPECT_EQ(folder->FirstFrame().size(), QSize(64, 48));
    EXPECT_EQ(QSize(folder->Width(), folder->Height()), QSize(64, 48));
    EXPECT_TRUE(window->m_Players->Get(folder->FilePath()));
    EXPECT_EQ(window->m_CurrentPlayer, window->m_Players->Get(folder->FilePath()));

    // Two images together are probed as videos: single pictures are refused.
    const QString b = Place(Picture("32x24", "jpg"), "two/b.jpg");
    const QString c = Place(Picture("32x24", "jpg"), "two/c.jpg");
    DropPaths(*window, {b, c});
    EXPECT_EQ(window->m_Project->SourceCount(), 1);

    // An empty folder, and a folder whose file without extension makes it not all images.
    QDir().mkpath(TempPath("empty"));
    DropPaths(*window, {TempPath("empty")});
    Place(Picture("32x24", "png"), "mixed/1.png");
    Place(Picture("32x24", "png"), "mixed/frame");
    // Both files hold PNG data, so it is the missing extension, not the content, that keeps this
    // folder from becoming an image source. The count stays at 1 because its pictures do not come
    // in singly either.
    DropPaths(*window, {TempPath("mixed")});
    EXPECT_EQ(window->m_Project->SourceCount(), 1);

    // A folder of images only.
    Place(Picture("32x24", "png"), "only/1.png");
    Place(Picture("32x24", "bmp"), "only/deep/2.bmp");
    DropPaths(*window, {TempPath("only")});
    ASSERT_EQ(window->m_Project->SourceCount(), 2);
    EXPECT_EQ(window->m_Project->GetSource(1)->Files().Count(), 2);
    EXPECT_EQ(window->lvInputs->FirstSelectedRow(), 1);
}

TEST_F(NodeListsTest, DroppedMediaAreProbedEachOnItsOwn)
{
    auto window = Open();
    vtest::ClipSpec clip = SmallClip(0.4);
    const QString mp4 = Place(vtest::MakeClip(clip), "media/a.mp4");
    clip.container = "mkv";
    const QString mkv = Place(vtest::MakeClip(clip), "media/b.mkv");
    Place(Picture("32x24", "png"), "media/c.png");
    Place(Picture("32x24", "png"), "media/d.png");
    DropPaths(*window, {TempPath("media")});
    // Four files lie in the folder and two become sources. The pictures next to the clips are
    // passed over, and the folder itself is not added as an image source.
    ASSERT_EQ(window->m_Project->SourceCount(), 2);
    for (int i = 0; i < 2; ++i) {
        const TSourceFile* source = window->m_Project->GetSource(i);
        EXPECT_EQ(source->m_SourceType, TSourceType::Video);
        EXPECT_EQ(source->ForceFormat(), "");
        EXPECT_EQ(source->StreamCount(), 2);
        EXPECT_EQ(source->FirstFrame().size(), QSize(64, 48));
        EXPECT_TRUE(window->m_Players->Get(source->FilePath()));
    }
    EXPECT_EQ(window->m_Project->IndexOf(mp4), 0);
    EXPECT_EQ(window->m_Project->IndexOf(mkv), 1);

    // Raw streams that probing misses, and an MP3 without a picture.
    const QString h264 = HiddenRawStream("libx264", "h264", "raw/x.bin");
    const QString hevc = HiddenRawStream("libx265", "hevc", "raw/y.bin");
    vtest::ClipSpec song;
    song.container = "mp3";
    // Without a video codec the clip holds sound only. It is dropped together with the raw
    // streams, so its refusal also shows that one rejected file does not stop the others.
    song.videoCodec.clear();
    song.audioCodec = "libmp3lame";
    song.duration = 0.3;
    const QString mp3 = Place(vtest::MakeClip(song), "raw/z.mp3");
    DropPaths(*window, {h264, hevc, mp3});
    ASSERT_EQ(window->m_Project->SourceCount(), 4);
    // The two streams raise the count from 2 to 4, and each keeps the format name that made it
    // readable. The earlier clips have an empty one, because ordinary probing was enough for them.
    EXPECT_EQ(window->m_Project->GetSource(2)->ForceFormat(), "h264");
    EXPECT_EQ(window->m_Project->GetSource(3)->ForceFormat(), "hevc");
    EXPECT_EQ(window->m_Project->GetSource(3)->FirstFrame().size(), QSize(64, 48));
    EXPECT_EQ(window->m_Project->IndexOf(mp3), -1);
}

TEST_F(NodeListsTest, SelectingASourceShowsItsNodesAndSwitchesThePlayer)
{
    auto window = Open();
    vtest::ClipSpec clip = SmallClip(1.0);
    const QString first = Place(vtest::MakeClip(clip), "first.mp4");
    const QString second = Place(vtest::MakeClip(clip), "second.mp4");
    DropPaths(*window, {first, second});
    ASSERT_EQ(window->m_Project->SourceCount(), 2);
    // The filters go straight into the project and not through the window, so the chain list can
    // show them only once a source row is selected.
    window->m_Project->GetSource(0)->Filters().Add("Crop");
    window->m_Project->GetSource(1)->Filters().Add("Hue");
    window->lvInputs->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(Rows(window->lvVideoFilters), QStringList{"Crop"});
    TdlgSingleView* player0 = window->m_Players->Get(first);
    TdlgSingleView* player1 = window->m_Players->Get(second);
    ASSERT_EQ(window->m_CurrentPlayer, player0);
    player0->tbbPlay->click();
    // Playing has to be under way before the other source is selected. Otherwise the later check
    // that the first player stopped would pass without anything having been stopped.
    ASSERT_TRUE(QTest::qWaitFor([&] { return player0->IsPlaying(); }, 5000));

    window->lvInputs->setCurrentRow(1, QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(Rows(window->lvVideoFilters), QStringList{"Hue"});
    EXPECT_EQ(window->m_CurrentPlayer, player1);
    EXPECT_EQ(window->m_CurrentSelectedIndex, 1);
    EXPECT_FALSE(player0->IsPlaying());
    EXPECT_FALSE(player0->isVisible());
    EXPECT_TRUE(player1->isVisible());
    EXPECT_EQ(player1->parentVars(), window->m_ParentVars.get());
}

TEST_F(NodeListsTest, SplitterStripsCollapseAndExpandTheCatalogues)
{
    auto window = Open();
    auto click = [&](QWidget* strip) {
        // The point is given explicitly, 1 pixel from the left, because the strips are narrow.
        // Events are processed afterwards so that the layout has settled before a width is read.
        QTest::mouseClick(strip, Qt::LeftButton, Qt::NoModifier, QPoint(1, 10));
        QCoreApplication::processEvents();
    };
    EXPECT_EQ(window->pnlFilters->width(), 180);
    click(window->pnlLeftSplitter);
    EXPECT_EQ(window->pnlFilters->width(), 0);
    click(window->pnlLeftSplitter);
    EXPECT_EQ(window->pnlFilters->width(), 180);
    // The right strip lies inside the output panel and stays.
    const int strip = window->pnlRightSplitter->width();
    EXPECT_EQ(window->pnlOutputOptions->width(), 180 + strip);
    click(window->pnlRightSplitter);
    // Collapsing takes away the 180 pixels of the catalogue and leaves the width of the strip, so
    // there is still something to click to open it again.
    EXPECT_EQ(window->pnlOutputOptions->width(), strip);
    EXPECT_TRUE(window->pnlRightSplitter->isVisible());
    click(window->pnlRightSplitter);
    EXPECT_EQ(window->pnlOutputOptions->width(), 180 + strip);

    // Nothing while the current player records (its blinking record light runs).
    vtest::ClipSpec clip = SmallClip(0.4);
    DropPaths(*window, {Place(vtest::MakeClip(clip), "clip.mp4")});
    ASSERT_TRUE(window->m_CurrentPlayer);
    // Starting the timer is enough to make the window believe that a recording runs. The same
    // click does nothing while it is active and collapses the panel once it is stopped, so the
    // timer alone makes the difference.
    window->m_CurrentPlayer->tmrBlnk.start(1000);
    click(window->pnlLeftSplitter);
    EXPECT_EQ(window->pnlFilters->width(), 180);
    window->m_CurrentPlayer->tmrBlnk.stop();
    click(window->pnlLeftSplitter);
    EXPECT_EQ(window->pnlFilters->width(), 0);
}

TEST_F(NodeListsTest, CataloguesDrawHeadingsGreyedRowsAndLosslessMarks)
{
    auto window = Open();
    AddSource(*window, "images", "", TSourceType::Image);
    // The grabs below read single pixels, so the window must be exposed and laid out first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const QImage filters = window->lstFilters->viewport()->grab().toImage();
    const QRect heading = window->lstFilters->visualItemRect(window->lstFilters->item(0));
    EXPECT_EQ(QColor(filters.pixel(heading.right() - 3, heading.center().y())), QColor(0x0E, 0x9D, 0xE2));
    // "Crop" is greyed for an image folder: its text is the only colour on white.
    const QRect crop = window->lstFilters->visualItemRect(window->lstFilters->findItems("Crop", Qt::MatchExactly).first());
    // Collects the distinct colours of the row. The mask drops the alpha byte on both sides,
    // because qRgb sets it to 255 and the comparison is about red, green and blue only.
    QSet<QRgb> colours;
    for (int y = crop.top(); y <= crop.bottom(); ++y)
        for (int x = crop.left(); x <= crop.right(); ++x)
            colours.insert(filters.pixel(x, y) & 0xFFFFFF);
    EXPECT_TRUE(colours.contains(qRgb(239, 239, 239) & 0xFFFFFF));
    EXPECT_FALSE(colours.contains(qRgb(0, 0, 0) & 0xFFFFFF));

    const QImage outputs = window->lstOutputs->viewport()->grab().toImage();
    // Gives the distance from the row's right edge to its rightmost strongly red pixel, or -1 when
    // there is none. With the edge at 179 and the last red pixel at 172 the result is 7, inside
    // the 5 to 10 allowed for "MKV".
    auto reddest = [&](const QString& row) {
        const QRect r = window->lstOutputs->visualItemRect(window->lstOutputs->findItems(row, Qt::MatchExactly).first());
        int right = -1;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QColor c(outputs.pixel(x, y));
                if (c.red() > 200 && c.green() < 80 && c.blue() < 80)
                    right = std::max(right, x);
            }
        return right < 0 ? -1 : r.right() - right;
    };
    const int gap = reddest("MKV");
    EXPECT_GE(gap, 5);
    EXPECT_LE(gap, 10);
    EXPECT_EQ(reddest("MP4"), -1);
}

}  // namespace
