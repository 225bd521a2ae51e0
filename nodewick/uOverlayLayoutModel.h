#pragma once
// The arrangement behind the "Configure Overlay" dialog, without a window: every project source
// as a picture placed and sized freely on a canvas of a chosen size and background colour, laid
// out in a grid at first, with the frame rate, the scaling interpolation and the one source whose
// audio is kept, written back as the overlay layout text. The dialog shows these layers in its
// picture view and hands every finished change back here.

#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

class TProject;
class TSourceFile;

// One picture layer: its source, the size of its picture and where it lies on the canvas.
struct TOverlayLayer {
    TSourceFile* Source = nullptr;
    QSize Picture;
    QRect Rect;
};

class TOverlayLayoutModel {
public:
    // No layer is left narrower or lower than this after a resize.
    static constexpr int kMinLayerSide = 50;
    // The interpolation list as shown, and the scaler flag names written for its entries.
    static const QStringList& InterpolationCaptions();
    static const QStringList& InterpolationNames();

    // Lays out the project's sources: from the stored layout when `internal` is not empty, else
    // in a grid on a 1920 x 1080 canvas. A stored layout whose source count or names no longer
    // match the project leaves no layers and the controls' own defaults. The stored audio file
    // gets its EnableAudio set.
    void Open(TProject& sources, const QString& internal);

    // The grid of a new layout for `count` sources: columns across, rows down.
    static void GridFor(int count, int& columns, int& rows);
    // The largest frame rate of the sources; below or above 29.x it is cut to a whole number.
    static double DefaultFrameRate(const TProject& sources);
    // A rate as the frame-rate box shows it: rounded to two decimals, in the user's format.
    static QString RateText(double rate);
    // The frame-rate box read in the user's format; nothing for no number or a rate of 0 or less.
    static std::optional<double> ReadRate(const QString& text);

    // The canvas "Set" (and "Detect"): '' when the text was applied, else the message to show.
    QString ApplyCanvasText(const QString& text);
    // The resolution "Set": '' when applied, else the message.
    QString ApplyResolutionText(const QString& text);
    // The extent of the layers from the canvas origin: largest right edge by largest bottom edge.
    QSize DetectCanvas() const;
    // After a mouse resize: a layer narrower or lower than kMinLayerSide becomes 50 x 50, then
    // takes its picture's proportions again (the height stays), and is kept on the canvas.
    void FixResizedLayer(int layer);

    // The audio source: walking from the bottom layer upwards, the first whose EnableAudio is set.
    TSourceFile* AudioSource() const;
    // The overlay layout text at the given frame rate.
    QString Internal(double rate) const;

    QSize Canvas;
    uint32_t BkClr = 0;       // red in the lowest byte
    int m_Rows = 1;
    int m_Columns = 1;
    int m_MaxWidth = 0;       // the display size the resolution box shows
    int m_MaxHeight = 0;
    double FrameRate = 25;
    int Interpolation = 0;    // entry of the interpolation list; -1 for none
    // Bottom layer first, as the view stacks them; the layer list and the text list them top first.
    std::vector<TOverlayLayer> Layers;

private:
    void OpenNew(TProject& sources);
    void OpenStored(TProject& sources, const QString& internal);
    // The layer's rectangle fitted into box with its picture's proportions, at its place.
    QRect Fitted(const TOverlayLayer& layer, QSize box) const;
    void TakeLargestLayerSize();

    const TProject* m_Files = nullptr;
};
