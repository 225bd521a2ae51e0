/*
 * Checks how a filter node finds its dialog, which node fields a confirmed dialog changes, which
 * option texts are built or read back, and how a frame passes through the filters ahead of a node.
 * The dialog tests look a row up by list name and hand its write mask to the function that fills
 * the node, then compare each field with an old and a new value. The text tests are plain tables
 * of input and expected string or number. The frame tests build a chain in the fixture's source,
 * run it over a generated picture and compare the bytes with ffmpeg's own output. There the
 * picture has to be made first, because the ffmpeg reference run reads the PNG which that step
 * leaves in the temporary folder.
 */
#include "uNodeDialogRules.h"

#include "TestSupport.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

// ---- Which dialog a filter node opens

struct RowCase {
    const char* listName;
    const char* className;  // null: no dialog
    // Compared only when className is set; the rows without a dialog carry K::Frame just to fill
    // the field.
    TFilterDialogKind kind;
};

using K = TFilterDialogKind;

// Every name of the filter catalogue, and names that tell a whole-name test from a part test.
const RowCase kRowCases[] = {
    {"Average blur", "TdlgAvgBlur", K::Frame},
    {"Deinterlace", "TdlgDeinterlace", K::FrameWithFPS},
    {"Crop", "TdlgCrop", K::Frame},
    {"Draw grid", "TdlgDrawgrid", K::Frame},
    {"Draw text", "TdlgDrawText", K::Frame},
    {"Hue", "TdlgHue", K::Frame},
    {"Rotate", "TdlgRotate", K::Frame},
    {"Scale", "TdlgScale", K::Frame},
    {"Unsharp", "TdlgUnsharp", K::Frame},
    {"Replace audio", "TdlgReplaceAudio", K::ReplaceAudio},
    {"Horizontal stack", "TdlgHStack", K::Layout},
    {"Vertical stack", "TdlgVStack", K::Layout},
    {"Image2Video", "TdlgImage2Video", K::Image2Video},
    {"Concat", "TdlgConfigureConcatenate", K::Layout},
    {"Overlay", "TdlgConfigureOverlay", K::Overlay},
    {"Magnify", "TdlgConfigureMagnifier", K::Magnifier},
    {"Macroblock", "TdlgMacroblock", K::Macroblock},
    {"Split audio", "TdlgConfigureSplitAudio", K::SplitAudio},
    {"Waveform", "TdlgWaveform", K::AudioPicture},
    {"Spectrum", "TdlgSpectrum", K::AudioPicture},
    {"Horizontal flip", nullptr, K::Frame},
    {"Vertical flip", nullptr, K::Frame},
    {"Quantizations", nullptr, K::Frame},
    {"Strip audio", nullptr, K::Frame},
    {"Trim", nullptr, K::Frame},
    // The first four compare the whole name, the others look for a part.
    {"Crop 2", nullptr, K::Frame},
    {"Average blur (fast)", nullptr, K::Frame},
    {"crop", nullptr, K::Frame},
    {"Hue 2", "TdlgHue", K::Frame},
    {"Scale down", "TdlgScale", K::Frame},
    // The catalogue's own names for three of them.
    {"Concatenate", "TdlgConfigureConcatenate", K::Layout},
    {"Macroblocks", "TdlgMacroblock", K::Macroblock},
    {"Draw text (Index)", "TdlgDrawText", K::Frame},
    {"", nullptr, K::Frame},
};

TEST(FilterDialogRowsTest, TheFirstMatchingRowNamesTheDialog)
{
    for (const RowCase& c : kRowCases) {
        // The order of the rows behind this lookup matters, since part matches can overlap. "Hue
        // 2" still finds the Hue row, while "Crop 2" and the lower-case "crop" find nothing.
        const TFilterDialogRow* row = FindFilterDialogRow(c.listName);
        if (!c.className) {
            EXPECT_EQ(row, nullptr) << c.listName;
            continue;
        }
        // The following lines dereference the row, so a missing one has to end the test here.
        ASSERT_NE(row, nullptr) << c.listName;
        EXPECT_STREQ(row->ClassName, c.className) << c.listName;
        EXPECT_EQ(row->Kind, c.kind) << c.listName;
    }
}

// ---- What a confirmed dialog writes

struct WriteCase {
    const char* listName;
    // An OR of ff flags, one bit for each node field the dialog may write.
    unsigned written;
};

