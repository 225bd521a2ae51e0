#pragma once
// TYUVHandler: the suite's toolbox for uncompressed pictures held as FFmpeg frames, as bare plane
// arrays or as packed buffers (planes one after another, rows without padding): conversion to
// 24-bit bitmaps with optional flips, grey and rotation, packing, the scene-change score, frame
// cloning, crop, aspect-fit and exact resizing, and letterboxing.

#include "FFmpegHolders.h"
#include "SysUtils.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

class TMemoryStream;

// 24-bit bitmaps: bytes blue, green, red in memory, rows 4-byte aligned.
using TIEBitmap = QImage;

// A picture as bare plane pointers and line sizes; its width, height and format travel beside it.
struct TAVPicture {
    uint8_t* data[8] = {};
    int linesize[8] = {};
};

// Header of a YUV file: rotation recorded with the picture, pixel format, width, height.
struct TYUVHeaderData {
    int32_t iRotate = 0;
    int32_t iFormat = 0;
    int32_t iWidth = 0;
    int32_t iHeight = 0;
};
static_assert(sizeof(TYUVHeaderData) == 16);

enum class TScaleInterpolation { siNearest, siBilinear, siBicubic, siArea, siLanczos4 };

class TYUVHandler {
public:
    // ColorValue: colour space, transfer and primaries forced onto every converted picture
    // (-1 keeps what each frame says).
    explicit TYUVHandler(int ColorValue = -1);
    ~TYUVHandler();
    TYUVHandler(const TYUVHandler&) = delete;
    TYUVHandler& operator=(const TYUVHandler&) = delete;

    // The frame kept by CloneFrame (nullptr before the first clone).
    AVFrame* pFrame() const { return m_yuvFrame.get(); }

    int Rotate() const { return m_rotate; }
    void SetRotate(int value) { m_rotate = value; }
    bool GrayScale() const { return m_grayscale; }
    void SetGrayScale(bool value) { m_grayscale = value; }
    bool HorizontalFlip() const { return m_hflip; }
    void SetHorizontalFlip(bool value) { m_hflip = value; }
    bool VerticalFlip() const { return m_vflip; }
    void SetVerticalFlip(bool value) { m_vflip = value; }
    bool EnableAdjustments() const { return m_EnableAdjustments; }
    void SetEnableAdjustments(bool value) { m_EnableAdjustments = value; }
    int ColorSpace() const { return m_ColorSpace; }
    void SetColorSpace(int value) { m_ColorSpace = value; }
    int ColorRange() const { return m_ColorRange; }
    void SetColorRange(int value) { m_ColorRange = value; }
    int ColorTransfer() const { return m_ColorTransfer; }
    void SetColorTransfer(int value) { m_ColorTransfer = value; }
    int ColorPrimatives() const { return m_ColorPrimatives; }
    void SetColorPrimatives(int value) { m_ColorPrimatives = value; }
    double PrevMAFD() const { return m_PrevMAFD; }

    // Colour settings from names such as ffprobe prints them. A new colour space reaches the
    // conversion when the scaling context is next re-created (ResetConverter or a size change).
    void SetColorSpace(const QString& str);
    void SetColorInformation(const QString& sClrRange, const QString& sClrSpace,
                             const QString& sClrTransfer, const QString& sClrPrimatives);
    // Thread-safe.
    void ResetConverter();

    // Conversion to 24-bit bitmaps; all thread-safe (they hold the handler's lock).
    bool DecodeYUV(const AVFrame* frame, TIEBitmap& bmpEx);
    bool DecodeYUV(const uint8_t* ptr, int64_t ptrSize, int width, int height, AVPixelFormat format,
                   TIEBitmap& bmpEx);
    // Fitted inside width x height, keeping the frame's aspect ratio.
    bool DecodeYUV(const AVFrame* frame, TIEBitmap& bmpEx, int width, int height);
    // With the handler's flips, grey and rotation (yuv420p and yuvj420p pictures only).
    bool Frame2Bitmap(AVFrame* frame, TIEBitmap& bmpEx);
    bool ReadYUV(const uint8_t* ptr, int64_t ptrSize, int iWidth, int iHeight, AVPixelFormat iFormat,
                 TIEBitmap& bmpEx);
    bool Picture2Bitmap(const TAVPicture& picture, AVPixelFormat format, int width, int height,
                        TIEBitmap& bmpEx);

