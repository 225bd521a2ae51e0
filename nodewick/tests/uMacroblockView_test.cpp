// The "mb_ffmpeg" program against the real thing: the macroblock types and quantizers that the
// ffmpeg program's own debug reports print, the legend colours as FFmpeg's colour source converts
// them, and codecview's drawing by the ffmpeg program.
#include "uMacroblockView.h"

#include "MediaProbe.h"
#include "TestMedia.h"
#include "TestSupport.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace vtest;

// Each case fixes how one command line is split at "-i": options before it belong to the input,
// options between it and the output file belong to the output. The vis_ flags do not survive the
// split. They come back as the plain debug flags or side data the decoder can deliver, together
// with the Types and Quantizers switches.
TEST(MacroblockViewArguments, SplitAsTheFFmpegProgramReadsThem)
{
    struct Case {
        QStringList arguments;
        QStringList input;
        QStringList output;
        bool types, quantizers;
    };
    // In the second case "-threads 8" disappears in favour of "-threads 1", and "vis_mb_type+qp"
    // becomes "qp+mb_type": the flag that stays comes first and the replacement is appended. In
    // the third, venc_params joins the existing mvs instead of replacing it. "-y" and "-loglevel
    // error" appear in neither list, and without a vis_ flag the thread count is left alone.
    const Case cases[] = {
        {{"-debug", "vis_mb_type", "-flags2", "+export_mvs", "-i", "file:/a b.mp4", "-vf", "codecview=mv=pf+bf+bb",
          "-c:v", "ffv1", "file:/o.mkv"},
         {"-flags2", "+export_mvs", "-debug", "mb_type", "-threads", "1"},
         {"-vf", "codecview=mv=pf+bf+bb", "-c:v", "ffv1"},
         true,
         false},
        {{"-threads", "8", "-debug", "vis_mb_type+qp", "-i", "/a.mp4", "/o.mkv"},
         {"-debug", "qp+mb_type", "-threads", "1"},
         {},
         true,
         false},
        {{"-y", "-debug", "vis_qp", "-export_side_data", "mvs", "-i", "/a.avi", "/o.mp4"},
         {"-export_side_data", "mvs+venc_params", "-threads", "1"},
         {},
         false,
         true},
        {{"-flags2", "+export_mvs", "-i", "/a.mp4", "-loglevel", "error", "-vf", "codecview=mv=pf", "/o.mkv"},
         {"-flags2", "+export_mvs"},
         {"-vf", "codecview=mv=pf"},
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        TMacroblockViewJob job;
        QString error;
        ASSERT_TRUE(ParseMacroblockViewArguments(c.arguments, job, error)) << error.toStdString();
        EXPECT_EQ(job.InputArguments, c.input);
        EXPECT_EQ(job.OutputArguments, c.output);
        EXPECT_EQ(job.Types, c.types);
        EXPECT_EQ(job.Quantizers, c.quantizers);
        // The "file:" prefix has to be gone from both paths. The output check covers it too, since
        // "file:/o.mkv" would not start with "/o.".
        EXPECT_FALSE(job.Input.startsWith("file:"));
        EXPECT_TRUE(job.Output.startsWith("/o."));
    }
    // Three incomplete command lines: no "-i" at all, an input without an output file, and "-i"
    // without its value. Each must be refused with a message, not just a false result.
    for (const QStringList& wrong : {QStringList{"-debug", "vis_qp", "out.mp4"}, QStringList{"-i", "in.mp4"},
                                     QStringList{"-i"}}) {
        TMacroblockViewJob job;
        QString error;
        EXPECT_FALSE(ParseMacroblockViewArguments(wrong, job, error));
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(MacroblockViewColours, LegendChromaIsFFmpegsOwn)
{
    // The nine distinct legend colours, followed by the grey of unmatched types and the two
    // extremes, black and white.
    for (const uint32_t colour : {0xC06C54u, 0xA069C9u, 0xC96280u, 0xA67B33u, 0x8E872Au, 0x75922Au, 0x38A255u,
                                  0x7975D4u, 0x2D95AAu, 0x808080u, 0x000000u, 0xFFFFFFu}) {
        // Padding to six hex digits matters for small values: 0 has to become 0x000000 to be read
        // as a colour.
        const QString name = QString("0x%1").arg(colour, 6, 16, QChar('0'));
        const ProcessResult drawn = RunFFmpeg({"-f", "lavfi", "-i", "color=c=" + name + ":s=16x16", "-frames:v", "1",
                                               "-pix_fmt", "yuv420p", "-f", "rawvideo", "-"});
        // A 16 x 16 picture in yuv420p has 256 luma bytes, then 64 of Cb and 64 of Cr, 384
        // together. Cb therefore starts at 256 and Cr at 320, and the size must be asserted before
        // those bytes are read.
        ASSERT_EQ(drawn.standardOutput.size(), 384);
        uint8_t cb = 0, cr = 0;
        LegendChroma(colour, cb, cr);
        EXPECT_EQ(cb, uint8_t(drawn.standardOutput[256])) << name.toStdString();
        EXPECT_EQ(cr, uint8_t(drawn.standardOutput[320])) << name.toStdString();
    }
    // The quantizer range 0 to 51 is stretched to 0 to 128 by integer division: 26 * 128 / 51 =
    // 3328 / 51 = 65. A negative quantizer is held at 0; plain arithmetic would give -15, which
    // wraps to 241 in a byte.
    EXPECT_EQ(H264QuantizerChroma(0), 0);
    EXPECT_EQ(H264QuantizerChroma(26), 65);
    EXPECT_EQ(H264QuantizerChroma(51), 128);
    EXPECT_EQ(H264QuantizerChroma(-6), 0);
}

// One picture of the ffmpeg program's debug report: its type and its macroblock rows.
struct PeerFrame {
    char type = '?';
    // Each entry is one log line without its prefix, holding a fixed number of characters per
    // macroblock: three for "mb_type", two for "qp".
    std::vector<QByteArray> rows;
};

// What `ffmpeg -threads 1 -debug <flag> -i src -f null -` prints, of the decoder that decodes the
// whole stream (the stream probe opens one more).
std::vector<PeerFrame> PeerReport(const QString& source, const QString& flag, int rowLength)
{
    // Decoding with one thread keeps the rows of a picture together under one decoder context. The
    // grouping below depends on that, because rows are attached to the latest picture of their
    // context.
    const ProcessResult run = RunProcess("ffmpeg", {"-hide_banner", "-nostdin", "-loglevel", "debug", "-threads", "1",
                                                    "-debug", flag, "-i", source, "-f", "null", "-"});
    EXPECT_EQ(run.exitCode, 0);
    std::map<QByteArray, std::vector<PeerFrame>> byDecoder;
    for (const QByteArray& line : run.standardError.split('\n')) {
        // Other components log to the same stream at debug level, so only lines with the H.264
        // decoder's prefix are considered.
        if (!line.startsWith("[h264 @ "))
            continue;
        const qsizetype close = line.indexOf("] ");
        // The prefix contains the context's address, which makes it a usable key for telling
        // several decoders in one run apart.
        const QByteArray context = line.left(close);
        const QByteArray body = line.mid(close + 2);
        std::vector<PeerFrame>& frames = byDecoder[context];
        // The searched text is 17 characters long, so the picture type is the character at index
        // 17.
        if (body.startsWith("New frame, type: ")) {
            frames.push_back({body.at(17), {}});
        } else if (!frames.empty() && body.size() == rowLength) {
            // Macroblock rows have no marker of their own and are recognised by length alone: 20
            // columns give 60 characters for types and 40 for quantizers. Lines of any other
            // length, or before the first picture, are dropped.
            frames.back().rows.push_back(body);
        }
    }
    // The decoder with the most pictures is taken as the one that decoded the stream. Without any
    // matching line the result is empty, which the callers notice when they compare picture
    // counts.
    std::vector<PeerFrame> longest;
    for (auto& [context, frames] : byDecoder)
        if (frames.size() > longest.size())
            longest = std::move(frames);
    return longest;
}

// Every picture as 8-bit 4:2:0 planes.
std::vector<QByteArray> Pictures(const QString& path, int width, int height)
{
    // Passthrough stops ffmpeg from duplicating or dropping pictures to hold a constant rate.
    // Otherwise index n here would no longer be picture n of the debug report.
    const ProcessResult decoded = RunFFmpeg({"-i", path, "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"});
    // Luma takes one byte per pixel and the two chroma planes a quarter each: 320 x 240 gives
    // 76800 + 2 * 19200 = 115200 bytes.
    const int size = width * height * 3 / 2;
    std::vector<QByteArray> pictures;
    for (qsizetype at = 0; at + size <= decoded.standardOutput.size(); at += size)
        pictures.push_back(decoded.standardOutput.mid(at, size));
    return pictures;
}

// Runs the built program on generated clips and compares its pictures with what the ffmpeg program
// reports or draws for the same source. PeerReport supplies the expected values, Pictures the
// actual samples, and the Expect helpers match them by picture index, so both lists must have the
// same length and order.
class MacroblockView : public TempDirTest {
protected:
    // Macroblocks are 16 x 16, so 320 / 16 = 20 columns and 240 / 16 = 15 rows. The clips are made
    // without setting a size, so ClipSpec's default has to agree with these numbers.
    static constexpr int kWidth = 320, kHeight = 240, kColumns = 20, kRows = 15;

    // The program as the execution runs it; its exit code.
    ProcessResult View(const QStringList& arguments)
    {
        return RunProcess(QStringLiteral(VARNHOLT_PROGRAM_FOLDER "/mb_ffmpeg/ffmpeg"), arguments);
    }

    // B pictures and a group length of 10 make I, P and B pictures all occur, which
    // ExpectTypeColours requires. The 2.0 seconds yield the 50 pictures that the tests count.
    static QString H264Source()
    {
        ClipSpec clip;
        clip.container = "mkv";
        clip.duration = 2.0;
        clip.bFrames = true;
        clip.gop = 10;
        return MakeClip(clip);
    }

    // Each macroblock's 8 x 8 chroma samples hold (cb, cr) of its peer value.
    template <typename Expected>
    static void ExpectChroma(const QByteArray& picture, const PeerFrame& peer, Expected expected)
    {
        // Guards the row indexing below. A failed ASSERT leaves only this helper, which is why it
        // returns void.
        ASSERT_EQ(int(peer.rows.size()), kRows);
        // The planes lie one after another: U starts after the 76800 luma bytes and V another
        // 19200 bytes later.
        const char* u = picture.constData() + kWidth * kHeight;
        const char* v = u + kWidth * kHeight / 4;
        // Mismatches are summed and checked once, because a picture has 15 * 20 * 64 = 19200
        // chroma positions and a check on each would flood the output. A position counts once even
        // if both Cb and Cr differ.
        int wrong = 0;
        for (int row = 0; row < kRows; ++row) {
            for (int column = 0; column < kColumns; ++column) {
                uint8_t cb = 0, cr = 0;
                expected(peer.rows[size_t(row)], column, cb, cr);
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x) {
                        // Chroma lines are 160 samples wide and a macroblock covers 8 x 8 of them.
                        // Row 1, column 3, y 2, x 4 gives (8 + 2) * 160 + 24 + 4 = 1628.
                        const int at = (row * 8 + y) * (kWidth / 2) + column * 8 + x;
                        wrong += uint8_t(u[at]) != cb || uint8_t(v[at]) != cr;
                    }
            }
        }
        EXPECT_EQ(wrong, 0) << "picture of type " << peer.type;
    }

    // The first I, P and B pictures show their types in the legend's colours.
    static void ExpectTypeColours(const QString& view, const QString& source)
    {
        const std::vector<PeerFrame> peer = PeerReport(source, "mb_type", kColumns * 3);
        const std::vector<QByteArray> pictures = Pictures(view, kWidth, kHeight);
        // The counts must match before pictures and report entries are paired by index.
        ASSERT_EQ(pictures.size(), peer.size());
        for (const char type : {'I', 'P', 'B'}) {
            size_t first = 0;
            while (first < peer.size() && peer[first].type != type)
                ++first;
            // The search stops at the end of the list if a type is absent, so this must hold
            // before the index is used.
            ASSERT_LT(first, peer.size()) << type;
            ExpectChroma(pictures[first], peer[first], [](const QByteArray& row, int column, uint8_t& cb, uint8_t& cr) {
                // The expected colours are written out here and not looked up through
                // MacroblockLegendColour, so the check does not depend on that function.
                static const std::map<char, uint32_t> legend = {
                    {'P', 0xC06C54}, {'A', 0xA069C9}, {'I', 0xA069C9}, {'i', 0xC96280}, {'D', 0xA67B33},
                    {'g', 0x8E872A}, {'G', 0x75922A}, {'>', 0x38A255}, {'<', 0x7975D4}, {'X', 0x2D95AA}};
                // Each macroblock takes three characters and the first is its type: column 4 is
                // read at index 12.
                const auto found = legend.find(row[3 * column]);
                // 128 in both planes is neutral grey, the expected result for skipped macroblocks
                // and other types outside the table.
                cb = cr = 128;
                if (found != legend.end())
                    LegendChroma(found->second, cb, cr);
            });
        }
    }
};

TEST_F(MacroblockView, DefaultOptionsColourTypesAndDrawVectors)
{
    const QString source = H264Source();
    const QString view = TempPath("view.mkv");
    const ProcessResult run = View({"-debug", "vis_mb_type", "-flags2", "+export_mvs", "-i", "file:" + source, "-vf",
                                    "codecview=mv=pf+bf+bb", "-c:v", "ffv1", "-c:a", "flac", "file:" + view});
    ASSERT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    EXPECT_EQ(Pictures(view, kWidth, kHeight).size(), 50u);
    ExpectTypeColours(view, source);
}

TEST_F(MacroblockView, TypesAloneKeepTheLumaOfUndividedMacroblocks)
{
    const QString source = H264Source();
    const QString view = TempPath("types.mkv");
    // FFV1 is lossless, so the decoded view holds exactly the samples that were drawn and can be
    // compared byte by byte.
    const ProcessResult run = View({"-debug", "vis_mb_type", "-i", source, "-c:v", "ffv1", view});
    ASSERT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    ExpectTypeColours(view, source);
    // No arrows: the luma of every macroblock without partition lines is the source's.
    const std::vector<PeerFrame> peer = PeerReport(source, "mb_type", kColumns * 3);
    const std::vector<QByteArray> ours = Pictures(view, kWidth, kHeight);
    const std::vector<QByteArray> theirs = Pictures(source, kWidth, kHeight);
    ASSERT_EQ(ours.size(), theirs.size());
    ASSERT_EQ(ours.size(), peer.size());
    int compared = 0, wrong = 0;
    for (size_t n = 0; n < ours.size(); ++n)
        for (int row = 0; row < kRows; ++row)
            for (int column = 0; column < kColumns; ++column) {
                // The second of the three characters describes the partitioning. Anything but a
                // space means lines are drawn into the luma, so that macroblock cannot equal the
                // source.
                if (peer[n].rows[size_t(row)][3 * column + 1] != ' ')
                    continue;
                ++compared;
                for (int y = 0; y < 16; ++y) {
                    const int at = (row * 16 + y) * kWidth + column * 16;
                    // Compares one 16-sample line at a time. Row 1, column 2, y 3 starts at (16 +
                    // 3) * 320 + 32 = 6112.
                    wrong += ours[n].mid(at, 16) != theirs[n].mid(at, 16);
                }
            }
    // Keeps the test from passing with hardly anything compared; the 50 pictures hold 15000
    // macroblocks in total.
    EXPECT_GT(compared, 1000);
    EXPECT_EQ(wrong, 0);
}

TEST_F(MacroblockView, VectorsAloneAreCodecviewsDrawing)
{
    const QString source = H264Source();
    const QString view = TempPath("vectors.mkv");
    const QString reference = TempPath("reference.mkv");
    const ProcessResult run =
        View({"-flags2", "+export_mvs", "-i", source, "-vf", "codecview=mv=pf", "-c:v", "ffv1", view});
    ASSERT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    // The reference comes from the same arguments, so with no vis_ flag the program must give the
    // same pictures as ffmpeg itself.
    const ProcessResult made =
        RunFFmpeg({"-flags2", "+export_mvs", "-i", source, "-vf", "codecview=mv=pf", "-c:v", "ffv1", reference});
    ASSERT_EQ(made.exitCode, 0);
    EXPECT_EQ(FrameMD5s(view, 0), FrameMD5s(reference, 0));
}

TEST_F(MacroblockView, H264QuantizersTintEveryMacroblock)
{
    const QString source = H264Source();
    const QString view = TempPath("qp.mkv");
    const ProcessResult run = View({"-debug", "vis_qp", "-i", source, "-c:v", "ffv1", view});
    ASSERT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    const std::vector<PeerFrame> peer = PeerReport(source, "qp", kColumns * 2);
    const std::vector<QByteArray> pictures = Pictures(view, kWidth, kHeight);
    ASSERT_EQ(pictures.size(), peer.size());
    ASSERT_EQ(pictures.size(), 50u);
    for (size_t n = 0; n < pictures.size(); ++n)
        ExpectChroma(pictures[n], peer[n], [](const QByteArray& row, int column, uint8_t& cb, uint8_t& cr) {
            // Quantizers are printed two characters wide, with a space before single digits, hence
            // the trim. A value of 26 gives 65 in both planes, the same scale that
            // H264QuantizerChroma is tested for.
            cb = cr = uint8_t(row.mid(2 * column, 2).trimmed().toInt() * 128 / 51);
        });
}

TEST_F(MacroblockView, MpegQuantizersAreCodecviewsDrawing)
{
    ClipSpec clip;
    clip.container = "avi";
    clip.videoCodec = "mpeg4";
    clip.audioCodec.clear();
    const QString source = MakeClip(clip);
    const QString view = TempPath("qp.mkv");
    const QString reference = TempPath("reference.mkv");
    const ProcessResult run = View({"-debug", "vis_qp", "-i", source, "-c:v", "ffv1", view});
    ASSERT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    // For this codec the expected picture is codecview's own quantizer drawing, fed by exported
    // encoding parameters, and not the H.264 tint.
    const ProcessResult made = RunFFmpeg(
        {"-export_side_data", "venc_params", "-i", source, "-vf", "codecview=qp=1", "-c:v", "ffv1", reference});
    ASSERT_EQ(made.exitCode, 0);
    EXPECT_EQ(FrameMD5s(view, 0), FrameMD5s(reference, 0));
}

TEST_F(MacroblockView, Mp4WithoutOptionsGetsTheContainersCodecs)
{
    const QString view = TempPath("qp.mp4");
    const ProcessResult run = View({"-debug", "vis_qp", "-i", H264Source(), view});
    ASSERT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    const ProbedFile written = ProbeFile(view, false);
    // The streams must exist before their codecs are read through the returned pointers.
    ASSERT_TRUE(written.FirstOfType("video") && written.FirstOfType("audio"));
    EXPECT_EQ(written.FirstOfType("video")->codec, "h264");
    EXPECT_EQ(written.FirstOfType("audio")->codec, "aac");
}

TEST_F(MacroblockView, FailuresLeaveNoFile)
{
    ClipSpec ffv1;
    ffv1.container = "mkv";
    ffv1.videoCodec = "ffv1";
    ffv1.audioCodec.clear();
    struct Case {
        QStringList arguments;
        QString message;
    };
    // The cases share one output path, so a file left by one of them also fails those that follow.
    const QString out = TempPath("out.mkv");
    const Case cases[] = {
        {{"-debug", "vis_qp", "-i", MakeClip(ffv1), out}, "No quantizer data in this video"},
        {{"-debug", "vis_mb_type", "-i", TempPath("missing.mp4"), out}, "no such file"},
        {{"-i", H264Source(), "-c:v", "no_such_codec", out}, "no_such_codec"},
        {{"-i", H264Source()}, "At least one output file must be specified"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const ProcessResult run = View(c.arguments);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.standardError.contains(c.message.toUtf8())) << run.standardError.toStdString();
        EXPECT_FALSE(QFileInfo::exists(out));
    }
}

TEST_F(MacroblockView, DamagedInputsEndWithAFileOrAMessage)
{
    const QByteArray clip = ReadFile(H264Source());
    // The clip must be large enough to spread the damage over, and its size is the divisor in the
    // offsets below.
    ASSERT_GT(clip.size(), 4096);
    // Bytes overwritten across the file, and the file cut short.
    for (int n = 0; n < 4; ++n) {
        QByteArray damaged = clip;
        if (n == 3) {
            damaged.truncate(clip.size() / 3);
        } else {
            // The offsets and values are computed, not random, so a failure can be repeated. For n
            // = 1 and i = 2 the byte at (7919 + 209458) % size becomes 37 + 2 = 39.
            for (int i = 0; i < 64; ++i)
                damaged[(qsizetype(n) * 7919 + qsizetype(i) * 104729) % clip.size()] = char(n * 37 + i);
        }
        const QString source = TempPath(QString("damaged%1.mkv").arg(n));
        WriteFile(source, damaged);
        for (const char* debug : {"vis_mb_type", "vis_qp"}) {
            SCOPED_TRACE(std::to_string(n) + " " + debug);
            const QString out = TempPath(QString("view%1%2.mkv").arg(n).arg(debug));
            const ProcessResult run = View({"-debug", debug, "-i", source, "-c:v", "ffv1", out});
            // Damage may or may not prevent a view, so both orderly exit codes are accepted. An
            // end by a crash shows up as another code.
            ASSERT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.standardError.toStdString();
            // Success and an existing file must go together: exit code 1 may not leave a partial
            // file behind.
            EXPECT_EQ(QFileInfo::exists(out), run.exitCode == 0);
        }
    }
}

}  // namespace