// This table must have one entry for each dialog row. The count check in the test below fails when
// a row is added or removed without a matching change here.
const WriteCase kWriteCases[] = {
    {"Average blur", ffParams},
    {"Deinterlace", ffParams},
    {"Crop", ffParams},
    {"Draw grid", ffParams},
    {"Draw text", ffParams},
    {"Hue", ffParams},
    {"Rotate", ffParams},
    {"Scale", ffParams},
    {"Unsharp", ffParams},
    {"Replace audio", ffParams | ffInternal},
    {"Horizontal stack", ffInternal | ffParams2 | ffBmp},
    {"Vertical stack", ffInternal | ffParams2 | ffBmp},
    {"Image2Video", ffInternal | ffParams2},
    {"Concat", ffInternal},
    {"Overlay", ffInternal | ffBmp},
    {"Magnify", ffInternal | ffParams | ffBmp},
    {"Macroblock", ffParams},
    {"Split audio", ffParams},
    {"Waveform", ffParams | ffParams2 | ffDuration | ffCursorColor | ffBmp},
    {"Spectrum", ffParams | ffParams2 | ffInternal | ffDuration | ffCursorColor | ffBmp},
};

QImage Filled(int width, int height, QRgb colour)
{
    QImage image(width, height, QImage::Format_BGR888);
    image.fill(colour);
    return image;
}

// Gives the compared fields values that differ from those in the dialog result, so both an
// unwanted write and a forgotten one show. The duration is a parameter because the write rule
// depends on whether it is zero.
void SetOld(TFilterInfo& filter, int64_t duration)
{
    filter.Params = "old params";
    filter.Params2 = "old params2";
    filter.Internal = "old internal";
    filter.bmp = Filled(4, 4, qRgb(1, 2, 3));
    filter.Duration = duration;
    filter.CursorColor = 0x0000FF;
    filter.Configured = false;
}

TEST(FilterDialogRowsTest, ExactlyTheRowsFieldsAreWrittenAndTheNodeIsConfigured)
{
    int count = 0;
    // Called only for the number of rows, which it returns through its argument.
    FilterDialogRows(count);
    EXPECT_EQ(count, int(std::size(kWriteCases)));
    TFilterDialogResult result;
    result.Params = "new params";
    result.Params2 = "new params2";
    result.Internal = "new internal";
    result.bmp = Filled(8, 6, qRgb(200, 100, 50));
    result.Duration = 12345;
    result.CursorColor = 0x00FF00;
    for (const WriteCase& c : kWriteCases) {
        // Zero stands for a length not yet known. With Waveform, 0 becomes 12345 but 777 stays
        // 777; with Crop, whose mask lacks ffDuration, both stay as they were.
        for (const int64_t oldDuration : {int64_t(0), int64_t(777)}) {
            const TFilterDialogRow* row = FindFilterDialogRow(c.listName);
            ASSERT_NE(row, nullptr) << c.listName;
            EXPECT_EQ(row->Writes, c.written) << c.listName;
            TFilterInfo filter;
            SetOld(filter, oldDuration);
            // The write uses the mask of the found row, while the expectations below use the mask
            // from the test table, so they agree only if the check on Writes above held.
            WriteFilterDialogResult(row->Writes, result, filter);
            // True when the expected mask contains the field, which picks the new value over the
            // old one in the comparisons below.
            const auto is = [&](unsigned field) { return (c.written & field) != 0; };
            EXPECT_EQ(filter.Params, is(ffParams) ? "new params" : "old params") << c.listName;
            EXPECT_EQ(filter.Params2, is(ffParams2) ? "new params2" : "old params2") << c.listName;
            EXPECT_EQ(filter.Internal, is(ffInternal) ? "new internal" : "old internal") << c.listName;
            // The size is enough to tell the pictures apart: 8 x 6 comes from the dialog result, 4
            // x 4 from SetOld.
            EXPECT_EQ(filter.bmp.size(), is(ffBmp) ? QSize(8, 6) : QSize(4, 4)) << c.listName;
            // A measured length stays.
            EXPECT_EQ(filter.Duration, is(ffDuration) && oldDuration == 0 ? 12345 : oldDuration) << c.listName;
            EXPECT_EQ(filter.CursorColor, is(ffCursorColor) ? 0x00FF00u : 0x0000FFu) << c.listName;
            EXPECT_TRUE(filter.Configured) << c.listName;
        }
    }
}

