#include "uSourceFile.h"

#include "TestMedia.h"
#include "TestSupport.h"
#include "uCommonLibs.h"

#include <QBuffer>
#include <QDir>
#include <QLocale>

#include <functional>
#include <optional>

namespace {

// What one file-information text must set; unset members are not checked.
struct InfoExpectation {
    std::optional<double> frameRate;
    std::optional<QString> frameRateText;
    std::optional<int64_t> sampleRate;
    std::optional<int> channels;
    std::optional<int> bitDepth;
    std::optional<QString> duration;
};

struct InfoCase {
    const char* name;
    std::function<QString()> media;  // the clip, read through the real producer; null: none
    QString handText;                // the same lines written by hand
    InfoExpectation expected;
};

vtest::ClipSpec AudioOnly(const QString& container, const QString& codec, int rate, int channels)
{
    vtest::ClipSpec spec;
    spec.container = container;
    spec.videoCodec.clear();
    spec.audioCodec = codec;
    spec.sampleRate = rate;
    spec.channels = channels;
    return spec;
}

QString Clip(const vtest::ClipSpec& spec)
{
    return vtest::MakeClip(spec);
}

const QString kNtscLine = "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), "
                          "320x240, 29 kb/s, 29.97 fps, 29.97 tbr, 30k tbn (default)\r\n";

const std::vector<InfoCase>& InfoCases()
{
    static const std::vector<InfoCase> cases = {
        {"ntsc video",
         [] {
             vtest::ClipSpec spec;
             spec.audioCodec.clear();
             spec.frameRate = "30000/1001";
             return Clip(spec);
         },
         kNtscLine, {29.97, "29.97", {}, {}, {}, {}}},
        {"video line without fps",
         [] {
             return vtest::MakeMedia({"-f", "lavfi", "-i", "sine=duration=1", "-f", "lavfi", "-i",
                                      "color=red:size=64x64:duration=0.04", "-map", "0", "-map", "1", "-c:v", "png",
                                      "-disposition:v", "attached_pic", "-c:a", "libmp3lame"},
                                     "mp3");
         },
         "  Stream #0:1: Video: png, rgb24(pc), 64x64 [SAR 1:1 DAR 1:1], 90k tbr, 90k tbn (attached pic)\r\n",
         {0.0, "25", {}, {}, {}, {}}},
        {"44.1 kHz mono fltp", [] { return Clip(AudioOnly("m4a", "aac", 44100, 1)); },
         "  Stream #0:0[0x1](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp, 69 kb/s (default)\r\n",
         {{}, {}, 44100, 1, 32, {}}},
        {"48 kHz stereo s16", [] { return Clip(AudioOnly("wav", "pcm_s16le", 48000, 2)); },
         "  Stream #0:0: Audio: pcm_s16le ([1][0][0][0] / 0x0001), 48000 Hz, stereo, s16, 1536 kb/s\r\n",
         {{}, {}, 48000, 2, 16, {}}},
        {"5.1 layout", [] { return Clip(AudioOnly("m4a", "aac", 48000, 6)); },
         "  Stream #0:0[0x1](und): Audio: aac (LC) (mp4a / 0x6134706D), 48000 Hz, 5.1, fltp, 338 kb/s (default)\r\n",
         {{}, {}, 48000, 1, 32, {}}},
        {"u8", [] { return Clip(AudioOnly("wav", "pcm_u8", 8000, 1)); },
         "  Stream #0:0: Audio: pcm_u8 ([1][0][0][0] / 0x0001), 8000 Hz, mono, u8, 64 kb/s\r\n",
         {{}, {}, 8000, 1, 8, {}}},
        {"dbl", [] { return Clip(AudioOnly("wav", "pcm_f64le", 22050, 2)); },
         "  Stream #0:0: Audio: pcm_f64le ([3][0][0][0] / 0x0003), 22050 Hz, 2 channels, dbl, 2822 kb/s\r\n",
         {{}, {}, 22050, 2, 64, {}}},
        {"duration",
         [] {
             vtest::ClipSpec spec = AudioOnly("wav", "pcm_u8", 8000, 1);
             spec.duration = 62.5;
             return Clip(spec);
         },
         "  Duration: 00:01:02.50, start: 0.000000, bitrate: 64 kb/s\r\n", {{}, {}, {}, {}, {}, "00:01:02.50"}},
        {"duration unknown",
         [] {
             vtest::ClipSpec spec;
             spec.audioCodec.clear();
             spec.container = "h264";
             return Clip(spec);
         },
         "File Name: a.h264\r\n  Duration: 00:00:01.00, start: 0.000000\r\nNotes: Duration: N/A\r\n",
         {{}, {}, {}, {}, {}, "N/A"}},
        {"two video lines",
         [] {
             return vtest::MakeMedia({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-f", "lavfi",
                                      "-i", "testsrc2=size=160x120:rate=30:duration=1", "-map", "0", "-map", "1",
                                      "-c:v", "libx264", "-preset", "ultrafast"},
                                     "mkv");
         },
         "  Stream #0:0: Video: h264 (High), yuv420p(progressive), 160x120, 25 fps, 25 tbr, 1k tbn\r\n"
         "  Stream #0:1: Video: h264 (High), yuv420p(progressive), 160x120, 30 fps, 30 tbr, 1k tbn\r\n",
         {30.0, "30", {}, {}, {}, {}}},
    };
    return cases;
}

void ExpectInfo(const TSourceFile& source, const InfoExpectation& expected, const QString& text)
{
    SCOPED_TRACE(text.toStdString());
    if (expected.frameRate) {
        EXPECT_NEAR(source.FrameRate(), *expected.frameRate, 0.01);
    }
    if (expected.frameRateText) {
        EXPECT_EQ(source.GetFrameRate(), *expected.frameRateText);
    }
    if (expected.sampleRate) {
        EXPECT_EQ(source.SampleRate(), *expected.sampleRate);
    }
    if (expected.channels) {
        EXPECT_EQ(source.Channel(), *expected.channels);
    }
    if (expected.bitDepth) {
        EXPECT_EQ(source.AudioBitDepth(), *expected.bitDepth);
    }
    if (expected.duration) {
        EXPECT_EQ(source.DurationString(), *expected.duration);
    }
}

QString ProducedInfo(const QString& path)
{
    QString forced, info;
    QImage picture;
    EXPECT_TRUE(ProbeMediaFile(path, forced, info, picture)) << path.toStdString();
    return info;
}

}  // namespace

