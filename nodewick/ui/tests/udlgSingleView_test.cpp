/*
 * Drives the single view as a user would, with button clicks, slider signals, menu entries and
 * wheel events, and checks the labels, the player's state and the pixels that come out. Most tests
 * make a short clip, hand it to Open(), which leaves the view paused with its source in m_source,
 * and then act on the view. Player and pictures report through the Qt event loop, so checks that
 * depend on them wait with qWait or qWaitFor. Where pixels matter, ffmpeg decodes or filters the
 * same file separately and the shown picture is compared with that. ImageFolderTest replaces the
 * clip with a folder of pictures, and the last test covers the container that owns several views.
 */
#include "udlgSingleView.h"

#include "SingleViewTestSupport.h"
#include "ModalDriver.h"
#include "TestMedia.h"
#include "TestSupport.h"
#include "uCommonLibs.h"
#include "uKvWaveViewer.h"
#include "uMain.h"
#include "uPictureView.h"

#include <QAction>
#include <QMap>
#include <QRegularExpression>
#include <QDir>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSlider>
#include <QSplitter>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <tuple>

#include <memory>

using vtest::Choose;
using vtest::Silence;
using vtest::Source;
using vtest::TModalDriver;

namespace {

// An empty codec name leaves that stream out. Without video the clip becomes an MP3 file, whatever
// the audio argument says.
vtest::ClipSpec Clip(bool video = true, bool audio = true)
{
    vtest::ClipSpec clip;
    // The numbers in the tests rest on this length: 2 s of pictures lasting 40 ms each are 50
    // frames, the middle one being about number 25.
    clip.duration = 2.0;
    clip.videoCodec = video ? "libx264" : "";
    clip.audioCodec = audio ? "aac" : "";
    if (!video)
        clip.container = "mp3";
    // Must come after the general choice of audio codec above, since it replaces "aac" for the mp3
    // container.
    if (!video)
        clip.audioCodec = "libmp3lame";
    return clip;
}


// The button's picture is known by its dynamic property "glyphIndex". A button without that
// property reads as 0, because an invalid QVariant converts to 0.
int Glyph(const QToolButton* button)
{
    return button->property("glyphIndex").toInt();
}

// Tells whether a wave has been drawn by looking for one pixel of exactly this green; a blended or
// darker shade doesn't count. A null picture has no pixels and gives false.
bool HasLime(const QImage& picture)
{
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (picture.pixelColor(x, y) == QColor(0, 255, 0))
                return true;
    return false;
}



// A parent like the main window's video pane, with a player in it.
class SingleViewTest : public vtest::SingleViewTest {
protected:
    // Runs the event loop until the view stops playing, and gives false on timeout. Call it after
    // play was clicked: on a paused view it succeeds at once.
    bool WaitForEnd(int timeoutMs = 15000)
    {
        return QTest::qWaitFor([&] { return !m_view->IsPlaying(); }, timeoutMs);
    }
};

// Serves both tables below, so in the second one the field named us holds a byte count.
struct TimeCase {
    int64_t us;
    const char* text;
};

TEST(SingleViewLabelsTest, PlayTimesAndByteCounts)
{
    // Times get 5 ms added and are then cut, not rounded, to milliseconds: 1234567890 us becomes
    // 1234572890 us, shown as 00:20:34.572. That is why 0 shows .005. Negative values, among them
    // FFmpeg's "no timestamp" INT64_MIN, have no time to show.
    const TimeCase times[] = {{INT64_MIN, "N/A"},         {-1, "N/A"}, {0, "00:00:00.005"},
                              {1234567890, "00:20:34.572"}, {3600000000LL, "01:00:00.005"}};
    for (const TimeCase& c : times)
        EXPECT_EQ(FormatPlayTime(c.us), c.text) << c.us;
    // The leading group is padded to three digits as well, so 5 gives 005 and 1234 gives 001,234.
    const TimeCase bytes[] = {{0, "000"}, {5, "005"}, {1234, "001,234"}, {1234567, "001,234,567"},
                              {1000000, "001,000,000"}};
    for (const TimeCase& c : bytes)
        EXPECT_EQ(FormatByteCount(c.us), c.text) << c.us;
}

TEST(SingleViewLabelsTest, BitDepthOfSampleFormats)
{
    const std::pair<AVSampleFormat, int> cases[] = {
        {AV_SAMPLE_FMT_U8, 8},    {AV_SAMPLE_FMT_U8P, 8},   {AV_SAMPLE_FMT_S16, 16},  {AV_SAMPLE_FMT_S16P, 16},
        {AV_SAMPLE_FMT_S32, 32},  {AV_SAMPLE_FMT_FLT, 32},  {AV_SAMPLE_FMT_S32P, 32}, {AV_SAMPLE_FMT_FLTP, 32},
        {AV_SAMPLE_FMT_DBL, 64},  {AV_SAMPLE_FMT_DBLP, 64}, {AV_SAMPLE_FMT_S64, 64},  {AV_SAMPLE_FMT_S64P, 16}};
    for (const auto& [format, bits] : cases)
        EXPECT_EQ(BitDepthOfSampleFormat(format), bits) << format;
}

TEST_F(SingleViewTest, VideoWithAudioDrawsTheWaveAndPlaysToTheEnd)
{
    TdlgSingleView* view = Open(vtest::MakeClip(Clip()));
    // A hidden wave has height 1, as the test without audio checks, so a height above 9 means a
    // wave that is really laid out.
    EXPECT_GT(view->WaveViewer->height(), 9);
    EXPECT_TRUE(view->tbVolume->isEnabled());
    EXPECT_TRUE(view->trkVolume->isEnabled());
    EXPECT_EQ(view->AudioBitDepth(), 32);  // AAC decodes to planar float
    // The viewer's depth is its own: it stays at 16 although the decoded samples have 32 bits.
    EXPECT_EQ(view->WaveViewer->BitDepth(), 16);
    EXPECT_EQ(view->WaveViewer->Channel(), chntLeft);
    EXPECT_EQ(Glyph(view->tbbPlay), TdlgSingleView::glyphPlay);
    view->tbbPlay->click();
    // The button shows what the next click will do, so it carries the pause glyph while playing.
    EXPECT_EQ(Glyph(view->tbbPlay), TdlgSingleView::glyphPause);
    // Waits inside the event loop, which gives the player time to deliver sound and pictures
    // before the wave and labels are read.
    QTest::qWait(500);
    EXPECT_TRUE(HasLime(view->WaveViewer->Bitmap()));
    EXPECT_TRUE(view->lblFrameRate->text().endsWith(" fps")) << view->lblFrameRate->text().toStdString();
    EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}$").match(view->lblCurrentTime->text()).hasMatch());
    ASSERT_TRUE(WaitForEnd());
    // Half of the clip's 50 frames is enough, so a slow machine may drop some without failing the
    // test.
    EXPECT_GE(view->FramesShown(), 25);
    EXPECT_EQ(Glyph(view->tbbPlay), TdlgSingleView::glyphPlay);
}

