// The waveform and spectrum renderer: its per-frame drawing alone, the options it builds, and real
// jobs through the video steps beside the ffmpeg program's output of the same options.
#include "VideoStepSupport.h"

#include "uCommandText.h"
#include "uCommonVars.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace vtest;

QColor At(const QImage& picture, int x, int y)
{
    return picture.pixelColor(x, y);
}

// Starts from the defaults and then sets the two rectangles, the canvas and the scope. The
// picture's strip begins at row 720 and is 200 high, which gives the canvas height of 920. Strip
// and canvas do not follow vW and vH, so Layout("Stream", 640, 360) describes a small video in the
// corner of an unchanged canvas.
TAudioParam2 Layout(const QString& scope, int vW = 1280, int vH = 720)
{
    TAudioParam2 layout;
    DefaultAudioParam2(layout);
    layout.rVideo = TRect::FromSize(0, 0, vW, vH);
    layout.rAudio = TRect::FromSize(0, 720, 1280, 200);
    layout.iCanvasWidth = 1280;
    layout.iCanvasHeight = 920;
    layout.Scope = scope;
    return layout;
}

class AudioDrawing : public ::testing::Test {
protected:
    // Adds a filter and makes it the one the hook draws for. A second call within a test therefore
    // switches the hook to the new filter. The reference is to that same object, so a later change
    // to its Params or Duration takes effect at the next Draw().
    TFilterInfo& Filter(const char* name)
    {
        TFilterInfo* filter = m_Source.Filters().Add(name);
        EXPECT_TRUE(filter);
        m_Execution.m_oFilter = filter;
        return *filter;
    }
    // Calls the hook directly, with no job or ffmpeg process, and returns the picture as the hook
    // left it. The argument updated is what the hook must report in Update: true when it has
    // drawn, false when it leaves the frame alone.
    QImage Draw(const QImage& frame, int64_t pts, bool updated = true)
    {
        TVideoHookFrame hook;
        // The hook draws into this bitmap. The deep copy keeps the caller's frame unmarked, so the
        // same frame can serve for several calls.
        hook.Bitmap = frame.copy();
        hook.PtsMicroseconds = pts;
        m_Execution.FFEncoderAudioVideoOutputHook(hook);
        EXPECT_EQ(hook.Update, updated);
        return hook.Bitmap;
    }
    // The columns of the row that hold the colour.
    static QList<int> ColumnsOf(const QImage& picture, int y, const QColor& color)
    {
        // Only exact matches count, so a blended colour is not found. The columns come out in
        // ascending order, which lets a test compare them with a literal list; an empty list means
        // that the colour is absent from the row.
        QList<int> columns;
        for (int x = 0; x < picture.width(); ++x)
            if (At(picture, x, y) == color)
                columns << x;
        return columns;
    }

    TSourceFile m_Source;
    TDiagramExecution m_Execution;
};

