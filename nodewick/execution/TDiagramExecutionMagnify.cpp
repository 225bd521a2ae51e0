// The magnify renderer: a video of a composed canvas (a thumbnail of the frame, darkened except
// the outlined region of interest; the region enlarged; a frame counter; free texts), drawn by the
// encoder's picture hook, or in full mode the region cropped and scaled by the encoder's graph.
#include "TDiagramExecution.h"

#include "SysUtils.h"
#include "uCanvasText.h"
#include "uMagnifyPixels.h"
#include "uNumberText.h"
#include "uSourceFile.h"

#include <QPainter>

namespace {

using TMagnifyLayer = TDiagramExecution::TMagnifyLayer;

const char kFullModeInfo[] = "<b>[0:v]crop</b> - Instruct encoder to apply a crop filter of w:h:x:y<br><b>scale</b> - "
                             "Instruct encoder to apply a scale video filter of w:h";

// A text layer is as large as its text.
QSize TextSize(const TMagnifyLayer& layer)
{
    return CanvasTextSize(layer.Text, layer.FontSize);
}

// A border of that width inside the rectangle.
void DrawBorder(QImage& picture, const QRect& rect, int width, const QColor& color)
{
    if (width <= 0 || rect.isEmpty())
        return;
    FillPicture(picture, QRect(rect.left(), rect.top(), rect.width(), width), color);
    // QRect's bottom() is top + height - 1, hence the + 1 here and for the right edge: top 10,
    // height 100 and width 2 give bottom() 109 and a strip from row 108 to row 109.
    FillPicture(picture, QRect(rect.left(), rect.bottom() + 1 - width, rect.width(), width), color);
    FillPicture(picture, QRect(rect.left(), rect.top(), width, rect.height()), color);
    FillPicture(picture, QRect(rect.right() + 1 - width, rect.top(), width, rect.height()), color);
}

// The layers merged onto the picture, bottom first.
void DrawLayers(QImage& picture, const std::vector<TMagnifyLayer>& layers)
{
    for (const TMagnifyLayer& layer : layers) {
        if (layer.IsText) {
            // Only the corner of a text layer's Rect counts here; the size is measured from the
            // text, so fill and text ignore Rect's width and height.
            const QRect box(layer.Rect.topLeft(), TextSize(layer));
            if (layer.Fill.isValid())
                FillPicture(picture, box, layer.Fill);
            // Lives only to the end of this block, so painting has ended before DrawBorder writes
            // to the same picture.
            QPainter painter(&picture);
            painter.setFont(CanvasTextFont(layer.FontSize));
            painter.setPen(layer.FontColor);
            painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter, layer.Text);
        } else {
            if (layer.Fill.isValid())
                FillPicture(picture, layer.Rect, layer.Fill);
            PastePicture(picture, layer.Picture, layer.Rect.topLeft());
        }
        DrawBorder(picture, layer.Rect, layer.BorderWidth, layer.BorderColor);
    }
}

TMagnifyLayer TextLayer(const QString& name, const TMagnifyText& element)
{
    TMagnifyLayer layer;
    layer.Name = name;
    layer.Rect = QRect(element.PosX, element.PosY, element.Width, element.Height);
    layer.IsText = true;
    layer.Text = element.Text;
    layer.FontSize = element.FontSize;
    layer.FontColor = ColorOfValue(uint32_t(element.FontColor));
    return layer;
}

}  // namespace

// Maps the region from thumbnail coordinates to frame pixels by the ratio of the two sizes. With a
// 480x270 thumbnail and a 1920x1080 frame both ratios are 4, so a region at 100,50 of 60x40
// becomes 400,200 of 240x160.
QRect MagnifyFrameRegion(const TMagnifyParam& magnify, const QSize& frame)
{
    // Avoids dividing by zero; the empty rectangle makes the hook show no enlargement.
    if (magnify.ThumbnailWidth <= 0 || magnify.ThumbnailHeight <= 0)
        return {};
    const double sx = double(frame.width()) / magnify.ThumbnailWidth;
    const double sy = double(frame.height()) / magnify.ThumbnailHeight;
    const QRect region(int(RoundHalfEven(magnify.RegionX * sx)), int(RoundHalfEven(magnify.RegionY * sy)),
                       int(RoundHalfEven(magnify.RegionWidth * sx)), int(RoundHalfEven(magnify.RegionHeight * sy)));
    // Clipped because QImage::copy pads whatever lies outside the picture instead of leaving it
    // out.
    return region.intersected(QRect(QPoint(0, 0), frame));
}

