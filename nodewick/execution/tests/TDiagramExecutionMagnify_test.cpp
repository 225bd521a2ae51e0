// The magnify renderer: its per-frame drawing on pictures alone, then real jobs through the video
// steps compared with ffprobe's reading and with ffmpeg's own crop and scale.
#include "VideoStepSupport.h"

#include "uMagnifyPixels.h"

#include <QElapsedTimer>
#include <QFontMetrics>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using namespace vtest;
using D = TDiagramExecution;
using TMagnifyLayer = TDiagramExecution::TMagnifyLayer;

// Every column of a picture in its own colour: blue the low byte, green the high byte.
QImage ColumnPicture(int width, int height)
{
    // Format_BGR888 stores blue, green and red in that byte order, so byte 0 is the column's low
    // byte and byte 1 its high byte. Column 1600 (0x640) gives blue 0x40 and green 0x06. One byte
    // would repeat after 256 columns; two keep all 1920 apart. Red holds the row's low byte, so
    // rows differ as well.
    QImage picture(width, height, QImage::Format_BGR888);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = picture.scanLine(y);
        for (int x = 0; x < width; ++x) {
            row[3 * x] = uint8_t(x & 0xFF);
            row[3 * x + 1] = uint8_t(x >> 8);
            row[3 * x + 2] = uint8_t(y & 0xFF);
        }
    }
    return picture;
}

// Turns a pixel back into the source column that ColumnPicture wrote: blue 0x40 and green 0x06
// give 64 + 6 * 256 = 1600. The picture must have three bytes per pixel in BGR order, and it must
// have been enlarged by nearest neighbour, because blended neighbours no longer spell a column
// number.
int ColumnOf(const QImage& picture, int x, int y)
{
    const uint8_t* pixel = picture.constScanLine(y) + 3 * x;
    return pixel[0] | pixel[1] << 8;
}

// A 1920 x 1080 canvas with a 480 x 270 thumbnail at its bottom left and a 640 x 320 magnified view
// at its top right; the region 80 x 40 at (400, 100) of the thumbnail.
const char kLayout[] = "Canvas=1920:1080:2105376|Region=400:100:80:40:%1:255|Thumbnail=0:810:480:270:%2:%3:%4:1:"
                       "12632256|Magnify=1280:0:640:320:%5:%6:%7|FC=%8:20:100:40:26:16777215:8421504:0|Full=0:0:0:0|Text=";

// Runs the renderer without a decoder or encoder: Read sets up the layers from a settings text,
// Draw pushes single pictures through the frame hook, and the tests then look both at the canvas
// and at the layers themselves. Read must come before Draw and before Layer.
class MagnifyDrawing : public ::testing::Test {
protected:
    // The settings read as the job reads them, with the layers built.
    void Read(int thickness, int darkness, int counter, int start, int brightness, int contrast,
              const QString& interpolation, int counterX = 1700)
    {
        // Each arg call fills the lowest numbered marker still left, so the order of the calls
        // must match %1 to %8 of kLayout: region thickness, darkness, counter switch, counter
        // start, brightness, contrast, interpolation, counter x.
        const QString text = QString(kLayout)
                                 .arg(thickness).arg(darkness).arg(counter).arg(start).arg(brightness).arg(contrast)
                                 .arg(interpolation).arg(counterX);
        // A failed ASSERT leaves this helper but not the calling test, which would then go on with
        // layers that were not built for its settings.
        ASSERT_TRUE(m_Execution.m_Magnify.String2Class(text));
        m_Execution.PrepareMagnifyLayers();
    }
    // One frame through the hook; the drawn picture.
    QImage Draw(const QImage& frame)
    {
        // The hook gets a deep copy, since its Bitmap comes back as the finished canvas. The
        // test's own frame stays as it was and can be cut or resampled for the expected values.
        TVideoHookFrame hook;
        hook.Bitmap = frame.copy();
        m_Execution.FFEncoderMagnifyVideoOutputHook(hook);
        EXPECT_TRUE(hook.Update);
        return hook.Bitmap;
    }
    // The settings hold their layers as untyped pointers, so the cast relies on
    // PrepareMagnifyLayers having set them. Fetch the layer anew after each Read, which builds the
    // layers again.
    const TMagnifyLayer& Layer(void* reference) const { return *static_cast<const TMagnifyLayer*>(reference); }

