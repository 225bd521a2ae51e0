/*
 * Checks the geometry of a diagram: a source panel at the left, a filter panel in the middle, up
 * to four output panels stacked at the right, and the connectors between them. The layout
 * functions take plain numbers and rectangles and return plain results, so the tests compare exact
 * pixels. Panels() and Connectors() build inputs that a test may adjust before it calls
 * LayoutOutputPanels() or DrawConnectors(). The last tests work on a TSourceFile instead: they
 * read the wrap setting from its filter chain, and move outputs between the list at the source and
 * the list at the chain.
 */
#include "uDiagramLayout.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

TEST(DiagramLayout, SourcePanelTakesFourFifthsCentred)
{
    // The column takes 0.995 of the list width, with halves going to the even neighbour: 188 gives
    // 187.06 and so 187, while 300 gives 298.5 and so 298.
    const struct {
        int canvasHeight, listWidth;
        int top, height, column;
    } cases[] = {
        {131, 188, 13, 105, 187},  // 104.8 rounds up; 26 left over, 13 above
        {134, 188, 13, 107, 187},  // 107.2 -> 107; 27 left over: integer division
        {130, 100, 13, 104, 100},  // 99.5 -> 100
        {131, 300, 13, 105, 298},  // 298.5 -> 298, the even neighbour
        {131, 700, 13, 105, 696},  // 696.5 -> 696
        {0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // Height 131 occurs in several rows, so the trace needs the list width as well to tell
        // which row failed.
        SCOPED_TRACE(c.canvasHeight);
        SCOPED_TRACE(c.listWidth);
        const TSourcePanelLayout layout = LayoutSourcePanel(c.canvasHeight, c.listWidth);
        EXPECT_EQ(layout.Top, c.top);
        EXPECT_EQ(layout.Height, c.height);
        EXPECT_EQ(layout.ColumnWidth, c.column);
    }
}

TEST(DiagramLayout, FilterPanelIsCentred)
{
    // Left and top are half the difference between canvas and panel, cut towards zero. A panel 150
    // high on a canvas of 131 gets -9, so it sticks out 9 above and 10 below; rounding down would
    // give -10 instead. The column follows the 0.995 rule of the source panel: 183 gives 182.
    const struct {
        QSize canvas, panel;
        int listWidth;
        int left, top, column;
    } cases[] = {
        {{1000, 131}, {185, 77}, 183, 407, 27, 182},  // 815 / 2 = 407
        {{1001, 131}, {185, 78}, 300, 408, 26, 298},
        {{1000, 131}, {185, 150}, 183, 407, -9, 182},  // taller than the canvas: -19 / 2 towards zero
    };
    for (const auto& c : cases) {
        const TFilterPanelLayout layout = CenterFilterPanel(c.canvas, c.panel, c.listWidth);
        EXPECT_EQ(layout.Left, c.left);
        EXPECT_EQ(layout.Top, c.top);
        EXPECT_EQ(layout.ColumnWidth, c.column);
    }
}

// Panel heights: audio 49, video 69, image 49, report 49 (rows + header 24 + 5).
TOutputLayoutInput Panels(const char* shown, int filterBottom = -1)
{
    TOutputLayoutInput input;
    input.CanvasWidth = 1000;
    // The panels may use the footer height less the control bar, here 1000 - 53 = 947. The tallest
    // stack in the table ends at 249, so scrolling stays out of the combinations.
    input.FooterHeight = 1000;
    input.ControlBarHeight = 53;
    // Both arrays are indexed by panel, so a row height and its letter must keep the same
    // position. The tops gathered in the stacking test rely on that order too.
    const int rows[opCount] = {20, 40, 20, 20};
    const char letters[opCount] = {'A', 'V', 'I', 'R'};
    for (int i = 0; i < opCount; ++i)
        input.Panels[i] = {QString(shown).contains(letters[i]), 185, rows[i]};
    // A negative bottom stands for a hidden filter panel; 0 would already count as a visible one.
    input.FilterVisible = filterBottom >= 0;
    input.FilterBottom = filterBottom;
    return input;
}

// A panel starts 5 below the end of the one above it. The first one starts at 18 if it is audio or
// video, but at 23 if it is image or report. For "AVI", audio runs from 18 to 67, video from 72 to
// 141 and image from 146 to 195, which is also the diagram height.
TEST(DiagramLayout, OutputPanelsStackInEveryCombination)
{
    const int none = -1;
    // The filter panel's bottom matters to the report panel alone. With 160 the report starts at
    // 165 and the diagram ends at 165 + 49 = 214, whereas "AI" keeps its height of 121 although
    // the filter panel reaches lower.
    const struct {
        const char* shown;
        int filterBottom;
        int audio, video, image, report;  // tops, -1 for hidden
        int diagramHeight;
    } cases[] = {
        {"", none, none, none, none, none, 0},
        {"A", none, 18, none, none, none, 67},
        {"V", none, none, 18, none, none, 87},
        {"AV", none, 18, 72, none, none, 141},
        {"I", none, none, none, 23, none, 72},
        {"AI", none, 18, none, 72, none, 121},
        {"VI", none, none, 18, 92, none, 141},
        {"AVI", none, 18, 72, 146, none, 195},
        {"R", none, none, none, none, 23, 72},
        {"AR", none, 18, none, none, 72, 121},
        {"VR", none, none, 18, none, 92, 141},
        {"AVR", none, 18, 72, none, 146, 195},
        {"IR", none, none, none, 23, 77, 126},
        {"AIR", none, 18, none, 72, 126, 175},
        {"VIR", none, none, 18, 92, 146, 195},
        {"AVIR", none, 18, 72, 146, 200, 249},
        // The filter panel reaching lower than the panels above pushes the report panel down.
        {"IR", 160, none, none, 23, 165, 214},
        {"R", 160, none, none, none, 165, 214},
        {"AVR", 160, 18, 72, none, 165, 214},
        // ... but never up.
        {"AVIR", 160, 18, 72, 146, 200, 249},
        {"AI", 160, 18, none, 72, none, 121},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        SCOPED_TRACE(c.filterBottom);
        const TOutputLayout layout = LayoutOutputPanels(Panels(c.shown, c.filterBottom));
        const int tops[opCount] = {c.audio, c.video, c.image, c.report};
        for (int i = 0; i < opCount; ++i) {
            if (tops[i] < 0) {
                // A hidden panel comes back as a null rectangle, with width and height 0, so there
                // is no position left to compare.
                EXPECT_TRUE(layout.Panels[i].isNull()) << i;
                continue;
            }
            EXPECT_EQ(layout.Panels[i].top(), tops[i]) << i;
            // The stack keeps 10 free at the right of the 1000 wide canvas, which puts the left
            // edge at 805.
            EXPECT_EQ(layout.Panels[i].left(), 1000 - 185 - 10) << i;
            EXPECT_EQ(layout.Panels[i].width(), 185) << i;
        }
        EXPECT_EQ(layout.DiagramHeight, c.diagramHeight);
        EXPECT_EQ(layout.DiagramSlack, 0);
        EXPECT_FALSE(layout.ScrollEnabled);
    }
}

TEST(DiagramLayout, TallContentScrolls)
{
    // A 184-high footer over a 53-high control bar leaves 131; the audio panel ends at 180.
    TOutputLayoutInput input = Panels("A");
    input.FooterHeight = 184;
    // With 24 + 5 added the panel is 162 high, so it runs from 18 to 180.
    input.Panels[opAudio].RowsHeight = 133;
    TOutputLayout layout = LayoutOutputPanels(input);
    EXPECT_EQ(layout.Panels[opAudio], QRect(805, 18, 185, 162));
    EXPECT_EQ(layout.DiagramHeight, 180);
    // The diagram exceeds the area by 180 - 131 = 49, and a margin of 10 comes on top. The same 59
    // is the scroll range, and the canvas grows to 131 + 59 = 190, so scrolling to the maximum
    // brings its end into view.
    EXPECT_EQ(layout.DiagramSlack, 59);
    EXPECT_TRUE(layout.ScrollEnabled);
    EXPECT_EQ(layout.ScrollMaximum, 59);
    EXPECT_EQ(layout.CanvasHeight, 190);
    EXPECT_FALSE(layout.CanvasTopToZero);

    // Content that fits (also exactly) leaves the canvas at the top, as high as the area.
    for (const int rows : {0, 84, 60}) {
        SCOPED_TRACE(rows);
        // 84 is the boundary: 18 + 84 + 29 = 131 fills the area exactly. The margin of 10 is not
        // added to content that fits, or this row would already scroll.
        input.Panels[opAudio].RowsHeight = rows;
        layout = LayoutOutputPanels(input);
        EXPECT_LE(layout.DiagramHeight, 131);
        EXPECT_EQ(layout.DiagramSlack, 0);
        EXPECT_FALSE(layout.ScrollEnabled);
        EXPECT_TRUE(layout.CanvasTopToZero);
        EXPECT_EQ(layout.CanvasHeight, 131);
    }
    // Nothing shown at all: the same.
    input.Panels[opAudio].Visible = false;
    // The rows height is still 60 from the last pass of the loop, so a diagram height of 0 shows
    // that a hidden panel's rows are not counted.
    layout = LayoutOutputPanels(input);
    EXPECT_EQ(layout.DiagramHeight, 0);
    EXPECT_TRUE(layout.CanvasTopToZero);
    EXPECT_EQ(layout.CanvasHeight, 131);
}

// Connectors leave these panels at left plus width: 7 + 190 = 197 for the source and 407 + 185 =
// 592 for the filter. QRect::right() would give one less.
const QRect kSource(7, 13, 190, 105);
const QRect kFilter(407, 40, 185, 77);

// The filter-level types come first, then the source-level ones. The report panel at 5 lies above
// the tops of both starting panels and the video panel at 72 below them, so the defaults offer a
// climbing and a descending line.
TConnectorInput Connectors(const QStringList& filterLevel, const QStringList& sourceLevel)
{
    TConnectorInput input;
    input.Source = kSource;
    input.FilterVisible = true;
    input.Filter = kFilter;
    input.Panels[opAudio] = QRect(805, 18, 185, 49);
    input.Panels[opVideo] = QRect(805, 72, 185, 69);
    input.Panels[opImage] = QRect(805, 146, 185, 49);
    input.Panels[opReport] = QRect(805, 5, 185, 49);
    input.FilterLevelTypes = filterLevel;
    input.SourceLevelTypes = sourceLevel;
    input.Input2FilterCaption = "Apply";
    return input;
}

// The indices come out ascending, so an expected list must follow the order of the connector
// constants and not the order in which outputs were given.
std::vector<int> Shown(const std::array<TConnectorPlace, cnCount>& connectors)
{
    std::vector<int> shown;
    for (int i = 0; i < cnCount; ++i)
        if (connectors[i].Visible)
            shown.push_back(i);
    return shown;
}

// The tops of the two panels decide the direction: a higher output panel gives Bottom2Top, an
// equal or lower one Top2Boom with a fixed start of 16. The rectangle begins at the higher top,
// and its height is the distance between the tops plus 24. With the video at 18 and the filter at
// 40, the start is 22 + 30 = 52 and the height 46.
TEST(DiagramLayout, ConnectorsClimbOrDescendToTheirPanel)
{
    const struct {
        const char* name;
        QRect panel;  // the video panel
        bool fromFilter;
        TConnectorPoint point;
        int start;
        QRect rect;
    } cases[] = {
        // Above the filter panel: bottom to top, starting (filter top - video top + 30) down.
        {"above filter", {805, 18, 185, 69}, true, TConnectorPoint::Bottom2Top, 40 - 18 + 30, {592, 18, 213, 40 - 18 + 24}},
        {"level with filter", {805, 40, 185, 69}, true, TConnectorPoint::Top2Boom, 16, {592, 40, 213, 24}},
        {"below filter", {805, 72, 185, 69}, true, TConnectorPoint::Top2Boom, 16, {592, 40, 213, 72 - 40 + 24}},
        // From the source panel the climb starts 28 below.
        {"above source", {805, 5, 185, 69}, false, TConnectorPoint::Bottom2Top, 13 - 5 + 28, {197, 5, 608, 13 - 5 + 24}},
        {"level with source", {805, 13, 185, 69}, false, TConnectorPoint::Top2Boom, 16, {197, 13, 608, 24}},
        {"below source", {805, 72, 185, 69}, false, TConnectorPoint::Top2Boom, 16, {197, 13, 608, 72 - 13 + 24}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TConnectorInput input = c.fromFilter ? Connectors({"Video"}, {}) : Connectors({}, {"Video"});
        // This replaces the default video rectangle and must happen before the connectors are
        // computed, since they depend on the panel's top and left edge.
        input.Panels[opVideo] = c.panel;
        const auto connectors = DrawConnectors(input);
        const TConnectorPlace& line = connectors[c.fromFilter ? cnFilter2Video : cnInput2Video];
        EXPECT_TRUE(line.Visible);
        EXPECT_EQ(line.PointType, c.point);
        EXPECT_EQ(line.LeftTopPos, c.start);
        EXPECT_EQ(line.Rect, c.rect);
        EXPECT_EQ(line.Caption, "Transcode to");
        // The line from source to filter is expected in the source-level rows too: it depends on
        // the filter panel being visible, not on outputs at that level.
        EXPECT_EQ(Shown(connectors), (std::vector<int>{cnInput2Filter, c.fromFilter ? cnFilter2Video : cnInput2Video}));
    }
}

TEST(DiagramLayout, ConnectorsPerOutputKind)
{
    // Two video outputs share one connector; a report at the chain gets none.
    auto connectors = DrawConnectors(Connectors({"Video", "Video", "Report", "Image", "Audio"}, {"Report", "Report"}));
    EXPECT_EQ(Shown(connectors),
              (std::vector<int>{cnInput2Filter, cnInput2Report, cnFilter2Audio, cnFilter2Video, cnFilter2Image}));
    // Comparing with a single video output shows that the repeated one neither moves nor enlarges
    // the shared connector.
    EXPECT_EQ(connectors[cnFilter2Video].Rect, DrawConnectors(Connectors({"Video"}, {}))[cnFilter2Video].Rect);
    EXPECT_EQ(connectors[cnInput2Report].Caption, "Parse metadata to");
    EXPECT_EQ(connectors[cnInput2Report].PointType, TConnectorPoint::Bottom2Top);
    EXPECT_EQ(connectors[cnInput2Report].LeftTopPos, 13 - 5 + 28);
    EXPECT_EQ(connectors[cnFilter2Image].Caption, "Transcode to");

    // The connector from the source panel to the filter panel.
    const QRect toFilter(197, 28, 407 - 197, 40 - 28 + 18);
    // The line spans the gap from 197 to 407. It starts at 28, which is 15 below the source's top,
    // and ends at 58, which is 18 below the filter's top.
    EXPECT_EQ(connectors[cnInput2Filter].Rect, toFilter);

    // Without the filter panel, filter-level outputs draw nothing; an unknown kind neither.
    TConnectorInput input = Connectors({"Video"}, {"Audio", "Subtitle"});
    // The filter rectangle stays filled in, so it is the flag that decides. The line into the
    // filter panel disappears along with those leaving it.
    input.FilterVisible = false;
    EXPECT_EQ(Shown(DrawConnectors(input)), (std::vector<int>{cnInput2Audio}));
    EXPECT_EQ(Shown(DrawConnectors(Connectors({"Report"}, {}))), (std::vector<int>{cnInput2Filter}));
}

TEST(DiagramLayout, ConnectorCaptionsFollowTheSource)
{
    // The previous caption is an input because an image source returns it unchanged. The audio and
    // video rows start from the opposite caption, so a result that was merely passed through would
    // fail.
    const struct {
        TSourceType type;
        bool wrapped;
        const char* before;
        const char* input2Filter;
        const char* filter2Video;
    } cases[] = {
        {TSourceType::Audio, false, "Apply", "Render", "Transcode to"},
        {TSourceType::Video, false, "Render", "Apply", "Transcode to"},
        // An image folder keeps the caption last set.
        {TSourceType::Image, false, "Render", "Render", "Transcode to"},
        {TSourceType::Image, true, "Apply", "Apply", "Wrapped to"},
    };
    for (const auto& c : cases) {
        TConnectorInput input = Connectors({"Video"}, {});
        input.SourceType = c.type;
        input.Wrapped = c.wrapped;
        input.Input2FilterCaption = c.before;
        const auto connectors = DrawConnectors(input);
        EXPECT_EQ(connectors[cnInput2Filter].Caption, c.input2Filter);
        EXPECT_EQ(connectors[cnFilter2Video].Caption, c.filter2Video);
    }
}

TEST(DiagramLayout, WrappedImageFolder)
{
    // The answer is yes only for an image source whose first filter has Wrap=Yes among the entries
    // of Internal, which are separated by a vertical bar.
    const struct {
        TSourceType type;
        const char* firstInternal;
        const char* secondInternal;
        bool wrapped;
    } cases[] = {
        {TSourceType::Image, "Fps=25|Wrap=Yes", "", true},
        {TSourceType::Image, "Wrap=No", "Wrap=Yes", false},  // only the first filter counts
        {TSourceType::Video, "Wrap=Yes", "", false},
        {TSourceType::Image, nullptr, nullptr, false},  // no chain
    };
    for (const auto& c : cases) {
        TSourceFile source;
        source.m_SourceType = c.type;
        // A null text leaves the chain empty, so the function is also called with no first filter
        // to look at. The order of the two Add() calls fixes which filter is first.
        if (c.firstInternal) {
            source.Filters().Add("Image2Video")->Internal = c.firstInternal;
            source.Filters().Add("Crop")->Internal = c.secondInternal;
        }
        // Streaming a null character pointer is not allowed, hence the substitute text for the row
        // without a chain.
        EXPECT_EQ(IsWrappedImageFolder(source), c.wrapped) << (c.firstInternal ? c.firstInternal : "no chain");
    }
}

struct TPlacedOutput {
    const char* name;
    const char* level;
};

// Without a chain the outputs end at the source. With "Crop" the video and picture formats go to
// the chain and the sound formats to the source, while "Split audio" and "Trim" take sound to the
// chain as well. The hash and container outputs stay at the source.
TEST(DiagramLayout, RelevelOutputs)
{
    const struct {
        const char* chain;  // "" for none
        std::vector<TPlacedOutput> before;
        std::vector<TPlacedOutput> after;
    } cases[] = {
        {"", {{"MP4", "Filter"}, {"TXT (Containers)", "Source"}}, {{"MP4", "Source"}, {"TXT (Containers)", "Source"}}},
        {"Crop", {{"MP4", "Source"}, {"MKV", "Source"}}, {{"MP4", "Filter"}, {"MKV", "Filter"}}},
        {"Crop", {{"WAV", "Source"}}, {{"WAV", "Source"}}},
        {"Split audio", {{"WAV", "Source"}}, {{"WAV", "Filter"}}},
        {"Trim", {{"MP3", "Source"}}, {{"MP3", "Filter"}}},
        {"Crop", {{"PDF (Stream Hashes)", "Source"}}, {{"PDF (Stream Hashes)", "Source"}}},
        // Everything at once, in one pass.
        {"Crop",
         {{"MP4", "Source"}, {"FLAC", "Filter"}, {"PNG (Sequential)", "Source"}, {"CSV (Frame Hashes)", "Source"},
          {"MP3", "Source"}},
         {{"MP4", "Filter"}, {"FLAC", "Source"}, {"PNG (Sequential)", "Filter"}, {"CSV (Frame Hashes)", "Source"},
          {"MP3", "Source"}}},
        {"", {{"MP4", "Filter"}, {"MKV", "Filter"}, {"WAV", "Filter"}, {"PNG (I-frames)", "Filter"}},
         {{"MP4", "Source"}, {"MKV", "Source"}, {"WAV", "Source"}, {"PNG (I-frames)", "Source"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chain);
        SCOPED_TRACE(c.before.front().name);
        TSourceFile source;
        // The chain name is an empty string and not null when there is no filter, so reading its
        // first character is valid.
        if (*c.chain)
            source.Filters().Add(c.chain);
        std::map<QString, TOutputInfo*> objects;
        for (const TPlacedOutput& output : c.before) {
            const bool atFilter = QString(output.level) == "Filter";
            // The output is added directly to the list of its starting level, even when the chain
            // has no filter. Level is then set to match, because list and Level must agree before
            // the pass.
            TOutputInfo* made = (atFilter ? *source.Filters().Outputs() : source.Outputs()).Add(output.name);
            ASSERT_TRUE(made);
            made->Level = output.level;
            // The address is kept under the output's name, so names must be unique within a row.
            // An output that was recreated instead of moved would fail the comparison below.
            objects[output.name] = made;
        }
        RelevelOutputs(source);
        // The count covers both lists: the mixed row ends with two outputs at the chain and three
        // at the source, five in all. A lost or doubled output shows up here.
        EXPECT_EQ(source.GetOutputCount(), int(c.after.size()));
        for (const TPlacedOutput& output : c.after) {
            SCOPED_TRACE(output.name);
            const bool atFilter = QString(output.level) == "Filter";
            const TOutputInfos& list = atFilter ? *source.Filters().Outputs() : source.Outputs();
            // The same object, now in the list of its level.
            EXPECT_EQ(list.Get(QString(output.name)), objects[output.name]);
            EXPECT_EQ(objects[output.name]->Level, output.level);
        }
        // A second pass changes nothing.
        RelevelOutputs(source);
        for (const TPlacedOutput& output : c.after)
            EXPECT_EQ(source.GetOutput(output.name)->Level, output.level);
    }
}

}  // namespace