TEST_F(SingleViewTest, VideoWithoutAudioHidesTheWaveAndMutes)
{
    TdlgSingleView* view = Open(vtest::MakeClip(Clip(true, false)));
    // Hiding leaves the wave one pixel high instead of zero.
    EXPECT_EQ(view->WaveViewer->height(), 1);
    EXPECT_FALSE(view->tbVolume->isEnabled());
    EXPECT_FALSE(view->trkVolume->isEnabled());
    EXPECT_EQ(Glyph(view->tbVolume), TdlgSingleView::glyphMuted);
    EXPECT_TRUE(view->Mute());
    // The mute has to reach the player too, not just the view's own flag and glyph.
    EXPECT_TRUE(view->Player()->Mute());
}

TEST_F(SingleViewTest, AudioOnlySourceLeavesTheViewBlackAndDrawsTheWave)
{
    m_source = std::make_unique<TSourceFile>();
    const QString path = vtest::MakeClip(Clip(false, true));
    m_source->SetFilePath(path);
    QImage one(1, 1, QImage::Format_BGR888);
    one.fill(Qt::black);
    m_source->SetFirstFrame(one);
    m_view = std::make_unique<TdlgSingleView>(m_pane.get());
    m_view->resize(m_pane->size());
    m_view->show();
    ASSERT_TRUE(m_view->OpenFile(m_source.get(), {}));
    Silence(m_view.get());
    m_view->tbbPlay->click();
    // The wave must be seen first: a black view proves nothing until playback has demonstrably
    // delivered sound.
    ASSERT_TRUE(QTest::qWaitFor([&] { return HasLime(m_view->WaveViewer->Bitmap()); }, 5000));
    const QImage shot = m_view->ImageEnView1->Capture();
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() / 2), QColor(Qt::black));
}

TEST_F(SingleViewTest, PausedOpenShowsTheFirstFrameFitted)
{
    TdlgSingleView* view = Open(vtest::MakeClip(Clip()));
    EXPECT_EQ(view->ShownPicture().size(), QSize(320, 240));
    const double zoom = view->ImageEnView1->Zoom();
    // Fitting again must change nothing, which shows that opening had already fitted the picture.
    view->ImageEnView1->Fit();
    EXPECT_DOUBLE_EQ(view->ImageEnView1->Zoom(), zoom);
    // The panel rounds to whole percents while the view keeps the exact zoom: 187.6 would read
    // 188%.
    EXPECT_EQ(view->pnlZoom->text(), QString::number(int(std::lround(zoom))) + "%");
    EXPECT_TRUE(view->AutoSize());
}