    // Adjustments in place on packed 4:2:0 buffers and on 4:2:0 frames. A buffer shorter than the
    // picture is left alone. Not thread-safe.
    void HFlip(uint8_t* ptr, int64_t ptrSize, int width, int height);
    void HFlip(AVFrame* frame);
    void VFlip(uint8_t* ptr, int64_t ptrSize, int width, int height);
    void VFlip(AVFrame* frame);
    void DoGrayscale(uint8_t* ptr, int64_t ptrSize, int width, int height);
    void DoGrayscale(AVFrame* frame);
    // Clockwise for 90; afterwards the picture reads as height x width. Raises Exception for a
    // degree that is not a multiple of 90; other multiples leave the buffer unchanged.
    void RotateYUV(uint8_t* ptr, int64_t ptrSize, int degree, int width, int height);

    // Packing into packed buffers and streams; True when the whole picture was copied.
    // A vector argument is the caller's buffer: its size is the buffer's size.
    bool Frame2YUV(const AVFrame* frame, std::vector<uint8_t>& ptr);  // sized to the picture
    bool Frame2YUV(const AVFrame* frame, uint8_t* ptr, int64_t ptrSize);  // False when too small
    bool Frame2YUV(const AVFrame* frame, TMemoryStream* ms);
    bool Frame2YUV(const TAVPicture& picture, int Width, int Height, AVPixelFormat Format,
                   TMemoryStream* ms);
    bool Frame2YUV2(const AVFrame* frame, std::vector<uint8_t>& ptr, int64_t& writtenSize);
    bool Frame2YUV2(const TAVPicture& picture, AVPixelFormat format, int width, int height,
                    std::vector<uint8_t>& ptr, int64_t& written);  // grown only
    bool Picture2YUV(const TAVPicture& picture, AVPixelFormat format, int width, int height,
                     std::vector<uint8_t>& ptr);
    // The packed size, or 0 or less for a format and size that have none.
    static int GetYUVSize(int w, int h, AVPixelFormat format);

    bool CloneFrame(const AVFrame* frame);
    bool CloneFrame(const TAVPicture& picture, int Width, int Height, AVPixelFormat Format);

    // Mean absolute luma difference of two frames.
    double SceneChangeScore(const AVFrame* frame1, const AVFrame* frame2);
    // The scene-change score of FFmpeg's select filter, carried from call to call in PrevMAFD.
    double SceneChangeScore(const AVFrame* frame1, const TAVPicture& picture, int Width, int Height);

    // Crop, resize and letterbox (packed buffers).
    // Copies the rectangle; ptrActualSize := the cropped picture size. Any format whose samples
    // are whole bytes; packed YUV crops from x rounded down to a whole pixel group. Thread-safe.
    static bool CropYUVEx(const uint8_t* ptr, int ptrSize, int srcW, int srcH, AVPixelFormat srcFormat,
                          int x, int y, int w, int h, uint8_t* ptrDst, int ptrDstSize,
                          int& ptrActualSize);
    static bool CropYUV(const uint8_t* ptr, int ptrSize, int srcW, int srcH, AVPixelFormat srcFormat,
                        int x, int y, int w, int h, uint8_t* ptrDst, int ptrDstSize);
    // Scales to the aspect-fitted size (even sides) and appends the picture at ms's position.
    // Thread-safe.
    bool ResizeYUV(const uint8_t* ptr, int64_t ptrSize, int SrcW, int SrcH, AVPixelFormat SrcFormat,
                   TMemoryStream* ms, int& TrgW, int& TrgH);
    // Scales to exactly TrgW x TrgH into a buffer of exactly that picture's size. Thread-safe.
    bool ResizeYUVEx(const uint8_t* ptrSrc, int64_t ptrSrcSize, int SrcW, int SrcH,
                     AVPixelFormat SrcFormat, uint8_t* ptrDst, int ptrDstSize, int TrgW, int TrgH);
    // The picture fitted into DesiredWidth x DesiredHeight on a background of bkColor (a colour
    // value $00BBGGRR, or a system colour with the top bit set). pOut grows to the output picture
    // when it is smaller. YUV and grey formats only. Thread-safe.
    static bool LetterBoxScale(const uint8_t* ptr, int ptrSize, int SourceWidth, int SourceHeight,
                               AVPixelFormat SourceFormat, int DesiredWidth, int DesiredHeight,
                               int bkColor, bool bWholeStep, TScaleInterpolation Interpolation,
                               std::vector<uint8_t>& pOut);
    // Width from the target width, height from the aspect; height-bound when that is too high;
    // halves to even; odd sides raised by one.
    static void AspectFit(int srcW, int srcH, int trgW, int trgH, int& w, int& h);

