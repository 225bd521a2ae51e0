#include "uFilterGraph.h"

#include "TestSupport.h"

#include <QImage>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/avstring.h>
#include <libavutil/mem.h>
}

#include <cstring>

namespace {

class FilterPictureTest : public vtest::TempDirTest {
protected:
    // A testsrc2 picture of that size, as ffmpeg draws it.
    QImage Picture(int width, int height)
    {
        const QString path = TempPath(QString("in_%1x%2.png").arg(width).arg(height));
        const auto made = vtest::RunFFmpeg({"-f", "lavfi", "-i", QString("testsrc2=size=%1x%2").arg(width).arg(height),
                                            "-frames:v", "1", "-pix_fmt", "rgb24", "-y", path});
        EXPECT_EQ(made.exitCode, 0) << made.standardError.toStdString();
        return QImage(path).convertToFormat(QImage::Format_BGR888);
    }
};

TEST_F(FilterPictureTest, HflipEqualsMirrored)
{
    for (const QSize size : {QSize(7, 6), QSize(161, 120), QSize(320, 240)}) {
        const QImage in = Picture(size.width(), size.height());
        QImage out;
        ASSERT_TRUE(FilterPicture(in, "hflip", out)) << size.width();
        EXPECT_EQ(out.format(), QImage::Format_BGR888);
        EXPECT_EQ(out, in.mirrored(true, false)) << size.width();
    }
}

TEST_F(FilterPictureTest, SeparatedFieldIsTheFirstFieldLineDoubled)
{
    const QImage in = Picture(160, 120);
    QImage out;
    ASSERT_TRUE(FilterPicture(in, "separatefields,scale=iw:ih*2:flags=neighbor", out));
    ASSERT_EQ(out.size(), in.size());
    // A picture not marked top field first gives its bottom field (the odd lines) first.
    QImage expected(in.size(), QImage::Format_BGR888);
    for (int y = 0; y < in.height(); ++y)
        std::memcpy(expected.scanLine(y), in.constScanLine(y / 2 * 2 + 1), size_t(in.width()) * 3);
    EXPECT_EQ(out, expected);
    // And so does ffmpeg's own filter on the same picture.
    const QString theirs = TempPath("theirs.png");
    const auto run = vtest::RunFFmpeg({"-i", TempPath("in_160x120.png"), "-vf",
                                       "separatefields,scale=iw:ih*2:flags=neighbor", "-frames:v", "1", "-pix_fmt",
                                       "rgb24", "-y", theirs});
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_EQ(out, QImage(theirs).convertToFormat(QImage::Format_BGR888));
}

TEST_F(FilterPictureTest, FilterThatNeedsTwoPicturesGivesNothing)
{
    QImage out;
    QString error;
    EXPECT_FALSE(FilterPicture(Picture(64, 48), "tblend=all_mode=average", out, &error));
    EXPECT_TRUE(out.isNull());
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(FilterPictureTest, EndOfStreamFlushesHeldFields)
{
    const QImage in = Picture(160, 120);
    QImage out;
    ASSERT_TRUE(FilterPicture(
        in, "setfield=tff,separatefields,tblend=all_mode=average,select='not(mod(n,2))',scale=iw:ih*2", out));
    EXPECT_EQ(out.format(), QImage::Format_BGR888);
    EXPECT_EQ(out.size(), in.size());
}

TEST_F(FilterPictureTest, RefusedDescriptionSaysWhy)
{
    QImage out;
    QString error;
    EXPECT_FALSE(FilterPicture(Picture(32, 32), "nosuchfilter", out, &error));
    EXPECT_TRUE(error.contains("No such filter: 'nosuchfilter'")) << error.toStdString();
    EXPECT_FALSE(FilterPicture(QImage(), "hflip", out, &error));
}

// The text libavfilter reads back from a description at both levels: the filter description's
// token, then the option value's token. Each must take the whole text.
QString ReadBack(const QString& escaped, bool* whole)
{
    const QByteArray bytes = escaped.toUtf8();
    const char* cursor = bytes.constData();
    char* description = av_get_token(&cursor, "[],;");
    *whole = *cursor == '\0';
    const char* inner = description;
    char* value = av_get_token(&inner, ":");
    *whole = *whole && *inner == '\0';
    const QString result = QString::fromUtf8(value);
    av_free(value);
    av_free(description);
    return result;
}

// The names of the filters that parsing the description made; the parse's result in *code.
QStringList ParsedFilters(const QString& description, int* code)
{
    AVFilterGraph* graph = avfilter_graph_alloc();
    AVFilterInOut *inputs = nullptr, *outputs = nullptr;
    *code = avfilter_graph_parse2(graph, description.toUtf8().constData(), &inputs, &outputs);
    QStringList names;
    for (unsigned i = 0; i < graph->nb_filters; ++i)
        names << graph->filters[i]->filter->name;
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    avfilter_graph_free(&graph);
    return names;
}

TEST(EscapeFilterValueTest, NumbersAndColoursAreUnchanged)
{
    for (const char* value : {"0", "-1", "1920", "1.5", "0.25", "45*PI/180", "0xFF0000@0.5", "0x000000", ""})
        EXPECT_EQ(EscapeFilterValue(value), value);
}

TEST(EscapeFilterValueTest, FFmpegReadsBackTheTypedValue)
{
    for (const char* value : {"1:x,hflip[a];", "a'b", "back\\slash", "[in]", " lead", "trail ", "x=1:y=2",
                              "semi;colon", "\\'", "ünïcode:1"}) {
        SCOPED_TRACE(value);
        const QString escaped = EscapeFilterValue(value);
        bool whole = false;
        EXPECT_EQ(ReadBack(escaped, &whole), QString::fromUtf8(value));
        EXPECT_TRUE(whole);
    }
}

TEST(EscapeFilterValueTest, AValueCannotAddAFilter)
{
    int code = 0;
    // Unescaped, a pasted text adds a filter to the chain; escaped, it does not.
    EXPECT_EQ(ParsedFilters("scale=h=1:w=1,hflip", &code), (QStringList{"scale", "hflip"}));
    EXPECT_FALSE(ParsedFilters("scale=h=1:w=" + EscapeFilterValue("1,hflip"), &code).contains("hflip"));
    EXPECT_LT(code, 0);
    // Escaped, it stays the value of one option of one filter, which refuses it.
    const QStringList filters = ParsedFilters("scale=w=" + EscapeFilterValue("1:x,hflip[a];"), &code);
    EXPECT_LT(code, 0);
    EXPECT_LE(filters.size(), 1);
    EXPECT_FALSE(filters.contains("hflip"));
    // The same escaping in a filter that keeps any text as its value: one filter, configured.
    const QStringList kept = ParsedFilters("metadata=key=" + EscapeFilterValue("1:x,hflip[a];"), &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(kept, QStringList{"metadata"});
}

}  // namespace