// The cursor is two columns wide and its left column is pts * width / Duration, rounded. At
// 5'000'000 of 10'000'000 that is 0.5 * 1280 = 640, so columns 640 and 641 turn red. Columns
// beyond the picture are dropped, not wrapped or moved back inside.
TEST_F(AudioDrawing, StreamScopeCursorFollowsTheFramesTime)
{
    TFilterInfo& filter = Filter("Waveform");
    filter.bmp = QImage(1280, 200, QImage::Format_BGR888);
    filter.bmp.fill(QColor(0, 0, 200));
    filter.Duration = 10'000'000;
    // The low byte is red, so this value is the Qt::red that the checks below look for.
    filter.CursorColor = 0x0000FF;
    m_Execution.m_AudioParam2 = Layout("Stream");
    QImage frame(1280, 920, QImage::Format_BGR888);
    frame.fill(Qt::green);

    const struct {
        int64_t pts;
        QList<int> red;
    } cases[] = {
        {0, {0, 1}},
        {5'000'000, {640, 641}},
        {9'990'000, {1279}},   // 1278.72 rounds to 1279: the line's second column lies outside
        {9'999'000, {}},       // 1279.87 rounds to 1280: outside the picture
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pts);
        const QImage drawn = Draw(frame, c.pts);
        // Row 820 lies halfway down the strip, which covers rows 720 to 919. Row 719 is the last
        // row of the video, where the cursor must not show.
        EXPECT_EQ(ColumnsOf(drawn, 820, Qt::red), c.red);
        EXPECT_EQ(ColumnsOf(drawn, 719, Qt::red), QList<int>());
        EXPECT_EQ(At(drawn, 100, 100), QColor(Qt::green));
        // The strip's last row still has the picture's blue, so the paste reaches the bottom of
        // the canvas. Column 700 is clear of the cursor in all four cases.
        EXPECT_EQ(At(drawn, 700, 919), QColor(0, 0, 200));
    }

    // Without a duration the picture is pasted with no cursor.
    filter.Duration = 0;
    // Zero would be the divisor of the cursor's position. The hook must still paste and report an
    // update, so all 1280 columns of the row keep the picture's blue.
    const QImage plain = Draw(frame, 5'000'000);
    EXPECT_EQ(ColumnsOf(plain, 820, Qt::red), QList<int>());
    EXPECT_EQ(ColumnsOf(plain, 820, QColor(0, 0, 200)).size(), 1280);
}

// Labels climb from the bottom row in steps of 40 rows, and each one's frequency is its distance
// from the bottom times the Hz per pixel. Row 460 is 40 rows up: 40 x 55.125 = 2205 Hz, printed as
// 02.2kHz.
TEST_F(AudioDrawing, FrequencyLabelsReadInKilohertz)
{
    const std::vector<TFrequencyLabel> labels = FrequencyLabels(100, 500, 22050.0 / 400);
    // 400 rows hold ten steps, at distances 0 to 360. The top row, at distance 400, gets no label.
    ASSERT_EQ(labels.size(), 10u);
    const QStringList first = {labels[0].Text, labels[1].Text, labels[2].Text};
    EXPECT_EQ(first, QStringList({"00.0kHz", "02.2kHz", "04.4kHz"}));
    EXPECT_EQ(labels[0].Y, 500);
    EXPECT_EQ(labels[1].Y, 460);
    EXPECT_EQ(labels[2].Y, 420);
    EXPECT_EQ(labels[9].Text, "19.8kHz");  // 360 px x 55.125 Hz
    EXPECT_EQ(labels[9].Y, 140);
    // Two digits before the point at least, more when the number has them.
    EXPECT_EQ(FrequencyLabels(0, 100, 1000.0)[2].Text, "80.0kHz");
    // One step of 40 rows at 3000 Hz per pixel is 120'000 Hz. The line before takes two steps at
    // 1000 Hz per pixel, which is 80'000 Hz.
    EXPECT_EQ(FrequencyLabels(0, 100, 3000.0)[1].Text, "120.0kHz");
}

