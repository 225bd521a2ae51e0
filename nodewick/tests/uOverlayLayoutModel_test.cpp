// The overlay layouts without a window: the grid of a new layout, the frame rate it starts with,
// the canvas and resolution boxes, the minimum layer size, the audio source and the overlay
// layout text written and read back.
#include "uOverlayLayoutModel.h"

#include "uCommonVars.h"
#include "uSourceFile.h"

#include <QImage>
#include <QLocale>

#include <gtest/gtest.h>

#include <vector>

namespace {

// The layers of a model point at the source objects of m_project. A test that clears the project
// must therefore open a model again before it looks at layers.
class OverlayLayoutModelTest : public ::testing::Test {
protected:
    // One test makes German the default locale. Putting the old one back keeps later tests from
    // writing "29,97" where they expect a point.
    void TearDown() override { QLocale::setDefault(m_savedLocale); }

    // A source with a 16:9 picture (or the given size) at the frame rate.
    TSourceFile* Add(const QString& path, double rate = 25, QSize picture = QSize(64, 36))
    {
        TSourceFile* source = m_project.AddSource(path);
        source->SetFrameRate(rate);
        // The picture's size decides the proportions in which the model fits a layer, so a test
        // for another shape passes its own size.
        QImage frame(picture, QImage::Format_BGR888);
        frame.fill(Qt::gray);
        source->SetCurrentFrame(frame);
        return source;
    }
    void AddMany(int count)
    {
        // Source i is "/clips/s<i>.mp4", counted from 0; the expected texts further down rely on
        // these names.
        for (int i = 0; i < count; ++i)
            Add(QString("/clips/s%1.mp4").arg(i));
    }
    TSourceFile* Source(int index) { return m_project.GetSource(index); }

    static std::vector<QRect> Rects(const TOverlayLayoutModel& model)
    {
        std::vector<QRect> rects;
        for (const TOverlayLayer& layer : model.Layers)
            rects.push_back(layer.Rect);
        return rects;
    }
    // The sources' paths from the bottom layer up.
    static QStringList Stacking(const TOverlayLayoutModel& model)
    {
        QStringList paths;
        for (const TOverlayLayer& layer : model.Layers)
            paths << layer.Source->FilePath();
        return paths;
    }