TEST(SourceFileInfoTest, TableOfProducedAndHandWrittenTexts)
{
    for (const InfoCase& row : InfoCases()) {
        SCOPED_TRACE(row.name);
        if (row.media) {
            const QString path = row.media();
            ASSERT_FALSE(path.isEmpty());
            TSourceFile produced;
            produced.SetFileInfo(ProducedInfo(path));
            ExpectInfo(produced, row.expected, produced.FileInfo());
        }
        TSourceFile hand;
        hand.SetFileInfo(row.handText);
        ExpectInfo(hand, row.expected, row.handText);
    }
}

TEST(SourceFileInfoTest, DefaultsAndEmptyText)
{
    TSourceFile source;
    source.SetFileInfo(QString());
    EXPECT_EQ(source.FrameRate(), 0);
    EXPECT_EQ(source.GetFrameRate(), "25");
    EXPECT_EQ(source.SampleRate(), 0);
    EXPECT_EQ(source.Channel(), 1);
    EXPECT_EQ(source.AudioBitDepth(), 32);
    EXPECT_EQ(source.StreamCount(), 0);
    EXPECT_EQ(source.GetAudioFrequency(), 0);
    EXPECT_FALSE(source.HasAudioStream());
    // An unreadable rate reads as 0, an unreadable sample rate as 44,100.
    source.SetFileInfo("  Stream #0:0: Video: h264, 320x240, x fps\r\n  Stream #0:1: Audio: aac, many Hz, stereo\r\n");
    EXPECT_EQ(source.FrameRate(), 0);
    EXPECT_EQ(source.SampleRate(), 44100);
    EXPECT_EQ(source.Channel(), 2);
    EXPECT_EQ(source.GetAudioFrequency(), 0);
}