// With mode=separate the 200 rows are split into two columns of 100 rows, one above the other: 50
// to 149 and 150 to 249. Each has its own set of dotted lines, while the label strip at the left
// is shared.
TEST_F(AudioDrawing, SpectrumColumnsShareOneStrip)
{
    TFilterInfo& filter = Filter("Spectrum");
    filter.Params = "showspectrumpic=s=150x200:mode=separate:color=intensity:gain=1:legend=0";
    TAudioParam2 layout = Layout("Frame");
    // The picture starts at (10, 50), so the rows and columns checked below are the picture's own
    // plus this offset.
    layout.rAudio = TRect::FromSize(10, 50, 150, 200);
    m_Execution.m_AudioParam2 = layout;
    QImage frame(200, 300, QImage::Format_BGR888);
    frame.fill(Qt::green);
    const QImage drawn = Draw(frame, 0);

    // The strip under the upper column only: black with neutral labels, and nothing below the picture.
    int white = 0;
    // Every pixel of the strip's first 35 columns must be neutral, which rules out any of the
    // green frame showing through. The light pixels counted on the way are the label text. ASSERT
    // stops at the first wrong pixel instead of reporting thousands.
    for (int y = 50; y < 250; ++y) {
        for (int x = 10; x < 45; ++x) {
            const QColor c = At(drawn, x, y);
            ASSERT_TRUE(c.red() == c.green() && c.green() == c.blue()) << x << "," << y;
            white += c.lightness() > 150;
        }
    }
    EXPECT_GT(white, 20);
    // The picture ends at row 249. Labels or strip drawn past that edge would overwrite the green
    // here.
    for (int y = 250; y < 300; ++y)
        for (int x = 10; x < 45; ++x)
            ASSERT_EQ(At(drawn, x, y), QColor(Qt::green)) << x << "," << y;

    // Grey dots every 40 rows up from each column's bottom (the first on the column's last row).
    const QColor grey(128, 128, 128);
    // The lower column ends at 250, so its lines are at 250 - 40 = 210 and 250 - 80 = 170; the
    // upper one ends at 150 and has 110 and 70. The line at distance 0 would fall just outside its
    // column and is drawn one row higher, at 249 and 149.
    for (const int row : {249, 210, 170, 149, 110, 70}) {
        const QList<int> dots = ColumnsOf(drawn, row, grey);
        EXPECT_GT(dots.size(), 40) << row;
        EXPECT_LT(dots.size(), 120) << row;  // dotted, not solid
    }
    // Row 130 is 20 rows above the upper column's end, halfway between two lines.
    EXPECT_TRUE(ColumnsOf(drawn, 130, grey).isEmpty());

    // Combined: one column over the whole height, 22050 / 200 Hz per pixel.
    filter.Params = "showspectrumpic=s=150x200:mode=combined:color=intensity:gain=1:legend=0";
    // The mode is read from Params at the draw, so changing the text is enough. The lines are now
    // counted from row 250 alone, and row 149, which was the bottom of the upper column, loses its
    // dots.
    const QImage combined = Draw(frame, 0);
    EXPECT_GT(ColumnsOf(combined, 249, grey).size(), 40);
    EXPECT_GT(ColumnsOf(combined, 170, grey).size(), 40);
    EXPECT_TRUE(ColumnsOf(combined, 149, grey).isEmpty());

    // A waveform of the moment is left as the graph drew it.
    Filter("Waveform");
    // Filter() has just made the waveform current, while the scope is still "Frame". The hook must
    // neither touch the pixels nor set Update.
    const QImage untouched = Draw(frame, 0, false);
    EXPECT_EQ(untouched, frame);
}