TEST(FilterDialogRowsTest, CopyingTakesTheTextsAndLeavesPicturesAndMeasures)
{
    TFilterInfo from, to;
    // The target starts with its own picture, length and colour and with Configured false, so the
    // checks show which of them the copy changes.
    SetOld(to, 500);
    from.Params = "hue=h=90:s=1:b=0";
    from.Params2 = "p2";
    from.Internal = "in";
    from.bmp = Filled(8, 8, qRgb(9, 9, 9));
    from.Duration = 42;
    from.CursorColor = 0x123456;
    CopyFilterTexts(from, to);
    EXPECT_EQ(to.Params, "hue=h=90:s=1:b=0");
    EXPECT_EQ(to.Params2, "p2");
    EXPECT_EQ(to.Internal, "in");
    // SetOld cleared this flag and the source node never had it set here, so the copy itself must
    // mark the target as configured.
    EXPECT_TRUE(to.Configured);
    EXPECT_EQ(to.bmp.size(), QSize(4, 4));
    EXPECT_EQ(to.Duration, 500);
    EXPECT_EQ(to.CursorColor, 0x0000FFu);
}

// ---- Texts built from the dialogs' controls

TEST(NodeDialogTextsTest, Macroblock)
{
    // The two switches add their parts independently, joined by one space when both are present.
    // The vector types are passed on as they are, and with nothing chosen the text is empty rather
    // than a lone option.
    const struct {
        bool types;
        const char* mv;
        const char* params;
    } cases[] = {
        {true, "", "-debug vis_mb_type"},
        {false, "pf", "-flags2 +export_mvs -vf codecview=mv=pf"},
        {true, "pf+bf+bb", "-debug vis_mb_type -flags2 +export_mvs -vf codecview=mv=pf+bf+bb"},
        {false, "bf+bb", "-flags2 +export_mvs -vf codecview=mv=bf+bb"},
        {false, "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MacroblockParams(c.types, c.mv), c.params) << c.mv;
}

TEST(NodeDialogTextsTest, SplitAudio)
{
    // Each channel gets its own channelsplit of the first input's audio with its own label. With
    // both chosen, the two chains are joined by a semicolon, left first.
    const QString left = "[0:a]channelsplit=channel_layout=stereo:channels=FL[left]";
    const QString right = "[0:a]channelsplit=channel_layout=stereo:channels=FR[right]";
    EXPECT_EQ(SplitAudioParams(true, false), left);
    EXPECT_EQ(SplitAudioParams(false, true), right);
    EXPECT_EQ(SplitAudioParams(true, true), left + ";" + right);
    EXPECT_EQ(SplitAudioParams(false, false), "");
}

TEST(NodeDialogTextsTest, Magnify)
{
    // The text is cut at the first "|FC=" and the bars before it become semicolons, so
    // "a|b|FC=1|FC=2" gives "a;b". Without that marker the result is empty, even when crop and
    // scale are there.
    const struct {
        const char* internal;
        const char* params;
    } cases[] = {
        {"crop=10:10:0:0|scale=40:40|FC=255|BW=2", "crop=10:10:0:0;scale=40:40"},
        {"a|b|FC=1|FC=2", "a;b"},
        {"|FC=3", ""},
        {"crop=10:10:0:0|scale=40:40", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MagnifyParams(c.internal), c.params) << c.internal;
}

// ---- Output options

TEST(OutputOptionsTest, Mp4ReadersFindQualityRateAndEncoder)
{
    // A missing or unreadable quality reads as 1 and a missing or unreadable rate as 192k. "320kk"
    // still yields 320k, because the reader stops after the first k. The last row shows that GPU
    // use and encoder are separate answers: hevc_qsv counts as GPU but maps to no known encoder.
    const struct {
        const char* params;
        bool gpu;
        TMp4Gpu encoder;
        int quality;
        const char* rate;
    } cases[] = {
        {"-c:v mpeg4 -q:v 4 -pix_fmt yuv420p -c:a libmp3lame -b:a 128k", false, TMp4Gpu::None, 4, "128k"},
        {"-c:v mpeg4 -q:v 1 -pix_fmt yuv420p -c:a libmp3lame -b:a 192k", false, TMp4Gpu::None, 1, "192k"},
        {"-c:v mpeg4 -q:v 31 -b:a 8k", false, TMp4Gpu::None, 31, "8k"},
        {"-c:v mpeg4 -q:v x -b:a fast", false, TMp4Gpu::None, 1, "192k"},
        {"-q:v 7", false, TMp4Gpu::None, 7, "192k"},
        {"", false, TMp4Gpu::None, 1, "192k"},
        {"-b:a 320kk", false, TMp4Gpu::None, 1, "320k"},
        {"-c:v h264_nvenc -preset losslesshp", true, TMp4Gpu::NvidiaH264, 1, "192k"},
        {"-c:v hevc_nvenc -preset losslesshp", true, TMp4Gpu::NvidiaH265, 1, "192k"},
        {"-c:v h264_qsv -qp 1", true, TMp4Gpu::IntelQSV, 1, "192k"},
        {"-c:v h264_amf -qp 1", true, TMp4Gpu::AMD, 1, "192k"},
        {"-c:v hevc_qsv", true, TMp4Gpu::None, 1, "192k"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Mp4UsesGpu(c.params), c.gpu) << c.params;
        EXPECT_EQ(Mp4GpuEncoder(c.params), c.encoder) << c.params;
        EXPECT_EQ(Mp4Quality(c.params), c.quality) << c.params;
        EXPECT_EQ(Mp4AudioRate(c.params), c.rate) << c.params;
    }
}

TEST(OutputOptionsTest, BuildersWriteTheOptionsExecutionReads)
{
    // The texts are compared whole, so the order of options and the single spaces count too. This
    // one has the same shape as the first rows of the reader test above.
    EXPECT_EQ(Mp4LossyParams(7, "160k"), "-c:v mpeg4 -q:v 7 -pix_fmt yuv420p -c:a libmp3lame -b:a 160k");
    EXPECT_EQ(MovParams(true), "-c:v qtrle -pix_fmt rgb24 -c:a aac");
    EXPECT_EQ(MovParams(false), "-c:v rawvideo -pix_fmt rgb24 -c:a aac");
    EXPECT_EQ(FlacParams("8"), "-vn -c:a flac -compression_level 8");
    EXPECT_EQ(Mp3Params("192k"), "-vn -c:a libmp3lame -b:a 192k");
    EXPECT_EQ(FrameHashParams("sha256"), "-hide_banner -f framehash -hash sha256");
    EXPECT_EQ(StreamHashParams("RIPEMD160"), "-hide_banner -map 0 -c copy -f streamhash -hash RIPEMD160");
}

TEST(OutputOptionsTest, FlacLevelIsTheStoredNumberOrFive)
{
    // The whole text must be a number, so "8x" falls back to 5 while the leading space in " 3" is
    // accepted. "0" is a real level and must not be taken for a missing one.
    const struct {
        const char* internal;
        int level;
    } cases[] = {{"", 5}, {"8", 8}, {"0", 0}, {"12", 12}, {"x", 5}, {"8x", 5}, {" 3", 3}};
    for (const auto& c : cases)
        EXPECT_EQ(FlacLevel(c.internal), c.level) << c.internal;
}

// ---- The preview frame through the preceding filters

class PrecedingFiltersTest : public vtest::TempDirTest {
protected:
    // A testsrc2 picture of the size, as ffmpeg makes it.
    QImage Picture(const QString& size)
    {
        // The file is named after the size, which is how FFmpegFiltered finds the same picture
        // again.
        const QString png = TempPath(size + ".png");
        // EXPECT is used because ASSERT cannot return from a function that yields a value.
        EXPECT_EQ(vtest::RunFFmpeg({"-y", "-f", "lavfi", "-i", "testsrc2=size=" + size, "-frames:v", "1", png}).exitCode, 0);
        QImage image(png);
        // The PNG may load in another format; BGR888 makes the bytes line up with ffmpeg's bgr24
        // output.
        return image.convertToFormat(QImage::Format_BGR888);
    }

    // The picture ffmpeg's own filters give from the same PNG, as packed BGR rows.
    QByteArray FFmpegFiltered(const QString& size, const QString& graph)
    {
        // The final "-" sends the raw frame to standard output, and "-v error" limits the log on
        // standard error to failures.
        const auto run = vtest::RunFFmpeg({"-v", "error", "-i", TempPath(size + ".png"), "-vf", graph, "-frames:v",
                                           "1", "-f", "rawvideo", "-pix_fmt", "bgr24", "-"});
        EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();
        return run.standardOutput;
    }

    // Leaves out the padding that QImage adds to reach a multiple of four bytes: a 15 pixel row
    // has 45 bytes of colour but occupies 48.
    static QByteArray Rows(const QImage& image)
    {
        QByteArray bytes;
        for (int y = 0; y < image.height(); ++y)
            bytes.append(reinterpret_cast<const char*>(image.constScanLine(y)), image.width() * 3);
        return bytes;
    }

    // GoogleTest builds a new fixture for each test, so chains do not carry over between tests,
    // but a loop inside one test has to clear the list itself.
    TSourceFile m_source;
};

TEST_F(PrecedingFiltersTest, TheChainBeforeTheNodeFiltersTheFrameAsFFmpegDoes)
{
    // Sizes with odd widths and widths below 16.
    for (const QString size : {"320x240", "161x121", "15x9"}) {
        // Clearing ends the use of the node pointers from the last round, which is why all three
        // are fetched again below.
        m_source.Filters().Clear();
        TFilterInfo* scale = m_source.Filters().Add("Scale");
        scale->Params = "scale=w=160:h=120:flags=bilinear";
        TFilterInfo* hue = m_source.Filters().Add("Hue");
        hue->Params = "hue=h=90:s=1:b=0";
        // This node only marks where the chain stops. Its own filter must not run, so the
        // reference graph below names scale and hue alone.
        TFilterInfo* crop = m_source.Filters().Add("Crop");
        QImage frame = Picture(size);
        ASSERT_TRUE(ApplyPrecedingFilters(m_source, frame, crop)) << size.toStdString();
        EXPECT_EQ(frame.size(), QSize(160, 120));
        EXPECT_EQ(Rows(frame), FFmpegFiltered(size, "scale=w=160:h=120:flags=bilinear,hue=h=90:s=1:b=0"))
            << size.toStdString();

        // The first node gets the frame as it is.
        QImage first = Picture(size);
        const QImage before = first;
        // With nothing ahead of the node the call returns false, which here means that the frame
        // was left alone.
        EXPECT_FALSE(ApplyPrecedingFilters(m_source, first, scale));
        EXPECT_EQ(first, before);
    }
}

TEST_F(PrecedingFiltersTest, TheQuotedDeinterlaceTextDoublesTheFirstFieldsLines)
{
    TFilterInfo* deinterlace = m_source.Filters().Add("Deinterlace");
    TFilterInfo* crop = m_source.Filters().Add("Crop");
    // The text that Add supplies is wrapped in quotes. They have to come off before it can run as
    // a filter graph, and this line makes sure the test really covers that case.
    EXPECT_TRUE(deinterlace->Params.startsWith('"'));
    QImage frame = Picture("64x48");
    ASSERT_TRUE(ApplyPrecedingFilters(m_source, frame, crop));
    ASSERT_EQ(frame.size(), QSize(64, 48));
    for (int y = 0; y + 1 < frame.height(); y += 2)
        EXPECT_EQ(memcmp(frame.constScanLine(y), frame.constScanLine(y + 1), 64 * 3), 0) << y;
    EXPECT_EQ(Rows(frame), FFmpegFiltered("64x48", "separatefields,scale=iw:ih*2:flags=neighbor"));
}

TEST_F(PrecedingFiltersTest, AChainThatCannotRunLeavesTheFrame)
{
    // Three ways to fail: a filter that does not exist, command line options instead of a filter
    // graph, and a known filter with unusable values.
    const char* const chains[] = {"nosuchfilter", "-map 0:v:0 -map 1:a:0 -shortest", "scale=w=0:h=-7:flags=x"};
    for (const char* chain : chains) {
        m_source.Filters().Clear();
        m_source.Filters().Add("Hue")->Params = chain;
        TFilterInfo* crop = m_source.Filters().Add("Crop");
        QImage frame = Picture("32x24");
        const QImage before = frame;
        EXPECT_FALSE(ApplyPrecedingFilters(m_source, frame, crop)) << chain;
        // The frame is passed by reference, so a failed run must not leave a half-filtered or
        // empty picture in it.
        EXPECT_EQ(frame, before) << chain;
    }
}

}  // namespace
