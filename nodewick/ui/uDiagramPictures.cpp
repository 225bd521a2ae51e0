/*
 * Paints the diagram's icons at run time with QPainter, so there are no image files to load. The
 * three row functions each pass an index and an ordered motif list to Pick, which checks the index
 * and has Draw paint the motif afresh. The gear has its own painting code and is the one picture
 * kept between calls. Since QPixmap needs a running QGuiApplication, none of these functions may
 * be called before it exists.
 */
#include "uDiagramPictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

enum class TMotif { Pending, Film, Sound, Picture, Report, Link, Funnel };

const QColor kInk(0x2E, 0x33, 0x38);

// Each motif drawn into a square of `size` pixels, on a transparent ground.
QIcon Draw(TMotif motif, int size)
{
    QPixmap picture(size, size);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The shapes below use a 16-unit grid whatever the size. At 24 pixels the factor is 1.5, so a
    // pen 1 unit wide comes out 1.5 pixels wide.
    p.scale(size / 16.0, size / 16.0);
    p.setPen(QPen(kInk, 1));
    switch (motif) {
    case TMotif::Pending:  // an hourglass
        p.setBrush(QColor(0xC8, 0xC8, 0xC8));
        // The point (8, 8) is visited twice, which makes two triangles meeting at the waist from
        // one polygon.
        p.drawPolygon(QPolygonF({{3, 2}, {13, 2}, {8, 8}, {13, 14}, {3, 14}, {8, 8}}));
        break;
    case TMotif::Film:  // a film strip with its holes
        p.setBrush(QColor(0x30, 0x30, 0x30));
        p.drawRect(QRectF(2, 1.5, 12, 13));
        p.setBrush(QColor(0x7F, 0xD4, 0xFF));
        p.drawRect(QRectF(5, 3.5, 6, 4));
        p.drawRect(QRectF(5, 8.5, 6, 4));
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        // y runs over 3, 6, 9 and 12, giving four pairs of holes in the margins left and right of
        // the frames, which span x 5 to 11.
        for (int y = 3; y <= 12; y += 3) {
            p.drawRect(QRectF(2.8, y, 1.4, 1.4));
            p.drawRect(QRectF(11.8, y, 1.4, 1.4));
        }
        break;
    case TMotif::Sound: {  // a note
        p.setBrush(QColor(0xE0, 0x5A, 0x1E));
        p.drawEllipse(QRectF(2.5, 10, 4.5, 3.5));
        p.drawEllipse(QRectF(8.5, 9, 4.5, 3.5));
        p.setPen(QPen(kInk, 1.3));
        // Each stem stands on the right edge of its note head: 2.5 + 4.5 = 7 and 8.5 + 4.5 = 13.
        p.drawLine(QPointF(7, 11.5), QPointF(7, 3));
        p.drawLine(QPointF(13, 10.5), QPointF(13, 2));
        p.setPen(QPen(kInk, 2));
        p.drawLine(QPointF(7, 3.5), QPointF(13, 2.5));
        break;
    }
    case TMotif::Picture:  // a landscape with the sun
        p.setBrush(QColor(0xBF, 0xE6, 0xFF));
        p.drawRect(QRectF(1.5, 2.5, 13, 11));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xFF, 0xC8, 0x00));
        p.drawEllipse(QRectF(9.5, 4, 3, 3));
        p.setBrush(QColor(0x2E, 0x8B, 0x3A));
        p.drawPolygon(QPolygonF({{2, 13}, {6.5, 7}, {9.5, 10.5}, {11, 9}, {14, 13}}));
        break;
    case TMotif::Report:  // a sheet with lines of text
        p.setBrush(Qt::white);
        p.drawPolygon(QPolygonF({{3, 1.5}, {10, 1.5}, {13, 4.5}, {13, 14.5}, {3, 14.5}}));
        p.drawPolyline(QPolygonF({{10, 1.5}, {10, 4.5}, {13, 4.5}}));
        // Draws three lines, at y 7, 9 and 11; the next step, 13, ends the loop.
        for (int y = 7; y <= 12; y += 2)
            p.drawLine(QPointF(5, y), QPointF(11, y));
        break;
    case TMotif::Link:  // two links of a chain: more follows
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(0x0E, 0x9D, 0xE2), 1.8));
        p.drawRoundedRect(QRectF(1.5, 5, 8, 6), 3, 3);
        p.drawRoundedRect(QRectF(6.5, 5, 8, 6), 3, 3);
        break;
    case TMotif::Funnel:  // a funnel: the chain's result
        p.setBrush(QColor(0x0E, 0x9D, 0xE2));
        p.drawPolygon(QPolygonF({{1.5, 2}, {14.5, 2}, {9.5, 8}, {9.5, 14}, {6.5, 12.5}, {6.5, 8}}));
        break;
    }
    return QIcon(picture);
}

QIcon Pick(int index, std::initializer_list<TMotif> motifs, int size)
{
    // An index outside the list gives a null icon instead of reading past the end: with two
    // motifs, 2 is already refused.
    if (index < 0 || index >= int(motifs.size()))
        return {};
    return Draw(*(motifs.begin() + index), size);
}

}  // namespace

QIcon SourcePicture(int index)
{
    // A motif's place in the list is the index callers pass, so reordering the list changes what
    // existing callers get.
    return Pick(index, {TMotif::Pending, TMotif::Film, TMotif::Sound, TMotif::Picture}, 16);
}

QIcon FilterPicture(int index)
{
    return Pick(index, {TMotif::Link, TMotif::Funnel}, 24);
}

QIcon OutputPicture(int index)
{
    return Pick(index, {TMotif::Film, TMotif::Sound, TMotif::Picture, TMotif::Report}, 24);
}

QPixmap GearPicture()
{
    // Painted on the first call only; later calls return the same stored pixmap.
    static const QPixmap gear = [] {
        QPixmap picture(24, 24);
        picture.fill(Qt::transparent);
        QPainter p(&picture);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.translate(12, 12);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x60, 0x66, 0x6C));
        // The coordinate system turns 45 degrees after each tooth, so the same rectangle lands in
        // eight places and the last turn completes the circle.
        for (int tooth = 0; tooth < 8; ++tooth) {
            p.drawRect(QRectF(-2, -10, 4, 5));
            p.rotate(45);
        }
        // The disc of radius 7 covers the teeth's inner ends, which start at radius 5, so no gap
        // shows; the white hole must come last to stay visible.
        p.drawEllipse(QPointF(0, 0), 7, 7);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(0, 0), 3, 3);
        return picture;
    }();
    return gear;
}