// Stream scope needs only room for a picture that is pasted later, so a plain -vf pad is enough.
// Frame scope has ffmpeg draw the sound itself, which takes a -filter_complex graph with named
// pads and explicit maps. The expected texts are exact, down to the order of the options.
TEST(AudioVisualisationOptions, FormsByKindAndScope)
{
    TSourceFile source;
    source.SetFirstFrame(QImage(1280, 720, QImage::Format_BGR888));
    source.SetWidth(1280);
    source.SetHeight(720);
    TFilterInfos filters;
    TFilterInfo* wave = filters.Add("Waveform");
    // This is the command of a still picture. For the moving waveform only the size,
    // split_channels and colors are carried over; aformat, compand and "-frames:v 1" must not
    // appear in the result, as the last would end the video after one frame.
    wave->Params = "aformat=channel_layouts=stereo,compand=gain=1,showwavespic=s=1280x200:split_channels=1:"
                   "colors=0x15FF15|0x15FF15 -frames:v 1";
    TFilterInfo* spectrum = filters.Add("Spectrum");
    spectrum->Params = "showspectrumpic=s=1280x200:mode=separate:color=intensity:gain=1:legend=0";
    // The codec options are passed through unchanged behind the filter and the maps. Where a rate
    // and size are added, they follow these.
    const QString O = "-c:v ffv1 -c:a copy";
    TAudioParam2 scaled = Layout("Stream", 640, 360);
    // The source is 1280 x 720, so a 640 x 360 video rectangle makes the options scale first.
    // Without that difference no scale filter is written.
    scaled.iCanvasColor = 0x302010;

    EXPECT_EQ(AudioVisualisationOptions(source, *wave, Layout("Stream"), O),
              "-vf \"pad=width=1280:height=920:x=0:y=0:color=000000\" -c:v ffv1 -c:a copy");
    EXPECT_EQ(AudioVisualisationOptions(source, *wave, scaled, O),
              "-vf \"scale=640:360:flags=bilinear,pad=1280:920:0:0:102030\" -c:v ffv1 -c:a copy");
    // For a spectrum the stream form also fixes the rate at 25 and repeats the canvas size; the
    // waveform's stream form above has neither.
    EXPECT_EQ(AudioVisualisationOptions(source, *spectrum, Layout("Stream"), O),
              "-vf \"pad=width=1280:height=920:x=0:y=0:color=000000\" -c:v ffv1 -c:a copy -r 25 -s 1280x920");
    // The video is padded to the canvas, the waveform is made from the sound, and overlay puts it
    // at row 720. Once "[out]" is mapped, ffmpeg no longer picks streams by itself, so the sound
    // needs its own "-map 0:a".
    EXPECT_EQ(AudioVisualisationOptions(source, *wave, Layout("Frame"), O),
              "-filter_complex \"[0:v]pad=1280:920:0:0:000000[bg_with_video];[0:a]showwaves=s=1280x200:mode=p2p:"
              "split_channels=1:colors=0x15FF15|0x15FF15[vwave];[bg_with_video][vwave]overlay=0:720[out]\" -map "
              "\"[out]\" -map 0:a -c:v ffv1 -c:a copy -r 25 -s 1280x920");
    // Here showspectrum has no input label, and ffmpeg connects it to the source's sound by its
    // type. The legend stays off.
    EXPECT_EQ(AudioVisualisationOptions(source, *spectrum, Layout("Frame", 640, 360), O),
              "-filter_complex \"[0:v]scale=640:360,pad=1280:920:0:0:000000[bg_with_video];showspectrum=s=1280x200:"
              "mode=separate:color=intensity:gain=1:legend=0:slide=rscroll[vwave];[bg_with_video][vwave]overlay=0:720"
              "[out]\" -map \"[out]\" -map 0:a -c:v ffv1 -c:a copy -r 25 -s 1280x920");
    // A colour ending in =FL asks for the left channel alone. The graph then takes channel c0 out
    // with pan before drawing it, and split_channels is left out although Params still contains
    // it.
    wave->Params.replace("colors=0x15FF15|0x15FF15", "colors=0x15FF15=FL");
    const QString left = AudioVisualisationOptions(source, *wave, Layout("Frame"), O);
    EXPECT_TRUE(left.contains("[0:a]pan=1c|c0=c0[left];[left]showwaves=s=1280x200:mode=p2p:colors=0x15FF15=FL[vwave];"))
        << left.toStdString();
    EXPECT_FALSE(left.contains("split_channels"));
    wave->Params.replace("=FL", "=FR");
    // The right channel is c1 and its pad is called [right].
    EXPECT_TRUE(AudioVisualisationOptions(source, *wave, Layout("Frame"), O).contains("pan=1c|c0=c1[right]"));
}