TEST(SourceFileInfoTest, SecondCallAppendsTheStreamLines)
{
    const QString path = Clip(vtest::ClipSpec{});
    ASSERT_FALSE(path.isEmpty());
    const QString info = ProducedInfo(path);
    TSourceFile source;
    source.SetFileInfo(info);
    ASSERT_EQ(source.StreamCount(), 2);
    EXPECT_TRUE(source.Streams()[0].contains("Video: h264"));
    EXPECT_TRUE(source.Streams()[1].contains("Audio: aac"));
    source.SetFileInfo(info);
    EXPECT_EQ(source.StreamCount(), 4);
    EXPECT_EQ(source.Streams()[2], source.Streams()[0]);
    EXPECT_EQ(source.FileInfo(), info);
}

TEST(SourceFileInfoTest, AudioQueriesOfARealFile)
{
    const QString path = Clip(AudioOnly("m4a", "aac", 44100, 2));
    ASSERT_FALSE(path.isEmpty());
    TSourceFile source;
    source.SetFileInfo(ProducedInfo(path));
    EXPECT_EQ(source.GetAudioFrequency(), 44100);
    EXPECT_TRUE(source.HasAudioStream());
    EXPECT_EQ(source.StreamCount(), 1);
    EXPECT_TRUE(source.AudioCodec().contains("Stream #0:0"));
    EXPECT_TRUE(source.VideoCodec().isEmpty());

    TSourceFile video;
    vtest::ClipSpec silent;
    silent.audioCodec.clear();
    video.SetFileInfo(ProducedInfo(Clip(silent)));
    EXPECT_FALSE(video.HasAudioStream());
    EXPECT_EQ(video.GetAudioFrequency(), 0);
    EXPECT_EQ(video.StreamCount(), 1);
}

TEST(SourceFileInfoTest, FrameRateTextIgnoresTheUsersLocale)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    struct {
        const char* fps;
        const char* text;
    } const rows[] = {{"29.97", "29.97"}, {"25", "25"}, {"23.976", "23.98"}, {"59.94", "59.94"},
                      {"12.5", "12.5"},   {"1000", "1000"}, {"0.125", "0.12"}, {"0.135", "0.14"}};
    for (const auto& row : rows) {
        TSourceFile source;
        source.SetFileInfo(QString("  Stream #0:0: Video: h264, yuv420p, 320x240, %1 fps, 25 tbr\r\n").arg(row.fps));
        EXPECT_EQ(source.GetFrameRate(), row.text) << row.fps;
    }
    QLocale::setDefault(saved);
}

TEST(SourceFileInfoTest, StreamTypesOfTwelveStreams)
{
    QStringList args = {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=0.5", "-f", "lavfi", "-i",
                        "sine=duration=0.5", "-map", "0:v"};
    for (int i = 0; i < 11; ++i)
        args << "-map" << "1:a";
    args << "-c:v" << "libx264" << "-preset" << "ultrafast" << "-c:a" << "flac";
    const QString path = vtest::MakeMedia(args, "mkv");
    ASSERT_FALSE(path.isEmpty());
    TSourceFile source;
    source.SetFileInfo(ProducedInfo(path));
    ASSERT_EQ(source.StreamCount(), 12);
    EXPECT_EQ(source.GetStreamType(0), "video");
    EXPECT_EQ(source.GetStreamType(1), "audio");
    EXPECT_EQ(source.GetStreamType(10), "audio");
    EXPECT_EQ(source.GetStreamType(11), "audio");
    EXPECT_EQ(source.GetStreamType(12), "");
    EXPECT_EQ(source.GetStreamType(-1), "");

    TSourceFile hand;
    hand.SetFileInfo("  Stream #0:0[0x1](und): Video: h264\r\n  Stream #0:1[0x2](eng): Audio: aac\r\n"
                     "  Stream #0:2: Subtitle: subrip\r\n  Stream #0:3: Data: bin_data\r\n");
    EXPECT_EQ(hand.GetStreamType(1), "audio");
    EXPECT_EQ(hand.GetStreamType(2), "subtitle");
    EXPECT_EQ(hand.GetStreamType(3), "");
}

// ---------------------------------------------------------------------------------------------
// The project

