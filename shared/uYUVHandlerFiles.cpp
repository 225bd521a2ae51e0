// TYUVHandler: YUV files with and without header, their zlib and UCL compressed forms, and the
// in-memory streams and buffers of packed pictures.
#include "uYUVHandler.h"

#include "FFmpegPictures.h"
#include "StreamLE.h"
#include "TStream.h"
#include "uCommonLibs.h"
#include "uKvMemStream.h"
#include "uPixelFormatNumbers.h"
#include "uUclCompress.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <cstring>

namespace {

constexpr int kHeaderSize = 16;
constexpr int kMaxPictureSide = 10000;  // the largest side the bitmap conversions accept

void WriteHeader(TStream& stream, const TYUVHeaderData& header)
{
    WriteLE<int32_t>(stream, header.iRotate);
    WriteLE<int32_t>(stream, header.iFormat);
    WriteLE<int32_t>(stream, header.iWidth);
    WriteLE<int32_t>(stream, header.iHeight);
}

// The header for a picture, or false when its format has no stored number.
bool MakeHeader(int rotate, AVPixelFormat format, int width, int height, TYUVHeaderData& header)
{
    const int32_t number = PixelFormatNumber(format);
    if (number < 0)
        return false;
    header = TYUVHeaderData{rotate, number, width, height};
    return true;
}

// The Fast forms' rule: written is the compressed size; ptr only grows.
void CopyGrowing(TMemoryStream& packed, std::vector<uint8_t>& ptr, int64_t& written)
{
    written = packed.Size();
    if (int64_t(ptr.size()) < written)
        ptr.resize(size_t(written));
    std::memcpy(ptr.data(), packed.Memory(), size_t(written));
}

bool SideOk(int side)
{
    return side >= 1 && side <= kMaxPictureSide;
}

}  // namespace

// Packs the frame into the work buffer, grown when smaller (or sized exactly); the picture size,
// or 0 when the frame has none.
int TYUVHandler::PackIntoWorkBuffer(const AVFrame* frame, bool exactSize)
{
    if (!frame || !frame->data[0])
        return 0;
    const int size = GetYUVSize(frame->width, frame->height, AVPixelFormat(frame->format));
    if (size <= 0)
        return 0;
    if (exactSize ? m_ptr.size() != size_t(size) : m_ptr.size() < size_t(size))
        m_ptr.resize(size_t(size));
    return Frame2YUV(frame, m_ptr.data(), size) ? size : 0;
}

// The frame fitted into iWidth x iHeight (even sides) and scaled with Lanczos into the work
// buffer; the caller holds the lock. The rows the scaler produced, or -1.
int TYUVHandler::FitFrameIntoWorkBuffer(const AVFrame* frame, int iWidth, int iHeight, int& w, int& h,
                                        int& pictureSize)
{
    if (!frame || !frame->data[0] || frame->width <= 0 || frame->height <= 0 || iWidth <= 0 || iHeight <= 0)
        return -1;
    AspectFit(frame->width, frame->height, iWidth, iHeight, w, h);
    const auto format = AVPixelFormat(frame->format);
    pictureSize = GetYUVSize(w, h, format);
    if (pictureSize <= 0)
        return -1;
    if (m_ptr.size() < size_t(pictureSize))
        m_ptr.resize(size_t(pictureSize));
    const int rows = ScaleFrame(frame, w, h, format, SWS_LANCZOS);
    if (rows < 0 || !ff::CopyPictureToPacked(m_scaleTarget.get(), m_ptr.data(), pictureSize))
        return -1;
    return rows;
}

// Reads the header at data into m_header and converts the picture behind it. A header that no
// picture of this file can have gives False before anything is allocated for it.
bool TYUVHandler::ReadWithHeader(const uint8_t* data, int64_t size, TIEBitmap& bmpEx)
{
    if (!data || size < kHeaderSize)
        return false;
    m_header.iRotate = FromLE<int32_t>(data);
    m_header.iFormat = FromLE<int32_t>(data + 4);
    m_header.iWidth = FromLE<int32_t>(data + 8);
    m_header.iHeight = FromLE<int32_t>(data + 12);
    AVPixelFormat format = AV_PIX_FMT_NONE;
    if (!PixelFormatFromNumber(m_header.iFormat, format) || !SideOk(m_header.iWidth) || !SideOk(m_header.iHeight))
        return false;
    return ReadYUV(data + kHeaderSize, size - kHeaderSize, m_header.iWidth, m_header.iHeight, format, bmpEx);
}

bool TYUVHandler::SaveYUV(const QString& FilePath, const AVFrame* pFrame)
{
    const int size = PackIntoWorkBuffer(pFrame, false);
    if (size <= 0)
        return false;
    TFileStream file(FilePath, fmCreate);
    file.WriteBuffer(m_ptr.data(), size);
    return true;
}

