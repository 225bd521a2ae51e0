/*
 * Checks the presets that TOutputInfos::Add looks up by name, and how outputs are owned and moved
 * between lists. A table drives the preset tests, which compare the fields of a new output and
 * match its help text, line by line, with the options that OptionsOf cuts from its parameters. The
 * list tests follow raw pointers through Assign, MoveOutput, Deassign and Delete: an output
 * belongs to one list or to the caller, and a refused call leaves it where it was.
 */
#include "uSourceFile.h"

#include "TestSupport.h"

namespace {

// A name for Add and the values the new output must have. In the table, an empty fileType marks a
// group heading or a name that matches nothing.
struct OutputCase {
    const char* name;
    const char* fileType;
    const char* params;
    bool configured;
};

// Shared by the BMP and PNG rows. The JPG row is written out because -q:v 1 stands between -an and
// the rest. The doubled backslash is a single one in the text.
const char kKeyFrames[] = "-an -vsync drop -vf select='eq(pict_type\\,I)' -f image2";

// Every entry of the output list (its group headings too), the presets the list does not offer,
// and names that match a group but no preset, or nothing.
const OutputCase kOutputCases[] = {
    {"-Video:", "", "", false},
    {"MOV", "Video", "-c:v qtrle -pix_fmt rgb24 -c:a aac", false},
    {"MKV", "Video", "-c:v ffv1 -c:a flac", false},
    {"MP4", "Video", "-c:v mpeg4 -q:v 1 -pix_fmt yuv420p -c:a libmp3lame -b:a 192k", false},
    {"-Still:", "", "", false},
    {"BMP (Sequential)", "Image", "-an -start_number 0", false},
    {"BMP (I-frames)", "Image", kKeyFrames, false},
    {"PNG (Sequential)", "Image", "-an -start_number 0", false},
    {"PNG (I-frames)", "Image", kKeyFrames, false},
    {"JPG (Sequential)", "Image", "-an -q:v 1 -start_number 0", false},
    {"JPG (I-frames)", "Image", "-an -q:v 1 -vsync drop -vf select='eq(pict_type\\,I)' -f image2", false},
    {"-Audio:", "", "", false},
    {"FLAC", "Audio", "-vn -c:a flac -compression_level 5", false},
    {"WAV", "Audio", "-vn -c:a pcm_s16le -ar 44100", false},
    {"MP3", "Audio", "-vn -c:a libmp3lame -b:a 192k", false},
    {"-Metadata:", "", "", false},
    {"TXT (Containers)", "Report", "-hide_banner -show_format -show_streams", true},
    {"XML (Frames)", "Report", "-hide_banner -show_frames -print_format xml", true},
    {"PDF (Stream Hashes)", "Report", "-hide_banner -map 0 -c copy -f streamhash -hash md5", true},
    {"CSV (Frame Hashes)", "Report", "-hide_banner -f framehash -hash md5", true},
    {"Same As Source", "Video", "-c:v copy", false},
    {"AVI", "Video", "-c:v ffv1", false},
    {"WMV", "Video", "-c:v wmv2 -q:v 0 -c:a wmav2 -b:a 192k", false},
    {"BMP", "Image", "", false},
    {"Unknown", "", "", false},
    {"mp4", "", "", false},
};

// The options of an options text: each "-" token with the values that follow it.
QStringList OptionsOf(const QString& params)
{
    // A token with a leading dash opens an option and other tokens join the last one: -an -q:v 1
    // -start_number 0 gives -an, -q:v 1 and -start_number 0. A value that itself began with a dash
    // would be counted as an option.
    QStringList options;
    for (const QString& token : params.split(' ', Qt::SkipEmptyParts)) {
        // The check for an empty list lets a leading value open an entry, since last() needs one
        // to exist.
        if (token.startsWith('-') || options.isEmpty())
            options.append(token);
        else
            options.last() += ' ' + token;
    }
    return options;
}

}  // namespace