    TDiagramExecution m_Execution;
};

TEST_F(MagnifyDrawing, RegionAtTheThumbnailsEdgeTakesTheFramesLastColumns)
{
    const QImage frame = ColumnPicture(1920, 1080);
    Read(0, 80, 0, 0, 0, 0, "Nearest Neighbor");
    // The thumbnail is a quarter of the frame's size (480 of 1920), so the region's numbers are
    // multiplied by 4: 400 to 1600, 100 to 400, 80 to 320 and 40 to 160. Its right edge, 1600 +
    // 320, is the frame's own.
    EXPECT_EQ(MagnifyFrameRegion(m_Execution.m_Magnify, frame.size()), QRect(1600, 400, 320, 160));

    const QImage drawn = Draw(frame);
    const QImage& magnified = Layer(m_Execution.m_Magnify.oLyrFrame).Picture;
    ASSERT_EQ(magnified.size(), QSize(640, 320));
    EXPECT_EQ(ColumnOf(magnified, 0, 0), 1600);
    // The cut is 320 columns wide and the view 640, so each column appears twice: 639 / 2 = 319,
    // and 1600 + 319 = 1919. One column too far would read outside the frame.
    EXPECT_EQ(ColumnOf(magnified, 639, 319), 1919);
    // On the canvas at the view's place, without a border when the region has none.
    EXPECT_EQ(ColumnOf(drawn, 1280, 0), 1600);
    EXPECT_EQ(ColumnOf(drawn, 1919, 319), 1919);
    // The canvas colour (0x202020) elsewhere.
    EXPECT_EQ(drawn.pixelColor(900, 600), QColor(0x20, 0x20, 0x20));
}

TEST_F(MagnifyDrawing, ThumbnailIsDarkenedButForTheOutlinedRegion)
{
    const QImage frame = ColumnPicture(1920, 1080);
    Read(4, 80, 0, 0, 0, 0, "Bi-Cubic");
    const QImage drawn = Draw(frame);
    // The expected thumbnail comes from the same resampler and the same method, so every
    // difference found below comes from the darkening and the outline, not from scaling.
    const QImage unchanged = ResamplePicture(frame, 480, 270, "Bi-Cubic");
    const QRect region(400, 100, 80, 40);  // in the thumbnail
    // The outline lies inside the region: 4 pixels off each side of 80 x 40 leave 72 x 32 that
    // must show the thumbnail unchanged.
    const QRect inner = region.adjusted(4, 4, -4, -4);
    int outside = 0, inside = 0, outline = 0;
    // The thumbnail's own 1-pixel border aside.
    for (int y = 1; y < 269; ++y) {
        for (int x = 1; x < 479; ++x) {
            const uint8_t* theirs = unchanged.constScanLine(y) + 3 * x;
            // The thumbnail stands at x 0 and y 810 of the canvas, so only the row needs an
            // offset.
            const uint8_t* ours = drawn.constScanLine(810 + y) + 3 * x;
            if (inner.contains(x, y)) {
                ASSERT_EQ(memcmp(ours, theirs, 3), 0) << x << "," << y;
                ++inside;
            } else if (region.contains(x, y)) {
                ASSERT_EQ(drawn.pixelColor(x, 810 + y), QColor(255, 0, 0)) << x << "," << y;
                ++outline;
            } else {
                // A darkness of 80 percent takes 0.8 * 255 = 204 from each channel and stops at 0:
                // a byte of 230 becomes 26, and one of 150 becomes 0.
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(ours[c], std::max(int(theirs[c]) - 204, 0)) << x << "," << y;
                ++outside;
            }
        }
    }
    // The counts prove that the loop really met each kind of pixel; the comparisons alone would
    // also pass if a branch were not entered.
    EXPECT_EQ(inside, 72 * 32);
    // The region ends at the thumbnail's right edge, whose column the loop leaves out.
    EXPECT_EQ(outline, 80 * 40 - 72 * 32 - 40);
    // Canvas row 930 is thumbnail row 120, within the region's rows 100 to 139. There the outline
    // covers the thumbnail's grey border, so the region must be drawn after the thumbnail.
    EXPECT_EQ(drawn.pixelColor(479, 930), QColor(255, 0, 0));
    EXPECT_GT(outside, 0);
    EXPECT_EQ(drawn.pixelColor(0, 810), QColor(192, 192, 192));
    EXPECT_EQ(drawn.pixelColor(479, 1079), QColor(192, 192, 192));
    // The magnified view has a 2-pixel border of the region's colour when the region has one.
    EXPECT_EQ(drawn.pixelColor(1281, 100), QColor(255, 0, 0));
    EXPECT_NE(drawn.pixelColor(1282, 100), QColor(255, 0, 0));
}