TEST_F(SingleViewTest, PauseKeepsTheShownPictureAsTheCurrentFrame)
{
    TdlgSingleView* view = Open(vtest::MakeClip(Clip()));
    // A deep copy, so the comparison at the end is with the pixels from before playback even if
    // the source's own buffer is written to.
    const QImage first = m_source->FirstFrame().copy();
    view->tbbPlay->click();
    QTest::qWait(600);
    view->tbbPlay->click();
    EXPECT_FALSE(view->IsPlaying());
    EXPECT_EQ(Glyph(view->tbbPlay), TdlgSingleView::glyphPlay);
    // QImage's == also compares the pixel format, so both sides are brought to the same one first.
    EXPECT_EQ(m_source->CurrentFrame().convertToFormat(QImage::Format_BGR888),
              view->ShownPicture().convertToFormat(QImage::Format_BGR888));
    // After 600 ms of playing the stored frame must be a later one; the first frame is kept
    // separately and must not be replaced by it.
    EXPECT_NE(m_source->CurrentFrame().convertToFormat(QImage::Format_BGR888), first.convertToFormat(QImage::Format_BGR888));
    EXPECT_EQ(m_source->FirstFrame(), first);
}

// Rows 2k and 2k+1 of a picture are equal.
bool RowsInPairs(const QImage& picture)
{
    // At three bytes a pixel the compared length is width * 3. The rest of a scan line is
    // alignment padding and is left out: 33 pixels take 99 bytes in a line of 100.
    const QImage p = picture.convertToFormat(QImage::Format_RGB888);
    // An odd last row has no partner and is skipped: a height of 5 compares rows 0 with 1 and 2
    // with 3.
    for (int y = 0; y + 1 < p.height(); y += 2)
        if (memcmp(p.constScanLine(y), p.constScanLine(y + 1), size_t(p.width()) * 3) != 0)
            return false;
    return true;
}

TEST_F(SingleViewTest, FilterChainsReopenPausedAtTheStart)
{
    TdlgSingleView* view = Open(vtest::MakeClip(Clip()));
    view->tbbPlay->click();
    QTest::qWait(300);
    // The crop gives a size the source doesn't have, so a 100x100 picture proves that the new
    // chain is in use.
    const QString crop = "crop=w=100:h=100:x=0:y=0:keep_aspect=1:exact=1";
    view->SetVideoFilters(crop);
    EXPECT_FALSE(view->IsPlaying());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->ShownPicture().size() == QSize(100, 100); }, 5000));
    EXPECT_EQ(view->Player()->PositionUs(), 0);
    EXPECT_TRUE(view->Player()->IsPaused());

    // The same text again, and copy options, leave the player alone.
    const QImage before = view->ShownPicture();
    // A 7x7 marker: had either call below reopened the player, its first picture would have
    // replaced this one.
    view->ImageEnView1->SetPicture(QImage(7, 7, QImage::Format_BGR888));
    view->SetVideoFilters(crop);
    view->SetVideoFilters("-c copy -an");
    QTest::qWait(200);
    // Copy options are not stored either, so the crop remains the chain in force.
    EXPECT_EQ(view->VideoFilters(), crop);
    EXPECT_EQ(view->ImageEnView1->CanvasSize(), QSize(7, 7));

    // The command line's quotes go; the fields come doubled.
    view->SetVideoFilters("\"separatefields,scale=iw:ih*2:flags=neighbor\",hflip");
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->ShownPicture().size() == QSize(320, 240); }, 5000));
    view->tbbPlay->click();
    QTest::qWait(300);
    EXPECT_TRUE(RowsInPairs(view->ShownPicture()));

    // A chain that is no filter graph plays the source unfiltered, and is kept.
    const QString maps = "-map 0:v:0 -map 1:a:0 -shortest";
    view->SetVideoFilters(maps);
    EXPECT_EQ(view->VideoFilters(), maps);
    // Size can't tell this state from the last one, both being 320x240; the end of the row pairs
    // can.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !RowsInPairs(view->ShownPicture()); }, 5000));
    // Setting a chain left the player paused, so this click starts it. The position must then move
    // on, which shows that the fallback plays and isn't just a still picture.
    view->tbbPlay->click();
    EXPECT_TRUE(view->IsPlaying());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->Player()->PositionUs() > 200000; }, 5000));
}

TEST_F(SingleViewTest, RawH264ShowsBytePositions)
{
    // A bare H.264 stream carries no timestamps of a container, so the view measures place and
    // length in bytes; hence the duration equals the file size below.
    vtest::ClipSpec clip = Clip(true, false);
    clip.container = "h264";
    TdlgSingleView* view = Open(vtest::MakeClip(clip));
    ASSERT_TRUE(view->IsBytes());
    EXPECT_EQ(view->Duration(), m_source->FileSize());
    view->tbbPlay->click();
    // A comma tells the two label styles apart: times such as 00:00:00.005 have none, byte counts
    // from 1,000 up do.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->lblCurrentTime->text().contains(','); }, 5000));
    EXPECT_TRUE(QRegularExpression("^\\d{3}(,\\d{3})+$").match(view->lblCurrentTime->text()).hasMatch())
        << view->lblCurrentTime->text().toStdString();
}

