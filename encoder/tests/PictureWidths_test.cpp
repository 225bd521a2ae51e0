// Pictures of every width from 1 to 64 and a few large ones, with odd heights, through the
// encoder's conversions: swscale reads and writes whole groups of pixels, so a plain buffer on
// either side must never be handed to it as it is. Captured pictures are packed behind guard
// bytes; callers' pictures lie right before an inaccessible page.
#include "uCapturePicture.h"
#include "uKvEncoder.h"

#include "EncoderTestSupport.h"
#include "GuardedMemory.h"
#include "TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <vector>

namespace {

struct TSize {
    int width, height;
};

std::vector<TSize> Sizes()
{
    std::vector<TSize> sizes;
    for (int width = 1; width <= 64; ++width)
        sizes.push_back({width, width % 2 ? 3 : 5});
    for (const TSize large : {TSize{641, 1}, TSize{1279, 31}, TSize{1921, 33}, TSize{426, 241}, TSize{200, 113}})
        sizes.push_back(large);
    return sizes;
}

// A decoded picture: frame memory as a decoder gives it, filled with a pattern.
ff::Frame SourceFrame(AVPixelFormat format, int width, int height, int seed)
{
    ff::Frame frame = ff::MakeFrame();
    frame->format = format, frame->width = width, frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return nullptr;
    const QByteArray packed = etest::MakePicture(format, width, height, seed);
    uint8_t* planes[4] = {};
    int lines[4] = {};
    av_image_fill_arrays(planes, lines, reinterpret_cast<const uint8_t*>(packed.constData()), format, width, height, 1);
    av_image_copy(frame->data, frame->linesize, const_cast<const uint8_t**>(planes), lines, format, width, height);
    if (format == AV_PIX_FMT_PAL8)
        for (int i = 0; i < 256; ++i)
            reinterpret_cast<uint32_t*>(frame->data[1])[i] = 0xFF000000u | uint32_t(i * 0x010203);
    return frame;
}

// The same conversion by swscale into frame memory, packed afterwards.
QByteArray Reference(const AVFrame* source, AVPixelFormat to)
{
    ff::Frame out = ff::MakeFrame();
    out->format = to, out->width = source->width, out->height = source->height;
    EXPECT_GE(av_frame_get_buffer(out.get(), 0), 0);
    ff::Sws sws(sws_getContext(source->width, source->height, AVPixelFormat(source->format), source->width,
                               source->height, to, SWS_BILINEAR, nullptr, nullptr, nullptr));
    sws_scale(sws.get(), source->data, source->linesize, 0, source->height, out->data, out->linesize);
    QByteArray packed(av_image_get_buffer_size(to, source->width, source->height, 1), '\0');
    av_image_copy_to_buffer(reinterpret_cast<uint8_t*>(packed.data()), int(packed.size()), out->data, out->linesize, to,
                            source->width, source->height, 1);
    return packed;
}

TEST(PictureWidths, CapturedPicturesOfEveryWidthStayInsideTheirBuffer)
{
    const AVPixelFormat formats[] = {AV_PIX_FMT_NV12,    AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUYV422,
                                     AV_PIX_FMT_UYVY422, AV_PIX_FMT_PAL8,     AV_PIX_FMT_P010LE,   AV_PIX_FMT_BGR0,
                                     AV_PIX_FMT_RGB24};
    for (const AVPixelFormat format : formats)
        for (const TSize size : Sizes()) {
            SCOPED_TRACE(std::string(av_get_pix_fmt_name(format)) + " " + std::to_string(size.width) + "x"
                         + std::to_string(size.height));
            const ff::Frame source = SourceFrame(format, size.width, size.height, size.width);
            ASSERT_TRUE(source);
            TCapturePictureConverter converter;
            ASSERT_TRUE(converter.Prepare(source.get()));
            ASSERT_TRUE(converter.Convert(source.get()));  // false too when the guard bytes were hit
            const QByteArray got(reinterpret_cast<const char*>(converter.Data()), converter.Size());
            EXPECT_EQ(got, Reference(source.get(), converter.Format()));
        }
}

// A caller's packed picture right before an inaccessible page, in every input format that takes
// a conversion, encoded losslessly.
TEST(PictureWidths, CallersPicturesOfEveryWidthAreReadInsideTheirBuffer)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const AVPixelFormat format : {AV_PIX_FMT_BGR24, AV_PIX_FMT_YUYV422, AV_PIX_FMT_RGB32})
        for (const TSize size : Sizes()) {
            SCOPED_TRACE(std::string(av_get_pix_fmt_name(format)) + " " + std::to_string(size.width) + "x"
                         + std::to_string(size.height));
            const QByteArray picture = etest::MakePicture(format, size.width, size.height, 3);
            gtest_guard::TGuardedBuffer guarded(size_t(picture.size()));
            ASSERT_NE(guarded.Data(), nullptr);
            guarded.Fill(picture.constData());
            KvEncoder encoder;
            ASSERT_TRUE(encoder.OpenEncoder(folder.filePath("out.mkv"), "ffv1", "yuv444p", 25.0, size.width,
                                            size.height, format, 1, 0));
            EXPECT_TRUE(encoder.AddYUVFrame(guarded.Data(), int(guarded.Size()), size.width, size.height, format));
            EXPECT_TRUE(encoder.CloseEncoder());
        }
}

}  // namespace