    TProject m_project;
    // A QLocale made without arguments takes the default locale in force, here the one from before
    // the test body.
    QLocale m_savedLocale;
};

TEST_F(OverlayLayoutModelTest, ANewLayoutFillsTheGridRowByRow)
{
    struct Case {
        int sources;
        int columns, rows;
        QSize cell;
    };
    // Two sources still get a 2 x 2 grid, and five add a row before a column. A cell is the canvas
    // divided by the grid: for five sources 1920 / 2 = 960 by 1080 / 3 = 360. Above 25 sources the
    // grid falls back to 1 x 1 and a cell is the whole canvas.
    const Case cases[] = {
        {2, 2, 2, {960, 540}}, {4, 2, 2, {960, 540}}, {5, 2, 3, {960, 360}},  {6, 2, 3, {960, 360}},
        {9, 3, 3, {640, 360}}, {17, 5, 5, {384, 216}}, {25, 5, 5, {384, 216}}, {26, 1, 1, {1920, 1080}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sources);
        m_project.ClearSources();
        AddMany(c.sources);
        TOverlayLayoutModel model;
        model.Open(m_project, "");
        EXPECT_EQ(model.m_Columns, c.columns);
        EXPECT_EQ(model.m_Rows, c.rows);
        EXPECT_EQ(model.Canvas, QSize(1920, 1080));
        EXPECT_EQ(QSize(model.m_MaxWidth, model.m_MaxHeight), c.cell);
        ASSERT_EQ(model.Layers.size(), size_t(c.sources));
        for (int i = 0; i < c.sources; ++i) {
            // The sources in project order from the bottom, m_Columns to a row.
            const TOverlayLayer& layer = model.Layers[size_t(i)];
            EXPECT_EQ(layer.Source, Source(i));
            // With five sources, layer 3 is in column 3 % 2 = 1 and row 3 / 2 = 1, so its corner
            // is at 960, 360.
            EXPECT_EQ(layer.Rect, QRect(QPoint(i % c.columns * c.cell.width(), i / c.columns * c.cell.height()), c.cell));
            if (c.sources <= 25) {
                EXPECT_TRUE(QRect(0, 0, 1920, 1080).contains(layer.Rect)) << i;
            }
        }
        const QString internal = model.Internal(25);
        EXPECT_TRUE(internal.contains(QString(":Rows=%1:Columns=%2:").arg(c.rows).arg(c.columns)));
        EXPECT_TRUE(internal.contains(QString(":Sources=%1:").arg(c.sources)));
    }
    // With more than 25 sources all but the first lie below the canvas.
    TOverlayLayoutModel model;
    // The project still holds the 26 sources of the last case. In a single column, layer 25 starts
    // at 25 * 1080 = 27000.
    model.Open(m_project, "");
    EXPECT_EQ(model.Layers[25].Rect, QRect(0, 25 * 1080, 1920, 1080));
}

TEST_F(OverlayLayoutModelTest, TheDefaultLayoutText)
{
    AddMany(4);
    Source(1)->SetEnableAudio(true);
    TOverlayLayoutModel model;
    model.Open(m_project, "");
    // The text runs from the top layer down, the reverse of Layers. Names and rectangles keep the
    // same order, and a rectangle is left, top, width and height: s3 comes first with
    // 960:540:960:540.
    EXPECT_EQ(model.Internal(25),
              "Canvas=1920x1080:Color=0:Rate=25:Audio=/clips/s1.mp4:Sources=4:Rows=2:Columns=2:"
              "Interpolation=neighbor~/clips/s3.mp4|/clips/s2.mp4|/clips/s1.mp4|/clips/s0.mp4~"
              "960:540:960:540|0:540:960:540|960:0:960:540|0:0:960:540");
}

TEST_F(OverlayLayoutModelTest, TheStartingRateIsTheLargestCutToAWholeNumberButForNtsc)
{
    struct Case {
        std::vector<double> rates;
        const char* shown;
    };
    // The largest rate wins wherever it stands in the list. 59.94 is cut to 59 and 23.976 to 23,
    // but 29.97 and 29.976 keep their fraction, and the latter shows as 29.98 with two decimals.
    const Case cases[] = {{{25, 29.97}, "29.97"}, {{50, 59.94}, "59"}, {{23.976}, "23"}, {{29.976}, "29.98"},
                          {{30, 25}, "30"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        m_project.ClearSources();
        for (size_t i = 0; i < c.rates.size(); ++i)
            Add(QString("/clips/r%1.mp4").arg(i), c.rates[i]);
        TOverlayLayoutModel model;
        model.Open(m_project, "");
        EXPECT_EQ(TOverlayLayoutModel::RateText(model.FrameRate), c.shown);
    }
    // The user's number format, in the box and in the text.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    m_project.ClearSources();
    Add("/clips/a.mp4", 25);
    Add("/clips/b.mp4", 29.97);
    TOverlayLayoutModel model;
    model.Open(m_project, "");
    EXPECT_EQ(TOverlayLayoutModel::RateText(model.FrameRate), "29,97");
    EXPECT_TRUE(model.Internal(*TOverlayLayoutModel::ReadRate("29,97")).contains(":Rate=29,97:"));

    // What OK accepts.
    EXPECT_EQ(TOverlayLayoutModel::ReadRate(" 12,5 "), 12.5);
    // The German locale is still in force, so "29.97" with a point is refused along with zero and
    // negative rates.
    for (const char* refused : {"abc", "-25", "0", "", "29.97"})
        EXPECT_FALSE(TOverlayLayoutModel::ReadRate(refused)) << refused;
}

TEST_F(OverlayLayoutModelTest, TheCanvasAndResolutionBoxes)
{
    AddMany(4);
    struct Case {
        const char* text;
        const char* message;  // '' when applied
        QSize canvas;
    };
    // A refused text leaves the canvas as it was. "abc" reads as 0 and so gets the message about
    // zero, while -800 is called too small. Spaces around the text and a capital X are accepted.
    const Case canvasCases[] = {
        {"800x600", "", {800, 600}},
        {"90x600", "The canvas of this dimension would produce overlays that are too small.", {1920, 1080}},
        {"6000x100", "Width OR Height is too large,\nencoder will probably crash!", {1920, 1080}},
        {"800 600", "Please enter dimension as \"WxH (Width x Height).\"", {1920, 1080}},
        {"0x600", "Width OR Height cannot be zero.", {1920, 1080}},
        {"abcx600", "Width OR Height cannot be zero.", {1920, 1080}},
        {" 1280X720 ", "", {1280, 720}},
        {"-800x600", "The canvas of this dimension would produce overlays that are too small.", {1920, 1080}},
    };
    for (const Case& c : canvasCases) {
        SCOPED_TRACE(c.text);
        // A new model for each case keeps a canvas that was applied from carrying over to the next
        // one.
        TOverlayLayoutModel model;
        model.Open(m_project, "");
        EXPECT_EQ(model.ApplyCanvasText(c.text), c.message);
        EXPECT_EQ(model.Canvas, c.canvas);
    }

    // A smaller canvas fits only the layers that no longer fit, in their pictures' proportions,
    // where they are.
    TOverlayLayoutModel model;
    model.Open(m_project, "");
    ASSERT_EQ(model.ApplyCanvasText("800x600"), "");
    // The layers are 960 wide and the canvas now 800, so each becomes 800 by 800 * 9 / 16 = 450.
    // Their corners stay, which leaves the right column starting at 960, outside the canvas.
    EXPECT_EQ(Rects(model), (std::vector<QRect>{QRect(0, 0, 800, 450), QRect(960, 0, 800, 450),
                                                QRect(0, 540, 800, 450), QRect(960, 540, 800, 450)}));
    EXPECT_EQ(QSize(model.m_MaxWidth, model.m_MaxHeight), QSize(800, 450));
    // "Detect": the extent of the layers from the origin.
    EXPECT_EQ(model.DetectCanvas(), QSize(1760, 990));

    // A negative width gets the message about zero here, whereas the canvas box calls it too
    // small. The canvas field is not used in these cases.
    const Case resolutionCases[] = {
        {"2000x100", "Source display cannot be larger than canvas size.", {}},
        {"0x100", "Width OR Height cannot be zero", {}},
        {"-10x100", "Width OR Height cannot be zero", {}},
        {"480-480", "Please enter resolution as \"WxH (Width x Height)\"", {}},
        {"480x480", "", {}},
    };
    for (const Case& c : resolutionCases) {
        SCOPED_TRACE(c.text);
        TOverlayLayoutModel fresh;
        fresh.Open(m_project, "");
        EXPECT_EQ(fresh.ApplyResolutionText(c.text), c.message);
    }
    // Every layer, smaller ones too, fitted: a 16:9 picture into 480 x 480 is 480 x 270; a
    // portrait one is held by the height.
    m_project.ClearSources();
    Add("/clips/wide.mp4");
    Add("/clips/tall.mp4", 25, QSize(36, 64));
    // Opening again replaces the layers that belonged to the cleared sources and puts the new ones
    // at their grid corners.
    model.Open(m_project, "");
    ASSERT_EQ(model.ApplyResolutionText("480x480"), "");
    EXPECT_EQ(Rects(model), (std::vector<QRect>{QRect(0, 0, 480, 270), QRect(960, 0, 270, 480)}));
    // The maximum is the box as typed, although neither layer fills it.
    EXPECT_EQ(QSize(model.m_MaxWidth, model.m_MaxHeight), QSize(480, 480));
    ASSERT_EQ(model.ApplyResolutionText("100x100"), "");
    // 100 * 9 / 16 is 56.25, which becomes 56. The corners again stay where they are.
    EXPECT_EQ(Rects(model), (std::vector<QRect>{QRect(0, 0, 100, 56), QRect(960, 0, 56, 100)}));
}

TEST_F(OverlayLayoutModelTest, ATooSmallLayerBecomesFiftyHighInItsProportions)
{
    AddMany(4);
    TOverlayLayoutModel model;
    model.Open(m_project, "");
    // The new width follows the picture, not the rectangle: 50 * 16 / 9 = 88.9 gives 89. The 40 x
    // 30 rectangle below therefore becomes 89 wide as well.
    model.Layers[0].Rect = QRect(100, 100, 30, 17);
    model.FixResizedLayer(0);
    EXPECT_EQ(model.Layers[0].Rect, QRect(100, 100, 89, 50));
    // At the canvas's edge the wider layer is kept on it.
    model.Layers[1].Rect = QRect(1880, 1050, 40, 30);
    model.FixResizedLayer(1);
    // 1920 - 89 = 1831 and 1080 - 50 = 1030 are the furthest corner at which the layer still fits.
    EXPECT_EQ(model.Layers[1].Rect, QRect(1831, 1030, 89, 50));
    // Large enough: nothing changes.
    model.Layers[2].Rect = QRect(0, 0, 50, 50);
    // A height of exactly 50 is enough, and a square layer is not brought back to 16:9.
    model.FixResizedLayer(2);
    EXPECT_EQ(model.Layers[2].Rect, QRect(0, 0, 50, 50));
}

TEST_F(OverlayLayoutModelTest, TheAudioSourceIsFoundFromTheBottomLayerUp)
{
    AddMany(3);
    TOverlayLayoutModel model;
    model.Open(m_project, "");
    // With no flag set the result is null, which callers have to expect, and the text keeps an
    // empty Audio field.
    EXPECT_EQ(model.AudioSource(), nullptr);
    EXPECT_TRUE(model.Internal(25).contains(":Audio=:"));
    // Two flags set (a stored layout sets one and leaves the others): the lower layer wins.
    Source(2)->SetEnableAudio(true);
    // Source 1 is flagged after source 2, yet it wins because its layer is lower.
    Source(1)->SetEnableAudio(true);
    EXPECT_EQ(model.AudioSource(), Source(1));
}

TEST_F(OverlayLayoutModelTest, AWrittenLayoutReadsBackInTheSameStackingOrder)
{
    // The first path has a drive colon and the second the characters that separate fields and
    // lists, plus a "%25" that must not be decoded by mistake.
    const QStringList paths{"C:/clips/drive.mp4", "/clips/star*bar|tilde~per%25cent.mp4", "/clips/plain.mp4"};
    for (const QString& path : paths)
        Add(path, 29.976);
    TOverlayLayoutModel written;
    written.Open(m_project, "");
    ASSERT_EQ(written.ApplyCanvasText("1280x720"), "");
    written.BkClr = 0x00336699;
    written.Interpolation = 1;
    written.Layers[0].Rect = QRect(10, 20, 300, 200);
    // The negative left edge puts this layer partly off the canvas; the sign has to survive the
    // text.
    written.Layers[2].Rect = QRect(-5, 600, 160, 90);
    Source(0)->SetEnableAudio(true);
    const QString text = written.Internal(29.976);
    // The drive colon as "*", the separators inside the names encoded.
    EXPECT_TRUE(text.contains(":Audio=C*/clips/drive.mp4:")) << text.toStdString();
    // The "%" is encoded too: "per%25cent" is written as "per%2525cent". Left as it was, it would
    // read back as "per%cent".
    EXPECT_TRUE(text.contains("|/clips/star%2Abar%7Ctilde%7Eper%2525cent.mp4|")) << text.toStdString();

    TOverlayParam2 param;
    param.Parse(text);
    EXPECT_EQ(param.AudioFile, paths[0]);
    // Index 0 is the top layer, hence the path that was added last.
    EXPECT_EQ(param.GetSourceName(0), paths[2]);
    EXPECT_EQ(param.GetSourceName(1), paths[1]);
    // This does not use the numbering of GetSourceName, in which the audio file would be 2.
    EXPECT_EQ(param.GetAudioIndex(), 0);

    // The flags are cleared so that the one checked further down can only have been set by Open
    // from the text.
    for (int i = 0; i < 3; ++i)
        Source(i)->SetEnableAudio(false);
    TOverlayLayoutModel read;
    read.Open(m_project, text);
    EXPECT_EQ(Stacking(read), Stacking(written));
    EXPECT_EQ(Rects(read), Rects(written));
    EXPECT_EQ(read.Canvas, QSize(1280, 720));
    EXPECT_EQ(read.BkClr, 0x00336699u);
    EXPECT_EQ(read.Interpolation, 1);
    // The text holds the rate as it is shown, so 29.976 comes back as 29.98.
    EXPECT_DOUBLE_EQ(read.FrameRate, 29.98);
    // The largest stored layer.
    EXPECT_EQ(QSize(read.m_MaxWidth, read.m_MaxHeight), QSize(960, 540));
    EXPECT_EQ(read.m_Columns, 2);
    EXPECT_TRUE(Source(0)->EnableAudio());
    // Both models write with the same rate, so a difference here would come from what Open took
    // out of the text.
    EXPECT_EQ(read.Internal(29.98), written.Internal(29.98));
}

TEST_F(OverlayLayoutModelTest, AStoredLayoutThatNoLongerMatchesOpensWithoutLayers)
{
    AddMany(3);
    TOverlayLayoutModel first;
    first.Open(m_project, "");
    const QString three = first.Internal(25);
    QString renamed = three;
    renamed.replace("/clips/s1.mp4", "/clips/gone.mp4");

    struct Case {
        const char* name;
        QString text;
    };
    // The fourth source is there only to obtain a text for four; it is deleted again, which leaves
    // the project with three.
    Add("/clips/s3.mp4");
    TOverlayLayoutModel four;
    four.Open(m_project, "");
    const QString fourText = four.Internal(25);
    m_project.DeleteSource("/clips/s3.mp4");
    const Case cases[] = {{"a source more", fourText}, {"a name not in the project", renamed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TOverlayLayoutModel model;
        model.Open(m_project, c.text);
        EXPECT_TRUE(model.Layers.empty());
        EXPECT_EQ(model.Canvas, QSize(1920, 1080));
        EXPECT_EQ(TOverlayLayoutModel::RateText(model.FrameRate), "25");
        // Sources=3 is the project's own count, not the four of the stored text. A layout that
        // does not match is dropped whole, which leaves a 1 x 1 grid and empty lists behind the
        // tildes.
        EXPECT_EQ(model.Internal(25),
                  "Canvas=1920x1080:Color=0:Rate=25:Audio=:Sources=3:Rows=1:Columns=1:Interpolation=neighbor~~");
    }
    // Letter case of a stored name does not matter.
    QString upper = three;
    upper.replace("/clips/s1.mp4", "/CLIPS/S1.MP4");
    TOverlayLayoutModel model;
    model.Open(m_project, upper);
    // If case mattered, the upper-case name would find no source and the layout would open empty
    // like the cases above.
    EXPECT_EQ(model.Layers.size(), 3u);
}

}  // namespace
