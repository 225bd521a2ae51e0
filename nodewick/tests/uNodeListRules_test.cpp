/*
 * Checks the rules behind the catalogue lists and the node list: which rows are enabled for a
 * source, which nodes offer settings, what adding a filter or output does, and how dropped paths
 * become a list of files. Most tests walk a table of cases. The add tests build a source from
 * short stream descriptions, apply rows by name and then read back the chain, the outputs and the
 * message. The drop tests create real files in a temporary folder and inspect the plan made from
 * their paths. Two row lists at the top serve several tests, and since results are compared as
 * ordered lists, their order is part of what is expected.
 */
#include "uNodeListRules.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <map>
#include <optional>

namespace {

// The two entries that end in a colon are headings, not filters. Tests that collect filters have
// to skip them with IsCatalogueHeader.
const QStringList kFilterRows = {"Stackable:", "Average blur", "Crop", "Draw grid", "Draw text (Index)", "Hue",
                                 "Horizontal flip", "Rotate", "Scale", "Unsharp", "Vertical flip", "Unstackable:",
                                 "Concatenate", "Deinterlace", "Horizontal stack", "Image2Video", "Magnify",
                                 "Macroblocks", "Overlay", "Quantizations", "Replace audio", "Spectrum",
                                 "Split audio", "Strip audio", "Vertical stack", "Waveform"};
// Headings start with a dash here, unlike in the filter list. Without them 16 rows remain, the
// number the output test below counts on.
const QStringList kOutputRows = {"-Video:", "MOV", "MKV", "MP4", "-Still:", "BMP (Sequential)", "BMP (I-frames)",
                                 "PNG (Sequential)", "PNG (I-frames)", "JPG (Sequential)", "JPG (I-frames)",
                                 "-Audio:", "FLAC", "WAV", "MP3", "-Metadata:", "TXT (Containers)", "XML (Frames)",
                                 "PDF (Stream Hashes)", "CSV (Frame Hashes)"};

// Collects the selectable rows in catalogue order. An empty kind means that there is no source
// yet.
QStringList EnabledRows(TCatalogue list, std::optional<TSourceType> kind)
{
    QStringList enabled;
    for (const QString& row : list == TCatalogue::Filters ? kFilterRows : kOutputRows)
        if (!IsCatalogueHeader(list, row) && CatalogueRowEnabled(list, row, kind))
            enabled << row;
    return enabled;
}

TEST(CatalogueRows, EnabledRowsFollowTheSourceKind)
{
    // Removes the headings, giving the full list expected when nothing is disabled.
    auto rows = [](const QStringList& all, TCatalogue list) {
        QStringList out;
        for (const QString& row : all)
            if (!IsCatalogueHeader(list, row))
                out << row;
        return out;
    };
    const QStringList videoOutputs = {"MOV", "MKV", "MP4"};
    // Having no source enables the same rows as a video does. Audio and image sources keep the
    // video containers, but only audio keeps the audio formats, and both lose the still and
    // metadata rows.
    const struct {
        const char* name;
        std::optional<TSourceType> kind;
        QStringList filters, outputs;
    } cases[] = {
        {"none", std::nullopt, rows(kFilterRows, TCatalogue::Filters), rows(kOutputRows, TCatalogue::Outputs)},
        {"video", TSourceType::Video, rows(kFilterRows, TCatalogue::Filters), rows(kOutputRows, TCatalogue::Outputs)},
        {"audio", TSourceType::Audio, {"Spectrum", "Waveform"}, videoOutputs + QStringList{"FLAC", "WAV", "MP3"}},
        {"image", TSourceType::Image, {"Image2Video"}, videoOutputs},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EnabledRows(TCatalogue::Filters, c.kind), c.filters) << c.name;
        EXPECT_EQ(EnabledRows(TCatalogue::Outputs, c.kind), c.outputs) << c.name;
    }
}

