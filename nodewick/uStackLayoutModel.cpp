/*
 * Arranges a project's sources as picture rectangles placed edge to edge along one axis and
 * converts that arrangement to and from text. Opening fills the layer list either from a stored
 * layout or from the project order, and the new arrangement ends with a common-size pass. Later
 * edits change the layer rectangles in place. Re-packing and writing both take their sequence from
 * the rectangles' positions, so moving a rectangle is enough to reorder the stack. The model keeps
 * plain pointers to the project and its sources, which therefore have to outlive its use.
 */
#include "uStackLayoutModel.h"

#include "UIntList.h"
#include "uCommonVars.h"
#include "uNumberText.h"
#include "uSourceFile.h"

#include <algorithm>

namespace {

// White in either byte order, so it needs no channel swap.
constexpr uint32_t kWhite = 0xFFFFFF;
// Sort keys carry the layer index below the position, so equal positions keep layer order.
constexpr int64_t kLayerSlots = int64_t(1) << 24;

// The side of a picture scaled so that its other side becomes `size`.
int ScaledSide(int size, int side, int otherSide)
{
    // The product is formed in double, so large sizes cannot overflow int. A 5 x 4 picture brought
    // to height 50 gets the width 50 * 5 / 4 = 62.5, which rounds to the even 62. otherSide must
    // not be 0; ApplyCommonSize ensures this by testing for an empty picture first.
    return int(RoundHalfEven(double(size) * side / otherSide));
}

}  // namespace

void TStackLayoutModel::Open(TProject& sources, const QString& internal, const QString& param2)
{
    // Kept because Internal() later searches the project for the source with audio enabled.
    m_Files = &sources;
    Layers.clear();
    Canvas = QSize();
    CommonSize = 0;
    if (internal.isEmpty())
        OpenNew(sources);
    else
        OpenStored(sources, internal);
    // With an empty text, Shortest and PadColor keep the values they had before this call.
    if (!param2.isEmpty()) {
        const TStackOptions options = ParseStackOptions(param2);
        Shortest = options.Shortest;
        PadColor = options.PadColor;
    }
}

void TStackLayoutModel::OpenNew(TProject& sources)
{
    int sum = 0, largest = 0;
    for (int i = 0; i < sources.SourceCount(); ++i) {
        const TSourceFile* source = sources.GetSource(i);
        sum += Horizontal() ? source->Width() : source->Height();
        largest = std::max(largest, Horizontal() ? source->Height() : source->Width());
    }
    // This canvas from the first pass lasts only when the largest side is 0, because
    // ApplyCommonSize then refuses; otherwise it is replaced by the sum of the scaled sides.
    Canvas = Horizontal() ? QSize(sum, largest) : QSize(largest, sum);
    int position = 0;
    for (int i = 0; i < sources.SourceCount(); ++i) {
        TSourceFile* source = sources.GetSource(i);
        source->SetColor(kWhite);
        const QSize picture = source->CurrentFrame().size();
        const QPoint at = Horizontal() ? QPoint(position, 0) : QPoint(0, position);
        Layers.push_back({source, picture, QRect(at, picture)});
        position += Horizontal() ? picture.width() : picture.height();
    }
    // With horizontal pictures of 400 x 300 and 200 x 100, the common height is 300, the second
    // becomes 600 x 300 and the canvas 1000 x 300.
    ApplyCommonSize(largest);
}

void TStackLayoutModel::OpenStored(TProject& sources, const QString& internal)
{
    TStackLayout layout;
    // The canvas sizes are preset so that they have values before the text is parsed.
    layout.CanvasWidth = 100;
    layout.CanvasHeight = 100;
    ParseStackLayout(internal, layout);
    Canvas = QSize(layout.CanvasWidth, layout.CanvasHeight);
    CommonSize = Horizontal() ? Canvas.height() : Canvas.width();
    // Names and sizes are paired by index, so differing counts leave the model without layers,
    // while Canvas and CommonSize are already set.
    if (layout.Sources.size() != layout.Sizes.size())
        return;
    int position = 0;
    for (qsizetype i = 0; i < layout.Sources.size(); ++i) {
        // A name without a source is skipped before the position advances, so the following layers
        // close the gap.
        TSourceFile* source = sources.GetSource(sources.IndexOf(layout.Sources[i]));
        if (!source)
            continue;
        if (source->FilePath() == layout.AudioFile)
            source->SetEnableAudio(true);
        source->SetColor(kWhite);
        const QSize size(layout.Sizes[i].Width, layout.Sizes[i].Height);
        const QPoint at = Horizontal() ? QPoint(position, 0) : QPoint(0, position);
        Layers.push_back({source, source->CurrentFrame().size(), QRect(at, size)});
        position += Horizontal() ? size.width() : size.height();
    }
}