TEST(ProjectTest, OnePathOnceWhateverTheLetterCase)
{
    TProject project;
    EXPECT_EQ(project.m_Name, "New Project");
    EXPECT_EQ(project.m_Author, "Demo User");
    TSourceFile* first = project.AddSource("/media/Case/Clip.MP4");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(project.AddSource("/media/case/clip.mp4"), nullptr);
    EXPECT_EQ(project.SourceCount(), 1);
    EXPECT_EQ(project.GetSource(0), first);
    EXPECT_EQ(project.SourcePath(0), "/media/Case/Clip.MP4");
    EXPECT_EQ(project.GetSource(1), nullptr);
    EXPECT_EQ(project.GetSource(-1), nullptr);
    EXPECT_FALSE(project.Load("/tmp/x"));
    EXPECT_FALSE(project.Save("/tmp/x"));
}

TEST(ProjectTest, DeleteByObjectAndByPath)
{
    TProject project;
    TSourceFile* a = project.AddSource("/m/a.mp4");
    TSourceFile* b = project.AddSource("/m/b.mp4");
    TSourceFile* c = project.AddSource("/m/c.mp4");
    ASSERT_TRUE(a && b && c);
    project.DeleteSource(b);
    ASSERT_EQ(project.SourceCount(), 2);
    EXPECT_EQ(project.GetSource(1), c);
    project.DeleteSource("/M/A.MP4");
    ASSERT_EQ(project.SourceCount(), 1);
    EXPECT_EQ(project.GetSource(0), c);
    project.DeleteSource("/m/none.mp4");
    project.DeleteSource(static_cast<TSourceFile*>(nullptr));
    // A source of another project under the same path is not this project's to free.
    TSourceFile stranger;
    stranger.SetFilePath("/m/c.mp4");
    project.DeleteSource(&stranger);
    EXPECT_EQ(project.SourceCount(), 1);
}

TEST(ProjectTest, ClearFreesEverySourceWithItsNodes)
{
    TProject project;
    for (int i = 0; i < 5; ++i) {
        TSourceFile* source = project.AddSource(QString("/m/%1.mp4").arg(i));
        ASSERT_NE(source, nullptr);
        source->Filters().Add("Crop");
        source->Filters().Outputs()->Add("MP4");
        source->Outputs().Add("PDF (Stream Hashes)");
        source->SetFirstFrame(QImage(64, 48, QImage::Format_BGR888));
    }
    project.ClearSources();
    EXPECT_EQ(project.SourceCount(), 0);
    EXPECT_NE(project.AddSource("/m/0.mp4"), nullptr);
}

class SourceFileTest : public vtest::TempDirTest {};

TEST_F(SourceFileTest, FilePathFactsFromTheFoundationsRoutines)
{
    const QString file = TempPath("Evidence 01.mp4");
    vtest::WriteFile(file, QByteArray(3000, 'v'));
    ASSERT_EQ(vtest::RunProcess("touch", {"-d", "2024-05-06 07:08:09 UTC", file}).exitCode, 0);
    TSourceFile source;
    source.SetFilePath(file);
    EXPECT_EQ(source.FilePath(), file);
    EXPECT_EQ(source.FileName(), "Evidence 01.mp4");
    EXPECT_EQ(source.FileSize(), 3000);
    EXPECT_EQ(source.QuickHash(), GetQuickFileHash(file));
    EXPECT_EQ(source.QuickHash(), vtest::Md5Hex(QByteArray(3000, 'v')).toUpper());
    EXPECT_EQ(source.ModifiedDate(), GetFileModifiedDate(file));
    EXPECT_EQ(source.ModifiedDate().toUTC(), QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC));

    // An image-folder source.
    const QString folder = TempPath("Frames");
    ASSERT_TRUE(QDir().mkpath(folder));
    TSourceFile images;
    images.SetFilePath(folder);
    EXPECT_EQ(images.FileName(), "Frames");
    EXPECT_EQ(images.QuickHash(), "");
    EXPECT_EQ(images.FileSize(), 0);
}

