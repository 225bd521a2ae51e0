// Joins of inputs from two parameter-set families of the same size (high profile with CABAC and
// B-frames, baseline with CAVLC), in every order of three and four inputs and returning to the
// first family: each join decodes to the inputs' frames end to end, in every container, with no
// decoder complaint from ffmpeg. The sets share their ids, so a decoder that keeps another
// input's sets at a key picture decodes garbage or drops pictures.
#include "uTFFmpegRemuxer.h"

#include "ConcatTestMedia.h"
#include "MediaProbe.h"

#include <QFile>

#include <tuple>

using namespace vtest;
using namespace concattest;

namespace {

// 160x120, 0.4 s at 25 per second with a key picture every 5: two key pictures per input, so a
// key picture after the first one of an input is joined too.
QString FamilyClip(char family)
{
    ClipSpec clip = BClip("mp4", family == 'A' ? 0 : 180);
    clip.duration = 0.4, clip.gop = 5;
    if (family == 'A') {
        clip.extraArgs << "-profile:v" << "high" << "-x264-params" << "cabac=1:8x8dct=1";
    } else {
        clip.bFrames = false;
        clip.extraArgs << "-profile:v" << "baseline";
    }
    return MakeClip(clip);
}

bool Join(Op op, const QStringList& inputs, const QString& out, QString* error = nullptr)
{
    TFFmpegRemuxer remuxer(out);
    for (const QString& in : inputs)
        remuxer.AddInput(in, "", "", 0);
    const bool ok = op == Op::Simple ? remuxer.ConcatenateSimple(false, false)
                    : op == Op::Ex   ? remuxer.ConcatenateEx(false, false)
                    : op == Op::Copy ? remuxer.CopyVideoStream(scVideoOnly)
                                     : remuxer.ConcatenateVideos(0);
    if (error)
        *error = remuxer.LastError();
    return ok;
}

// Every order of three and of four inputs that holds both families.
QStringList Orders()
{
    QStringList orders;
    for (int n = 3; n <= 4; ++n)
        for (int bits = 1; bits < (1 << n) - 1; ++bits) {
            QString order;
            for (int i = 0; i < n; ++i)
                order += (bits >> i) & 1 ? 'B' : 'A';
            orders << order;
        }
    return orders;
}

class ConcatenateParameterSetsRecord : public TempDirTest {};

class ConcatenateParameterSets : public TempDirTest, public ::testing::WithParamInterface<std::tuple<Op, const char*>> {};

TEST_P(ConcatenateParameterSets, EveryOrderDecodesAsItsInputs)
{
    const auto [op, ext] = GetParam();
    const QString a = FamilyClip('A'), b = FamilyClip('B');
    // Every join first; then one ffmpeg run decodes the inputs and the joins, each to its own list.
    const QStringList orders = Orders();
    QStringList files = {a, b};
    for (const QString& order : orders) {
        QStringList inputs;
        for (const QChar family : order)
            inputs << (family == 'A' ? a : b);
        const QString out = TempPath(QString("joined-%1.%2").arg(order, ext));
        ASSERT_TRUE(Join(op, inputs, out)) << Name(op) << " of " << order.toStdString() << " into " << ext;
        files << out;
    }
    std::vector<QByteArray> complaints;
    const std::vector<QStringList> decoded = FFmpegFrameMD5sOfFiles(files, 0, &complaints);
    ASSERT_EQ(decoded.size(), size_t(files.size()));
    ASSERT_EQ(complaints.size(), size_t(files.size()));
    const QStringList &framesA = decoded[0], &framesB = decoded[1];
    ASSERT_EQ(framesA.size(), 10);
    ASSERT_EQ(framesB.size(), 10);
    ASSERT_NE(framesA, framesB);
    for (qsizetype i = 0; i < orders.size(); ++i) {
        const QString& order = orders[i];
        const std::string what = std::string(Name(op)) + " of " + order.toStdString() + " into " + ext;
        QStringList expected;
        for (const QChar family : order)
            expected << (family == 'A' ? framesA : framesB);
        const size_t k = size_t(i) + 2;
        EXPECT_EQ(decoded[k], expected) << what;
        EXPECT_TRUE(complaints[k].isEmpty()) << what << ": " << complaints[k].toStdString();
        EXPECT_EQ(FrameMD5s(files[i + 2], 0), expected) << what;
    }
}

// FLV keeps one record and no mark for sets in band: a change of sets is refused before anything
// is written. MP4 marks the stream for sets in band ("avc3") only when they change.
TEST_F(ConcatenateParameterSetsRecord, ChangeIsMarkedOrRefused)
{
    const QString a = FamilyClip('A'), b = FamilyClip('B');
    for (Op op : {Op::Simple, Op::Ex, Op::Videos}) {
        const std::string what = Name(op);
        const QString flv = TempPath("joined.flv");
        QString error;
        EXPECT_FALSE(Join(op, {a, b, a}, flv, &error)) << what;
        EXPECT_EQ(error, "The inputs' parameter sets differ and a FLV file cannot change them within its stream: "
                         "join them into MP4, Matroska or MPEG-TS") << what;
        EXPECT_FALSE(QFile::exists(flv)) << what;
        EXPECT_TRUE(Join(op, {a, a}, flv)) << what;
        QFile::remove(flv);

        const struct { QStringList inputs; const char* tag; } rows[] = {{{a, b}, "avc3"}, {{a, a}, "avc1"}, {{b, b}, "avc1"}};
        for (const auto& row : rows) {
            const QString mp4 = TempPath("joined.mp4");
            QFile::remove(mp4);
            ASSERT_TRUE(Join(op, row.inputs, mp4)) << what;
            const ProcessResult probe =
                RunFFprobe({"-v", "error", "-show_entries", "stream=codec_tag_string", "-of", "csv=p=0", mp4});
            EXPECT_EQ(probe.standardOutput.trimmed(), row.tag) << what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Joins, ConcatenateParameterSets,
                         ::testing::Combine(::testing::Values(Op::Simple, Op::Ex, Op::Videos, Op::Copy),
                                            ::testing::Values("mp4", "mkv", "ts")),
                         [](const auto& info) {
                             return std::string(Name(std::get<0>(info.param))) + "_" + std::get<1>(info.param);
                         });

}  // namespace