bool TStackLayoutModel::ApplyCommonSize(int size)
{
    if (size <= 0)
        return false;
    int position = 0;
    for (TStackLayer& layer : Layers) {
        QRect& rect = layer.Rect;
        // An empty picture has no proportions to scale by, so such a layer is moved but keeps its
        // size.
        const bool pictureKnown = !layer.Picture.isEmpty();
        if (Horizontal()) {
            rect.moveTopLeft(QPoint(position, 0));
            // A layer already at the common size keeps its other side untouched, even where that
            // differs from the picture's proportions.
            if (rect.height() != size && pictureKnown)
                rect.setSize(QSize(ScaledSide(size, layer.Picture.width(), layer.Picture.height()), size));
            position += rect.width();
        } else {
            rect.moveTopLeft(QPoint(0, position));
            if (rect.width() != size && pictureKnown)
                rect.setSize(QSize(size, ScaledSide(size, layer.Picture.height(), layer.Picture.width())));
            position += rect.height();
        }
    }
    CommonSize = size;
    Canvas = Horizontal() ? QSize(position, size) : QSize(size, position);
    return true;
}

std::vector<int> TStackLayoutModel::Order() const
{
    TIntList sorted;
    sorted.SetDuplicates(dupAccept);
    sorted.SetSorted(true);
    for (size_t i = 0; i < Layers.size(); ++i) {
        const QRect& rect = Layers[i].Rect;
        // The position is multiplied rather than shifted, so negative positions after a drag also
        // sort correctly. Position 5 of layer 2 gives 5 * 16777216 + 2 = 83886082. This holds
        // while there are fewer than 2^24 layers.
        const int64_t key = int64_t(Horizontal() ? rect.x() : rect.y()) * kLayerSlots + int64_t(i);
        sorted.SetTag(sorted.Add(key), int64_t(i));
    }
    std::vector<int> order;
    for (int i = 0; i < sorted.Count(); ++i)
        order.push_back(int(sorted.GetTag(i)));
    return order;
}

void TStackLayoutModel::Repack()
{
    int position = 0;
    // The order is computed once before the loop, so moving rectangles inside it cannot disturb
    // the sequence.
    for (const int i : Order()) {
        QRect& rect = Layers[size_t(i)].Rect;
        rect.moveTopLeft(Horizontal() ? QPoint(position, 0) : QPoint(0, position));
        position += Horizontal() ? rect.width() : rect.height();
    }
}

bool TStackLayoutModel::ApplyLayerSizeText(int layer, const QString& text)
{
    const int value = IntFromText(text, 240);
    if (value < 100 || layer < 0 || size_t(layer) >= Layers.size())
        return false;
    // Only the side across the axis changes, so the neighbours need no re-packing; Canvas is left
    // as it was.
    QRect& rect = Layers[size_t(layer)].Rect;
    if (Horizontal())
        rect.setHeight(value);
    else
        rect.setWidth(value);
    return true;
}

int TStackLayoutModel::LargestCross() const
{
    int largest = 0;
    for (const TStackLayer& layer : Layers)
        largest = std::max(largest, Horizontal() ? layer.Rect.height() : layer.Rect.width());
    return largest;
}

QString TStackLayoutModel::Internal() const
{
    TStackLayout layout;
    for (int i = 0; m_Files && i < m_Files->SourceCount(); ++i)
        if (m_Files->GetSource(i)->EnableAudio()) {
            layout.AudioFile = m_Files->GetSource(i)->FilePath();
            break;
        }
    int sum = 0;
    for (const int i : Order()) {
        const TStackLayer& layer = Layers[size_t(i)];
        layout.Sources << layer.Source->FilePath();
        layout.Sizes << TStackSize{layer.Rect.width(), layer.Rect.height()};
        sum += Horizontal() ? layer.Rect.width() : layer.Rect.height();
    }
    // The written canvas is computed from the layers, not taken from Canvas, so it fits them even
    // after single layers were resized.
    layout.CanvasWidth = Horizontal() ? sum : LargestCross();
    layout.CanvasHeight = Horizontal() ? LargestCross() : sum;
    return StackLayoutToString(layout);
}

QString TStackLayoutModel::Param2() const
{
    return StackOptionsToString(TStackOptions{Shortest, PadColor});
}