TEST(CatalogueRows, HeadingsLosslessAndNames)
{
    QStringList headings;
    for (const QString& row : kFilterRows)
        if (IsCatalogueHeader(TCatalogue::Filters, row))
            headings << row;
    // Output headings are compared by caption, which drops the leading dash: "-Video:" becomes
    // "Video:".
    for (const QString& row : kOutputRows)
        if (IsCatalogueHeader(TCatalogue::Outputs, row))
            headings << CatalogueCaption(TCatalogue::Outputs, row);
    EXPECT_EQ(headings, (QStringList{"Stackable:", "Unstackable:", "Video:", "Still:", "Audio:", "Metadata:"}));

    QStringList lossless;
    // Headings run through IsLosslessRow as well and must come out false, as must the MP4, JPG,
    // MP3 and metadata rows.
    for (const QString& row : kOutputRows)
        if (IsLosslessRow(row))
            lossless << row;
    EXPECT_EQ(lossless, (QStringList{"MOV", "MKV", "BMP (Sequential)", "BMP (I-frames)", "PNG (Sequential)",
                                     "PNG (I-frames)", "FLAC", "WAV"}));

    EXPECT_EQ(CatalogueByName("lstFilters"), TCatalogue::Filters);
    EXPECT_EQ(CatalogueByName("lstOutputs"), TCatalogue::Outputs);
    // A name that belongs to neither catalogue gives an empty optional, so a caller has to test
    // the result before using it.
    EXPECT_EQ(CatalogueByName(""), std::nullopt);
    EXPECT_EQ(CatalogueByName("lvInputs"), std::nullopt);
}