// The index of ffmpeg's decoded frame (as RGB) nearest to the picture.
int NearestFrame(const QString& path, const QImage& picture)
{
    // Decodes the whole file into one block of tightly packed RGB frames. The picture passed in
    // must have the video's own size, since its dimensions decide where each frame begins.
    const auto run = vtest::RunFFmpeg({"-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    const QImage p = picture.convertToFormat(QImage::Format_RGB888);
    const int frameBytes = p.width() * p.height() * 3;
    int best = -1;
    double bestDiff = 1e300;
    // Counts complete frames only. At 320x240 a frame is 230400 bytes, so 50 frames end at byte
    // 11520000. Empty output leaves the result at -1, which no caller's expected range includes.
    for (int i = 0; (i + 1) * frameBytes <= run.standardOutput.size(); ++i) {
        const uchar* frame = reinterpret_cast<const uchar*>(run.standardOutput.constData()) + i * frameBytes;
        double diff = 0;
        for (int y = 0; y < p.height(); ++y) {
            // Taken per row because QImage pads its scan lines, while ffmpeg's rows follow each
            // other without gaps.
            const uchar* row = p.constScanLine(y);
            for (int x = 0; x < p.width() * 3; ++x)
                diff += std::abs(int(row[x]) - int(frame[y * p.width() * 3 + x]));
        }
        // Strictly smaller, so of several identical frames the earliest wins.
        if (diff < bestDiff) {
            bestDiff = diff;
            best = i;
        }
    }
    return best;
}

TEST_F(SingleViewTest, SeekBarMiddleShowsTheMiddleFrame)
{
    const QString path = vtest::MakeClip(Clip());
    TdlgSingleView* view = Open(path);
    ASSERT_GT(view->trkVideo->maximum(), 10);
    // setValue alone sends no press or release, so the two signals are emitted by hand to frame
    // the move as a mouse drag would.
    emit view->trkVideo->sliderPressed();
    view->trkVideo->setValue(view->trkVideo->maximum() / 2);
    emit view->trkVideo->sliderReleased();
    // Half of 2 s is 1 s, frame 25. The wait accepts 800 ms, which is frame 20, and the bounds
    // below allow five frames either way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->Player()->PositionUs() >= 800000; }, 5000));
    QTest::qWait(100);
    const int frame = NearestFrame(path, view->ShownPicture());
    EXPECT_GE(frame, 20);
    EXPECT_LE(frame, 30);
}

// A drag passes many places faster than pictures come; the picture shown at the end is the one
// where the bar was let go.
TEST_F(SingleViewTest, DraggedSeekBarEndsWhereItWasReleased)
{
    const QString path = vtest::MakeClip(Clip());
    TdlgSingleView* view = Open(path);
    const int maximum = view->trkVideo->maximum();
    ASSERT_GT(maximum, 10);
    emit view->trkVideo->sliderPressed();
    // Up to three quarters, then back towards one quarter, with no return to the event loop in
    // these loops, so seeks pile up. The turn matters: a view stuck on an earlier request would
    // end at a clearly different picture.
    for (int value = 1; value <= maximum * 3 / 4; ++value)
        view->trkVideo->setValue(value);
    for (int value = maximum * 3 / 4; value >= maximum / 4; value -= 3)
        view->trkVideo->setValue(value);
    emit view->trkVideo->sliderReleased();
    // The value is read back because steps of 3 need not hit the quarter exactly. With a maximum
    // of 100 the bar would go 75, 72, down to 27, giving 540000 us for a 2 s clip; the picture
    // there starts at 520000 us and is frame 13.
    const int64_t target = int64_t(view->trkVideo->value()) * view->Duration() / maximum;
    // The picture that shows at the target: the last one starting at or before it.
    const int64_t expected = target / 40000 * 40000;
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->Player()->PositionUs() == expected; }, 5000))
        << view->Player()->PositionUs() << " against " << expected;
    QTest::qWait(100);  // the picture reaches the view through the event loop
    EXPECT_EQ(NearestFrame(path, view->ShownPicture()), expected / 40000);
}

TEST_F(SingleViewTest, SpeedMenuSetsTheLabel)
{
    TdlgSingleView* view = Open(vtest::MakeClip(Clip()));
    // Each row holds menu entry, label, speed and sync type. Full speed comes last so that it also
    // checks the way back from a changed speed: the sync type must return from 2 to 0.
    const std::tuple<const char*, const char*, double, int> cases[] = {
        {"Half speed (50%)", ".5x", 0.5, 2}, {"Twice speed (200%)", "2x", 2.0, 2}, {"Full speed (100%)", "1x", 1.0, 0}};
    for (const auto& [entry, label, speed, syncType] : cases) {
        Choose(view->mnuSpeed, entry);
        EXPECT_EQ(view->lblSpeed->text(), label);
        EXPECT_EQ(view->Player()->Speed(), speed) << entry;
        EXPECT_EQ(view->Player()->SyncType(), syncType) << entry;
    }
}

