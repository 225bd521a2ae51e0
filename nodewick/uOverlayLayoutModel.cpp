/*
 * Holds an overlay layout, made of a canvas, a grid and one rectangle per source, and converts it
 * to and from a single text. Open either spreads the sources over a grid or reads a stored text;
 * the Apply methods check typed sizes and refit the layers, and Internal writes the result. The
 * methods share Layers, Canvas and the largest layer size. The order of Layers is the stacking
 * order, the last on top, and the stored text lists them in reverse. The model keeps plain
 * pointers to the project and its sources, so these must outlive its use.
 */
#include "uOverlayLayoutModel.h"

#include "uCommonVars.h"
#include "uNumberText.h"
#include "uSourceFile.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

constexpr QSize kDefaultCanvas(1920, 1080);
constexpr int kLargestCanvasSide = 5000;

QLocale UserNumbers()
{
    // Group separators are neither written nor accepted: where the comma groups digits, "1,000"
    // fails instead of being read as a thousand. RateText and ReadRate share this locale and so
    // agree on the decimal sign.
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    return locale;
}

// A size box: lower-cased and trimmed, "W" "x" "H", each part 0 when it is no whole number;
// nothing when the text holds no "x".
std::optional<QSize> ReadSizeText(const QString& text)
{
    const QString size = text.toLower().trimmed();
    if (!size.contains(u'x'))
        return std::nullopt;
    // Zero also marks an unreadable part: "1920x" gives 1920 by 0, which the callers refuse. Parts
    // after a second "x" are ignored.
    const QStringList parts = size.split(u'x');
    return QSize(IntFromText(parts.value(0), 0), IntFromText(parts.value(1), 0));
}

}  // namespace

const QStringList& TOverlayLayoutModel::InterpolationCaptions()
{
    static const QStringList captions{"Nearest Neighbor", "Bi-Linear", "Bi-Cubic"};
    return captions;
}

const QStringList& TOverlayLayoutModel::InterpolationNames()
{
    // Interpolation is a position in both this list and InterpolationCaptions, so the two must
    // keep the same order.
    static const QStringList names{"neighbor", "fast_bilinear", "bicubic"};
    return names;
}

void TOverlayLayoutModel::GridFor(int count, int& columns, int& rows)
{
    // Five or six sources: two across and three down, so that every cell lies on the canvas.
    struct TGridRow {
        int UpTo, Columns, Rows;
    };
    static const TGridRow grids[] = {{4, 2, 2}, {6, 2, 3}, {9, 3, 3}, {16, 4, 4}, {25, 5, 5}};
    // The rows ascend by UpTo and the first that holds the count wins, so 7 sources get the 3 by 3
    // grid.
    for (const TGridRow& grid : grids)
        if (count <= grid.UpTo) {
            columns = grid.Columns;
            rows = grid.Rows;
            return;
        }
    columns = 1;
    rows = 1;
}

double TOverlayLayoutModel::DefaultFrameRate(const TProject& sources)
{
    double largest = 0;
    for (int i = 0; i < sources.SourceCount(); ++i)
        largest = std::max(largest, sources.GetSource(i)->FrameRate());
    // 29.97 (NTSC) stays as it is; every other rate is cut to its whole part.
    return std::floor(largest) == 29 ? largest : std::floor(largest);
}

QString TOverlayLayoutModel::RateText(double rate)
{
    return UserNumbers().toString(RoundHalfEven(rate, 2), 'f', QLocale::FloatingPointShortest);
}

std::optional<double> TOverlayLayoutModel::ReadRate(const QString& text)
{
    bool ok = false;
    // The finite test below matters for NaN, which would slip past the comparison with 0.
    const double rate = UserNumbers().toDouble(text.trimmed(), &ok);
    // A rate of 0 or less makes no video.
    if (!ok || !std::isfinite(rate) || rate <= 0)
        return std::nullopt;
    return rate;
}

void TOverlayLayoutModel::Open(TProject& sources, const QString& internal)
{
    m_Files = &sources;
    Layers.clear();
    // The controls' own defaults, which a stored layout that no longer matches keeps.
    Canvas = kDefaultCanvas;
    BkClr = 0;
    m_Rows = 1;
    m_Columns = 1;
    m_MaxWidth = 320;
    m_MaxHeight = 240;
    FrameRate = 25;
    Interpolation = 0;
    if (internal.isEmpty())
        OpenNew(sources);
    else
        OpenStored(sources, internal);
}