TEST(NodeRows, SettingsIcon)
{
    // For an output the filters ahead of it count as well as its caption. MP4 has settings with an
    // empty chain, loses them when "Strip audio" or "Rewrap" stands alone, and gets them back once
    // "Crop" joins "Strip audio".
    const struct {
        TNodeKind kind;
        const char* caption;
        QStringList chain;
        bool expected;
    } cases[] = {
        {TNodeKind::Filter, "Crop", {"Crop"}, true},
        {TNodeKind::Filter, "Horizontal flip", {}, false},
        {TNodeKind::Filter, "Quantizations", {}, false},
        {TNodeKind::Video, "MP4", {}, true},
        {TNodeKind::Video, "MKV", {}, false},
        {TNodeKind::Video, "Same As Source", {"Strip audio"}, false},
        {TNodeKind::Video, "MP4", {"Strip audio"}, false},
        {TNodeKind::Video, "MP4", {"Rewrap"}, false},
        {TNodeKind::Video, "MP4", {"Strip audio", "Crop"}, true},
        {TNodeKind::Audio, "MP3", {}, true},
        {TNodeKind::Audio, "WAV", {}, false},
        {TNodeKind::Audio, "MP3", {"Strip audio"}, false},
        {TNodeKind::Report, "PDF (Stream Hashes)", {}, true},
        {TNodeKind::Report, "CSV (Frame Hashes)", {}, true},
        {TNodeKind::Report, "TXT (Containers)", {}, false},
        {TNodeKind::Image, "PNG (I-frames)", {}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NodeHasSettings(c.kind, c.caption, c.chain), c.expected) << c.caption << " " << c.chain.join(",").toStdString();
}

// A source whose file information names its codecs and channels.
struct TestSource {
    // The defaults describe an h264 video with stereo sound, so a case names only what differs,
    // such as {.audio = ""} for a silent source.
    TSourceType kind = TSourceType::Video;
    const char* video = "Stream #0:0: Video: h264 (High), yuv420p, 160x120, 25 fps";
    const char* audio = "Stream #0:1: Audio: aac (LC), 48000 Hz, stereo, fltp";
    QStringList chain = {};
};

std::unique_ptr<TSourceFile> MakeSource(const TestSource& wanted)
{
    auto source = std::make_unique<TSourceFile>();
    source->m_SourceType = wanted.kind;
    QString info;
    // A null or empty description adds no line at all, which is how a case says that the stream is
    // missing.
    for (const char* line : {wanted.video, wanted.audio})
        if (line && *line)
            info += QString::fromLatin1(line) + "\r\n";
    // The add rules tested below learn the codec and the channels from this text, so the wording
    // of the stream lines matters.
    source->SetFileInfo(info);
    // These filters go straight into the chain without passing the add rules, so a test can start
    // from the state it needs. Add returns a pointer, and null would mean that the name was not
    // accepted.
    for (const QString& filter : wanted.chain)
        EXPECT_TRUE(source->Filters().Add(filter)) << filter.toStdString();
    return source;
}

// Returns the list names in chain order, so a comparison also catches filters that were added in
// the wrong place.
QStringList Chain(const TSourceFile& source)
{
    QStringList names;
    for (int i = 0; i < source.Filters().Count(); ++i)
        names << source.Filters().Get(i)->ListName;
    return names;
}

TEST(AddRules, FilterRows)
{
    // An accepted unstackable filter replaces the chain: Crop, Scale, then Overlay leaves only
    // Overlay. Deinterlace is listed among the unstackable ones, yet Crop may follow it. A
    // duplicate, or a filter dropped after Overlay, is ignored with an empty message, while a
    // source that does not qualify is refused with a text and the chain stays.
    const struct {
        const char* name;
        TestSource source;
        QStringList drops;
        // The number of input sources. With 1, stacks and overlays are refused; with 2 they are
        // accepted.
        int rows;
        QStringList chain;
        QString message;  // of the last drop
    } cases[] = {
        {"stackable in drop order", {}, {"Crop", "Scale"}, 2, {"Crop", "Scale"}, ""},
        {"overlay replaces the chain", {}, {"Crop", "Scale", "Overlay"}, 2, {"Overlay"}, ""},
        {"nothing after an unstackable", {}, {"Overlay", "Crop"}, 2, {"Overlay"}, ""},
        {"stackable after deinterlace", {}, {"Deinterlace", "Crop"}, 1, {"Deinterlace", "Crop"}, ""},
        {"duplicate", {}, {"Crop", "Crop"}, 1, {"Crop"}, ""},
        {"stack with one source keeps the chain", {}, {"Crop", "Horizontal stack"}, 1, {"Crop"},
         "This filter requires more than one input source!"},
        {"overlay with one source keeps the chain", {}, {"Crop", "Overlay"}, 1, {"Crop"},
         "This filter requires more than one input source!"},
        {"macroblocks on another codec", {.video = "Stream #0:0: Video: mpeg4, yuv420p, 160x120"}, {"Crop", "Macroblocks"}, 1,
         {"Crop"}, "This filter only works for h264 based videos"},
        {"macroblocks on h264", {}, {"Crop", "Macroblocks"}, 1, {"Macroblocks"}, ""},
        {"split audio on mono", {.audio = "Stream #0:1: Audio: aac, 48000 Hz, mono, fltp"}, {"Split audio"}, 1, {},
         "This source only has one channel!"},
        {"split audio on stereo", {}, {"Split audio"}, 1, {"Split audio"}, ""},
        {"waveform without audio", {.audio = ""}, {"Waveform"}, 1, {}, "This source does not have audio!"},
        {"strip audio without audio", {.audio = ""}, {"Strip audio"}, 1, {}, "This source does not have audio!"},
        {"image2video on a video", {}, {"Image2Video"}, 1, {}, "This filter is only for folder of images"},
        {"image2video on images", {.kind = TSourceType::Image, .video = "", .audio = ""}, {"Image2Video"}, 1,
         {"Image2Video"}, ""},
        {"stack with two sources", {}, {"Crop", "Vertical stack"}, 2, {"Vertical stack"}, ""},
    };
    for (const auto& c : cases) {
        auto source = MakeSource(c.source);
        QString message;
        // Each drop overwrites the message, so a text from an earlier drop would go unnoticed
        // here.
        for (const QString& drop : c.drops)
            message = AddFilterRow(*source, drop, c.rows);
        EXPECT_EQ(Chain(*source), c.chain) << c.name;
        EXPECT_EQ(message, c.message) << c.name;
    }
}

TEST(AddRules, RefusedFilterKeepsTheChainsOutputs)
{
    auto source = MakeSource({});
    AddFilterRow(*source, "Crop", 1);
    // The outputs hang on the chain, so clearing the chain before checking the new filter would
    // lose this MP4 even though the filter is then refused.
    source->Filters().Outputs()->Add("MP4");
    EXPECT_EQ(AddFilterRow(*source, "Horizontal stack", 1), "This filter requires more than one input source!");
    EXPECT_EQ(Chain(*source), QStringList{"Crop"});
    EXPECT_TRUE(source->Filters().Outputs()->Exists("MP4"));
}

TEST(AddRules, StripAudioBringsSameAsSourceAtFilterLevel)
{
    for (const char* filter : {"Strip audio", "Replace audio"}) {
        auto source = MakeSource({});
        EXPECT_EQ(AddFilterRow(*source, filter, 1), "");
        // The name is wrapped in a QString to choose the lookup by name.
        const TOutputInfo* same = source->Filters().Outputs()->Get(QString("Same As Source"));
        ASSERT_TRUE(same) << filter;
        EXPECT_EQ(same->Level, "Filter");
        // The extra output belongs to the chain's own list; the list of the source itself must
        // stay empty.
        EXPECT_EQ(source->Outputs().Count(), 0);
    }
}

TEST(AddRules, OutputRows)
{
    auto accepted = [](const QStringList& chain, bool shown) {
        QStringList rows;
        for (const QString& row : kOutputRows) {
            if (IsCatalogueHeader(TCatalogue::Outputs, row))
                continue;
            // Each row is judged on a new source, so the answer for one output cannot depend on
            // another.
            auto source = MakeSource({.chain = chain});
            // Only the verdict is read and nothing is added to the source, which is what lets
            // AddOutputRule serve as a question on its own.
            if (AddOutputRule(*source, row, shown).Verdict == TAddVerdict::Add)
                rows << row;
        }
        return rows;
    };
    // These four are accepted for each chain listed below with an exact result, even after "Strip
    // audio", where nothing else is.
    const QStringList reports = {"TXT (Containers)", "XML (Frames)", "PDF (Stream Hashes)", "CSV (Frame Hashes)"};
    EXPECT_EQ(accepted({"Overlay"}, true), (QStringList{"MOV", "MKV", "MP4", "FLAC", "WAV", "MP3"} + reports));
    EXPECT_EQ(accepted({"Split audio"}, true), (QStringList{"FLAC", "WAV", "MP3"} + reports));
    EXPECT_EQ(accepted({"Macroblocks"}, true), (QStringList{"MOV", "MKV", "MP4"} + reports));
    EXPECT_EQ(accepted({"Strip audio"}, true), reports);
    // A waveform refuses the sequential stills but still accepts the I-frame ones.
    EXPECT_FALSE(accepted({"Waveform"}, true).join(",").contains("Sequential"));
    EXPECT_TRUE(accepted({"Waveform"}, true).contains("PNG (I-frames)"));
    // 16 is the full list without headings, so ordinary stackable filters and an empty chain rule
    // nothing out.
    EXPECT_EQ(accepted({"Crop", "Scale"}, true).size(), 16);
    EXPECT_EQ(accepted({}, false).size(), 16);

    // Placement: reports at the source, the rest at the chain while the filter panel shows.
    const struct {
        const char* row;
        bool shown;
        const char* level;
    } places[] = {{"MP4", true, "Filter"}, {"TXT (Containers)", true, "Source"}, {"MP4", false, "Source"},
                  {"CSV (Frame Hashes)", false, "Source"}};
    for (const auto& p : places) {
        auto source = MakeSource({.chain = {"Crop"}});
        AddOutputRow(*source, p.row, p.shown);
        const TOutputInfo* output = source->GetOutput(p.row);
        ASSERT_TRUE(output) << p.row;
        EXPECT_EQ(output->Level, p.level) << p.row;
        // GetOutput finds outputs of both levels, so the chain's own list is checked too. This
        // proves that the output is really stored where its Level says.
        const bool atFilter = source->Filters().Outputs()->Exists(p.row);
        EXPECT_EQ(atFilter, QString(p.level) == "Filter") << p.row;
    }
    // Once at either level is enough.
    auto source = MakeSource({.chain = {"Crop"}});
    // The first MP4 lands on the chain. The second would go to the source because the panel is
    // hidden, and it has to be refused all the same.
    AddOutputRow(*source, "MP4", true);
    EXPECT_EQ(AddOutputRule(*source, "MP4", false).Verdict, TAddVerdict::Refuse);
}

TEST(NodeHelp, BlurSplitAndOwnTexts)
{
    // The last argument is the node's own text. A blur does not use it and gets a help text chosen
    // for its parameters instead.
    const QString blur = NodeHelpText(TNodeKind::Filter, "Average blur", "split[blur][noblur]", "own");
    EXPECT_TRUE(blur.startsWith("<b>split</b> - Instruct the encoder")) << blur.toStdString();
    EXPECT_TRUE(blur.endsWith("at a specified coordinate."));
    // The expected text is read from a newly added Crop entry, so the test does not break when the
    // wording of the help changes.
    TFilterInfos filters;
    EXPECT_EQ(NodeHelpText(TNodeKind::Filter, "Crop", "crop=1:1", "own"), filters.Add("Crop")->CmdInfo);
    // Magnify and "Same As Source" are the cases where the node's own text is passed through.
    EXPECT_EQ(NodeHelpText(TNodeKind::Filter, "Magnify", "", "own"), "own");
    EXPECT_EQ(NodeHelpText(TNodeKind::Video, "Same As Source", "", "own"), "own");
    TOutputInfos outputs;
    EXPECT_EQ(NodeHelpText(TNodeKind::Video, "MP4", "", "own"), outputs.Add("MP4")->CmdInfo);
}

TEST(DroppedPaths, WholeExtensionsOnly)
{
    // Letter case is ignored, but the extension must match as a whole: "e.pn" is too short and
    // "g.jpeg" is not in the list. In "dir.jpg/notes" the dot belongs to the folder, and in
    // "x.png.txt" only the last extension counts.
    const struct {
        const char* name;
        bool image;
    } cases[] = {{"a.jpg", true}, {"A.JPG", true}, {"b.Png", true}, {"c.bmp", true}, {"d.heic", true},
                 {"frame", false}, {"e.pn", false}, {"f.jp", false}, {"g.jpeg", false}, {"h.mp4", false},
                 {"dir.jpg/notes", false}, {".png", true}, {"x.png.txt", false}};
    for (const auto& c : cases)
        EXPECT_EQ(IsImageFileName(c.name), c.image) << c.name;
}

class DropPlanTest : public vtest::TempDirTest {
protected:
    // Writes a small file below the temporary folder and returns its full path. The number of
    // bytes matters only to tests that check sizes.
    QString Make(const QString& relative, const QByteArray& bytes = "x")
    {
        const QString path = TempPath(relative);
        // Opening a file for writing does not create folders, so the parents have to exist first.
        QDir().mkpath(QFileInfo(path).path());
        // The destructor closes the file and flushes it before the caller goes on, so the size on
        // disk is right when the plan reads it.
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
};

TEST_F(DropPlanTest, OneImageStandsForTheImagesOfItsFolder)
{
    // The contents are 5 and 3 bytes long so that the sizes checked below tell the two images
    // apart.
    const QString jpeg = Make("shots/a.jpg", "12345");
    Make("shots/notes.txt");
    Make("shots/sub/b.png", "123");
    // Neither this file nor notes.txt is an image. Dropping a single image must skip them without
    // giving up on the folder.
    Make("shots/sub/frame");
    TDropPlan plan;
    PlanDroppedPaths({jpeg}, plan);
    ASSERT_TRUE(plan.ImageFolder);
    EXPECT_EQ(plan.FolderPath, TempPath("shots"));
    // Images of the folder itself come before those of its subfolders. Sizes, Created and Modified
    // run parallel to this list, so the same index means the same file.
    EXPECT_EQ(plan.Files, (QStringList{jpeg, TempPath("shots/sub/b.png")}));
    ASSERT_EQ(plan.Sizes.Count(), 2);
    EXPECT_EQ(plan.Sizes[0], 5);
    EXPECT_EQ(plan.Sizes[1], 3);
    EXPECT_EQ(plan.Created.Count(), 2);
    EXPECT_EQ(plan.Modified.Count(), 2);
    EXPECT_GT(plan.Modified[0], 0);
    // Folders holds bare names with the dropped image's folder first, whereas FolderPath above is
    // a full path.
    EXPECT_EQ(plan.Folders, (QStringList{"shots", "sub"}));
}

TEST_F(DropPlanTest, FoldersFilesAndVanishedPaths)
{
    Make("images/1.png");
    Make("images/deep/2.bmp");
    Make("mixed/1.png");
    // One file without an image extension is enough to make a dropped folder an ordinary one, and
    // then both of its files are listed.
    Make("mixed/frame");
    QDir().mkpath(TempPath("empty"));
    const QString jpegA = Make("two/a.jpg"), jpegB = Make("two/b.jpg");

    // The trailing slash on the first path must not reach FolderPath. In the last case gone.png is
    // skipped, which leaves a.jpg as the only path, so the plan takes in folder "two" with both of
    // its images.
    const struct {
        const char* name;
        QStringList paths;
        bool imageFolder;
        QString folder;
        int files;
    } cases[] = {
        {"folder of images", {TempPath("images") + "/"}, true, TempPath("images"), 2},
        {"a file without extension", {TempPath("mixed")}, false, "", 2},
        {"two images", {jpegA, jpegB}, false, "", 2},
        {"empty folder", {TempPath("empty")}, false, "", 0},
        // A path gone since the drop is skipped; the image left stands for its folder.
        {"vanished path", {TempPath("gone.png"), jpegA}, true, TempPath("two"), 2},
    };
    for (const auto& c : cases) {
        TDropPlan plan;
        PlanDroppedPaths(c.paths, plan);
        EXPECT_EQ(plan.ImageFolder, c.imageFolder) << c.name;
        EXPECT_EQ(plan.FolderPath, c.folder) << c.name;
        EXPECT_EQ(plan.Files.size(), c.files) << c.name;
        // Sizes are compared only for image folders; this test makes no demand on them for the
        // other plans.
        if (c.imageFolder) {
            EXPECT_EQ(plan.Sizes.Count(), c.files) << c.name;
        }
    }
}

}  // namespace
