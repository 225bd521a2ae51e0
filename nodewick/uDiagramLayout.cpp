/*
 * Computes positions, sizes, captions and scroll range for the diagram canvas as plain values,
 * without touching a widget, and moves a source's outputs between its own list and its filter
 * chain's list. Control runs in a fixed order: RelevelOutputs settles where the outputs hang,
 * LayoutOutputPanels then stacks the output panels, and DrawConnectors needs both the resulting
 * types and the panel rectangles. OutputPanelOf ties these steps together by turning a file type
 * into the index that the panel arrays and the connector enum share.
 */
#include "uDiagramLayout.h"

#include "uNumberText.h"

#include <algorithm>
#include <cmath>
#include <functional>

// A canvas height of 601 gives 480.8, rounded to 481, and a top of 60. The column stays slightly
// narrower than the list: a 200-pixel list gives 199.
TSourcePanelLayout LayoutSourcePanel(int canvasHeight, int listWidth)
{
    TSourcePanelLayout layout;
    layout.Height = int(RoundHalfEven(canvasHeight * 0.8));
    layout.Top = (canvasHeight - layout.Height) / 2;
    layout.ColumnWidth = int(RoundHalfEven(listWidth * 0.995));
    return layout;
}

// A panel larger than the canvas gets negative offsets and sticks out equally on both sides: 500
// pixels on a canvas of 400 give a left of -50.
TFilterPanelLayout CenterFilterPanel(const QSize& canvas, const QSize& panel, int listWidth)
{
    TFilterPanelLayout layout;
    layout.Left = (canvas.width() - panel.width()) / 2;
    layout.Top = (canvas.height() - panel.height()) / 2;
    layout.ColumnWidth = int(RoundHalfEven(listWidth * 0.995));
    return layout;
}

// The comparison is exact and case-sensitive. Callers must test for opCount before indexing, since
// it lies one past the last panel.
TOutputPanel OutputPanelOf(const QString& fileType)
{
    if (fileType == QLatin1String("Audio"))
        return opAudio;
    if (fileType == QLatin1String("Video"))
        return opVideo;
    if (fileType == QLatin1String("Image"))
        return opImage;
    if (fileType == QLatin1String("Report"))
        return opReport;
    return opCount;
}

TOutputLayout LayoutOutputPanels(const TOutputLayoutInput& input)
{
    TOutputLayout layout;
    const auto visible = [&](TOutputPanel panel) { return input.Panels[panel].Visible; };
    // Uses top plus height because QRect::bottom() is one pixel less, which would make stacked
    // panels drift upward.
    const auto bottom = [&](TOutputPanel panel) { return layout.Panels[panel].top() + layout.Panels[panel].height(); };
    // The enum order matters here: a panel reads the bottoms of those above it, so they must
    // already be placed.
    for (int i = 0; i < opCount; ++i) {
        const auto panel = TOutputPanel(i);
        if (!visible(panel))
            continue;
        const TOutputPanelInput& in = input.Panels[panel];
        int above = 0;
        switch (panel) {
        case opAudio:
            above = 13;  // with the gap below: 18
            break;
        case opVideo:
            above = visible(opAudio) ? bottom(opAudio) : 13;
            break;
        case opImage:
        case opReport:
            // Hangs below the nearest visible panel above; with neither video nor audio shown, the
            // top becomes 18 + 5 = 23.
            above = visible(opVideo) ? bottom(opVideo) : visible(opAudio) ? bottom(opAudio) : 18;
            if (panel == opReport) {
                if (visible(opImage))
                    above = bottom(opImage);
                // A report also clears the filter panel when that reaches lower than the outputs
                // above it.
                if (input.FilterVisible && input.FilterBottom > above)
                    above = input.FilterBottom;
            }
            break;
        case opCount:
            break;
        }
        // Rows of 40 pixels in total give 40 + 24 + 5 = 69.
        const int height = in.RowsHeight + kNodeHeaderHeight + kNodePanelPadding;
        const int left = input.CanvasWidth - in.Width - 10;
        layout.Panels[panel] = QRect(left, above + 5, in.Width, height);
        layout.DiagramHeight = std::max(layout.DiagramHeight, bottom(panel));
    }
    const int available = input.FooterHeight - input.ControlBarHeight;
    if (available < layout.DiagramHeight) {
        // With 460 pixels available and a diagram of 600, the slack is 150 and the canvas 610
        // high, so scrolling to the maximum brings the canvas's bottom edge exactly to the control
        // bar.
        layout.DiagramSlack = layout.DiagramHeight - available + 10;
        layout.ScrollEnabled = true;
        layout.ScrollMaximum = layout.DiagramSlack;
        layout.CanvasHeight = layout.DiagramHeight + 10;
    } else {
        // Without this, a canvas scrolled earlier would stay shifted although its scroll bar is
        // now off.
        layout.CanvasTopToZero = true;
        layout.CanvasHeight = available;
    }
    return layout;
}