bool TYUVHandler::SaveYUV(const QString& FilePath, const AVFrame* pFrame, int iWidth, int iHeight)
{
    std::lock_guard lock(m_Lock);
    int w = 0, h = 0, size = 0;
    const int rows = FitFrameIntoWorkBuffer(pFrame, iWidth, iHeight, w, h, size);
    if (rows < 0)
        return false;
    TFileStream file(FilePath, fmCreate);
    file.WriteBuffer(m_ptr.data(), size);
    return rows == h;
}

bool TYUVHandler::SaveYUVWHeader(const QString& FilePath, const AVFrame* pFrame, int iRotate)
{
    const int size = PackIntoWorkBuffer(pFrame, false);
    TYUVHeaderData header;
    if (size <= 0 || !MakeHeader(iRotate, AVPixelFormat(pFrame->format), pFrame->width, pFrame->height, header))
        return false;
    m_header = header;
    TFileStream file(FilePath, fmCreate);
    WriteHeader(file, header);
    file.WriteBuffer(m_ptr.data(), size);
    return true;
}

bool TYUVHandler::ReadYUVWHeader(const QString& FilePath, TIEBitmap& bmpEx)
{
    TMemoryStream ms;
    try {
        TFileStream file(FilePath, fmOpenRead);
        ms.CopyFrom(file, 0);
    } catch (const EStreamError&) {
        return false;
    }
    return ReadWithHeader(ms.Memory(), ms.Size(), bmpEx);
}

bool TYUVHandler::ReadYUV(const QString& FilePath, TIEBitmap& bmpEx, int iWidth, int iHeight, AVPixelFormat iFormat)
{
    TMemoryStream ms;
    ms.LoadFromFile(FilePath);
    return ReadYUV(ms.Memory(), ms.Size(), iWidth, iHeight, iFormat, bmpEx);
}

bool TYUVHandler::ReadYUV(const QString& FilePath, TIEBitmap& bmpEx)
{
    if (!RegularFileExists(FilePath))
        return false;
    TMemoryStream ms;
    ms.LoadFromFile(FilePath);
    return ReadYUV(ms, bmpEx);
}

bool TYUVHandler::ReadYUV(TMemoryStream& ms, TIEBitmap& bmpEx)
{
    // Header and picture are both taken from the stream's start, wherever its position stands.
    return ReadWithHeader(ms.Memory(), ms.Size(), bmpEx);
}

// Packs the frame into the work buffer (sized exactly), clears ms and writes the 12-byte
// frame-stream header; the picture size, or 0 when the frame can't be packed or stored.
int TYUVHandler::BeginFrameStream(const AVFrame* pFrame, TMemoryStream& ms)
{
    const int size = PackIntoWorkBuffer(pFrame, true);
    const int32_t number = pFrame ? PixelFormatNumber(AVPixelFormat(pFrame->format)) : -1;
    if (size <= 0 || number < 0)
        return 0;
    ms.Clear();
    WriteLE<int32_t>(ms, number);
    WriteLE<int32_t>(ms, pFrame->width);
    WriteLE<int32_t>(ms, pFrame->height);
    return size;
}

// zlib stream of [header, picture], saved to FilePath (replacing it).
void TYUVHandler::SaveCompressed(const QString& FilePath, const TYUVHeaderData& header, const uint8_t* picture,
                                 int64_t size)
{
    TMemoryStream plain;
    WriteHeader(plain, header);
    plain.WriteBuffer(picture, size);
    TMemoryStream packed;
    CompressStream(plain, packed);
    packed.SaveToFile(FilePath);
}

bool TYUVHandler::SaveYUV_Corvane(const QString& FilePath, const AVFrame* pFrame)
{
    const int size = PackIntoWorkBuffer(pFrame, false);
    TYUVHeaderData header;
    if (size <= 0 || !MakeHeader(0, AVPixelFormat(pFrame->format), pFrame->width, pFrame->height, header))
        return false;
    SaveCompressed(FilePath, header, m_ptr.data(), size);
    return true;
}

bool TYUVHandler::SaveYUV_Corvane(const QString& FilePath, const AVFrame* pFrame, int iWidth, int iHeight)
{
    std::lock_guard lock(m_Lock);
    int w = 0, h = 0, size = 0;
    if (FitFrameIntoWorkBuffer(pFrame, iWidth, iHeight, w, h, size) != h)
        return false;
    return SaveYUV_Corvane(FilePath, m_ptr.data(), size, AVPixelFormat(pFrame->format), w, h);
}

bool TYUVHandler::SaveYUV_Corvane(const QString& FilePath, const uint8_t* ptr, int64_t ptrSize,
                                  AVPixelFormat iFormat, int iWidth, int iHeight)
{
    // The rotation stays as the handler last stored or read it.
    TYUVHeaderData header;
    const int size = GetYUVSize(iWidth, iHeight, iFormat);
    if (!ptr || size <= 0 || ptrSize < size || !MakeHeader(m_header.iRotate, iFormat, iWidth, iHeight, header))
        return false;
    m_header = header;
    SaveCompressed(FilePath, header, ptr, size);
    return true;
}