// Lays out the job's scene once, with FLock held by the caller; the hook later fills in only the
// pictures and the counter's text and position. The order is both the drawing order and the index
// used at the end: 0 background, 1 frame, 2 thumbnail, 3 region, 4 counter if there is one, then
// the free texts.
void TDiagramExecution::PrepareMagnifyLayers()
{
    TMagnifyParam& m = m_Magnify;
    m_MagnifyLayers.clear();
    m.oLyrFrame = m.oLyrThumbanil = m.oLyrRegion = m.oLyrFrameCounter = nullptr;
    std::vector<TMagnifyLayer> layers;

    TMagnifyLayer background;
    // Drawn first over the encoder's picture, which is why the hook takes its copies of the frame
    // before drawing.
    background.Rect = QRect(0, 0, m.CanvasWidth, m.CanvasHeight);
    background.Fill = ColorOfValue(uint32_t(m.CanvasColor));
    layers.push_back(background);

    TMagnifyLayer frame;
    frame.Name = QStringLiteral("Frame");
    frame.Rect = QRect(m.MagnifyX, m.MagnifyY, m.MagnifyWidth, m.MagnifyHeight);
    if (m.RegionThickness > 0) {
        frame.BorderColor = ColorOfValue(uint32_t(m.RegionColor));
        frame.BorderWidth = 2;
    }
    layers.push_back(frame);

    TMagnifyLayer thumbnail;
    thumbnail.Name = QStringLiteral("Thumbnail");
    thumbnail.Rect = QRect(m.ThumbnailX, m.ThumbnailY, m.ThumbnailWidth, m.ThumbnailHeight);
    thumbnail.BorderColor = ColorOfValue(uint32_t(m.ThumbnailColor));
    thumbnail.BorderWidth = 1;
    layers.push_back(thumbnail);

    TMagnifyLayer region;
    region.Name = QStringLiteral("Region");
    // The region is stored relative to the thumbnail: a thumbnail at 20,30 and a region at 100,50
    // put the outline at 120,80.
    region.Rect = QRect(m.ThumbnailX + m.RegionX, m.ThumbnailY + m.RegionY, m.RegionWidth, m.RegionHeight);
    region.BorderColor = ColorOfValue(uint32_t(m.RegionColor));
    region.BorderWidth = m.RegionThickness;
    layers.push_back(region);

    const bool counter = m.ThumbnailIncludeFrameCounter == 1;
    if (counter) {
        TMagnifyLayer layer = TextLayer(QStringLiteral("FrameCounter"), m.FrameCounter);
        layer.Fill = ColorOfValue(uint32_t(m.FrameCounter.BkColor));
        layers.push_back(layer);
    }
    for (int i = 0; i < m.TextCount(); ++i)
        layers.push_back(TextLayer(QString(), *m.GetText(i)));

    // The references point into the list, which keeps its size until the next job.
    m_MagnifyLayers = std::move(layers);
    // Taken only now: push_back may move the elements, so an address taken while the list was
    // growing could be left dangling.
    m.oLyrFrame = &m_MagnifyLayers[1];
    m.oLyrThumbanil = &m_MagnifyLayers[2];
    m.oLyrRegion = &m_MagnifyLayers[3];
    m.oLyrFrameCounter = counter ? &m_MagnifyLayers[4] : nullptr;
}