// Copying depends on both the source's codec and the file's extension: aac is copied into mp4 and
// mov, mp3 is encoded again for mp4, and mkv takes either as it is.
TEST(AudioVisualisationOptions, AudioIsCopiedWhereTheContainerTakesIt)
{
    TSourceFile aac, mp3;
    // No file is opened: the codec is found in this text, which has the form of ffmpeg's own
    // stream line. The two sources differ in the codec's name and nothing else that matters here.
    aac.SetFileInfo("Stream #0:1: Audio: aac (LC), 48000 Hz, stereo, fltp\r\n");
    mp3.SetFileInfo("Stream #0:1: Audio: mp3, 48000 Hz, stereo, fltp\r\n");
    TOutputInfos outputs;
    // The preset remains "MP4" for all the cases, even those whose path ends in .mov or .mkv, so
    // the answer has to come from the path.
    TOutputInfo* output = outputs.Add("MP4");
    // The part from "-c:a" on is what gets replaced. The bit rate behind it must go too, since it
    // means nothing for a copied stream.
    const QString mp4 = "-c:v mpeg4 -q:v 1 -pix_fmt yuv420p -c:a libmp3lame -b:a 192k";
    const struct {
        const TSourceFile* source;
        const char* path;
        QString params;
        const char* options;
    } cases[] = {
        {&aac, "/p/a.mp4", mp4, "-c:v mpeg4 -q:v 1 -pix_fmt yuv420p -c:a copy"},
        {&mp3, "/p/a.mp4", mp4, "-c:v mpeg4 -q:v 1 -pix_fmt yuv420p -c:a libmp3lame -b:a 192k"},
        {&aac, "/p/a.mov", "-c:v qtrle -pix_fmt rgb24 -c:a aac", "-c:v qtrle -pix_fmt rgb24 -c:a copy"},
        {&mp3, "/p/a.mkv", "-c:v ffv1 -c:a flac", "-c:v ffv1 -c:a copy"},
        {&mp3, "/p/a.mkv", "-c:v ffv1", "-c:v ffv1 -c:a copy"},   // no "-c:a": the options stay whole
        // The source's name in the file's name does not count, only the container's extension.
        {&mp3, "/p/clip_mkv_Magnify.mp4", mp4, "-c:v mpeg4 -q:v 1 -pix_fmt yuv420p -c:a libmp3lame -b:a 192k"},
        {&aac, "/p/clip_mp4_Magnify.mkv", "-c:v ffv1 -c:a flac", "-c:v ffv1 -c:a copy"},
    };
    for (const auto& c : cases) {
        output->FilePath = c.path;
        output->Params = c.params;
        EXPECT_EQ(VisualisationAudioOptions(*c.source, *output), c.options) << c.path;
    }
}

// ---- Real jobs