bool TYUVHandler::Frame2YUVMS(const AVFrame* pFrame, TMemoryStream& ms)
{
    const int size = BeginFrameStream(pFrame, ms);
    if (size <= 0)
        return false;
    ms.WriteBuffer(m_ptr.data(), size);
    return true;
}

bool TYUVHandler::Picture2YUVMS(const TAVPicture& picture, AVPixelFormat format, int width, int height,
                                TMemoryStream& ms)
{
    int64_t size = 0;
    TYUVHeaderData header;
    if (!Frame2YUV2(picture, format, width, height, m_ptr, size) || !MakeHeader(0, format, width, height, header))
        return false;
    ms.Clear();
    m_header = header;
    WriteHeader(ms, header);
    ms.WriteBuffer(m_ptr.data(), size);
    return true;
}

// UCL chunks of the first pictureSize bytes of the work buffer, appended to out.
bool TYUVHandler::UclCompressWorkBuffer(int pictureSize, TMemoryStream& out)
{
    TKvMemStream picture;
    picture.SetPointer(m_ptr.data(), pictureSize);
    return UclCompressStream(picture, out);
}

bool TYUVHandler::Frame2YUVCompressedMS(const AVFrame* pFrame, TMemoryStream& ms)
{
    const int size = BeginFrameStream(pFrame, ms);
    return size > 0 && UclCompressWorkBuffer(size, ms);
}

bool TYUVHandler::Frame2YUVCompressed2Ms(const AVFrame* pFrame, TMemoryStream& ms)
{
    const int size = BeginFrameStream(pFrame, ms);
    if (size <= 0)
        return false;
    TKvMemStream picture;
    picture.SetPointer(m_ptr.data(), size);
    return CompressStream(picture, ms);
}

bool TYUVHandler::Frame2YUVCompressed(const AVFrame* pFrame, std::vector<uint8_t>& ptr)
{
    const int size = PackIntoWorkBuffer(pFrame, false);
    if (size <= 0)
        return false;
    TKvMemStream picture;
    picture.SetPointer(m_ptr.data(), size);
    TMemoryStream packed;
    CompressStream(picture, packed);
    ptr.assign(packed.Memory(), packed.Memory() + packed.Size());
    return true;
}

bool TYUVHandler::Frame2YUVCompressed2(const AVFrame* pFrame, std::vector<uint8_t>& ptr)
{
    const int size = PackIntoWorkBuffer(pFrame, false);
    TMemoryStream packed;
    if (size <= 0 || !UclCompressWorkBuffer(size, packed))
        return false;
    ptr.assign(packed.Memory(), packed.Memory() + packed.Size());
    return true;
}

bool TYUVHandler::Frame2YUVCompressedFast(const AVFrame* pFrame, std::vector<uint8_t>& ptr, int64_t& written)
{
    written = 0;
    const int size = PackIntoWorkBuffer(pFrame, false);
    TMemoryStream packed;
    if (size <= 0 || !UclCompressWorkBuffer(size, packed))
        return false;
    CopyGrowing(packed, ptr, written);
    return true;
}

bool TYUVHandler::Frame2YUVCompressedFast(const TAVPicture& picture, AVPixelFormat format, int width, int height,
                                          std::vector<uint8_t>& ptr, int64_t& written)
{
    written = 0;
    int64_t size = 0;
    TMemoryStream packed;
    if (!Frame2YUV2(picture, format, width, height, m_ptr, size) || !UclCompressWorkBuffer(int(size), packed))
        return false;
    CopyGrowing(packed, ptr, written);
    return true;
}

bool TYUVHandler::Picture2FileCompressedYUVUlc(const TAVPicture& picture, AVPixelFormat format, int width,
                                               int height, const QString& FileName)
{
    // Header and picture together, so that CompressedYUVUlc2BitmapEx knows what it reads.
    TMemoryStream plain;
    TYUVHeaderData header;
    int64_t size = 0;
    if (!Frame2YUV2(picture, format, width, height, m_ptr, size) || !MakeHeader(0, format, width, height, header))
        return false;
    WriteHeader(plain, header);
    plain.WriteBuffer(m_ptr.data(), size);
    plain.SetPosition(0);
    TMemoryStream packed;
    if (!UclCompressStream(plain, packed))
        return false;
    packed.SaveToFile(FileName);
    return true;
}

bool TYUVHandler::CompressedYUVUlc2BitmapEx(const QString& FilePath, TIEBitmap& bmpEx)
{
    if (!RegularFileExists(FilePath))
        return false;
    TMemoryStream packed;
    packed.LoadFromFile(FilePath);
    TMemoryStream plain;
    return UclDecompressStream(packed, plain) && ReadYUV(plain, bmpEx);
}
