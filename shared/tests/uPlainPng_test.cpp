// The quick reader of the recorder's PNG form against Qt's decoder: the same pictures where it
// answers, and every other file left to Qt, also when the bytes are damaged.
#include "uPlainPng.h"
#include "uRecordedFrame.h"

#include <QBuffer>
#include <QImageWriter>

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <random>

namespace {

QImage NoisePicture(int width, int height, unsigned seed)
{
    std::mt19937 random(seed);
    QImage picture(width, height, QImage::Format_BGR888);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = picture.scanLine(y);
        for (int x = 0; x < width * 3; ++x)  // smooth on the left, noise on the right
            row[x] = x < width * 3 / 2 ? uint8_t(x * 3 + y * 5) : uint8_t(random());
    }
    return picture;
}

QByteArray Png(const QImage& picture, const TPngSettings& settings = {})
{
    TMemoryStream out;
    EXPECT_TRUE(EncodePng(picture, out, settings));
    return QByteArray(reinterpret_cast<const char*>(out.Memory()), int(out.Size()));
}

std::optional<QImage> Quick(const QByteArray& png)
{
    return DecodePlainRgbPng(reinterpret_cast<const uint8_t*>(png.constData()), size_t(png.size()));
}

// What Qt's decoder makes of the bytes, as 24-bit BGR; null when it refuses them.
QImage QtReads(const QByteArray& png)
{
    QImage decoded;
    if (!decoded.loadFromData(png, "PNG"))
        return {};
    return decoded.convertToFormat(QImage::Format_BGR888);
}

// The pictures' pixels compared row by row (the padding at the rows' ends aside).
bool SamePixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.format() != b.format())
        return false;
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), size_t(a.width()) * 3) != 0)
            return false;
    return true;
}

uint32_t BigEndian32(const char* p)
{
    const auto* u = reinterpret_cast<const uint8_t*>(p);
    return uint32_t(u[0]) << 24 | uint32_t(u[1]) << 16 | uint32_t(u[2]) << 8 | u[3];
}

void PutBigEndian32(char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = char(v >> (24 - 8 * i));
}

QByteArray Chunk(const char* type, const QByteArray& body)
{
    QByteArray chunk(4, '\0');
    PutBigEndian32(chunk.data(), uint32_t(body.size()));
    chunk += QByteArray(type, 4) + body;
    chunk += QByteArray(4, '\0');
    PutBigEndian32(chunk.data() + 8 + body.size(),
                   uint32_t(crc32(0, reinterpret_cast<const Bytef*>(chunk.constData() + 4), uInt(body.size() + 4))));
    return chunk;
}

// An 8-bit RGB PNG made by hand from rows that already hold their filter bytes.
QByteArray HandMadePng(int width, int height, const QByteArray& filteredRows)
{
    QByteArray header(13, '\0');
    PutBigEndian32(header.data(), uint32_t(width));
    PutBigEndian32(header.data() + 4, uint32_t(height));
    header[8] = 8;
    header[9] = 2;
    uLongf packedSize = compressBound(uLong(filteredRows.size()));
    QByteArray packed(int(packedSize), '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                        reinterpret_cast<const Bytef*>(filteredRows.constData()), uLong(filteredRows.size()), 6),
              Z_OK);
    packed.truncate(int(packedSize));
    return QByteArray::fromHex("89504e470d0a1a0a") + Chunk("IHDR", header) + Chunk("IDAT", packed.left(7))
           + Chunk("IDAT", packed.mid(7)) + Chunk("IEND", {});
}

// Offsets of the chunks after the signature.
std::vector<int> ChunkOffsets(const QByteArray& png)
{
    std::vector<int> offsets;
    for (int at = 8; at + 12 <= png.size(); at += 12 + int(BigEndian32(png.constData() + at)))
        offsets.push_back(at);
    return offsets;
}

void FixCrc(QByteArray& png, int chunkAt)
{
    const uint32_t length = BigEndian32(png.constData() + chunkAt);
    if (chunkAt + 12 + qsizetype(length) > png.size())
        return;
    PutBigEndian32(png.data() + chunkAt + 8 + length,
                   uint32_t(crc32(0, reinterpret_cast<const Bytef*>(png.constData() + chunkAt + 4), length + 4)));
}

TEST(PlainPng, RecorderPngsReadAsTheirSourcesAndAsQtReadsThem)
{
    // Every row filter the encoder offers (5: a different one per row), fast and thorough zlib
    // levels, widths below one filter step, odd sizes.
    const QSize sizes[] = {{1, 1}, {2, 3}, {5, 1}, {17, 9}, {31, 33}, {64, 2}, {161, 121}};
    for (const QSize size : sizes)
        for (int prediction = 0; prediction <= 5; ++prediction)
            for (int level : {0, 1, 9}) {
                SCOPED_TRACE(QString("%1x%2 pred %3 level %4")
                                 .arg(size.width())
                                 .arg(size.height())
                                 .arg(prediction)
                                 .arg(level)
                                 .toStdString());
                const QImage source = NoisePicture(size.width(), size.height(), unsigned(prediction * 10 + level));
                const QByteArray png = Png(source, {level, prediction});
                const std::optional<QImage> quick = Quick(png);
                ASSERT_TRUE(quick.has_value());
                EXPECT_TRUE(SamePixels(*quick, source));
                EXPECT_TRUE(SamePixels(*quick, QtReads(png)));
            }
}