    // YUV files and their compressed and in-memory forms. Headers are little-endian Int32 fields;
    // a file's pixel format number goes through the stored-format table. The header's rotation is
    // kept in Header() and never applied. Creating or writing a file raises the stream's
    // exception. Not thread-safe, except the scaled saves, which hold the lock.
    // Plain file: the packed picture.
    bool SaveYUV(const QString& FilePath, const AVFrame* pFrame);
    // The frame fitted into iWidth x iHeight (even sides, Lanczos), as a plain file.
    bool SaveYUV(const QString& FilePath, const AVFrame* pFrame, int iWidth, int iHeight);
    // The 16-byte header {iRotate, format, width, height}, then the picture.
    bool SaveYUVWHeader(const QString& FilePath, const AVFrame* pFrame, int iRotate);
    bool ReadYUVWHeader(const QString& FilePath, TIEBitmap& bmpEx);
    // A plain file of the given size and format; a missing file raises EFOpenError.
    bool ReadYUV(const QString& FilePath, TIEBitmap& bmpEx, int iWidth, int iHeight, AVPixelFormat iFormat);
    // A file with header; False when it does not exist.
    bool ReadYUV(const QString& FilePath, TIEBitmap& bmpEx);
    // A stream with header: header at offset 0, picture from offset 16, whatever the position.
    bool ReadYUV(TMemoryStream& ms, TIEBitmap& bmpEx);
    // zlib stream of [header, picture]. The frame forms write rotation 0; the buffer form writes
    // the rotation last stored or read.
    bool SaveYUV_Corvane(const QString& FilePath, const AVFrame* pFrame);
    bool SaveYUV_Corvane(const QString& FilePath, const AVFrame* pFrame, int iWidth, int iHeight);
    bool SaveYUV_Corvane(const QString& FilePath, const uint8_t* ptr, int64_t ptrSize, AVPixelFormat iFormat,
                         int iWidth, int iHeight);
    // In-memory forms: ms is cleared and left positioned at its end. The frame-stream header is
    // {format, width, height} (12 bytes); Picture2YUVMS writes the 16-byte header with rotation 0.
    bool Frame2YUVMS(const AVFrame* pFrame, TMemoryStream& ms);
    bool Picture2YUVMS(const TAVPicture& picture, AVPixelFormat format, int width, int height, TMemoryStream& ms);
    bool Frame2YUVCompressed2Ms(const AVFrame* pFrame, TMemoryStream& ms);  // zlib of the picture
    bool Frame2YUVCompressedMS(const AVFrame* pFrame, TMemoryStream& ms);   // UCL chunks of the picture
    // Compressed buffers of the picture alone: ptr becomes exactly the compressed bytes (zlib,
    // UCL); the Fast forms grow ptr only and give the compressed size in written.
    bool Frame2YUVCompressed(const AVFrame* pFrame, std::vector<uint8_t>& ptr);
    bool Frame2YUVCompressed2(const AVFrame* pFrame, std::vector<uint8_t>& ptr);
    bool Frame2YUVCompressedFast(const AVFrame* pFrame, std::vector<uint8_t>& ptr, int64_t& written);
    bool Frame2YUVCompressedFast(const TAVPicture& picture, AVPixelFormat format, int width, int height,
                                 std::vector<uint8_t>& ptr, int64_t& written);
    // UCL file: UCL chunks of [header with rotation 0, picture]; CompressedYUVUlc2BitmapEx reads it.
    bool Picture2FileCompressedYUVUlc(const TAVPicture& picture, AVPixelFormat format, int width, int height,
                                      const QString& FileName);
    bool CompressedYUVUlc2BitmapEx(const QString& FilePath, TIEBitmap& bmpEx);
    // The header of the last YUV file or stream read or written.
    const TYUVHeaderData& Header() const { return m_header; }

private:
    void ApplyColorOverrides(AVFrame* frame) const;
    bool PrepareConverter(int srcW, int srcH, AVPixelFormat srcFormat, int dstW, int dstH,
                          AVPixelFormat dstFormat, int flags, AVColorRange srcRange = AVCOL_RANGE_UNSPECIFIED);
    // Scales a frame into m_scaleTarget (a padded picture of dstW x dstH in dstFormat); the
    // rows written, or -1.
    int ScaleFrame(const AVFrame* frame, int dstW, int dstH, AVPixelFormat dstFormat, int flags);
    // Scales a packed picture the same way.
    int ScalePacked(const uint8_t* ptr, int64_t ptrSize, int srcW, int srcH, AVPixelFormat srcFormat, int dstW,
                    int dstH, AVPixelFormat dstFormat, int flags);
    bool ScaleToBitmap(const AVFrame* frame, TIEBitmap& bitmap, int width, int height);
    bool WrapYUVBuffer(const uint8_t* buffer, int64_t size, int width, int height, AVPixelFormat format);
    bool AdjustmentsWanted() const;
    bool AdjustAndConvert(const uint8_t* const data[3], const int linesize[3], int width, int height,
                          AVPixelFormat format, TIEBitmap& bmpEx);
    int ScaleIntoWorkBuffer(const uint8_t* ptr, int SrcW, int SrcH, AVPixelFormat SrcFormat, int TrgW,
                            int TrgH, int& pictureSize);
    bool KeepFrame(int width, int height, AVPixelFormat format);
    int PackIntoWorkBuffer(const AVFrame* frame, bool exactSize);
    int BeginFrameStream(const AVFrame* pFrame, TMemoryStream& ms);
    int FitFrameIntoWorkBuffer(const AVFrame* frame, int iWidth, int iHeight, int& w, int& h, int& pictureSize);
    bool ReadWithHeader(const uint8_t* data, int64_t size, TIEBitmap& bmpEx);
    bool UclCompressWorkBuffer(int pictureSize, TMemoryStream& out);
    void SaveCompressed(const QString& FilePath, const TYUVHeaderData& header, const uint8_t* picture,
                        int64_t size);

    ff::Frame m_yuvFrame;
    ff::Frame m_readFrame;    // padded copy of a packed picture being converted
    ff::Frame m_scaleSource;  // padded copy of a frame over plain memory
    ff::Frame m_scaleTarget;  // what the scaler writes, copied out into bitmaps and buffers
    double m_PrevMAFD = 0;
    std::vector<uint8_t> m_ptr;  // work buffer: one block, one size
    TYUVHeaderData m_header;
    ff::Sws m_ptrConverter;
    std::recursive_mutex m_Lock;
    int m_ctxFormat = -1, m_ctxWidth = 0, m_ctxHeight = 0, m_ctxRange = -1;
    int m_ctxDstFormat = -1, m_ctxDstWidth = 0, m_ctxDstHeight = 0, m_ctxFlags = 0;
    int m_rotate = 0;
    bool m_hflip = false, m_vflip = false, m_grayscale = false, m_EnableAdjustments = true;
    std::vector<uint8_t> m_rotateWork;  // rotation target, copied back over the picture
    int m_ColorSpace, m_ColorRange, m_ColorTransfer, m_ColorPrimatives;
};