// The sink input of the player as `pactl list sink-inputs` prints it.
QString SinkInputText(int64_t index)
{
    // pactl separates its entries by blank lines. The line break in the searched text ends the
    // number, so index 1 doesn't match "Sink Input #12". With no such entry the result is an empty
    // string.
    const auto run = vtest::RunProcess("pactl", {"list", "sink-inputs"});
    for (const QString& block : QString::fromUtf8(run.standardOutput).split("\n\n"))
        if (block.contains(QString("Sink Input #%1\n").arg(index)))
            return block;
    return {};
}

TEST_F(SingleViewTest, VolumeBarSetsTheSinkInput)
{
    TdlgSingleView* view = Open(vtest::MakeClip(Clip()));
    view->tbbPlay->click();
    // The index stays negative until the sound stream exists, so the clip has to be playing before
    // the volume can be looked up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->Player()->SinkInputIndex() >= 0; }, 5000));
    view->trkVolume->setValue(64);
    const int64_t index = view->Player()->SinkInputIndex();
    // The spaces around the figure keep 150% from passing as 50%. The change goes through the
    // sound server, hence the polling.
    EXPECT_TRUE(QTest::qWaitFor([&] { return SinkInputText(index).contains(" 50% "); }, 5000))
        << SinkInputText(index).toStdString();
}

TEST_F(SingleViewTest, ZoomMenuAndWheel)
{
    TdlgSingleView* view = Open(vtest::MakeClip(Clip()));
    // Kept as the reference that "Auto" and the refused entries must come back to.
    const double fitted = view->ImageEnView1->Zoom();
    Choose(view->mnuZoom, "200%");
    EXPECT_DOUBLE_EQ(view->ImageEnView1->Zoom(), 200);
    EXPECT_EQ(view->pnlZoom->text(), "200%");
    EXPECT_FALSE(view->AutoSize());
    Choose(view->mnuZoom, "Auto");
    EXPECT_DOUBLE_EQ(view->ImageEnView1->Zoom(), fitted);
    EXPECT_TRUE(view->AutoSize());

    // Builds the handler for one dialog. The text is captured by value because the handler runs
    // later, after this call has returned.
    auto answer = [](const char* text) {
        return [text](QWidget* window) {
            auto* dialog = qobject_cast<QInputDialog*>(window);
            ASSERT_TRUE(dialog);
            EXPECT_EQ(dialog->windowTitle(), "Custom Zoom");
            EXPECT_EQ(dialog->labelText(), "Please enter a zoom amount");
            EXPECT_EQ(dialog->textValue(), "100");
            dialog->setTextValue(text);
            dialog->accept();
        };
    };
    // Too large, too small and not a number: each must leave both the zoom and the automatic
    // fitting as they were.
    for (const char* refused : {"5000", "1", "abc"}) {
        // The driver has to exist before the menu entry is chosen, because the modal dialog holds
        // up that call until something answers it.
        TModalDriver driver({answer(refused)});
        Choose(view->mnuZoom, "Custom");
        // Exactly one dialog: a refused entry isn't asked for again.
        EXPECT_EQ(driver.Handled(), 1u);
        EXPECT_DOUBLE_EQ(view->ImageEnView1->Zoom(), fitted) << refused;
        EXPECT_TRUE(view->AutoSize()) << refused;
    }
    {
        TModalDriver driver({answer("250")});
        Choose(view->mnuZoom, "Custom");
        EXPECT_DOUBLE_EQ(view->ImageEnView1->Zoom(), 250);
        EXPECT_EQ(view->pnlZoom->text(), "250%");
    }

    Choose(view->mnuZoom, "Auto");
    const QPointF centre(view->ImageEnView1->width() / 2.0, view->ImageEnView1->height() / 2.0);
    // An angle delta of 120 is one notch of an ordinary wheel. sendEvent delivers it directly, so
    // the zoom can be checked without waiting.
    QWheelEvent wheel(centre, view->ImageEnView1->mapToGlobal(centre), {}, {0, 120}, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->ImageEnView1, &wheel);
    EXPECT_GT(view->ImageEnView1->Zoom(), fitted);
    EXPECT_EQ(view->pnlZoom->text(), QString::number(int(std::lround(view->ImageEnView1->Zoom()))) + "%");
    EXPECT_FALSE(view->AutoSize());
}

