/*
 * Draws an audio on or off icon over picture layers and turns clicks on it into changes of the
 * sources' EnableAudio flags. Each layer's Tag carries its source pointer, which DrawIcon and
 * Click read back through LayerSource. The event filter passes left-button releases to Click,
 * which changes the flags, asks the view to repaint and then emits audioChanged.
 */
#include "uAudioCorner.h"

#include "uPictureView.h"
#include "uSourceFile.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

// A loudspeaker on a light tile; "on" sends out green waves, "off" is crossed out in red.
QImage PaintIcon(bool audioOn)
{
    const int s = TAudioCorner::kIconSize;
    QImage icon(s, s, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(40, 40, 40), 2));
    painter.setBrush(QColor(255, 255, 255, 220));
    painter.drawRoundedRect(QRectF(1, 1, s - 2, s - 2), 8, 8);

    QPainterPath speaker;
    speaker.moveTo(8, 18);
    speaker.lineTo(16, 18);
    speaker.lineTo(26, 9);
    speaker.lineTo(26, 39);
    speaker.lineTo(16, 30);
    speaker.lineTo(8, 30);
    speaker.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(audioOn ? QColor(40, 40, 40) : QColor(120, 120, 120));
    painter.drawPath(speaker);

    painter.setBrush(Qt::NoBrush);
    if (audioOn) {
        painter.setPen(QPen(QColor(0, 160, 60), 3, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree from three o'clock, so each wave runs
        // from -60 to +60 degrees and bulges to the right.
        painter.drawArc(QRectF(22, 16, 12, 16), -60 * 16, 120 * 16);
        painter.drawArc(QRectF(20, 10, 22, 28), -60 * 16, 120 * 16);
    } else {
        painter.setPen(QPen(QColor(210, 0, 0), 4, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(31, 17), QPointF(42, 31));
        painter.drawLine(QPointF(42, 17), QPointF(31, 31));
    }
    return icon;
}

}  // namespace

void SetLayerSource(TPictureLayer& layer, TSourceFile* source)
{
    // Only the address is stored: the layer does not own the source, which must outlive its use
    // through LayerSource.
    layer.Tag = QVariant::fromValue(static_cast<void*>(source));
}

TSourceFile* LayerSource(const TPictureLayer& layer)
{
    // The type is checked first, so an unset Tag or one of another type gives null.
    return layer.Tag.metaType() == QMetaType::fromType<void*>() ? static_cast<TSourceFile*>(layer.Tag.value<void*>())
                                                                : nullptr;
}

TAudioCorner::TAudioCorner(TPictureView* view) : QObject(view), m_view(view)
{
    view->installEventFilter(this);
}

const QImage& TAudioCorner::Icon(bool audioOn)
{
    static const QImage on = PaintIcon(true);
    static const QImage off = PaintIcon(false);
    return audioOn ? on : off;
}

bool TAudioCorner::InCorner(const QRect& viewBox, QPoint viewPoint)
{
    // For a box at x 100 and 200 wide, the columns 252 to 299 count: 300 - 252 is just 48.
    return viewBox.contains(viewPoint) && viewBox.x() + viewBox.width() - viewPoint.x() <= kIconSize &&
           viewPoint.y() - viewBox.y() <= kIconSize;
}

void TAudioCorner::DrawIcon(QPainter& painter, int layer, const QRect& viewBox) const
{
    TSourceFile* source = LayerSource(m_view->Layer(layer));
    if (!source)
        return;
    if (!source->HasAudioStream()) {
        source->SetEnableAudio(false);
        return;
    }
    painter.drawImage(QPoint(viewBox.x() + viewBox.width() - 50, viewBox.y() + 2), Icon(source->EnableAudio()));
}

bool TAudioCorner::Click(QPoint viewPoint)
{
    const int layer = m_view->LayerAt(viewPoint);
    // Answers below 1 are refused, and the loop that clears the other flags skips layer 0 as well.
    if (layer < 1)
        return false;
    TSourceFile* source = LayerSource(m_view->Layer(layer));
    if (!source || !InCorner(m_view->LayerViewRect(layer), viewPoint) || !source->HasAudioStream())
        return false;
    if (source->EnableAudio()) {
        source->SetEnableAudio(false);
    } else {
        // The loop clears the clicked layer's source too, so its flag must be set afterwards.
        for (int i = 1; i < m_view->LayerCount(); ++i)
            if (TSourceFile* other = LayerSource(m_view->Layer(i)))
                other->SetEnableAudio(false);
        source->SetEnableAudio(true);
    }
    m_view->update();
    emit audioChanged();
    return true;
}

bool TAudioCorner::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton)
            Click(mouse->position().toPoint());
    }
    // The release is not consumed, so the view still handles it.
    return QObject::eventFilter(watched, event);
}