TEST(SourceFileFieldsTest, InitialValues)
{
    TSourceFile source;
    EXPECT_EQ(source.p_ListIndex, -1);
    EXPECT_EQ(source.m_SourceType, TSourceType::Video);
    EXPECT_EQ(source.FontColor(), 0u);
    EXPECT_EQ(source.BkColor(), 0xFFFFFFu);
    EXPECT_EQ(source.Rect(), QRect());
    EXPECT_EQ(source.Rect().topLeft(), QPoint(0, 0));
    EXPECT_EQ(source.Channel(), 1);
    EXPECT_EQ(source.AudioBitDepth(), 32);
    EXPECT_EQ(source.Color(), 0u);
    EXPECT_FALSE(source.Decoded());
    EXPECT_FALSE(source.Decoding());
    EXPECT_EQ(source.VideoPackets().Count(), 0);
    EXPECT_EQ(source.XmlData(), "");
    EXPECT_LE(qAbs(source.ModifiedDate().secsTo(QDateTime::currentDateTime())), 5);
    source.StopDecoding();
    EXPECT_FALSE(source.Decoding());
}

TEST(SourceFileFramesTest, FallbacksAndTheBlankFrame)
{
    TSourceFile source;
    const QImage& blank = source.GetFirstFrame();
    EXPECT_EQ(blank.size(), QSize(10, 10));
    EXPECT_EQ(blank.format(), QImage::Format_BGR888);
    EXPECT_EQ(blank.pixel(5, 5), qRgb(0, 0, 0));
    EXPECT_EQ(&source.GetCurrentFrame(), &blank);
    EXPECT_FALSE(source.GotFirstFrame());

    QImage first(32, 16, QImage::Format_BGR888);
    first.fill(QColor(200, 10, 20));
    source.SetFirstFrame(first);
    EXPECT_TRUE(source.GotFirstFrame());
    EXPECT_EQ(source.GetFirstFrame(), first);
    EXPECT_EQ(source.GetCurrentFrame(), first);

    QImage current(8, 8, QImage::Format_BGR888);
    current.fill(QColor(1, 2, 3));
    source.SetCurrentFrame(current);
    EXPECT_EQ(source.GetCurrentFrame(), current);
    EXPECT_EQ(source.GetFirstFrame(), first);

    // A current frame without a first one.
    TSourceFile other;
    other.SetCurrentFrame(current);
    EXPECT_EQ(other.GetCurrentFrame(), current);
    EXPECT_EQ(other.GetFirstFrame().size(), QSize(10, 10));
}

TEST(SourceFileFramesTest, FirstFrameFromABmpInAMemoryStream)
{
    QImage picture(7, 5, QImage::Format_BGR888);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            picture.setPixel(x, y, qRgb(x * 30, y * 50, 90));
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "BMP"));
    TMemoryStream ms;
    ms.Write(bmp.constData(), bmp.size());  // the stream's position is now at its end
    TSourceFile source;
    ASSERT_TRUE(source.SetFirstFrame(ms));
    EXPECT_EQ(source.GetFirstFrame().format(), QImage::Format_BGR888);
    EXPECT_EQ(source.GetFirstFrame(), picture);

    TMemoryStream notBmp;
    notBmp.Write("not a picture", 13);
    TSourceFile other;
    EXPECT_FALSE(other.SetFirstFrame(notBmp));
    EXPECT_FALSE(other.GotFirstFrame());
    TMemoryStream empty;
    EXPECT_FALSE(other.SetFirstFrame(empty));
}

// ---------------------------------------------------------------------------------------------
// Queries on the chain and the outputs

TEST(SourceFileQueriesTest, ConfiguredReportsLooksAtTheSourceLevelOnly)
{
    TSourceFile source;
    EXPECT_TRUE(source.ConfiguredReports());
    source.Filters().Outputs()->Add("CSV (Frame Hashes)")->Configured = false;
    EXPECT_TRUE(source.ConfiguredReports());
    TOutputInfo* pdf = source.Outputs().Add("PDF (Stream Hashes)");
    ASSERT_NE(pdf, nullptr);
    pdf->Configured = false;
    EXPECT_FALSE(source.ConfiguredReports());
    pdf->Configured = true;
    EXPECT_TRUE(source.ConfiguredReports());
    source.Outputs().Add("MP4")->Configured = false;
    EXPECT_TRUE(source.ConfiguredReports());
    source.Outputs().Add("CSV (Frame Hashes)")->Configured = false;
    EXPECT_FALSE(source.ConfiguredReports());
}