TEST_F(SingleViewTest, SnapshotsAreNamedByTheRuleAndNeverOverwritten)
{
    TdlgSingleView* view = Open(vtest::MakeClip(Clip()));
    ASSERT_GE(view->WaveViewer->height(), 10);
    view->tbCamera->click();
    const QString first = view->LastSnapshot();
    ASSERT_FALSE(first.isEmpty());
    EXPECT_EQ(QFileInfo(first).absolutePath(), m_vars.OutputPath + "/Snapshots");
    // The dot before the extension is replaced too: clip.mp4 would give names starting with
    // clip_mp4.
    const QString stem = QString(m_source->FileName()).replace('.', '_');
    EXPECT_TRUE(QFileInfo(first).fileName().startsWith(stem)) << first.toStdString();
    EXPECT_TRUE(first.endsWith(".png"));
    const QImage saved(first);
    const QImage capture = view->ImageEnView1->Capture(Qt::black);
    // A snapshot is the captured view with the wave below it, so the heights add up. The pixel
    // comparison covers the upper part, the view itself.
    ASSERT_EQ(saved.size(), QSize(capture.width(), capture.height() + view->WaveViewer->height()));
    EXPECT_EQ(saved.copy(0, 0, capture.width(), capture.height()).convertToFormat(QImage::Format_BGR888), capture);

    // Names carry seconds at most: one taken in the same second gets a number. Of three taken at
    // once at least two share their second.
    QStringList names = {first};
    for (int i = 0; i < 2; ++i) {
        view->tbCamera->click();
        names << view->LastSnapshot();
    }
    QMap<QString, int> perSecond;
    bool numbered = false;
    for (const QString& name : names) {
        ASSERT_TRUE(QFileInfo::exists(name)) << name.toStdString();
        // The numbered ending goes first, and then the plain one: "a (2).png" and "a.png" both
        // become "a". In the other order the number would stay in the stem.
        const QString stem = QString(name).remove(QRegularExpression(" \\(\\d+\\)\\.png$")).remove(QRegularExpression("\\.png$"));
        // Numbering starts at 2: the first name of a second is "a.png", the next "a (2).png", then
        // "a (3).png".
        const int n = ++perSecond[stem];
        EXPECT_EQ(name, n == 1 ? stem + ".png" : stem + QString(" (%1).png").arg(n));
        numbered = numbered || n > 1;
    }
    EXPECT_TRUE(numbered);
}

TEST_F(SingleViewTest, SnapshotWithoutAnOutputFolderSavesNothing)
{
    TdlgSingleView* view = Open(vtest::MakeClip(Clip()));
    // Changed after opening, so the view must look at the settings when the snapshot is taken.
    m_vars.OutputFolder.clear();
    m_vars.OutputPath = JoinPath(TempPath("none"), "Case");
    QString message;
    TModalDriver driver({[&](QWidget* window) {
        message = vtest::MessageText(window);
        vtest::Answer(window, QMessageBox::Ok);
    }});
    view->tbCamera->click();
    EXPECT_EQ(message, "Output folder does not exist!");
    EXPECT_TRUE(view->LastSnapshot().isEmpty());
    // The refusal must come before any folder is made, the missing parent included.
    EXPECT_FALSE(QFileInfo::exists(TempPath("none")));
    EXPECT_TRUE(QDir(m_vars.OutputPath).isEmpty() || !QFileInfo::exists(m_vars.OutputPath));
}

TEST_F(SingleViewTest, SnapshotIntoAFolderThatCannotBeMadeNamesIt)
{
    TdlgSingleView* view = Open(vtest::MakeClip(Clip()));
    // A file where the project's folder would go.
    vtest::WriteFile(m_vars.OutputPath, "not a folder");
    QString message;
    TModalDriver driver({[&](QWidget* window) {
        message = vtest::MessageText(window);
        vtest::Answer(window, QMessageBox::Ok);
    }});
    view->tbCamera->click();
    // The message has to name the folder that couldn't be made, Snapshots included, so the user
    // can find the obstacle.
    EXPECT_TRUE(message.contains(m_vars.OutputPath + "/Snapshots")) << message.toStdString();
    EXPECT_TRUE(view->LastSnapshot().isEmpty());
}

TEST_F(SingleViewTest, WheelOnTheSeekBarSeeks)
{
    TdlgSingleView* view = Open(vtest::MakeClip(Clip()));
    view->trkVideo->setFocus();
    const QPointF at(view->trkVideo->width() / 2.0, view->trkVideo->height() / 2.0);
    // One notch of four steps' worth.
    QWheelEvent wheel(at, view->trkVideo->mapToGlobal(at), {}, {0, 480}, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->trkVideo, &wheel);
    ASSERT_GT(view->trkVideo->value(), 0);
    const int64_t target = int64_t(view->trkVideo->value()) * view->Duration() / view->trkVideo->maximum();
    // One picture of 40 ms is allowed either way, since the player stops at a picture's start and
    // the bar's value can fall between two.
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs(view->Player()->PositionUs() - target) <= 40000; }, 5000))
        << view->Player()->PositionUs() << " against " << target;
}

