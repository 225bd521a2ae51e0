// The stack layouts without a window: sources laid out at a common size, stored layouts read
// back, re-packing after a drag, and the two texts the stack renderer reads.
#include "uStackLayoutModel.h"

#include "uCommonVars.h"
#include "uSourceFile.h"

#include <QImage>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks how a stack model turns project sources into rectangles and text, and back. The fixture
// fills a project with sources whose frame sizes come from the shape table; a model is then opened
// on it with two texts, the layout and the pad options, where an empty layout text means a fresh
// layout. Tests read the resulting layers, canvas and texts, or first move or resize layers and
// read them again. Open also writes to the project's sources (colour, audio switch), so models
// opened on one project within a test share that state.
struct TSourceShape {
    const char* path;
    int width, height;
};

// Three sources of 640 x 480, 1280 x 720 and 320 x 240 whose pictures have these sizes.
const TSourceShape kThree[] = {{"/clips/a.mp4", 640, 480}, {"/clips/b.mp4", 1280, 720}, {"/clips/c.mp4", 320, 240}};

// GoogleTest builds a new fixture for each test, so a test starts with an empty project and the
// indices given to Source follow that test's own Add calls.
class StackLayoutModelTest : public ::testing::Test {
protected:
    // The size is given twice, as the source's numbers and as a real picture. The two agree, so a
    // result does not depend on which one the model reads.
    void Add(const TSourceShape& shape)
    {
        TSourceFile* source = m_project.AddSource(shape.path);
        source->SetWidth(shape.width);
        source->SetHeight(shape.height);
        QImage picture(shape.width, shape.height, QImage::Format_BGR888);
        picture.fill(Qt::gray);
        source->SetCurrentFrame(picture);
    }
    void AddThree()
    {
        for (const TSourceShape& shape : kThree)
            Add(shape);
    }
    TSourceFile* Source(int index) { return m_project.GetSource(index); }

    // Rectangles come back in the order of the Layers vector, not by position, so a repacked layer
    // keeps its index in the expected lists.
    static std::vector<QRect> Rects(const TStackLayoutModel& model)
    {
        std::vector<QRect> rects;
        for (const TStackLayer& layer : model.Layers)
            rects.push_back(layer.Rect);
        return rects;
    }

    TProject m_project;
};

// Side by side the layers share a height, here 720: 640 x 480 becomes 640 * 720 / 480 = 960 wide,
// 320 x 240 also 960, and 960 + 1280 + 960 = 3200. One below the other they share the width 1280,
// and the heights 960 + 720 + 960 make 2640.
TEST_F(StackLayoutModelTest, ANewLayoutTakesTheLargestSideAsTheCommonSize)
{
    AddThree();
    struct Case {
        TStackAxis axis;
        std::vector<QRect> rects;
        QSize canvas;
        int common;
        // Four parts split by '~': canvas, paths, sizes and audio file, with '|' between the
        // entries of a list. The last part is empty because no source has its audio switched on.
        const char* internal;
    };
    const Case cases[] = {
        {TStackAxis::Horizontal,
         {QRect(0, 0, 960, 720), QRect(960, 0, 1280, 720), QRect(2240, 0, 960, 720)},
         QSize(3200, 720),
         720,
         "3200x720~/clips/a.mp4|/clips/b.mp4|/clips/c.mp4~960x720|1280x720|960x720~"},
        {TStackAxis::Vertical,
         {QRect(0, 0, 1280, 960), QRect(0, 960, 1280, 720), QRect(0, 1680, 1280, 960)},
         QSize(1280, 2640),
         1280,
         "1280x2640~/clips/a.mp4|/clips/b.mp4|/clips/c.mp4~1280x960|1280x720|1280x960~"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.internal);
        // Both cases use the same project, so the colour is cleared each time; otherwise the white
        // left by the first Open would satisfy the check for the second.
        for (int i = 0; i < 3; ++i)
            Source(i)->SetColor(0);
        TStackLayoutModel model(c.axis);
        model.Open(m_project, "", "");
        EXPECT_EQ(Rects(model), c.rects);
        EXPECT_EQ(model.Canvas, c.canvas);
        EXPECT_EQ(model.CommonSize, c.common);
        EXPECT_EQ(model.Internal(), c.internal);
        EXPECT_EQ(model.Param2(), "shortest=0,color=000000");
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(model.Layers[size_t(i)].Source, Source(i));
            EXPECT_EQ(Source(i)->Color(), 0xFFFFFFu);
        }
    }
}

TEST_F(StackLayoutModelTest, TheCommonSizeRoundsHalvesToEven)
{
    // 5 x 3/2 = 7.5 and 5 x 1/2 = 2.5: both go to the even neighbour.
    Add({"/clips/wide.mp4", 3, 2});
    Add({"/clips/narrow.mp4", 1, 2});
    TStackLayoutModel model(TStackAxis::Horizontal);
    model.Open(m_project, "", "");
    ASSERT_TRUE(model.ApplyCommonSize(5));
    // Rounding halves up would give the widths 8 and 3, cutting off the fraction 7 and 2; only
    // ties to even give 8 and 2.
    EXPECT_EQ(Rects(model), (std::vector<QRect>{QRect(0, 0, 8, 5), QRect(8, 0, 2, 5)}));
    EXPECT_EQ(model.Canvas, QSize(10, 5));
    // 0 changes nothing.
    EXPECT_FALSE(model.ApplyCommonSize(0));
    EXPECT_EQ(model.Canvas, QSize(10, 5));
}