TEST(SourceFileQueriesTest, OutputsAtBothLevels)
{
    TSourceFile source;
    TOutputInfo* atSource = source.Outputs().Add("MP4");
    TOutputInfo* atFilter = source.Filters().Outputs()->Add("mp4");
    TOutputInfo* filterOnly = source.Filters().Outputs()->Add("PNG (Sequential)");
    ASSERT_TRUE(atSource && atFilter && filterOnly);
    EXPECT_EQ(source.GetOutputCount(), 3);
    EXPECT_EQ(source.GetOutput("Mp4"), atSource);
    EXPECT_EQ(source.GetOutput("png (sequential)"), filterOnly);
    EXPECT_EQ(source.GetOutput("MKV"), nullptr);
    EXPECT_TRUE(source.OutputExists("PNG (Sequential)"));
    EXPECT_FALSE(source.OutputExists("MKV"));

    EXPECT_FALSE(source.HasAudioOutputs());
    source.Filters().Outputs()->Add("WAV");
    EXPECT_TRUE(source.HasAudioOutputs());
    TSourceFile other;
    other.Outputs().Add("FLAC");
    EXPECT_TRUE(other.HasAudioOutputs());
}

TEST(SourceFileQueriesTest, TrimAndSplitByExactName)
{
    struct {
        QStringList filters;
        bool trim;
        bool split;
    } const rows[] = {
        {{}, false, false},
        {{"Crop", "Trim"}, true, false},
        {{"trim"}, false, false},
        {{"Trim audio"}, false, false},
        {{"Split audio", "Hue"}, false, true},
        {{"Split"}, false, false},
        {{"Trim", "Split audio"}, true, true},
    };
    for (const auto& row : rows) {
        TSourceFile source;
        for (const QString& name : row.filters)
            ASSERT_NE(source.Filters().Add(name), nullptr);
        EXPECT_EQ(source.HasTrimFilter(), row.trim) << row.filters.join('|').toStdString();
        EXPECT_EQ(source.HasSplitFilter(), row.split) << row.filters.join('|').toStdString();
    }
}

TEST(SourceFileQueriesTest, FilterStringUpToTheStopFilter)
{
    TSourceFile source;
    TFilterInfo* crop = source.Filters().Add("Crop");
    TFilterInfo* hue = source.Filters().Add("Hue");
    TFilterInfo* blur = source.Filters().Add("Average blur");
    ASSERT_TRUE(crop && hue && blur);
    crop->Params = "crop=100:100:0:0";
    hue->Params = "hue=h=90";
    blur->Params = "avgblur=3";
    EXPECT_EQ(source.GetFilterString(), "crop=100:100:0:0,hue=h=90,avgblur=3");
    EXPECT_EQ(source.GetFilterString(crop), "");
    EXPECT_EQ(source.GetFilterString(hue), "crop=100:100:0:0");
    EXPECT_EQ(source.GetFilterString(blur), "crop=100:100:0:0,hue=h=90");
    TFilterInfo stranger;
    EXPECT_EQ(source.GetFilterString(&stranger), "crop=100:100:0:0,hue=h=90,avgblur=3");
    EXPECT_EQ(TSourceFile().GetFilterString(), "");
}

TEST(SourceFileQueriesTest, AddFilesKeepsTheFoldersAndHandsOnTheImages)
{
    QStringList files = {"/f/b/Frame10.png", "/f/a/Frame2.png"};
    TIntList sizes, created, modified;
    for (int i = 0; i < 2; ++i) {
        sizes.Add(100 + i);
        created.Add(1000 - i);
        modified.Add(2000 + i);
    }
    TSourceFile source;
    source.AddFiles(files, {"/f/a", "/f/b"}, sizes, created, modified);
    EXPECT_EQ(source.Folders(), QStringList({"/f/a", "/f/b"}));
    ASSERT_EQ(source.Files().Count(), 2);
    EXPECT_EQ(source.Files().GetByNameEx(0)->FileName, "/f/a/Frame2.png");
    EXPECT_EQ(source.Files().TotalSize(), 201);
}