TEST_F(SingleViewTest, SnapshotWhilePlayingResumes)
{
    TdlgSingleView* view = Open(vtest::MakeClip(Clip()));
    view->tbbPlay->click();
    QTest::qWait(200);
    view->tbCamera->click();
    EXPECT_FALSE(view->LastSnapshot().isEmpty());
    // The view may halt for the snapshot but must be playing again, with the matching glyph, when
    // the click returns.
    EXPECT_TRUE(view->IsPlaying());
    EXPECT_EQ(Glyph(view->tbbPlay), TdlgSingleView::glyphPause);
}

// Sizes users bring, odd and below 16 pixels wide, through a filter: the first picture as
// ffmpeg's own filter gives it in RGB.
TEST_F(SingleViewTest, OddSizesShowAsFFmpegFiltersThem)
{
    // Widths such as 7, 15 and 33 need row padding: 7 pixels are 21 bytes in a line of 24, so code
    // that takes rows as packed would shift the picture.
    const QSize sizes[] = {{7, 5}, {15, 9}, {33, 17}, {320, 240}};
    for (const QSize size : sizes) {
        SCOPED_TRACE(QString("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        const QString path = vtest::MakeMedia(
            {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=0.4", "-vf",
             QString("scale=%1:%2").arg(size.width()).arg(size.height()), "-c:v", "ffv1", "-pix_fmt", "yuv444p"},
            "mkv");
        TdlgSingleView* view = Open(path, "hflip");
        ASSERT_EQ(view->ShownPicture().size(), size);
        const auto run = vtest::RunFFmpeg(
            {"-v", "error", "-i", path, "-vf", "hflip", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
        // Guards the indexing below, which reads the output as rows of exactly width * 3 bytes.
        ASSERT_EQ(run.standardOutput.size(), size.width() * size.height() * 3);
        const QImage shown = view->ShownPicture().convertToFormat(QImage::Format_RGB888);
        // Scalers differ by rounding: the mean difference stays small.
        double total = 0;
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width() * 3; ++x)
                total += std::abs(int(shown.constScanLine(y)[x]) -
                                  int(uchar(run.standardOutput[(y * size.width()) * 3 + x])));
        // The mean is per colour byte, so up to 3 of 255 levels. A mirrored or skewed picture
        // would be far above that.
        EXPECT_LE(total / double(size.width() * size.height() * 3), 3.0);
        // The view was given a plain pointer to its source, so it goes before the next round opens
        // another one.
        m_view.reset();
    }
}

// Opens a folder of five plain-coloured pictures, the last in HEIC format, so that the colour on
// screen tells which file is shown.
class ImageFolderTest : public SingleViewTest {
protected:
    // The base class runs first because the view made at the end needs its pane. A fatal failure
    // in here makes GoogleTest skip the test's body.
    void SetUp() override
    {
        SingleViewTest::SetUp();
        QDir().mkpath(TempPath("frames"));
        QStringList files;
        TIntList sizes, created, modified;
        for (int i = 1; i <= 5; ++i) {
            QImage picture(64, 48, QImage::Format_RGB888);
            // Neighbours differ by 40 in red and in green: picture 1 is (40, 215, 30), picture 5
            // is (200, 55, 30).
            picture.fill(QColor(i * 40, 255 - i * 40, 30));
            const QString png = TempPath(QString("frames/Frame%1.png").arg(i));
            ASSERT_TRUE(picture.save(png));
            // Taken before the HEIC encoding, so it is the exact colour and not what the lossy
            // encoder makes of it.
            m_colours << picture.pixelColor(0, 0);
            if (i == 5) {
                const QString heic = TempPath("frames/Frame5.heic");
                const auto made = vtest::RunProcess("heif-enc", {"-q", "95", "-o", heic, png});
                ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
                // Removed so that the folder holds picture 5 once, as HEIC.
                QFile::remove(png);
                files << heic;
            } else {
                files << png;
            }
            sizes.Add(QFileInfo(files.last()).size());
            created.Add(i);
            modified.Add(i);
        }
        std::reverse(files.begin(), files.end());  // the name order is the source's, not the list's
        m_source = std::make_unique<TSourceFile>();
        m_source->m_SourceType = TSourceType::Image;
        m_source->SetFilePath(TempPath("frames"));
        m_source->AddFiles(files, {TempPath("frames")}, sizes, created, modified);
        m_view = std::make_unique<TdlgSingleView>(m_pane.get());
        m_view->resize(m_pane->size());
        m_view->show();
        ASSERT_TRUE(m_view->OpenFile(m_source.get(), {}));
    }
    // The file the view shows, by its colour; 0 when none matches.
    int Shown() const
    {
        const QColor c = m_view->ShownPicture().pixelColor(10, 10);
        // A tolerance below 8 absorbs the HEIC loss and is far less than the step of 40 between
        // pictures, so at most one entry can match.
        for (int i = 0; i < m_colours.size(); ++i)
            if (std::abs(c.red() - m_colours[i].red()) < 8 && std::abs(c.green() - m_colours[i].green()) < 8)
                return i + 1;
        return 0;
    }
    // Entry 0 belongs to picture 1, hence the + 1 in Shown().
    QList<QColor> m_colours;
};

TEST_F(ImageFolderTest, OpensAtTheFirstPicture)
{
    // For a folder the bar and labels count pictures from 1 instead of measuring time.
    EXPECT_EQ(m_view->trkVideo->maximum(), 5);
    EXPECT_EQ(m_view->lblDuration->text(), "5");
    EXPECT_EQ(Shown(), 1);
    EXPECT_FALSE(m_view->tbVolume->isEnabled());
    EXPECT_FALSE(m_view->trkVolume->isEnabled());
    EXPECT_FALSE(m_view->tbRecord->isEnabled());
    EXPECT_EQ(m_view->WaveViewer->height(), 1);
}

TEST_F(ImageFolderTest, PlayShowsEveryPictureOnceThenPauses)
{
    QList<int> seen;
    QTimer watch;
    // Samples the view every 5 ms and notes changes only, so a picture that stays up is listed
    // once. One that came back later would be listed again and fail the comparison, as would the 0
    // of an unknown colour.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (seen.isEmpty() || seen.last() != Shown())
            seen << Shown();
    });
    // Started before play so that picture 1 is caught as well.
    watch.start(5);
    m_view->tbbPlay->click();
    ASSERT_TRUE(WaitForEnd(5000));
    // Leaves the sampler a few more ticks, in case playing ended before the last picture was
    // noted.
    QTest::qWait(20);
    EXPECT_EQ(seen, QList<int>({1, 2, 3, 4, 5}));
    EXPECT_EQ(m_view->trkVideo->value(), 5);
    EXPECT_EQ(Glyph(m_view->tbbPlay), TdlgSingleView::glyphPlay);
}