TEST(OutputCatalogueTest, EveryPresetAsTheTableGivesIt)
{
    for (const OutputCase& c : kOutputCases) {
        SCOPED_TRACE(c.name);
        // The list must be new for each row: the table holds both MP4 and mp4, and one list would
        // refuse the second.
        TOutputInfos outputs;
        const TOutputInfo* output = outputs.Add(c.name);
        ASSERT_NE(output, nullptr);
        EXPECT_EQ(output->ListName, c.name);
        EXPECT_EQ(output->FileType, c.fileType);
        EXPECT_EQ(output->Params, c.params);
        EXPECT_EQ(output->Configured, c.configured);
        // From here on the values are the same for every row, unknown names included. ListIndex
        // starts at -1, whereas a new filter starts at 0.
        EXPECT_EQ(output->Level, "Source");
        EXPECT_FALSE(output->Processed);
        EXPECT_EQ(output->ListIndex, -1);
        EXPECT_EQ(output->Description, "");
        EXPECT_EQ(output->Params2, "");
        EXPECT_EQ(output->Internal, "");
    }
}

TEST(OutputCatalogueTest, HelpNamesEachOptionInBold)
{
    for (const OutputCase& c : kOutputCases) {
        SCOPED_TRACE(c.name);
        TOutputInfos outputs;
        const TOutputInfo* output = outputs.Add(c.name);
        const QString name = c.name;
        // AVI and WMV have parameters but no help, so they are named here; the other rows without
        // help are those without parameters.
        if (name == "AVI" || name == "WMV" || QString(c.params).isEmpty()) {
            EXPECT_EQ(output->CmdInfo, "");
            continue;
        }
        const QStringList options = OptionsOf(output->Params);
        const QStringList lines = output->CmdInfo.split("<br>");
        // Fatal, because the loop reads both lists with the same index.
        ASSERT_EQ(lines.size(), options.size()) << output->CmdInfo.toStdString();
        for (int i = 0; i < options.size(); ++i) {
            // In the order of the options, each with an explanation of its own.
            EXPECT_TRUE(lines[i].startsWith("<b>" + options[i] + "</b>: ")) << lines[i].toStdString();
            // Nine characters of each line are tags, colon and space, so more than 20 beyond the
            // option leaves at least 12 for the explanation.
            EXPECT_GT(lines[i].size(), options[i].size() + 20) << lines[i].toStdString();
        }
    }
}

TEST(OutputCatalogueTest, KeyFramePresets)
{
    TOutputInfos outputs;
    const QString png = outputs.Add("PNG (I-frames)")->Params;
    EXPECT_EQ(png, outputs.Add("BMP (I-frames)")->Params);
    const QString jpg = outputs.Add("JPG (I-frames)")->Params;
    // mid drops the three characters of -an and keeps the space after them, so the pieces join as
    // -an -q:v 1 -vsync drop and so on.
    EXPECT_EQ(jpg, "-an -q:v 1" + png.mid(QString("-an").size()));
    // FFmpeg's escape of the comma inside the expression is part of the text.
    EXPECT_TRUE(jpg.contains(QStringLiteral("pict_type\\,I")));
}

TEST(OutputInfosTest, NamesAreUniqueWhateverTheLetterCase)
{
    TOutputInfos outputs;
    TOutputInfo* mp4 = outputs.Add("MP4");
    ASSERT_NE(mp4, nullptr);
    EXPECT_EQ(outputs.Add("mp4"), nullptr);
    EXPECT_EQ(outputs.Count(), 1);
    EXPECT_TRUE(outputs.Exists("Mp4"));
    EXPECT_EQ(outputs.Get("mP4"), mp4);
    EXPECT_EQ(outputs.IndexOf("MP4"), 0);

    // Assign refuses a present name and leaves the output with the caller.
    auto other = std::make_unique<TOutputInfo>();
    other->ListName = "mp4";
    // Assign works on the caller's unique_ptr. After a refusal it is still filled, so the same
    // output can be renamed and offered again; after success it is null.
    EXPECT_FALSE(outputs.Assign(other));
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(outputs.Count(), 1);
    other->ListName = "MOV";
    // Taken before Assign empties other, as the address is needed to show that the list holds the
    // same object.
    TOutputInfo* mov = other.get();
    EXPECT_TRUE(outputs.Assign(other));
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(outputs.Get(1), mov);
}