namespace {

// Places a connector from the panel `from` to the panel `to`; one already shown (a second output
// of the same kind) keeps its place. bottomUpStart: the start below `to`'s top when the connector
// climbs.
void PlaceConnector(TConnectorPlace& connector, const QRect& from, const QRect& to, int headerHeight,
                    int bottomUpStart)
{
    if (connector.Visible)
        return;
    int top = 0;
    int height = 0;
    if (to.top() >= from.top()) {
        connector.LeftTopPos = 16;
        connector.PointType = TConnectorPoint::Top2Boom;
        top = from.top();
        height = to.top() - from.top() + headerHeight;
    } else {
        // The rectangle starts at the target's top here, so the start point is measured down from
        // there: from 200 to 50 with a start of 30 gives 180.
        connector.LeftTopPos = from.top() - to.top() + bottomUpStart;
        connector.PointType = TConnectorPoint::Bottom2Top;
        top = to.top();
        height = from.top() - to.top() + headerHeight;
    }
    const int left = from.left() + from.width();
    connector.Rect = QRect(left, top, to.left() - left, height);
    connector.Visible = true;
}

}  // namespace

std::array<TConnectorPlace, cnCount> DrawConnectors(const TConnectorInput& input)
{
    std::array<TConnectorPlace, cnCount> connectors;
    const QString transcode = QStringLiteral("Transcode to");
    // Captions are set before visibility is known, so hidden connectors carry one too.
    for (TConnectorPlace& connector : connectors)
        connector.Caption = transcode;
    connectors[cnInput2Filter].Caption = input.Input2FilterCaption;
    connectors[cnInput2Report].Caption = QStringLiteral("Parse metadata to");

    if (input.FilterVisible) {
        TConnectorPlace& toFilter = connectors[cnInput2Filter];
        // This connector has its own fixed offsets, starting 15 below the source's top and ending
        // 18 below the filter's top, and therefore bypasses PlaceConnector.
        const int top = input.Source.top() + 15;
        const int left = input.Source.left() + input.Source.width();
        toFilter.Rect = QRect(left, top, input.Filter.left() - left, input.Filter.top() - top + 18);
        if (input.SourceType == TSourceType::Audio)
            toFilter.Caption = QStringLiteral("Render");
        else if (input.SourceType == TSourceType::Video)
            toFilter.Caption = QStringLiteral("Apply");
        toFilter.Visible = true;
        connectors[cnFilter2Video].Caption = input.Wrapped ? QStringLiteral("Wrapped to") : transcode;
        for (const QString& type : input.FilterLevelTypes) {
            const TOutputPanel panel = OutputPanelOf(type);
            const TConnector connector = panel == opAudio   ? cnFilter2Audio
                                         : panel == opVideo ? cnFilter2Video
                                         : panel == opImage ? cnFilter2Image
                                                            : cnCount;
            // A report or unknown type at filter level maps to cnCount and draws nothing.
            if (connector != cnCount)
                PlaceConnector(connectors[connector], input.Filter, input.Panels[panel], input.HeaderHeight, 30);
        }
    }
    for (const QString& type : input.SourceLevelTypes) {
        const TOutputPanel panel = OutputPanelOf(type);
        if (panel == opCount)
            continue;
        // Relies on the cnInput2 entries following the panel order: opImage is 2, and 1 + 2 is
        // cnInput2Image. Reordering either enum breaks this.
        const auto connector = TConnector(int(cnInput2Audio) + int(panel));
        PlaceConnector(connectors[connector], input.Source, input.Panels[panel], input.HeaderHeight, 28);
    }
    return connectors;
}

bool IsWrappedImageFolder(const TSourceFile& source)
{
    // An empty chain yields null here, which the test below turns into false.
    const TFilterInfo* first = source.Filters().Get(0);
    return source.m_SourceType == TSourceType::Image && first
           && first->Internal.contains(QStringLiteral("Wrap=Yes"));
}

namespace {

// Moves every output of `from` that qualifies to `to`, from the last to the first, so that a move
// never shifts an output still to be looked at.
void MoveOutputs(TOutputInfos& from, TOutputInfos& to, const QString& level,
                 const std::function<bool(const TOutputInfo&)>& qualifies)
{
    for (int i = from.Count() - 1; i >= 0; --i)
        if (qualifies(*from.Get(i)))
            TOutputInfos::MoveOutput(from, i, to, level);
}

}  // namespace

// Works in two passes: the first places outputs by whether filters exist at all, the second
// corrects the audio outputs.
void RelevelOutputs(TSourceFile& source)
{
    TOutputInfos& atSource = source.Outputs();
    TOutputInfos& atFilter = *source.Filters().Outputs();
    const QString sourceLevel = QStringLiteral("Source");
    const QString filterLevel = QStringLiteral("Filter");
    const auto isAudio = [](const TOutputInfo& output) { return output.FileType == QLatin1String("Audio"); };
    if (source.Filters().Count() == 0)
        MoveOutputs(atFilter, atSource, sourceLevel, [](const TOutputInfo&) { return true; });
    else if (atSource.Count() > 0)
        MoveOutputs(atSource, atFilter, filterLevel,
                    [](const TOutputInfo& output) { return output.FileType != QLatin1String("Report"); });
    if (!source.HasAudioOutputs())
        return;
    // The first pass has already put audio at the chain when there are filters. Trimming keeps it
    // there, a split leaves it untouched, and otherwise it returns to the source.
    if (source.HasTrimFilter())
        MoveOutputs(atSource, atFilter, filterLevel, isAudio);
    else if (!source.HasSplitFilter())
        MoveOutputs(atFilter, atSource, sourceLevel, isAudio);
}