TEST_F(ImageFolderTest, SeekingToAPositionShowsThatFile)
{
    emit m_view->trkVideo->sliderPressed();
    m_view->trkVideo->setValue(3);
    emit m_view->trkVideo->sliderReleased();
    // Checked without waiting: a still picture must be on screen by the time the release signal
    // returns.
    EXPECT_EQ(Shown(), 3);
    EXPECT_EQ(m_view->lblCurrentTime->text(), "3");
}

TEST_F(SingleViewTest, PlayersOnePerPathShownOneAtATime)
{
    const QString a = vtest::MakeClip(Clip());
    const QString b = vtest::MakeClip(Clip(true, false));
    auto sourceA = Source(a);
    auto sourceB = Source(b);
    // Declared after the two sources and so destroyed before them; the views keep using the
    // sources they were given.
    auto players = std::make_unique<TVideoPlayers>();
    TdlgSingleView* pa = players->AddPlayer(sourceA.get(), &m_vars, m_pane.get());
    // A second request for the same path gives the existing view and adds nothing to the count.
    EXPECT_EQ(players->AddPlayer(sourceA.get(), &m_vars, m_pane.get()), pa);
    TdlgSingleView* pb = players->AddPlayer(sourceB.get(), &m_vars, m_pane.get());
    EXPECT_EQ(players->Count(), 2);
    // The lookup ignores upper and lower case.
    EXPECT_EQ(players->Get(a.toUpper()), pa);
    EXPECT_FALSE(pa->isVisible());
    EXPECT_EQ(players->ShowPlayer(sourceB.get()), pb);
    EXPECT_TRUE(pb->isVisible());
    EXPECT_FALSE(pa->isVisible());
    EXPECT_EQ(players->ShowPlayer(sourceA.get()), pa);
    EXPECT_FALSE(pb->isVisible());
    players->Resize(300, 200);
    // pb is hidden at this point, so resizing reaches views that aren't on show.
    EXPECT_EQ(pb->size(), QSize(300, 200));
    EXPECT_FALSE(players->IsBusy());

    // Freed while they play: both return at once and nothing is left running.
    Silence(pa);
    pa->tbbPlay->click();
    // Waits until playback has really moved on, so that the view is freed in the middle of its
    // work and not before it began.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pa->Player()->PositionUs() > 100000; }, 5000));
    // pa dangles from here on and must not be touched again; the same holds for pb after Clear().
    players->FreePlayer(a);
    EXPECT_EQ(players->Count(), 1);
    players->ShowPlayer(sourceB.get());
    pb->tbbPlay->click();
    QTest::qWait(200);
    players->Clear();
    EXPECT_EQ(players->Count(), 0);
    QTest::qWait(100);  // timers and reports of the freed players find nothing
}

}  // namespace
