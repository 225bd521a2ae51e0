#include "uPictureFiles.h"

#include "FileNameBytes.h"
#include "uCommonLibs.h"

#include <QBuffer>
#include <QImageReader>
#include <QtEndian>

#include <libheif/heif.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

constexpr int64_t kAllocationLimitBytes = int64_t(kPictureAllocationLimitMiB) * 1024 * 1024;

struct HeifContextDeleter {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HeifHandleDeleter {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct HeifImageDeleter {
    void operator()(heif_image* image) const { heif_image_release(image); }
};

// The file's first bytes tell HEIF apart from the kinds Qt reads.
bool IsHeif(const QByteArray& head)
{
    const heif_filetype_result kind =
        heif_check_filetype(reinterpret_cast<const uint8_t*>(head.constData()), int(head.size()));
    return kind == heif_filetype_yes_supported || kind == heif_filetype_yes_unsupported;
}

// Qt's JPEG and BMP readers fill a picture whose file ends early with grey or black and report
// success; these two checks find such a file first, so that it is refused like a truncated PNG.

// True when the JPEG's segments and entropy-coded data run from its start marker to its end
// marker (EOI) inside the file. Bytes after EOI are allowed.
bool IsCompleteJpeg(const QByteArray& data)
{
    const auto* b = reinterpret_cast<const uint8_t*>(data.constData());
    const qsizetype size = data.size();
    if (size < 4 || b[0] != 0xFF || b[1] != 0xD8)
        return false;
    qsizetype pos = 2;
    while (pos + 1 < size) {
        if (b[pos] != 0xFF)
            return false;
        while (pos + 1 < size && b[pos + 1] == 0xFF)  // fill bytes before a marker
            ++pos;
        if (pos + 1 >= size)
            return false;
        const uint8_t marker = b[pos + 1];
        if (marker == 0xD9)
            return true;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // markers without a length
            pos += 2;
            continue;
        }
        if (pos + 4 > size)
            return false;
        const qsizetype length = qFromBigEndian<quint16>(b + pos + 2);
        if (length < 2 || pos + 2 + length > size)
            return false;
        pos += 2 + length;
        if (marker != 0xDA)
            continue;
        // Entropy-coded data: 0xFF is followed by a stuffed zero or a restart marker inside it;
        // any other marker ends it.
        for (;;) {
            const void* ff = memchr(b + pos, 0xFF, size_t(size - pos));
            if (!ff)
                return false;
            pos = static_cast<const uint8_t*>(ff) - b;
            if (pos + 1 >= size)
                return false;
            const uint8_t next = b[pos + 1];
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                pos += 2;
                continue;
            }
            break;
        }
    }
    return false;
}

// False when an uncompressed BMP (plain or with bit-field masks) holds fewer pixel rows than its
// header declares; other BMPs are left to the reader.
bool IsCompleteBmp(const QByteArray& data)
{
    const auto* b = reinterpret_cast<const uint8_t*>(data.constData());
    const qsizetype size = data.size();
    if (size < 26)
        return false;
    const int64_t offset = qFromLittleEndian<quint32>(b + 10);
    const uint32_t headerSize = qFromLittleEndian<quint32>(b + 14);
    int64_t width, height, bitCount;
    uint32_t compression = 0;
    if (headerSize == 12) {  // OS/2 core header
        width = qFromLittleEndian<quint16>(b + 18);
        height = qFromLittleEndian<quint16>(b + 20);
        bitCount = qFromLittleEndian<quint16>(b + 24);
    } else {
        if (size < 34)
            return false;
        width = qFromLittleEndian<qint32>(b + 18);
        height = qFromLittleEndian<qint32>(b + 22);
        bitCount = qFromLittleEndian<quint16>(b + 28);
        compression = qFromLittleEndian<quint32>(b + 30);
    }
    if (compression != 0 && compression != 3 && compression != 6)
        return true;
    const int64_t stride = (width * bitCount + 31) / 32 * 4;
    return width > 0 && height != 0 && offset + stride * std::abs(height) <= size;
}

bool LoadHeif(const QString& path, QImage& picture)
{
    // libheif counts its users; one initialisation for the process's lifetime is enough.
    static std::once_flag initialised;
    std::call_once(initialised, [] { heif_init(nullptr); });

    std::unique_ptr<heif_context, HeifContextDeleter> context(heif_context_alloc());
    if (!context)
        return false;
    if (heif_context_read_from_file(context.get(), FileNameToBytes(path).constData(), nullptr).code !=
        heif_error_Ok)
        return false;
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok)
        return false;
    std::unique_ptr<heif_image_handle, HeifHandleDeleter> handle(rawHandle);
    const int64_t width = heif_image_handle_get_width(handle.get());
    const int64_t height = heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0 || width * height * 3 > kAllocationLimitBytes)
        return false;

    heif_image* rawImage = nullptr;
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr)
            .code != heif_error_Ok)
        return false;
    std::unique_ptr<heif_image, HeifImageDeleter> image(rawImage);
    int stride = 0;
    const uint8_t* rgb = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!rgb || w <= 0 || h <= 0 || stride < w * 3)
        return false;
    // The wrapper only borrows libheif's plane; the conversion makes the picture's own copy.
    const QImage wrapped(rgb, w, h, stride, QImage::Format_RGB888);
    QImage converted = wrapped.convertToFormat(QImage::Format_BGR888);
    if (converted.isNull())
        return false;
    picture = std::move(converted);
    return true;
}

bool LoadWithQt(const QString& path, QImage& picture)
{
    // One byte past the bound tells a file that is too large without reading all of it.
    QByteArray data;
    if (!ReadFileBytes(path, data, kAllocationLimitBytes + 1) || data.size() > kAllocationLimitBytes)
        return false;
    // Process-wide in Qt; every load through here asks for the same bound.
    QImageReader::setAllocationLimit(kPictureAllocationLimitMiB);
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);
    const QByteArray format = reader.format();
    if (format == "jpeg") {
        if (!IsCompleteJpeg(data))
            return false;
    } else if (format == "bmp") {
        if (!IsCompleteBmp(data))
            return false;
    } else if (format != "png") {
        return false;
    }
    QImage read;
    if (!reader.read(&read) || read.isNull())
        return false;
    // Colours as stored, without alpha: FFmpeg drops alpha the same way when it decodes the file
    // to 24 bits, where a conversion through Qt's premultiplied form would darken them.
    if (read.hasAlphaChannel()) {
        read.convertTo(QImage::Format_ARGB32);
        read.reinterpretAsFormat(QImage::Format_RGB32);
    }
    QImage converted = read.convertToFormat(QImage::Format_BGR888);
    if (converted.isNull())
        return false;
    picture = std::move(converted);
    return true;
}

}  // namespace

bool LoadPictureFile(const QString& path, QImage& picture)
{
    QByteArray head;
    if (path.isEmpty() || !ReadFileBytes(path, head, 64))
        return false;
    if (IsHeif(head))
        return LoadHeif(path, picture);
    return LoadWithQt(path, picture);
}