TEST(PlainPng, HandMadeRowFiltersMatchQt)
{
    // Rows of every filter type after rows of every other, on pictures of one to four pixels a
    // row (where the left neighbour of Paeth and average is missing for the whole row or part).
    std::mt19937 random(7);
    for (int width = 1; width <= 4; ++width) {
        constexpr int height = 25;
        QByteArray rows;
        for (int y = 0; y < height; ++y) {
            rows += char(y % 5);
            for (int i = 0; i < width * 3; ++i)
                rows += char(random());
        }
        const QByteArray png = HandMadePng(width, height, rows);
        const std::optional<QImage> quick = Quick(png);
        ASSERT_TRUE(quick.has_value()) << width;
        EXPECT_TRUE(SamePixels(*quick, QtReads(png))) << width;
    }
}

TEST(PlainPng, OtherFilesAreLeftToQt)
{
    const QImage source = NoisePicture(9, 7, 3);
    const auto qtWritten = [&](QImage::Format format) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        EXPECT_TRUE(QImageWriter(&buffer, "PNG").write(source.convertToFormat(format)));
        return png;
    };
    QByteArray rows, badFilterRows;  // three rows of two pixels
    for (int y = 0; y < 3; ++y) {
        rows += char(0) + QByteArray(6, char(40 + y));
        badFilterRows += char(y == 1 ? 5 : 0) + QByteArray(6, char(40 + y));
    }
    QByteArray withText = Png(source);
    withText.insert(8 + 25, Chunk("tEXt", QByteArray("Comment\0x", 9)));
    QByteArray interlaced = Png(source);
    interlaced[8 + 8 + 12] = 1;
    FixCrc(interlaced, 8);
    struct Case {
        const char* name;
        QByteArray png;
    };
    const Case cases[] = {
        {"alpha", qtWritten(QImage::Format_ARGB32)},
        {"grey", qtWritten(QImage::Format_Grayscale8)},
        {"16 bits", qtWritten(QImage::Format_RGBX64)},
        {"palette", qtWritten(QImage::Format_Indexed8)},
        {"an ancillary chunk", withText},
        {"interlaced", interlaced},
        {"an unknown filter type", HandMadePng(2, 3, badFilterRows)},
        {"a row short", HandMadePng(2, 4, rows)},
        {"a row long", HandMadePng(2, 2, rows)},
        {"no IEND", Png(source).chopped(12)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Quick(c.png).has_value());
        // The record still reads as Qt reads it.
        TRecordFrame record;
        record.ms.WriteBuffer(c.png.constData(), c.png.size());
        const QImage qt = QtReads(c.png);
        ASSERT_EQ(record.Decode(), !qt.isNull());
        if (!qt.isNull()) {
            EXPECT_TRUE(SamePixels(record.bmpEx, qt));
        }
    }
}

TEST(PlainPng, DamagedFilesNeverReadOtherwiseThanQtReadsThem)
{
    // Random damage (bytes changed, cut short), and damage behind a recomputed CRC, which only
    // the image stream's check sum, the sizes or the header's fields can catch: whenever the
    // quick reader answers, Qt reads the same picture from the same bytes.
    const QByteArray original = Png(NoisePicture(37, 23, 11), {1, 1});
    const std::vector<int> chunks = ChunkOffsets(original);
    ASSERT_GE(chunks.size(), 3u);
    std::mt19937 random(2024);
    int answered = 0;
    for (int round = 0; round < 3000; ++round) {
        QByteArray damaged = original;
        const int kind = round % 3;
        if (kind == 2) {
            damaged.truncate(int(random() % uint32_t(original.size())));
        } else {
            const int flips = 1 + int(random() % 3);
            for (int i = 0; i < flips; ++i)
                damaged[int(random() % uint32_t(damaged.size()))] ^= char(1 + random() % 255);
            if (kind == 1) {
                for (const int at : chunks)
                    FixCrc(damaged, at);
            }
        }
        const std::optional<QImage> quick = Quick(damaged);
        if (quick) {
            ++answered;
            EXPECT_TRUE(SamePixels(*quick, QtReads(damaged))) << round;
        }
        TRecordFrame record;
        record.ms.WriteBuffer(damaged.constData(), damaged.size());
        record.Decode();  // must neither crash nor read out of bounds
    }
    EXPECT_LT(answered, 3000);
}

}  // namespace