TEST_F(MagnifyDrawing, BrightnessIsAddedToTheMagnifiedView)
{
    const QImage frame = ColumnPicture(1920, 1080);
    Read(0, 80, 0, 0, 0, 0, "Nearest Neighbor");
    Draw(frame);
    // Kept as an image of its own, because the second Read and Draw give the layer a new picture
    // and the two are compared below.
    const QImage plain = Layer(m_Execution.m_Magnify.oLyrFrame).Picture;
    // Brightness and contrast 0: the cut as it is, enlarged.
    EXPECT_EQ(plain, ResamplePicture(frame.copy(1600, 400, 320, 160), 640, 320, "Nearest Neighbor"));

    // Just the brightness differs from the first reading, so each byte of the view must be 50
    // higher, capped at 255: 100 becomes 150, and 230 becomes 255.
    Read(0, 80, 0, 0, 50, 0, "Nearest Neighbor");
    Draw(frame);
    const QImage bright = Layer(m_Execution.m_Magnify.oLyrFrame).Picture;
    ASSERT_EQ(bright.size(), plain.size());
    // Every seventh row is enough to cover the picture's whole height, and each row taken is
    // compared in all its bytes.
    for (int y = 0; y < plain.height(); y += 7)
        for (int i = 0; i < plain.width() * 3; ++i)
            ASSERT_EQ(int(bright.constScanLine(y)[i]), std::min(int(plain.constScanLine(y)[i]) + 50, 255));
}