class AudioJobs : public VideoStepTest {
protected:
    // The base class's SetUp comes first, as the clip is made with its help. The clip is one
    // second long, which the tests count as 25 frames of 40 ms each.
    void SetUp() override
    {
        VideoStepTest::SetUp();
        ClipSpec clip;
        clip.width = 640;
        clip.height = 360;
        clip.duration = 1.0;
        clip.sampleRate = 48000;
        m_Clip = MakeClip(clip);
        m_SourceFile = OpenSource(m_Clip);
        // Only the size of this image is defined. Its pixels are not initialised, so no check may
        // depend on them.
        m_SourceFile->SetFirstFrame(QImage(640, 360, QImage::Format_BGR888));
    }
    // The jobs' layout: the 640 x 360 video above a 640 x 200 picture.
    static TAudioParam2 JobLayout(const QString& scope)
    {
        // Layout() leaves a strip and canvas 1280 wide, so both are set again here; the height is
        // 360 + 200 = 560.
        TAudioParam2 layout = Layout(scope, 640, 360);
        layout.rAudio = TRect::FromSize(0, 360, 640, 200);
        layout.iCanvasWidth = 640;
        layout.iCanvasHeight = 560;
        return layout;
    }
    TFilterInfo* Visualise(const char* name, const QString& params, const TAudioParam2& layout)
    {
        // Removes the filter of an earlier round, so the job finds just this one. Anything set on
        // the filter itself, such as bmp or Duration, has to be set after this call.
        m_SourceFile->Filters().Clear();
        TFilterInfo* filter = m_SourceFile->Filters().Add(name);
        filter->Params = params;
        // The layout is handed over as text. The job turns it back into m_Execution.m_AudioParam2,
        // which the tests read afterwards to build the same options for the reference.
        filter->Params2 = AudioParam2ToString(layout);
        return filter;
    }
    QString Run()
    {
        TOutputInfo* output = m_SourceFile->Filters().Outputs()->Add("MKV");
        m_Execution.ExportMkv(*m_SourceFile, *output, Project(), true);
        EXPECT_TRUE(m_Execution.Failures().empty()) << m_Execution.FailureSummary().toStdString();
        // Kept because the reference's audio options depend on the output's path and Params, and
        // are worked out after the job.
        m_Output = output;
        return output->FilePath;
    }
    // ffmpeg's own output of the same options.
    QString Reference(const QString& options, const QString& name)
    {
        const QString path = TempPath(name);
        // The options are one quoted text, as for a command line, while RunFFmpeg takes separate
        // arguments; SplitCommandLine resolves the quotes. With -y a second round of a loop can
        // write the same file name again.
        const ProcessResult made = RunFFmpeg(QStringList{"-y", "-i", m_Clip} + SplitCommandLine(options) + QStringList{path});
        EXPECT_EQ(made.exitCode, 0) << made.standardError.toStdString();
        return path;
    }
    // Frames n of a file as rgb24 pictures.
    static std::vector<QImage> Frames(const QString& path, const QList<int>& numbers, int width, int height)
    {
        // For frames 0 and 6 the filter is select=eq(n\,0)+eq(n\,6). The backslash keeps the comma
        // from ending the filter. Frames arrive in the file's order, so the numbers must be given
        // ascending to match the result by index.
        QStringList picks;
        for (int n : numbers)
            picks << QString("eq(n\\,%1)").arg(n);
        // "-vsync 0" passes on just the selected frames; otherwise ffmpeg could repeat some to
        // fill the gaps in time between them.
        const ProcessResult decoded = RunFFmpeg({"-i", path, "-vf", "select=" + picks.join('+'), "-vsync", "0",
                                                 "-pix_fmt", "rgb24", "-f", "rawvideo", "-"});
        std::vector<QImage> frames;
        const qsizetype size = qsizetype(width) * height * 3;
        // The rows have no padding, so a frame is exactly width * height * 3 bytes, and an
        // incomplete one at the end is dropped. Each QImage first points into the process's
        // output, which ends with this function, so it is copied. A failed decode gives too few
        // pictures, which is why callers check the size.
        for (qsizetype at = 0; at + size <= decoded.standardOutput.size(); at += size)
            frames.push_back(QImage(reinterpret_cast<const uchar*>(decoded.standardOutput.constData() + at), width,
                                    height, width * 3, QImage::Format_RGB888)
                                 .copy());
        return frames;
    }
    // PSNR of two pictures over the pixels that keep() accepts.
    template <typename Keep>
    static double Psnr(const QImage& a, const QImage& b, Keep keep)
    {
        // Both pictures must be 3 bytes per pixel in the same channel order, and b at least as
        // large as a. A difference of 1 in every byte gives about 48 dB, and the 40 dB asked for
        // below is a mean squared error of about 6.5.
        double sum = 0;
        int64_t count = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                if (!keep(x, y))
                    continue;
                for (int c = 0; c < 3; ++c) {
                    const double d = double(a.constScanLine(y)[3 * x + c]) - double(b.constScanLine(y)[3 * x + c]);
                    sum += d * d;
                }
                count += 3;
            }
        // Equal pictures would divide by zero, so they get 99. The same value is returned when
        // keep() accepts no pixel.
        return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / (sum / double(count)));
    }

    QString m_Clip;
    std::unique_ptr<TSourceFile> m_SourceFile;
    TOutputInfo* m_Output = nullptr;
};