// Draws the scene over one picture. FLock is held throughout, since the settings, the layers and
// the running counter are shared with RenderMagnify.
void TDiagramExecution::FFEncoderMagnifyVideoOutputHook(TVideoHookFrame& hook)
{
    std::lock_guard lock(FLock);
    TMagnifyParam& m = m_Magnify;
    if (m.ThumbnailVisible != 1 || !m.oLyrFrame || !m.oLyrThumbanil)
        return;
    QImage& frame = hook.Bitmap;
    if (frame.isNull() || frame.format() != QImage::Format_BGR888)
        return;
    auto* frameLayer = static_cast<TMagnifyLayer*>(m.oLyrFrame);
    auto* thumbnailLayer = static_cast<TMagnifyLayer*>(m.oLyrThumbanil);

    // The thumbnail, darkened but for the region.
    const QSize thumbnailSize = FitInside(frame.size(), QSize(m.ThumbnailWidth, m.ThumbnailHeight));
    const QImage unchanged =
        ResamplePicture(frame, thumbnailSize.width(), thumbnailSize.height(), QStringLiteral("Bi-Cubic"));
    // QImage shares its pixels until one copy is written to, so darkening this one leaves
    // unchanged bright for the paste below.
    QImage thumbnail = unchanged;
    DarkenPicture(thumbnail, m.ThumbnailDarkness);
    const QRect bright = QRect(m.RegionX, m.RegionY, m.RegionWidth, m.RegionHeight).intersected(thumbnail.rect());
    if (!bright.isEmpty())
        PastePicture(thumbnail, unchanged.copy(bright), bright.topLeft());
    thumbnailLayer->Picture = thumbnail;

    // The region of the frame, enlarged.
    const QRect cut = MagnifyFrameRegion(m, frame.size());
    const QSize magnifiedSize = FitInside(cut.size(), frameLayer->Rect.size());
    // An empty cut must not reach copy(): QImage takes a null rectangle to mean the whole picture.
    QImage magnified = cut.isEmpty() ? QImage()
                                     : ResamplePicture(frame.copy(cut), magnifiedSize.width(), magnifiedSize.height(),
                                                       m.MagnifyInterpolation);
    AdjustBrightnessContrast(magnified, m.MagnifyBrightness, m.MagnifyContrast);
    frameLayer->Picture = magnified;

    if (auto* counter = static_cast<TMagnifyLayer*>(m.oLyrFrameCounter)) {
        counter->Text = QString::number(m.Counter++);
        const QSize size = TextSize(*counter);
        // The number widens as it gains digits, so the box is shifted left once it would pass the
        // canvas edge: left 1250 and width 48 on a 1280 canvas give 1298, so left becomes 1232.
        // The layer keeps that position for later pictures.
        counter->Rect.setSize(size);
        if (counter->Rect.left() + size.width() > m.CanvasWidth)
            counter->Rect.moveLeft(m.CanvasWidth - size.width());
    }

    DrawLayers(frame, m_MagnifyLayers);
    hook.Update = true;
}

void TDiagramExecution::RenderMagnify(TSourceFile& source, TFilterInfo& filter, TOutputInfo& output, const QString&)
{
    bool thumbnailMode = false;
    {
        std::lock_guard lock(FLock);
        bool read = false;
        QString reason = QStringLiteral("the magnify settings cannot be read");
        // Unreadable settings can show as false or as an exception; both end in the same failure,
        // the exception adding its message.
        try {
            read = m_Magnify.String2Class(filter.Internal);
        } catch (const Exception& error) {
            reason += ": " + error.Message;
        }
        if (!read) {
            m_MagnifyLayers.clear();
            Fail(source, output, reason);
            return;
        }
        thumbnailMode = m_Magnify.ThumbnailVisible == 1;
        if (thumbnailMode)
            PrepareMagnifyLayers();
    }

    QString options = VisualisationAudioOptions(source, output);
    TTaskSetup setup;
    if (thumbnailMode) {
        // The output gets the canvas size, the coordinate space the layers are laid out in.
        options += " -r " + source.GetFrameRate() + " -s " + QString::number(m_Magnify.CanvasWidth) + "x"
                   + QString::number(m_Magnify.CanvasHeight);
        setup = [this](TFFTranscoder& encoder, int task) {
            return encoder.SetVideoOutputHook(task, [this](TVideoHookFrame& frame) {
                FFEncoderMagnifyVideoOutputHook(frame);
            });
        };
    } else {
        // A height of -2 lets FFmpeg keep the proportions and round to an even number: a 640x360
        // crop at width 1280 comes out 720 high.
        filter.Params = "[0:v]crop=" + QString::number(m_Magnify.FullW) + ":" + QString::number(m_Magnify.FullH) + ":"
                        + QString::number(m_Magnify.FullX) + ":" + QString::number(m_Magnify.FullY)
                        + ",scale=" + QString::number(m_Magnify.MagnifyWidth) + ":-2";
        filter.CmdInfo = QLatin1String(kFullModeInfo);
        options = "-filter_complex \"" + filter.Params + "\" " + options;
    }
    RunSourceJob(source, output, output.FilePath, options, &FFEncoderMagnify, setup);
}