TEST_F(MagnifyDrawing, FrameCounterCountsAndStaysOnTheCanvas)
{
    const QImage frame = ColumnPicture(1920, 1080);
    Read(0, 80, 1, 100, 0, 0, "Bi-Linear");
    // The reference stays on the same layer through both draws, so Text and Rect read through it
    // show the latest frame.
    const TMagnifyLayer& counter = Layer(m_Execution.m_Magnify.oLyrFrameCounter);
    Draw(frame);
    // The first frame shows the start value itself: the number is drawn first and counted up
    // afterwards.
    EXPECT_EQ(counter.Text, "100");
    const QImage drawn = Draw(frame);
    EXPECT_EQ(counter.Text, "101");
    // On its grey fill, in white, where its element stands.
    EXPECT_EQ(counter.Rect.topLeft(), QPoint(1700, 20));
    EXPECT_EQ(drawn.pixelColor(counter.Rect.topLeft()), QColor(128, 128, 128));
    // Which pixels the digits cover depends on the font, so the test asks for at least one pure
    // white pixel anywhere in the box instead of a fixed place.
    bool white = false;
    for (int y = counter.Rect.top(); y <= counter.Rect.bottom(); ++y)
        for (int x = counter.Rect.left(); x <= counter.Rect.right(); ++x)
            white = white || drawn.pixelColor(x, y) == QColor(255, 255, 255);
    EXPECT_TRUE(white);

    // A box whose "998" ends 10 pixels before the canvas's edge: "1000" is moved to end there.
    QFont font("DejaVu Sans");
    // 26 points are 26 * 96 / 72 = 34.7 pixels, rounded to 35. The measured width must match what
    // the renderer draws, or the box's right edge below would be off.
    font.setPixelSize(35);  // 26 points at 96 dots per inch
    const int width998 = QFontMetrics(font).horizontalAdvance("998");
    // The counter's x is chosen so that x plus the width of "998" gives 1910, which leaves 10 free
    // pixels, fewer than a fourth digit needs.
    Read(0, 80, 1, 998, 0, 0, "Bi-Linear", 1920 - 10 - width998);
    const TMagnifyLayer& moved = Layer(m_Execution.m_Magnify.oLyrFrameCounter);
    Draw(frame);
    // QRect::right() is the last column inside the rectangle, one less than left plus width, hence
    // the + 1 to get the edge.
    EXPECT_EQ(moved.Rect.right() + 1, 1910);
    // Two more frames show "999" and "1000". The wider text would pass the canvas's edge from the
    // old x, so the box moves left until it ends at 1920.
    Draw(frame);
    Draw(frame);
    EXPECT_EQ(moved.Text, "1000");
    EXPECT_EQ(moved.Rect.right() + 1, 1920);
    // The stored counter is already the number of the next frame, one past the text on show.
    EXPECT_EQ(m_Execution.m_Magnify.Counter, 1001);
}

TEST_F(MagnifyDrawing, LayersFollowTheOrderOfTheCanvas)
{
    // kLayout ends in an open "Text=", so the appended piece becomes its first text element.
    const QString text = QString(kLayout).arg(3).arg(80).arg(1).arg(0).arg(0).arg(0).arg("Bi-Linear").arg(1700)
                         + "10:10:120:30:20:255:0:Hello";
    ASSERT_TRUE(m_Execution.m_Magnify.String2Class(text));
    m_Execution.PrepareMagnifyLayers();
    QStringList names;
    for (const TMagnifyLayer& layer : m_Execution.m_MagnifyLayers)
        names << layer.Name;
    // The list runs from the bottom layer to the top one, and later layers cover earlier ones. The
    // text element comes last and, like the first layer, has no name.
    EXPECT_EQ(names, QStringList({"", "Frame", "Thumbnail", "Region", "FrameCounter", ""}));
    // The region's place is given within the thumbnail, so its layer adds the thumbnail's corner:
    // (0 + 400, 810 + 100). Unlike the cut from the frame, nothing is scaled here.
    EXPECT_EQ(Layer(m_Execution.m_Magnify.oLyrRegion).Rect, QRect(400, 910, 80, 40));
    EXPECT_EQ(Layer(m_Execution.m_Magnify.oLyrRegion).BorderWidth, 3);
    EXPECT_EQ(m_Execution.m_MagnifyLayers.back().Text, "Hello");
    EXPECT_EQ(m_Execution.m_MagnifyLayers.back().FontColor, QColor(255, 0, 0));
}

// ---- Real jobs

class MagnifyJobs : public VideoStepTest {
protected:
    // 640 x 360 testsrc2 with 48 kHz stereo audio of the codec.
    static ClipSpec Clip(const QString& container, const QString& audio, double seconds = 1.0)
    {
        ClipSpec clip;
        clip.container = container;
        clip.width = 640;
        clip.height = 360;
        clip.duration = seconds;
        clip.sampleRate = 48000;
        clip.audioCodec = audio;
        return clip;
    }
    TFilterInfo* Magnify(TSourceFile& source, const QString& internal)
    {
        TFilterInfo* filter = source.Filters().Add("Magnify");
        filter->Internal = internal;
        return filter;
    }
    // The magnify text of the magnifier's first layout for the frame, on a canvas of the colour.
    static QString InitLayout(int width, int height, int color, bool counter = false)
    {
        // Init lays out the whole canvas for the frame size first; the colour and the counter
        // switch are set over its values, and the result is turned into the text a filter carries
        // in Internal.
        TMagnifyParam magnify;
        magnify.Init(width, height, 300, 300);
        magnify.CanvasColor = color;
        magnify.ThumbnailIncludeFrameCounter = counter ? 1 : 0;
        return magnify.Class2String();
    }
    static QStringList AudioPacketMD5s(const QString& path)
    {
        const ProbedFile file = ProbeFile(path);
        QStringList digests;
        // Without an audio stream the list stays empty, and two empty lists are equal. The callers
        // therefore check the audio codec as well.
        if (const ProbedStream* audio = file.FirstOfType("audio"))
            for (const ProbedPacket& packet : file.PacketsOf(audio->index))
                digests << packet.md5;
        return digests;
    }
};