TEST(OutputInfosTest, MovingKeepsTheSameObjectWithOneOwner)
{
    TOutputInfos source, filter;
    source.Add("MKV");
    TOutputInfo* output = source.Add("PNG (Sequential)");
    // These values differ from what Add sets, so a move that created a new output from the name
    // would fail the checks below.
    output->Params = "-an -start_number 7";
    output->Internal = "Frames=All";
    output->Configured = true;
    output->OutputFiles << "a.png";

    // MKV went in first, so position 1 is the PNG output. The last argument becomes its Level.
    ASSERT_TRUE(TOutputInfos::MoveOutput(source, 1, filter, "Filter"));
    EXPECT_EQ(source.Count(), 1);
    EXPECT_FALSE(source.Exists("PNG (Sequential)"));
    ASSERT_EQ(filter.Count(), 1);
    EXPECT_EQ(filter.Get(0), output);
    EXPECT_EQ(output->Level, "Filter");

    ASSERT_TRUE(TOutputInfos::MoveOutput(filter, 0, source, "Source"));
    EXPECT_EQ(filter.Count(), 0);
    ASSERT_EQ(source.Count(), 2);
    // A moved output goes to the end of the target; with MKV alone at 0, that is position 1 again.
    EXPECT_EQ(source.Get(1), output);
    EXPECT_EQ(output->Level, "Source");
    EXPECT_EQ(output->Params, "-an -start_number 7");
    EXPECT_EQ(output->Internal, "Frames=All");
    EXPECT_TRUE(output->Configured);
    EXPECT_EQ(output->OutputFiles, QStringList{"a.png"});

    // Under AddressSanitizer a second free or a lost output fails here.
    source.Clear();
    filter.Clear();
    EXPECT_EQ(source.Count(), 0);
}

TEST(OutputInfosTest, MoveRefusedLeavesBothListsAsTheyWere)
{
    TOutputInfos source, filter;
    TOutputInfo* mine = source.Add("WAV");
    TOutputInfo* theirs = filter.Add("wav");
    // Four reasons to refuse: the target has the name in other letter case, 1 is past the end of a
    // list of one, -1 is negative, and source and target are the same list.
    EXPECT_FALSE(TOutputInfos::MoveOutput(source, 0, filter, "Filter"));
    EXPECT_FALSE(TOutputInfos::MoveOutput(source, 1, filter, "Filter"));
    EXPECT_FALSE(TOutputInfos::MoveOutput(source, -1, filter, "Filter"));
    EXPECT_FALSE(TOutputInfos::MoveOutput(source, 0, source, "Filter"));
    EXPECT_EQ(source.Get(0), mine);
    EXPECT_EQ(filter.Get(0), theirs);
    // Level may change only once a move is accepted; set earlier, it would read Filter here.
    EXPECT_EQ(mine->Level, "Source");
    EXPECT_EQ(source.Count(), 1);
    EXPECT_EQ(filter.Count(), 1);
}

TEST(OutputInfosTest, PositionsAndNamesOutOfRange)
{
    TOutputInfos outputs;
    outputs.Add("MOV");
    TOutputInfo* flac = outputs.Add("FLAC");
    TOutputInfo* wav = outputs.Add("WAV");
    // Out of range, Get and Deassign give null and Delete does nothing.
    for (int idx : {-1, 3, 100}) {
        SCOPED_TRACE(idx);
        EXPECT_EQ(outputs.Get(idx), nullptr);
        EXPECT_EQ(outputs.Deassign(idx), nullptr);
        outputs.Delete(idx);
        EXPECT_EQ(outputs.Count(), 3);
    }
    EXPECT_EQ(outputs.Get("MP3"), nullptr);
    outputs.Delete("MP3");
    EXPECT_EQ(outputs.Count(), 3);

    outputs.Delete(0);
    EXPECT_EQ(outputs.Get(0), flac);
    // With MOV gone, FLAC is at 0 and WAV at 1, so this removal by name brings WAV to 0.
    outputs.Delete("flac");
    EXPECT_EQ(outputs.Get(0), wav);

    // Deassign hands the output over; whoever takes it owns it.
    std::unique_ptr<TOutputInfo> taken = outputs.Deassign(0);
    // The list no longer frees this output; taken does so when the test ends.
    EXPECT_EQ(taken.get(), wav);
    EXPECT_EQ(outputs.Count(), 0);
}
