#pragma once
// The arrangement behind the "Horizontal Stack" and "Vertical Stack" dialogs, without a window:
// the project's sources as pictures laid along one axis on a canvas, sized to a common height
// (width), re-packed after a drag, and written back as the stack layout and pad options texts.
// The dialog shows these layers in its picture view and hands every finished change back here.

#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <vector>

class TProject;
class TSourceFile;

// Horizontal: side by side, left to right; vertical: one above the other, top to bottom.
enum class TStackAxis { Horizontal, Vertical };

// One picture layer: its source, the size of its picture and where it lies on the canvas.
struct TStackLayer {
    TSourceFile* Source = nullptr;
    QSize Picture;
    QRect Rect;
};

class TStackLayoutModel {
public:
    explicit TStackLayoutModel(TStackAxis axis) : Axis(axis) {}

    // Lays out the project's sources: from the stored layout when `internal` is not empty (no
    // common-size pass), else in project order at the common size of the largest height (width);
    // then reads the pad options from `param2` when it is not empty. Every source laid out gets
    // a white Color; the stored audio file gets its EnableAudio set.
    void Open(TProject& sources, const QString& internal, const QString& param2);

    // Sizes every layer to the common height (width) `size`, keeping its picture's proportions
    // (halves to even), lays them edge to edge in layer order and makes the canvas fit. False,
    // and nothing changes, for a size of 0 or less.
    bool ApplyCommonSize(int size);
    // Lays the layers edge to edge from 0 in the order of their positions along the axis, the
    // other coordinate 0; the canvas keeps its size.
    void Repack();
    // Layer indexes in stacking order: by position along the axis, equal positions in layer
    // order, so a re-pack and the written text never depend on anything else.
    std::vector<int> Order() const;
    // The per-layer size box: its number (240 when it holds none) becomes the layer's height
    // (vertical: width), the other side staying; a value below 100 is ignored (False).
    bool ApplyLayerSizeText(int layer, const QString& text);

    // The stack layout text: canvas, names and sizes in stacking order, and the first source of
    // the project whose EnableAudio is set.
    QString Internal() const;
    // The pad options text.
    QString Param2() const;

    // The largest height (vertical: width) among the layers; 0 without layers.
    int LargestCross() const;

    TStackAxis Axis;
    QSize Canvas;
    std::vector<TStackLayer> Layers;
    bool Shortest = false;
    uint32_t PadColor = 0;  // red in the lowest byte
    // What the common-size box shows: the last common size applied, or the stored canvas's
    // height (vertical: width).
    int CommonSize = 0;

private:
    void OpenStored(TProject& sources, const QString& internal);
    void OpenNew(TProject& sources);
    bool Horizontal() const { return Axis == TStackAxis::Horizontal; }

    const TProject* m_Files = nullptr;
};
