/*
 * Both functions rest on one drawing whose coordinates are fractions of the requested size, so the
 * proportions hold as it scales; the data address is that drawing saved as PNG into memory and
 * Base64-encoded.
 */
#include "uProjectPicture.h"

#include <QBuffer>
#include <QPainter>
#include <QPainterPath>

QImage ProjectPicture(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, and the tile leaves a 4% margin and its rounded
    // corners uncovered, so the clear must come first.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x44, 0x88, 0xbb));
    painter.drawRoundedRect(QRectF(0.04 * s, 0.04 * s, 0.92 * s, 0.92 * s), 0.16 * s, 0.16 * s);
    // An upward arrow: a newer version.
    QPainterPath arrow;
    arrow.moveTo(0.50 * s, 0.18 * s);
    arrow.lineTo(0.78 * s, 0.48 * s);
    arrow.lineTo(0.60 * s, 0.48 * s);
    arrow.lineTo(0.60 * s, 0.80 * s);
    arrow.lineTo(0.40 * s, 0.80 * s);
    arrow.lineTo(0.40 * s, 0.48 * s);
    arrow.lineTo(0.22 * s, 0.48 * s);
    arrow.closeSubpath();
    painter.setBrush(Qt::white);
    painter.drawPath(arrow);
    return image;
}

QString ProjectPictureDataURL(int size)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ProjectPicture(size).save(&buffer, "PNG");
    return "data:image/png;base64," + QString::fromLatin1(png.toBase64());
}