TEST_F(MagnifyJobs, ThumbnailModeComposesTheCanvasAndKeepsOrEncodesTheAudio)
{
    const QString aac = MakeClip(Clip("mp4", "aac"));
    ClipSpec mp3Spec = Clip("mp4", "libmp3lame");
    // The source has 96 kbit/s so that an encode to 192 kbit/s can be told from a copy of the
    // stream.
    mp3Spec.extraArgs = QStringList{"-b:a", "96k"};
    const QString mp3 = MakeClip(mp3Spec);
    struct Case {
        QString clip;
        const char* output;
        TExecutionStep step;
        const char* video;
        const char* audio;
        bool copied;
    };
    const Case cases[] = {
        {aac, "MKV", &D::ExportMkv, "ffv1", "aac", true},
        {aac, "MP4", &D::ExportMp4, "mpeg4", "aac", true},
        {mp3, "MP4", &D::ExportMp4, "mpeg4", "mp3", false},
    };
    // The two AAC sources must arrive with the same packets, and the MP3 source must be encoded
    // anew; the flag copied picks the check.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.output) + " of " + c.audio);
        auto source = OpenSource(c.clip);
        // Colours keep red in the low byte, so 0x604020 is red 0x20, green 0x40 and blue 0x60, the
        // (32, 64, 96) of the check further down.
        Magnify(*source, InitLayout(640, 360, 0x604020));
        TOutputInfo* output = source->Filters().Outputs()->Add(c.output);
        (m_Execution.*c.step)(*source, *output, Project(), true);
        ASSERT_TRUE(m_Execution.Failures().empty()) << m_Execution.FailureSummary().toStdString();
        EXPECT_TRUE(output->FilePath.endsWith("_Magnify" + QFileInfo(output->FilePath).suffix().prepend('.').toLower()));
        const QMap<QString, QString> video =
            FFprobeStreamEntries(output->FilePath, "v:0", {"codec_name", "width", "height", "nb_read_frames"});
        EXPECT_EQ(video["codec_name"], c.video);
        EXPECT_EQ(video["width"] + "x" + video["height"], "640x360");
        EXPECT_EQ(video["nb_read_frames"], "25");
        const QMap<QString, QString> audio = FFprobeStreamEntries(output->FilePath, "a:0", {"codec_name", "bit_rate"});
        EXPECT_EQ(audio["codec_name"], c.audio);
        if (c.copied)
            EXPECT_EQ(AudioPacketMD5s(output->FilePath), AudioPacketMD5s(c.clip));
        else
            EXPECT_NEAR(audio["bit_rate"].toInt(), 192000, 192000 * 0.05);

        // A free spot of the canvas (between the thumbnail and the view) in the canvas colour, as
        // the stored picture holds it: (32, 64, 96) in BT.601 limited range is Y 66, Cb 147, Cr 112.
        const ProcessResult frame = RunFFmpeg({"-i", output->FilePath, "-frames:v", "1", "-vf", "crop=16:16:500:300",
                                               "-pix_fmt", "yuv420p", "-f", "rawvideo", "-"});
        // A 16 x 16 picture in yuv420p is 256 bytes of Y followed by 8 x 8 bytes each of Cb and
        // Cr, 384 in all.
        ASSERT_EQ(frame.standardOutput.size(), 16 * 16 + 2 * 8 * 8);
        // The planes follow one another, so the index picks the expected value: below 256 Y, below
        // 320 Cb, then Cr. The tolerance of 2 allows for colour conversion and the lossy MPEG-4
        // encode.
        for (int i = 0; i < frame.standardOutput.size(); ++i)
            ASSERT_NEAR(uint8_t(frame.standardOutput[i]), i < 256 ? 66 : i < 320 ? 147 : 112, 2) << i;
    }
}

