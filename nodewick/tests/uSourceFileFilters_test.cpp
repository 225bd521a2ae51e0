/*
 * Checks the default settings that TFilterInfos::Add gives a filter by its name, and how a chain
 * of such filters is searched, shortened and joined into one FFmpeg filter graph. A table of
 * expected rows drives the catalogue test: Add gets a row's name and the new TFilterInfo is
 * compared field by field, its help text after BoldNames has reduced it to a list of names. The
 * chain tests build small chains and follow positions, returned pointers and the text from
 * GetCommands. The last test hands default texts to FFmpeg itself, first one by one and then
 * joined.
 */
#include "uSourceFile.h"

#include "TestMedia.h"
#include "TestSupport.h"

#include <QSet>

namespace {

// One expected catalogue row. The name is both the key passed to Add and the ListName expected
// back; the other fields are what Add must set before anything edits the filter.
struct FilterCase {
    const char* name;
    bool stackable;
    // True in four rows: the two flips, Strip audio and Quantizations. Unknown names must start as
    // false, which NamesMatchByContainedText checks.
    bool configured;
    const char* description;
    const char* params;
    // A list of its own because it cannot be derived from params: Unsharp has the bare values
    // 5:5:1.0:5:5:0.0, while its help names luma_msize_x and five more.
    QStringList help;  // what the help names in bold, in its order
};

// The texts named here are compared character by character in more than one test, so a changed
// default needs one edit instead of several.
const char kCrop[] = "crop=w=100:h=100:x=0:y=0:keep_aspect=1:exact=1";
// The double quotes belong to the stored text, and so does the comma between the two filters.
// FFmpegAcceptsEveryStackableDefault has to allow for both.
const char kDeinterlace[] = "\"separatefields,scale=iw:ih*2:flags=neighbor\"";
const char kScale[] = "scale=w=-1:h=-1:flags=bilinear";
const char kHue[] = "hue=h=0:s=1:b=0";
// Adjacent literals join with nothing between them, so the colon that ends the first piece is what
// separates box=1 from boxcolor.
const char kDrawText[] = "drawtext=text=%{n}:x=w-tw:y=h-th:fontsize=12:fontcolor=0xffffff:box=1:"
                         "boxcolor=0x000000:boxborderw=5:start_number=0";
const char kWaveform[] = "aformat=channel_layouts=stereo,showwavespic=s=WxH:split_channels=1:"
                         "colors=0xFF0000|0x00FF00";
const char kSpectrum[] = "showspectrumpic=s=WxH:mode=separate:color=intensity:gain=1";
const char kWaveformText[] = "Convert input audio to a single video frame, representing the samples waves.";
// Used by both stack rows, as they have one help text, which is why hstack comes first even for
// the vertical one. It must stay above the table that copies it, because objects in one source
// file are initialised from top to bottom.
const QStringList kStackHelp = {"hstack", "[file1]", "[file2]", "scale=w:h", "format=pix_fmts=format",
                                "[v0]", "[v1]", "inputs=2"};

// One row per catalogue row, named by the list entry it serves ("Trim" is offered by no list).
const FilterCase kFilterCases[] = {
    {"Average blur", true, false, "Apply average blur filter.", "avgblur=sizeX=15:sizeY=15:planes=15",
     {"avgblur", "sizeX", "sizeY", "planes"}},
    {"Crop", true, false, "Crop the input video to given dimensions.", kCrop,
     {"crop", "w:h:x:y", "keep_aspect", "exact"}},
    {"Deinterlace", true, false, "Convert interlaced video to progressive videos.", kDeinterlace,
     {"separatefields", "scale", "iw:ih*2", "flags=neighbor"}},
    {"Draw grid", true, false, "Draw a grid on the input image.",
     "drawgrid=width=10:height=10:thickness=1:color=0xff0000@1.0",
     {"drawgrid", "width", "height", "thickness", "color"}},
    {"Draw text (Index)", true, false, "Draw a frame index on top of a video, using the libfreetype library.",
     kDrawText,
     {"drawtext", "text", "x", "y", "fontsize", "fontcolor", "box", "boxcolor", "boxborderw", "start_number"}},
    {"Hue", true, false, "Modify the hue and/or the saturation of the input.", kHue, {"hue", "h", "s", "b"}},
    {"Horizontal flip", true, true, "Flip the input video horizontally.", "hflip", {"hflip"}},
    {"Rotate", true, false, "Rotate video by an arbitrary angle.", "rotate=a=1*PI/180:bilinear=1:c=0x000000",
     {"rotate", "a", "bilinear", "c"}},
    {"Scale", true, false, "Scale (resize) the input video, using the libswscale library.", kScale,
     {"scale", "w", "h", "flags"}},
    {"Trim", true, false, "Trim the input so that the output contains one continuous subpart of the input.",
     "trim=start_PTS=0:end_PTS=1", {"trim", "start_PTS", "end_PTS"}},
    {"Unsharp", true, false, "Sharpen or blur the input video.", "unsharp=5:5:1.0:5:5:0.0",
     {"unsharp", "luma_msize_x", "luma_msize_y", "luma_amount", "chroma_msize_x", "chroma_msize_y",
      "chroma_amount"}},
    {"Vertical flip", true, true, "Flip the input video vertically.", "vflip", {"vflip"}},
    {"Concatenate", true, false, "Concatenate audio and video streams, joining them together one after the other.",
     "[file0][v0];[file1][v1];concat=n=[count];", {"concat", "[file0][v0]", "[file1][v1]", "n=[count]"}},
    {"Strip audio", false, true, "Remove audio stream from container.", "-an", {"-an"}},
    {"Replace audio", false, false, "Replaces audio stream with new audio stream without re-encoding video stream.",
     "-map 0:v:0 -map 1:a:0 -shortest", {"-map 0:v:0", "-map 1:a:0", "-shortest"}},
    {"Split audio", false, false, "",
     "[0:a]channelsplit=channel_layout=stereo:channels=FL[left];"
     "[0:a]channelsplit=channel_layout=stereo:channels=FR[right]",
     {"channelsplit", "[0:a]", "channel_layout", "channels", "[left]", "[right]"}},
    {"Horizontal stack", false, false, "Stack input videos horizontally.",
     "[file1]scale=w:h,format=pix_fmts=format[v0];[file2]scale=w:h,format=pix_fmts=format[v1];"
     "[v0][v1]hstack=inputs=2",
     kStackHelp},
    {"Magnify", false, false, "A combination of crop, scale, and overlay.",
     "Canvas=x:y:w:h:color;Thumbnail=x:y:w:h:color;Magnify=x:y:w:h",
     {"Magnify", "Canvas=x:y:w:h:color", "Thumbnail=x:y:w:h:color", "Magnify=x:y:w:h"}},
    {"Vertical stack", false, false, "Stack input videos vertically.",
     "[file1]scale=w:h,format=pix_fmts=format[v0];[file2]scale=w:h,format=pix_fmts=format[v1];"
     "[v0][v1]vstack=inputs=2",
     kStackHelp},
    {"Overlay", false, false, "",
     "color=color=COLOR:size=WxH[bkcolor];[0:v]Source1[v0];[1:v]Source2[v1];"
     "[bkcolor][v1]overlay=shortest=1:x=X:y=Y[O1];",
     {"color", "[0:v]Source1[v0]", "[1:v]Source2[v1]", "overlay", "shortest", "x=X:y=Y", "[O1]"}},
    {"Macroblocks", false, false, "", "-debug vis_mb_type -flags2 +export_mvs -vf codecview=mv=pf+bf+bb",
     {"-debug vis_mb_type", "-flags2 +export_mvs", "-vf codecview", "mv=pf+bf+bb"}},
    {"Quantizations", false, true, "", "-debug vis_qp", {"-debug vis_qp"}},
    {"Waveform", false, false, kWaveformText, kWaveform,
     {"aformat", "channel_layouts", "showwavespic", "s", "split_channels", "colors"}},
    {"Image2Video", false, false, "Convert a sequence of images to video file.",
     "SortBy=X:FrameRate=Rate:Resolution=WxH:Interpolation=I:BkColor=C:Segmentation=N:SegmentBy=Folders:"
     "Naming=N:Range=Yes:Wrap=No",
     {"SortBy", "FrameRate", "Resolution", "Interpolation", "BkColor", "Segmentation", "SegmentBy", "Naming",
      "Range", "Wrap"}},
    {"Spectrum", false, false,
     "Convert input audio to a single video frame, representing the audio frequency spectrum.", kSpectrum,
     {"showspectrumpic", "s", "mode", "color", "gain"}},
};

// The bold names of a help text, in order; each line is one bold name and its explanation.
QStringList BoldNames(const QString& help)
{
    // A failed check in here is recorded and the loop goes on, since the ASSERT macros cannot be
    // used in a function that returns a value. The caller still gets the names and compares them.
    QStringList names;
    // An empty help text splits into one empty line, which fails the check for the opening tag, so
    // a table row without help cannot pass.
    const QStringList lines = help.split("<br>");
    // The set drops repeats, so a size below that of the list means that two lines are identical.
    EXPECT_EQ(QSet<QString>(lines.begin(), lines.end()).size(), lines.size()) << help.toStdString();
    for (const QString& line : lines) {
        EXPECT_TRUE(line.startsWith("<b>")) << line.toStdString();
        // The closing tag, colon and space mark the end of the name. indexOf gives -1 when they
        // are absent, which the check for a positive position reports.
        const qsizetype end = line.indexOf("</b>: ");
        // The length check below counts from end and so includes the six characters of tag, colon
        // and space: more than 20 leaves at least 15 for the explanation.
        EXPECT_GT(end, 0) << line.toStdString();
        // Each explanation says something of its own, not a shared sentence.
        EXPECT_GT(line.size() - end, 20) << line.toStdString();
        // The opening tag takes three characters, so the name starts at 3 and is end - 3 long. For
        // crop, end is 7 and four characters are taken.
        names << line.mid(3, end - 3);
    }
    return names;
}

// The stackable filters the list offers, each of whose default texts FFmpeg must accept.
const char* const kStackableEntries[] = {"Average blur", "Crop", "Deinterlace", "Draw grid",
                                         "Draw text (Index)", "Hue", "Horizontal flip", "Rotate",
                                         "Scale", "Unsharp", "Vertical flip"};

}  // namespace