void TOverlayLayoutModel::OpenNew(TProject& sources)
{
    GridFor(sources.SourceCount(), m_Columns, m_Rows);
    FrameRate = RoundHalfEven(DefaultFrameRate(sources), 2);
    Canvas = kDefaultCanvas;
    // With five sources the grid is 2 by 3 and a cell 960 by 360; source 4 lands in column 0, row
    // 2, at (0, 720).
    m_MaxWidth = Canvas.width() / m_Columns;
    m_MaxHeight = Canvas.height() / m_Rows;
    // Row by row from the top left, m_Columns cells to a row; each picture stretched to its cell.
    for (int i = 0; i < sources.SourceCount(); ++i) {
        TSourceFile* source = sources.GetSource(i);
        const QPoint at((i % m_Columns) * m_MaxWidth, (i / m_Columns) * m_MaxHeight);
        Layers.push_back({source, source->CurrentFrame().size(), QRect(at, QSize(m_MaxWidth, m_MaxHeight))});
    }
}

void TOverlayLayoutModel::OpenStored(TProject& sources, const QString& internal)
{
    TOverlayParam2 stored;
    stored.Parse(internal);
    // The count here and each name below are checked before any member changes, so a mismatch
    // leaves the defaults set by Open and no layers, not half a layout.
    if (stored.SourceCount != sources.SourceCount())
        return;
    std::vector<TSourceFile*> named;
    for (int i = 0; i < stored.SourceCount; ++i) {
        TSourceFile* source = sources.GetSource(sources.IndexOf(stored.GetSourceName(i)));
        if (!source)
            return;
        named.push_back(source);
    }
    m_Rows = stored.Rows;
    m_Columns = stored.Columns;
    BkClr = stored.BkClr;
    Canvas = QSize(stored.wCanvas, stored.hCanvas);
    FrameRate = RoundHalfEven(stored.FrameRate, 2);
    const QString& interpolation = stored.Interpolation;
    // An unknown name becomes 2, bicubic. "bilinear" is accepted when reading, but Internal writes
    // position 1 as "fast_bilinear".
    Interpolation = interpolation == QLatin1String("neighbor") ? 0
                    : interpolation == QLatin1String("fast_bilinear") || interpolation == QLatin1String("bilinear")
                        ? 1
                        : 2;
    for (TSourceFile* source : named)
        if (source->FilePath() == stored.AudioFile)
            source->SetEnableAudio(true);
    // From the last stored name to the first: the first name, written from the top, ends on top.
    m_MaxWidth = 0;
    m_MaxHeight = 0;
    for (int i = stored.SourceCount - 1; i >= 0; --i) {
        TRect rect;
        stored.GetSourceRect(i, rect);
        TSourceFile* source = named[size_t(i)];
        Layers.push_back({source, source->CurrentFrame().size(), QRect(rect.Left, rect.Top, rect.Width(), rect.Height())});
        m_MaxWidth = std::max(m_MaxWidth, rect.Width());
        m_MaxHeight = std::max(m_MaxHeight, rect.Height());
    }
}

QRect TOverlayLayoutModel::Fitted(const TOverlayLayer& layer, QSize box) const
{
    // A layer without a picture keeps the proportions of its rectangle; if that is empty too, it
    // takes the whole box.
    const QSize shape = layer.Picture.isEmpty() ? layer.Rect.size() : layer.Picture;
    if (shape.isEmpty())
        return QRect(layer.Rect.topLeft(), box);
    const double ratio = double(shape.width()) / shape.height();
    // Full width is tried first and given up only if the height overflows. A 1920x1080 picture in
    // a 640x240 box would be 360 high, so the height becomes 240 and the width 427.
    int width = box.width();
    int height = int(RoundHalfEven(width / ratio));
    if (height > box.height()) {
        height = box.height();
        width = int(RoundHalfEven(height * ratio));
    }
    return QRect(layer.Rect.topLeft(), QSize(width, height));
}

void TOverlayLayoutModel::TakeLargestLayerSize()
{
    m_MaxWidth = 0;
    m_MaxHeight = 0;
    for (const TOverlayLayer& layer : Layers) {
        m_MaxWidth = std::max(m_MaxWidth, layer.Rect.width());
        m_MaxHeight = std::max(m_MaxHeight, layer.Rect.height());
    }
}