TEST_F(MagnifyJobs, FullModeCropsAndScalesInTheGraph)
{
    const QString clip = MakeClip(Clip("mp4", "aac"));
    auto source = OpenSource(clip);
    TFilterInfo* filter = Magnify(*source, QString());
    TMagnifyParam magnify;
    // Hiding the thumbnail selects the mode in which ffmpeg's filters do the work, with the
    // rectangle taken from FullX to FullH.
    magnify.ThumbnailVisible = 0;
    magnify.MagnifyWidth = 640;
    magnify.FullX = 50;
    magnify.FullY = 25;
    magnify.FullW = 320;
    magnify.FullH = 180;
    filter->Internal = magnify.Class2String();
    TOutputInfo* output = source->Filters().Outputs()->Add("MKV");
    m_Execution.ExportMkv(*source, *output, Project(), true);
    ASSERT_TRUE(m_Execution.Failures().empty()) << m_Execution.FailureSummary().toStdString();
    // The crop filter wants width and height before x and y, unlike the order of the fields above.
    // Scale's -2 keeps the ratio with an even height: 180 * 640 / 320 = 360.
    EXPECT_EQ(filter->Params, "[0:v]crop=320:180:50:25,scale=640:-2");
    EXPECT_EQ(filter->CmdInfo, "<b>[0:v]crop</b> - Instruct encoder to apply a crop filter of w:h:x:y<br><b>scale</b> - "
                               "Instruct encoder to apply a scale video filter of w:h");
    // No layers means that the frame hook has nothing to draw in this mode.
    EXPECT_TRUE(m_Execution.m_MagnifyLayers.empty());

    const QString reference = TempPath("reference.mkv");
    // The reference uses -1 where the step uses -2; both give 360 here, because that height is
    // already even. FFV1 is lossless, so equal digests mean equal pictures.
    const ProcessResult made =
        RunFFmpeg({"-i", clip, "-vf", "crop=320:180:50:25,scale=640:-1", "-c:v", "ffv1", "-an", reference});
    ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
    const QMap<QString, QString> video = FFprobeStreamEntries(output->FilePath, "v:0", {"width", "height"});
    EXPECT_EQ(video["width"] + "x" + video["height"], "640x360");
    EXPECT_EQ(FrameMD5s(output->FilePath, 0), FrameMD5s(reference, 0));
}

// A region whose scaled height comes out odd (120 * 640 / 214 = 358.9) still makes an H.264 file:
// the height follows the ratio, rounded to an even number, as 4:2:0 pictures need.
TEST_F(MagnifyJobs, FullModeKeepsAnEvenHeightForMp4)
{
    auto source = OpenSource(MakeClip(Clip("mp4", "aac")));
    TFilterInfo* filter = Magnify(*source, QString());
    TMagnifyParam magnify;
    magnify.ThumbnailVisible = 0;
    magnify.MagnifyWidth = 640;
    magnify.FullW = 214;
    magnify.FullH = 120;
    filter->Internal = magnify.Class2String();
    TOutputInfo* output = source->Filters().Outputs()->Add("MP4");
    m_Execution.ExportMp4(*source, *output, Project(), true);
    ASSERT_TRUE(m_Execution.Failures().empty()) << m_Execution.FailureSummary().toStdString();
    ASSERT_TRUE(QFileInfo(output->FilePath).size() > 0);
    const QMap<QString, QString> video = FFprobeStreamEntries(output->FilePath, "v:0", {"width", "height"});
    EXPECT_EQ(video["width"], "640");
    // The exact height is 358.9, so the tolerance of 2 admits 358 and 360, the even numbers next
    // to it.
    const int height = video["height"].toInt();
    EXPECT_EQ(height % 2, 0) << height;
    EXPECT_NEAR(height, 120 * 640 / 214.0, 2.0);
}