// Stored sizes are not scaled again, and the canvas is the stored one rather than the sum of the
// layers. In the first case the layers end at 960 + 1000 = 1960 while the canvas stays 2560 wide.
// The missing file takes its own size entry with it, so c still gets 1000 x 700.
TEST_F(StackLayoutModelTest, AStoredLayoutIsLaidOutAsWritten)
{
    AddThree();
    struct Case {
        const char* text;
        std::vector<QRect> rects;
        QSize canvas;
    };
    // Each number that cannot be read becomes 100 on its own: "abcx720" gives 100 x 720, "wxh" 100
    // x 100 and "300x" 300 x 100.
    const Case cases[] = {
        // A file that left the project: the others close up, as stored, without a common size.
        {"2560x720~/clips/a.mp4|/gone.mp4|/clips/c.mp4~960x720|640x480|1000x700~",
         {QRect(0, 0, 960, 720), QRect(960, 0, 1000, 700)},
         QSize(2560, 720)},
        // Name and size counts differ: an empty canvas of the stored size.
        {"500x400~/clips/a.mp4|/clips/b.mp4~960x720~", {}, QSize(500, 400)},
        // Sizes that are not numbers.
        {"abcx720~/clips/b.mp4|/clips/a.mp4~wxh|300x~", {QRect(0, 0, 100, 100), QRect(100, 0, 300, 100)},
         QSize(100, 720)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TStackLayoutModel model(TStackAxis::Horizontal);
        model.Open(m_project, c.text, "");
        EXPECT_EQ(Rects(model), c.rects);
        EXPECT_EQ(model.Canvas, c.canvas);
    }
    // Vertical: along y.
    TStackLayoutModel vertical(TStackAxis::Vertical);
    vertical.Open(m_project, "640x1200~/clips/c.mp4|/clips/a.mp4~640x480|640x720~", "");
    EXPECT_EQ(Rects(vertical), (std::vector<QRect>{QRect(0, 0, 640, 480), QRect(0, 480, 640, 720)}));
    // Layers follow the order of the stored paths, not of the project: c, third in the project, is
    // the first layer.
    EXPECT_EQ(vertical.Layers[0].Source, Source(2));
}

// Open switches the stored file's audio on and clears no other. Writing searches the whole
// project, stacked or not, for the first source with audio: a is written although it is no layer
// here, then b once a is off, and nothing once both are.
TEST_F(StackLayoutModelTest, TheStoredAudioFileIsSwitchedOnAndWrittenBack)
{
    AddThree();
    Source(0)->SetEnableAudio(true);
    TStackLayoutModel model(TStackAxis::Horizontal);
    model.Open(m_project, "1920x720~/clips/c.mp4|/clips/b.mp4~640x720|1280x720~/clips/b.mp4", "");
    // The others keep theirs; the first of the project's order is written.
    EXPECT_TRUE(Source(1)->EnableAudio());
    EXPECT_TRUE(Source(0)->EnableAudio());
    EXPECT_EQ(model.Internal(), "1920x720~/clips/c.mp4|/clips/b.mp4~640x720|1280x720~/clips/a.mp4");
    Source(0)->SetEnableAudio(false);
    EXPECT_EQ(model.Internal(), "1920x720~/clips/c.mp4|/clips/b.mp4~640x720|1280x720~/clips/b.mp4");
    Source(1)->SetEnableAudio(false);
    EXPECT_EQ(model.Internal(), "1920x720~/clips/c.mp4|/clips/b.mp4~640x720|1280x720~");
}

// The text holds the colour as RRGGBB while PadColor has red in its lowest byte: 00FF80 is red 00,
// green FF, blue 80 and reads as 0x80FF00. A 0x prefix is accepted but not written back.
TEST_F(StackLayoutModelTest, PadOptionsReadAndWriteTheSameText)
{
    AddThree();
    struct Case {
        const char* text;
        bool shortest;
        uint32_t color;
        const char* written;
    };
    const Case cases[] = {
        {"shortest=1,color=FF0000", true, 0x0000FF, "shortest=1,color=FF0000"},
        {"shortest=0,color=000000", false, 0, "shortest=0,color=000000"},
        {"shortest=0,color=0x00FF80", false, 0x80FF00, "shortest=0,color=00FF80"},
        {"", false, 0, "shortest=0,color=000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TStackLayoutModel model(TStackAxis::Horizontal);
        model.Open(m_project, "", c.text);
        EXPECT_EQ(model.Shortest, c.shortest);
        EXPECT_EQ(model.PadColor, c.color);
        EXPECT_EQ(model.Param2(), c.written);
    }
}

// Repack sorts by position along the axis, then places the layers from 0 without gaps and sets the
// other coordinate to 0. Left edges of 2500, 960 and 2240 give the order b, c, a, so b starts at
// 0, c at 1280 and a at 1280 + 960 = 2240.
TEST_F(StackLayoutModelTest, ARepackOrdersByPositionAndKeepsLayerOrderAtEqualPositions)
{
    AddThree();
    TStackLayoutModel model(TStackAxis::Horizontal);
    model.Open(m_project, "", "");
    // The leftmost dropped past the others, a little low.
    model.Layers[0].Rect.moveTopLeft(QPoint(2500, 37));
    model.Repack();
    EXPECT_EQ(Rects(model),
              (std::vector<QRect>{QRect(2240, 0, 960, 720), QRect(0, 0, 1280, 720), QRect(1280, 0, 960, 720)}));
    // The text lists the files in packed order, although Layers itself still holds a, b, c.
    EXPECT_EQ(model.Internal(), "3200x720~/clips/b.mp4|/clips/c.mp4|/clips/a.mp4~1280x720|960x720|960x720~");
    EXPECT_EQ(model.Canvas, QSize(3200, 720));

    // Equal positions, also left of the canvas: layer order decides, run after run.
    for (TStackLayer& layer : model.Layers)
        layer.Rect.moveLeft(-40);
    for (int run = 0; run < 3; ++run)
        EXPECT_EQ(model.Order(), (std::vector<int>{0, 1, 2}));
    // One pixel is enough to come first, and negative positions sort like others.
    model.Layers[1].Rect.moveLeft(-41);
    EXPECT_EQ(model.Order(), (std::vector<int>{1, 0, 2}));

    TStackLayoutModel vertical(TStackAxis::Vertical);
    vertical.Open(m_project, "", "");
    // Only y counts here: -10 puts the third layer before those at 0 and 960, and the stray x of
    // 15 is dropped.
    vertical.Layers[2].Rect.moveTopLeft(QPoint(15, -10));
    vertical.Repack();
    EXPECT_EQ(Rects(vertical),
              (std::vector<QRect>{QRect(0, 960, 1280, 960), QRect(0, 1920, 1280, 720), QRect(0, 0, 1280, 960)}));
}

// The box sets the height in a horizontal stack and the width in a vertical one; the other side
// stays, even if that distorts the picture. 99 is refused and changes nothing, 100 is taken, and a
// text that is empty or no number counts as 240.
TEST_F(StackLayoutModelTest, TheLayerSizeBoxSetsOneSide)
{
    AddThree();
    struct Case {
        TStackAxis axis;
        const char* text;
        bool applied;
        QSize size;
    };
    const Case cases[] = {
        {TStackAxis::Horizontal, "99", false, QSize(960, 720)},
        {TStackAxis::Horizontal, "", true, QSize(960, 240)},
        {TStackAxis::Horizontal, "abc", true, QSize(960, 240)},
        {TStackAxis::Horizontal, "100", true, QSize(960, 100)},
        {TStackAxis::Vertical, "99", false, QSize(1280, 960)},
        {TStackAxis::Vertical, "", true, QSize(240, 960)},
        {TStackAxis::Vertical, "500", true, QSize(500, 960)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TStackLayoutModel model(c.axis);
        model.Open(m_project, "", "");
        EXPECT_EQ(model.ApplyLayerSizeText(0, c.text), c.applied);
        EXPECT_EQ(model.Layers[0].Rect.size(), c.size);
        EXPECT_EQ(model.Layers[0].Rect.topLeft(), QPoint(0, 0));
    }
}

TEST_F(StackLayoutModelTest, PathsWithTheSeparatorsSurviveTheText)
{
    // Besides both separators the name holds a bare % and a literal %7C, the percent code of '|'.
    // An escape that did not protect its own sign would read that back as '|', and the path would
    // no longer match its source.
    const char* odd = "/clips/a|b~c%7Cd%.mp4";
    Add({odd, 320, 240});
    Add({"/clips/plain name.mp4", 320, 240});
    m_project.GetSource(0)->SetEnableAudio(true);
    TStackLayoutModel model(TStackAxis::Horizontal);
    model.Open(m_project, "", "");
    const QString text = model.Internal();
    // A plain path is written as it is.
    EXPECT_TRUE(text.contains("|/clips/plain name.mp4~")) << text.toStdString();
    TStackLayout layout;
    ParseStackLayout(text, layout);
    EXPECT_EQ(layout.PartCount, 4);
    EXPECT_EQ(layout.Sources, (QStringList{odd, "/clips/plain name.mp4"}));
    EXPECT_EQ(layout.AudioFile, odd);
    // And the dialog finds the source again.
    TStackLayoutModel reopened(TStackAxis::Horizontal);
    reopened.Open(m_project, text, "");
    ASSERT_EQ(reopened.Layers.size(), 2u);
    EXPECT_EQ(reopened.Layers[0].Source, Source(0));
    // Writing the reopened layout gives the same text, so escapes do not pile up from one save to
    // the next.
    EXPECT_EQ(reopened.Internal(), text);
}

}  // namespace