// The job pastes a still waveform under the video and moves the cursor over it. The upper part is
// compared with the clip, the lower one with the still picture, and the cursor is then searched
// for near its expected column.
TEST_F(AudioJobs, StreamScopePastesThePictureWithACursorAtEachFramesTime)
{
    const QString wave = TempPath("wave.png");
    const ProcessResult made =
        RunFFmpeg({"-i", m_Clip, "-filter_complex",
                   "aformat=channel_layouts=stereo,showwavespic=s=640x200:split_channels=1:colors=0x15FF15|0x15FF15",
                   "-frames:v", "1", wave});
    ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
    TFilterInfo* filter = Visualise("Waveform", "showwavespic=s=640x200:split_channels=1:colors=0x15FF15|0x15FF15",
                                    JobLayout("Stream"));
    // Set by hand, since this scope pastes a finished picture. Visualise() has to come first,
    // because it creates the filter that holds it.
    filter->bmp = QImage(wave).convertToFormat(QImage::Format_BGR888);
    filter->Duration = 1'000'000;
    filter->CursorColor = 0x0000FF;
    const QString path = Run();
    EXPECT_EQ(ProbeEntry(path, "v:0", "width") + "x" + ProbeEntry(path, "v:0", "height"), "640x560");
    EXPECT_EQ(CountFrames(path), 25);

    const QList<int> numbers = {0, 6, 12, 24};
    const std::vector<QImage> ours = Frames(path, numbers, 640, 560);
    const std::vector<QImage> source = Frames(m_Clip, numbers, 640, 360);
    ASSERT_EQ(ours.size(), 4u);
    ASSERT_EQ(source.size(), 4u);
    // Psnr() compares bytes, so the picture needs the red, green, blue order of the decoded
    // frames.
    const QImage picture = filter->bmp.convertToFormat(QImage::Format_RGB888);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(numbers[i]);
        const QImage top = ours[size_t(i)].copy(0, 0, 640, 360);
        EXPECT_GT(Psnr(top, source[size_t(i)], [](int, int) { return true; }), 40.0);
        // Frame n is shown at n * 40'000 microseconds. For frame 6 that is 640 * 240'000 /
        // 1'000'000 = 153.6, so column 154; frame 24 gives 614.4, so column 614.
        const int cursor = int(std::lround(640.0 * numbers[i] * 40'000 / 1'000'000));
        const QImage bottom = ours[size_t(i)].copy(0, 360, 640, 200);
        // Thin green strokes on black lose most in 4:2:0.
        EXPECT_GT(Psnr(bottom, picture, [&](int x, int) { return std::abs(x - cursor) > 3; }), 25.0);
        // Encoding softens the cursor's colour, so the column with the largest excess of red over
        // the other two channels is taken instead of exact red. The start value is below the least
        // possible excess of -255, and a tie keeps the column further left.
        int reddest = -1, best = -1000;
        for (int x = 0; x < 640; ++x) {
            const QColor c = bottom.pixelColor(x, 100);
            const int redness = c.red() - (c.green() + c.blue()) / 2;
            if (redness > best) {
                best = redness;
                reddest = x;
            }
        }
        EXPECT_NEAR(reddest, std::min(cursor, 639), 1);
    }
}

// The hook leaves this kind of picture alone, so each frame of the job must be bit for bit what
// one ffmpeg run makes of the same options.
TEST_F(AudioJobs, FrameScopeWaveformIsFFmpegsOwn)
{
    const QString both = "aformat=channel_layouts=stereo,showwavespic=s=640x200:split_channels=1:"
                         "colors=0xFF0000|0x00FF00 -frames:v 1";
    const QString left = "aformat=channel_layouts=mono,showwavespic=s=640x200:colors=0x15FF15=FL -frames:v 1";
    for (const QString& params : {both, left}) {
        SCOPED_TRACE(params.toStdString());
        TFilterInfo* filter = Visualise("Waveform", params, JobLayout("Frame"));
        const QString path = Run();
        // Built after Run(), because the job fills m_AudioParam2 and m_Output is set there.
        const QString options = AudioVisualisationOptions(*m_SourceFile, *filter, m_Execution.m_AudioParam2,
                                                          VisualisationAudioOptions(*m_SourceFile, *m_Output));
        EXPECT_EQ(FrameMD5s(path, 0), FrameMD5s(Reference(options, "reference.mkv"), 0));
        // An mkv takes the source's sound without encoding, so the clip's aac must still be there.
        EXPECT_EQ(ProbeEntry(path, "a:0", "codec_name"), "aac");
    }
}

// ffmpeg draws the spectrum and the hook adds labels and dots on top. Away from those the job must
// match the plain ffmpeg run closely; on them it must differ.
TEST_F(AudioJobs, FrameScopeSpectrumGetsItsLabels)
{
    TAudioParam2 layout = JobLayout("Frame");
    // Half of the clip's 48000 Hz sample rate, the highest frequency that its sound can hold.
    layout.Freq = 24000;
    TFilterInfo* filter =
        Visualise("Spectrum", "showspectrumpic=s=640x200:mode=separate:color=intensity:gain=1:legend=0", layout);
    const QString path = Run();
    const QString options = AudioVisualisationOptions(*m_SourceFile, *filter, m_Execution.m_AudioParam2,
                                                      VisualisationAudioOptions(*m_SourceFile, *m_Output));
    const QString reference = Reference(options, "reference.mkv");
    const QList<int> numbers = {5, 15, 24};
    const std::vector<QImage> ours = Frames(path, numbers, 640, 560);
    const std::vector<QImage> theirs = Frames(reference, numbers, 640, 560);
    ASSERT_EQ(ours.size(), 3u);
    ASSERT_EQ(theirs.size(), 3u);
    // The lines' rows: 40 apart up from each channel's bottom.
    const QList<int> lines = {559, 520, 480, 459, 420, 380};
    const auto onLine = [&](int y) {
        // A row on either side counts as part of the line, because encoding spreads the dots into
        // their neighbours.
        for (int row : lines)
            if (std::abs(y - row) <= 1)
                return true;
        return false;
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(numbers[int(i)]);
        // The first 64 columns are left out as well, since the label strip covers the spectrum
        // there.
        EXPECT_GT(Psnr(ours[i], theirs[i], [&](int x, int y) { return x >= 64 && !onLine(y); }), 40.0);
        // The strip is black but for its white labels (its last columns share their chroma with the
        // spectrum beside them).
        int white = 0;
        for (int y = 360; y < 560; ++y)
            for (int x = 0; x < 32; ++x) {
                const QColor c = ours[i].pixelColor(x, y);
                ASSERT_LE(std::max({std::abs(c.red() - c.green()), std::abs(c.green() - c.blue())}), 24) << x << "," << y;
                white += c.lightness() > 200;
            }
        EXPECT_GT(white, 50);
        // Dots on the lines' rows, where ffmpeg's own picture has none.
        for (int row : {520, 480, 420, 380}) {
            // Counts columns whose lightness differs from the reference by more than 20. More than
            // 100 of the 540 columns must do so, which a dotted line reaches and the encoder's
            // small errors should not.
            int greyer = 0;
            for (int x = 100; x < 640; ++x)
                greyer += std::abs(ours[i].pixelColor(x, row).lightness() - theirs[i].pixelColor(x, row).lightness()) > 20;
            EXPECT_GT(greyer, 100) << row;
        }
    }
}

}  // namespace