TEST(FilterCatalogueTest, EveryRowAsTheTableGivesIt)
{
    // Catches a row lost from the table, which the loop alone would pass over in silence. Adding a
    // row means raising this number.
    ASSERT_EQ(std::size(kFilterCases), 25u);
    for (const FilterCase& c : kFilterCases) {
        SCOPED_TRACE(c.name);
        // A new chain for each row keeps the rows independent, since Add refuses a name that the
        // chain already holds.
        TFilterInfos chain;
        const TFilterInfo* filter = chain.Add(c.name);
        // Fatal, because the checks after it read through the pointer.
        ASSERT_NE(filter, nullptr);
        EXPECT_EQ(filter->ListName, c.name);
        EXPECT_EQ(filter->Stackable, c.stackable);
        EXPECT_EQ(filter->Configured, c.configured);
        EXPECT_EQ(filter->Description, c.description);
        EXPECT_EQ(filter->Params, c.params);
        EXPECT_EQ(BoldNames(filter->CmdInfo), c.help);
        // From here on the expected values are the same for all 25 rows, which is why they are not
        // columns of the table.
        EXPECT_FALSE(filter->Disabled);
        EXPECT_EQ(filter->ListIndex, 0);
        EXPECT_EQ(filter->Params2, "");
        EXPECT_EQ(filter->Internal, "");
        EXPECT_EQ(filter->ActualCmd, "");
        EXPECT_EQ(filter->Duration, 0);
        EXPECT_EQ(filter->CursorColor, 0x0000FFu);
        EXPECT_TRUE(filter->bmp.isNull());
    }
}