TEST_F(MagnifyJobs, RawStreamIsOpenedWithItsForcedFormat)
{
    auto source = OpenSource(MakeClip(H264Clip("h264", false)));
    // A raw stream has no container to tell its format, so the decoder that feeds the renderer
    // must be given the forced format as well.
    source->SetForceFormat("h264");
    Magnify(*source, InitLayout(320, 240, 0, true));
    TOutputInfo* output = source->Filters().Outputs()->Add("MKV");
    m_Execution.ExportMkv(*source, *output, Project(), true);
    ASSERT_TRUE(m_Execution.Failures().empty()) << m_Execution.FailureSummary().toStdString();
    EXPECT_EQ(CountFrames(output->FilePath), 50);
    // The counter is switched on and starts at 0, so after the job it equals the number of
    // pictures drawn: none was skipped or drawn twice.
    EXPECT_EQ(m_Execution.m_Magnify.Counter, 50);
}

TEST_F(MagnifyJobs, UnreadableSettingsAreAFailure)
{
    auto source = OpenSource(MakeClip(Clip("mp4", "aac")));
    // The region holds letters where numbers belong. The step must stop before encoding, with a
    // single failure and no file.
    Magnify(*source, "Canvas=1280:720:0|Region=a:b");
    TOutputInfo* output = source->Filters().Outputs()->Add("MKV");
    m_Execution.ExportMkv(*source, *output, Project(), true);
    ASSERT_EQ(m_Execution.Failures().size(), 1u);
    EXPECT_TRUE(m_Execution.Failures()[0].Reason.startsWith("the magnify settings cannot be read"))
        << m_Execution.Failures()[0].Reason.toStdString();
    EXPECT_FALSE(QFileInfo::exists(output->FilePath));
}

TEST_F(MagnifyJobs, CancelEndsTheJobAndLeavesNoFile)
{
    // At 25 frames a second this is 750 pictures, enough for the job to be still under way when
    // the timer sees the sixth.
    auto source = OpenSource(MakeClip(Clip("mp4", "aac", 30.0)));
    Magnify(*source, InitLayout(640, 360, 0, true));
    TOutputInfo* output = source->Filters().Outputs()->Add("MKV");
    QElapsedTimer sinceCancel;
    // Stop once the job's first pictures are being drawn.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // The counter changes while the job runs, so it is read under the execution's lock.
        std::unique_lock lock(m_Execution.FLock);
        // A QElapsedTimer is invalid until started, which makes this branch run once even though
        // the timer keeps firing.
        if (!sinceCancel.isValid() && m_Execution.m_Magnify.Counter > 5) {
            // The lock is released before the call, so that Cancel can take it itself without
            // waiting on this very thread.
            lock.unlock();
            sinceCancel.start();
            m_Execution.Cancel();
        }
    });
    watch.start(5);
    // The step has to process events while it runs, otherwise the timer above would not fire and
    // the job would run to its end.
    m_Execution.ExportMkv(*source, *output, Project(), true);
    watch.stop();
    // Proves that the cancel happened; a job that finished by itself would otherwise be checked as
    // if it had been stopped.
    ASSERT_TRUE(sinceCancel.isValid());
    EXPECT_LT(sinceCancel.elapsed(), 1000);
    EXPECT_TRUE(m_Execution.Stopped());
    // Being stopped by the user is not recorded as a failure, but the unfinished output must still
    // be gone.
    EXPECT_TRUE(m_Execution.Failures().empty());
    EXPECT_FALSE(QFileInfo::exists(output->FilePath));
}

}  // namespace
