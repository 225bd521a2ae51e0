/*
 * Checks how a command line is split into arguments and when such a text counts as a single filter
 * graph. Two tables drive SplitCommandLine and VideoFiltersToGraph, each row giving a text and its
 * result. The last test passes an unquoted graph on to FilterPicture, to show that libavfilter
 * takes it.
 */
#include "uCommandText.h"

#include "uFilterGraph.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

struct SplitCase {
    const char* text;
    QStringList args;
};

// Backslashes count only before a quote: two of them give one and leave the quote to open a quoted
// part, while \" is a plain quote. Inside quotes a doubled quote stands for one, so "a""b" gives
// a"b.
const SplitCase kSplitCases[] = {
    {"", {}},
    {"  \t ", {}},
    {"-c copy  -an", {"-c", "copy", "-an"}},
    {"a\tb", {"a", "b"}},
    {"\"quoted blanks\" x", {"quoted blanks", "x"}},
    {"a\"b c\"d", {"ab cd"}},
    {"\"\"", {""}},
    {"\"a\"\"b\"", {"a\"b"}},
    {"\\\"x", {"\"x"}},
    {"\\\\\"x y\"", {"\\x y"}},
    {"\\\\\\\"x", {"\\\"x"}},
    {"a\\b\\\\c", {"a\\b\\\\c"}},
    {"select='eq(pict_type\\,I)'", {"select='eq(pict_type\\,I)'"}},
    {"tail\\", {"tail\\"}},
    {"tail\\\\", {"tail\\\\"}},
    {"\"open to the end", {"open to the end"}},
};

TEST(SplitCommandLineTest, FollowsTheArgumentRules)
{
    for (const SplitCase& c : kSplitCases)
        EXPECT_EQ(SplitCommandLine(c.text), c.args) << c.text;
}

struct GraphCase {
    const char* text;
    bool isGraph;
    const char* graph;
};

// A lone empty argument is no graph, just like no argument at all.
const GraphCase kGraphCases[] = {
    {"crop=w=100:h=100:x=0:y=0:keep_aspect=1:exact=1", true, "crop=w=100:h=100:x=0:y=0:keep_aspect=1:exact=1"},
    {"\"separatefields,scale=iw:ih*2:flags=neighbor\",hflip", true, "separatefields,scale=iw:ih*2:flags=neighbor,hflip"},
    {"select='eq(pict_type\\,I)'", true, "select='eq(pict_type\\,I)'"},
    {"-map 0:v:0 -map 1:a:0 -shortest", false, ""},
    {"-debug vis_qp", false, ""},
    {"", false, ""},
    {"\"\"", false, ""},
};

TEST(VideoFiltersToGraphTest, OnlyOneArgumentIsAGraph)
{
    for (const GraphCase& c : kGraphCases) {
        QString graph = "untouched";
        EXPECT_EQ(VideoFiltersToGraph(c.text, graph), c.isGraph) << c.text;
        // The graph is compared only on success; on failure its content is left open.
        if (c.isGraph) {
            EXPECT_EQ(graph, c.graph) << c.text;
        }
    }
}

// libavfilter accepts what the command line hands ffmpeg once the quotes are gone: the unquoted
// deinterlace chain doubles the rows of a field.
TEST(VideoFiltersToGraphTest, TheUnquotedChainRunsInLibavfilter)
{
    QString graph;
    ASSERT_TRUE(VideoFiltersToGraph("\"separatefields,scale=iw:ih*2:flags=neighbor\",hflip", graph));
    QImage in(16, 8, QImage::Format_RGB888);
    for (int y = 0; y < in.height(); ++y)
        for (int x = 0; x < in.width(); ++x)
            in.setPixelColor(x, y, QColor(y * 30, x * 15, 100));
    QImage out;
    QString error;
    ASSERT_TRUE(FilterPicture(in, graph, out, &error)) << error.toStdString();
    ASSERT_EQ(out.height(), in.height());
    // A field has 4 of the 8 rows, and ih*2 with neighbor repeats each one, so rows 0 and 1 match,
    // then 2 and 3.
    for (int y = 0; y + 1 < out.height(); y += 2)
        for (int x = 0; x < out.width(); ++x)
            EXPECT_EQ(out.pixel(x, y), out.pixel(x, y + 1)) << x << "," << y;
}

}  // namespace