TEST(FilterCatalogueTest, SharedAndHybridHelp)
{
    TFilterInfos chain;
    // The results of Add are used without a null check. That holds because the chain starts empty
    // and the three names differ.
    const QString horizontal = chain.Add("Horizontal stack")->CmdInfo;
    // The parameters of the two stacks differ in hstack and vstack, but the help must be equal,
    // which the shared kStackHelp relies on.
    EXPECT_EQ(chain.Add("Vertical stack")->CmdInfo, horizontal);
    // One text serves both stacks, so it names both FFmpeg filters.
    EXPECT_TRUE(horizontal.contains("vstack"));
    // The magnifier says when FFmpeg's filters do the work and that the report tells which.
    const QString magnify = chain.Add("Magnify")->CmdInfo;
    EXPECT_TRUE(magnify.contains("without a thumbnail option it is carried out with FFmpeg's crop and scale"));
    EXPECT_TRUE(magnify.contains("the program's own process"));
    EXPECT_TRUE(magnify.contains("the report states which mode was used"));
}

TEST(FilterCatalogueTest, NamesMatchByContainedText)
{
    struct Case {
        const char* name;
        const char* params;
        bool stackable;
        const char* description;
    };
    // A requested name may be longer than the text it is matched by: -Audio2Waveform contains
    // Waveform and so gets kWaveform. Its description stays empty all the same, unlike that of the
    // plain Waveform entry.
    const Case cases[] = {
        {"Draw text (Index)", kDrawText, true,
         "Draw a frame index on top of a video, using the libfreetype library."},
        {"Macroblocks", "-debug vis_mb_type -flags2 +export_mvs -vf codecview=mv=pf+bf+bb", false, ""},
        {"Concatenate", "[file0][v0];[file1][v1];concat=n=[count];", true,
         "Concatenate audio and video streams, joining them together one after the other."},
        // The form's hidden entries: a waveform or spectrum without a description of their own.
        {"-Audio2Waveform", kWaveform, false, ""},
        {"-Audio2Spectrum", kSpectrum, false, ""},
        // Letter case counts when matching: these are unknown filters.
        {"crop", "", true, ""},
        {"Sepia", "", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFilterInfos chain;
        const TFilterInfo* filter = chain.Add(c.name);
        ASSERT_NE(filter, nullptr);
        EXPECT_EQ(filter->Params, c.params);
        EXPECT_EQ(filter->Stackable, c.stackable);
        EXPECT_EQ(filter->Description, c.description);
        // Among these cases an empty text marks the two unknown names. Add still creates a filter
        // for them, stackable but without help and not configured, instead of returning null.
        if (QString(c.params).isEmpty()) {
            EXPECT_FALSE(filter->Configured);
            EXPECT_EQ(filter->CmdInfo, "");
        }
    }
}

TEST(FilterInfosTest, NamesAreUniqueWhateverTheLetterCase)
{
    TFilterInfos chain;
    TFilterInfo* text = chain.Add("Draw text (Index)");
    ASSERT_NE(text, nullptr);
    // In an empty chain this spelling would become an unknown filter, because the catalogue lookup
    // minds letter case. The check for duplicates does not, so here the name is refused with null
    // and the count stays at one.
    EXPECT_EQ(chain.Add("draw text (index)"), nullptr);
    EXPECT_EQ(chain.Count(), 1);
    EXPECT_EQ(chain.Get("DRAW TEXT (INDEX)"), text);
}

TEST(FilterInfosTest, GetCommandsJoinsTheFilterGraphTexts)
{
    struct Case {
        std::vector<const char*> chain;
        QString commands;
    };
    // A comma goes in front of a text only when something has been collected already. Crop, Sepia,
    // Hue therefore gives two commas in a row around Sepia's empty text, while Sepia, Hue gives
    // Hue's text alone. Strip audio, Concatenate, Waveform, Spectrum, Trim and Lossless Trim add
    // neither text nor comma, although the first five have parameters in the table.
    const Case cases[] = {
        {{"Crop", "Horizontal flip"}, QString(kCrop) + ",hflip"},
        {{"Deinterlace", "Scale"}, QString(kDeinterlace) + "," + kScale},
        {{"Strip audio"}, ""},
        {{"Replace audio"}, "-map 0:v:0 -map 1:a:0 -shortest"},
        // An unstackable filter alone hands its text on as it is.
        {{"Quantizations"}, "-debug vis_qp"},
        // "Sepia" is unknown and keeps an empty text.
        {{"Crop", "Sepia", "Hue"}, QString(kCrop) + ",," + kHue},
        {{"Sepia", "Hue"}, kHue},
        {{"Concatenate", "Crop", "Waveform", "Spectrum"}, kCrop},
        {{"Lossless Trim", "Hue"}, kHue},
        {{"Trim"}, ""},
        {{}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commands.toStdString());
        TFilterInfos chain;
        for (const char* name : c.chain)
            ASSERT_NE(chain.Add(name), nullptr);
        EXPECT_EQ(chain.GetCommands(), c.commands);
    }

    TFilterInfos disabled;
    // Disabled keeps Crop's text out of the result, and no comma is left in its place.
    disabled.Add("Crop")->Disabled = true;
    disabled.Add("Hue");
    EXPECT_EQ(disabled.GetCommands(), kHue);

    // Only the exact names stay out: a "waveform" in other letter case goes in.
    TFilterInfos lower;
    // The lookup does not know this spelling and leaves Params empty, so a visible text is set to
    // show whether the filter is joined.
    lower.Add("waveform")->Params = "x";
    lower.Add("Hue");
    EXPECT_EQ(lower.GetCommands(), QString("x,") + kHue);
}

TEST(FilterInfosTest, GetAndDeleteByPositionAndName)
{
    TFilterInfos chain;
    EXPECT_EQ(chain.Count(), 0);
    // The pointers are kept to show that a deletion shifts the positions of the remaining filters
    // but leaves the objects where they are.
    TFilterInfo* crop = chain.Add("Crop");
    TFilterInfo* hue = chain.Add("Hue");
    TFilterInfo* scale = chain.Add("Scale");
    // With three filters, 3 is the first position past the end. Out of range, Get gives null and
    // Delete does nothing; a name that is not in the chain is treated the same way below.
    for (int idx : {-1, 3, 50}) {
        SCOPED_TRACE(idx);
        EXPECT_EQ(chain.Get(idx), nullptr);
        chain.Delete(idx);
        EXPECT_EQ(chain.Count(), 3);
    }
    EXPECT_EQ(chain.Get("Rotate"), nullptr);
    chain.Delete("Rotate");
    EXPECT_EQ(chain.Count(), 3);
    EXPECT_EQ(chain.Get(0), crop);
    EXPECT_EQ(chain.Get("hue"), hue);

    // Hue leaves position 1 and Scale moves up from 2. Once Crop is gone as well, Scale is at 0.
    chain.Delete(1);
    EXPECT_EQ(chain.Get(1), scale);
    chain.Delete("CROP");
    ASSERT_EQ(chain.Count(), 1);
    EXPECT_EQ(chain.Get(0), scale);
    // A deleted name may be added again.
    EXPECT_NE(chain.Add("Crop"), nullptr);
}

TEST(FilterInfosTest, ClearRemovesFiltersAndTheirOutputs)
{
    // Held by a unique_ptr so that the chain can be destroyed at a chosen point, by reset below,
    // while it still has content.
    auto chain = std::make_unique<TFilterInfos>();
    chain->Add("Crop");
    chain->Add("Magnify")->bmp = QImage(8, 8, QImage::Format_BGR888);
    ASSERT_NE(chain->Outputs(), nullptr);
    chain->Outputs()->Add("MP4");
    chain->Outputs()->Add("PNG (I-frames)");
    chain->Clear();
    EXPECT_EQ(chain->Count(), 0);
    // Clear empties the list of outputs but leaves it usable, as another output is added to it
    // afterwards.
    EXPECT_EQ(chain->Outputs()->Count(), 0);

    // Freeing a chain that still holds filters and outputs frees them too (LeakSanitizer checks).
    chain->Add("Hue");
    chain->Outputs()->Add("WAV");
    chain.reset();
}

TEST(FilterDefaultsRunTest, FFmpegAcceptsEveryStackableDefault)
{
    const QString clip = vtest::MakeClip(vtest::ClipSpec{});
    ASSERT_FALSE(clip.isEmpty());
    // A command line hands the deinterlace text over without the double quotes that enclose it.
    const auto run = [&](const QString& graph) {
        // The null muxer discards the frames, so the exit code tells whether FFmpeg could parse
        // and run the graph, and no output file is left behind.
        return vtest::RunFFmpeg({"-i", clip, "-vf", graph, "-f", "null", "-"});
    };
    TFilterInfos chain;
    // The table marks Trim and Concatenate as stackable too. They are not among these entries, and
    // GetCommands would leave them out of the joined graph anyway.
    for (const char* name : kStackableEntries) {
        SCOPED_TRACE(name);
        TFilterInfo* filter = chain.Add(name);
        ASSERT_NE(filter, nullptr);
        ASSERT_TRUE(filter->Stackable);
        // The quotes are removed from the chain's own filter, not from a copy, so GetCommands
        // below joins the bare text as well.
        if (filter->Params.startsWith('"') && filter->Params.endsWith('"'))
            filter->Params = filter->Params.mid(1, filter->Params.size() - 2);
        const vtest::ProcessResult result = run(filter->Params);
        EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    }
    // The single runs show that each text is valid; this one shows that they also work in
    // sequence, each filter taking the frames of the one before. Joining eleven texts takes 10
    // commas and the deinterlace text has one of its own, which makes the 11 counted at the end.
    const vtest::ProcessResult all = run(chain.GetCommands());
    EXPECT_EQ(all.exitCode, 0) << chain.GetCommands().toStdString() << "\n" << all.standardError.toStdString();
    // The chain holds every one of them.
    EXPECT_EQ(chain.GetCommands().count(','), 11);
}