QString TOverlayLayoutModel::ApplyCanvasText(const QString& text)
{
    // All tests precede the first change, so a refused text leaves the layout as it was; an empty
    // result means success.
    const std::optional<QSize> size = ReadSizeText(text);
    if (!size)
        return QStringLiteral("Please enter dimension as \"WxH (Width x Height).\"");
    const int w = size->width(), h = size->height();
    if (w == 0 || h == 0)
        return QStringLiteral("Width OR Height cannot be zero.");
    if (w > kLargestCanvasSide || h > kLargestCanvasSide)
        return QStringLiteral("Width OR Height is too large,\nencoder will probably crash!");
    // A grid read from an edited text may hold 0: such a grid counts as one cell.
    if (w / std::max(1, m_Columns) < kMinLayerSide || h / std::max(1, m_Rows) < kMinLayerSide)
        return QStringLiteral("The canvas of this dimension would produce overlays that are too small.");
    Canvas = *size;
    // Only layers too big in either direction are refitted, and Fitted keeps their top left
    // corner. The others keep their size.
    for (TOverlayLayer& layer : Layers)
        if (layer.Rect.width() > w || layer.Rect.height() > h)
            layer.Rect = Fitted(layer, Canvas);
    TakeLargestLayerSize();
    return {};
}

QString TOverlayLayoutModel::ApplyResolutionText(const QString& text)
{
    const std::optional<QSize> size = ReadSizeText(text);
    if (!size)
        return QStringLiteral("Please enter resolution as \"WxH (Width x Height)\"");
    // Negative sizes would give layers without pictures: refused as no size.
    if (size->width() <= 0 || size->height() <= 0)
        return QStringLiteral("Width OR Height cannot be zero");
    if (size->width() > Canvas.width() || size->height() > Canvas.height())
        return QStringLiteral("Source display cannot be larger than canvas size.");
    for (TOverlayLayer& layer : Layers)
        layer.Rect = Fitted(layer, *size);
    // The box asked for is remembered, not the fitted sizes, which may be smaller in one
    // direction.
    m_MaxWidth = size->width();
    m_MaxHeight = size->height();
    return {};
}

QSize TOverlayLayoutModel::DetectCanvas() const
{
    QSize extent(0, 0);
    // Position plus size is used because QRect's right() and bottom() lie one less. A 960x360
    // layer at (960, 720) asks for 1920x1080; with no layers the result is 0x0.
    for (const TOverlayLayer& layer : Layers)
        extent = extent.expandedTo(QSize(layer.Rect.x() + layer.Rect.width(), layer.Rect.y() + layer.Rect.height()));
    return extent;
}

void TOverlayLayoutModel::FixResizedLayer(int layer)
{
    if (layer < 0 || size_t(layer) >= Layers.size())
        return;
    TOverlayLayer& fixed = Layers[size_t(layer)];
    QRect& rect = fixed.Rect;
    if (rect.width() >= kMinLayerSide && rect.height() >= kMinLayerSide)
        return;
    // Both sides start at the minimum; with a picture the width then follows its shape, so a 2:1
    // picture ends twice as wide as high.
    rect.setSize(QSize(kMinLayerSide, kMinLayerSide));
    if (!fixed.Picture.isEmpty())
        rect.setWidth(int(RoundHalfEven(double(kMinLayerSide) * fixed.Picture.width() / fixed.Picture.height())));
    // The wider layer stays on the canvas.
    rect.moveLeft(std::clamp(rect.x(), 0, std::max(0, Canvas.width() - rect.width())));
    // The inner max keeps the upper bound from falling below 0, which std::clamp does not allow; a
    // layer higher than the canvas starts at its top.
    rect.moveTop(std::clamp(rect.y(), 0, std::max(0, Canvas.height() - rect.height())));
}

TSourceFile* TOverlayLayoutModel::AudioSource() const
{
    // The first enabled layer from the bottom wins, so Internal names one audio file at most.
    for (const TOverlayLayer& layer : Layers)
        if (layer.Source->EnableAudio())
            return layer.Source;
    return nullptr;
}

QString TOverlayLayoutModel::Internal(double rate) const
{
    TOverlayParam2 param;
    param.wCanvas = Canvas.width();
    param.hCanvas = Canvas.height();
    param.BkClr = BkClr;
    param.FrameRate = rate;
    if (const TSourceFile* audio = AudioSource())
        param.AudioFile = audio->FilePath();
    param.SourceCount = m_Files ? m_Files->SourceCount() : 0;
    param.Rows = m_Rows;
    param.Columns = m_Columns;
    param.Interpolation = InterpolationNames().value(Interpolation);
    // Walking backwards undoes the reversal in OpenStored, so a layout that is opened and written
    // again keeps its order of names.
    for (auto layer = Layers.rbegin(); layer != Layers.rend(); ++layer)
        param.AddSource(layer->Source->FilePath(),
                        TRect::FromSize(layer->Rect.x(), layer->Rect.y(), layer->Rect.width(), layer->Rect.height()));
    return param.AsString();
}
