// Runs every conversion of the frame handler that hands buffers to libswscale over a sweep of
// picture sizes and every stored pixel format. Built without the sanitizers and run under glibc's
// malloc checker (LD_PRELOAD=libc_malloc_debug.so.0 MALLOC_CHECK_=3) by the bounds test: the
// sanitizers do not see writes made inside FFmpeg, the checker finds them when the block is freed
// and aborts.
//   YUVMallocProbe FOLDER       the sweep; prints "conversions: N" and exits 0 when all succeeded
//   YUVMallocProbe --overrun    writes one byte past a block, to show the checker is active
#include "uPixelFormatNumbers.h"
#include "uYUVHandler.h"

#include "TStream.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <QDir>
#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int g_failures = 0;
int g_conversions = 0;

void Check(bool ok, const char* what, AVPixelFormat format, int w, int h)
{
    ++g_conversions;
    if (!ok) {
        ++g_failures;
        std::fprintf(stderr, "failed: %s %s %dx%d\n", what, av_get_pix_fmt_name(format), w, h);
    }
}

// A picture with every byte different from its neighbours, so no path can skip work.
std::vector<uint8_t> Picture(int w, int h, AVPixelFormat format)
{
    std::vector<uint8_t> bytes(size_t(TYUVHandler::GetYUVSize(w, h, format)));
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7 + (i >> 8));
    return bytes;
}

// libswscale has no conversion for a few narrow pictures (yuv410p 8 pixels wide, as ffmpeg
// itself reports); the handler rightly answers false for them.
bool ScalerTakes(AVPixelFormat format, int w, int h)
{
    SwsContext* ctx = sws_getContext(w, h, format, w, h, AV_PIX_FMT_BGR24, SWS_FAST_BILINEAR, nullptr, nullptr,
                                     nullptr);
    sws_freeContext(ctx);
    return ctx != nullptr;
}

void Sweep(AVPixelFormat format, int w, int h, const QString& folder)
{
    if (!ScalerTakes(format, w, h)) {
        std::printf("not converted by libswscale: %s %dx%d\n", av_get_pix_fmt_name(format), w, h);
        return;
    }
    const std::vector<uint8_t> packed = Picture(w, h, format);
    const auto size = int64_t(packed.size());
    QImage bitmap;

    TYUVHandler plain;
    Check(plain.ReadYUV(packed.data(), size, w, h, format, bitmap), "ReadYUV", format, w, h);
    Check(plain.DecodeYUV(packed.data(), size, w, h, format, bitmap), "DecodeYUV buffer", format, w, h);
    // A frame over plain memory, as a caller may build one, and a frame of FFmpeg's own.
    ff::Frame wrapped = ff::MakeFrame();
    wrapped->width = w;
    wrapped->height = h;
    wrapped->format = format;
    av_image_fill_arrays(wrapped->data, wrapped->linesize, packed.data(), format, w, h, 1);
    Check(plain.Frame2Bitmap(wrapped.get(), bitmap), "Frame2Bitmap", format, w, h);
    Check(plain.DecodeYUV(wrapped.get(), bitmap, w * 2, h * 2 + 1), "DecodeYUV fitted", format, w, h);
    TAVPicture picture;
    std::memcpy(picture.data, wrapped->data, sizeof wrapped->data[0] * 4);
    std::memcpy(picture.linesize, wrapped->linesize, sizeof wrapped->linesize[0] * 4);
    Check(plain.Picture2Bitmap(picture, format, w, h, bitmap), "Picture2Bitmap", format, w, h);

    // The adjustment path (4:2:0 only) converts through its own work buffer.
    TYUVHandler adjusted;
    adjusted.SetHorizontalFlip(true);
    adjusted.SetRotate(90);
    Check(adjusted.ReadYUV(packed.data(), size, w, h, format, bitmap), "ReadYUV adjusted", format, w, h);
    Check(adjusted.Frame2Bitmap(wrapped.get(), bitmap), "Frame2Bitmap adjusted", format, w, h);

    // Packed results.
    TMemoryStream resized;
    int tw = w + 3, th = h + 3;
    Check(plain.ResizeYUV(packed.data(), size, w, h, format, &resized, tw, th), "ResizeYUV", format, w, h);
    std::vector<uint8_t> exact(size_t(TYUVHandler::GetYUVSize(w + 1, 2, format)));
    Check(plain.ResizeYUVEx(packed.data(), size, w, h, format, exact.data(), int(exact.size()), w + 1, 2),
          "ResizeYUVEx", format, w, h);
    if (!(av_pix_fmt_desc_get(format)->flags & AV_PIX_FMT_FLAG_RGB)) {
        std::vector<uint8_t> boxed;
        Check(TYUVHandler::LetterBoxScale(packed.data(), int(size), w, h, format, w + 5, h + 1, 0xFF0000, false,
                                          TScaleInterpolation::siLanczos4, boxed),
              "LetterBoxScale", format, w, h);
    }

    // The YUV file readers and the scaled saves.
    const QString withHeader = folder + "/header.yuv";
    const QString bare = folder + "/bare.yuv";
    const QString ucl = folder + "/picture.ucl";
    Check(plain.SaveYUVWHeader(withHeader, wrapped.get(), 0), "SaveYUVWHeader", format, w, h);
    Check(plain.ReadYUV(withHeader, bitmap), "ReadYUV file", format, w, h);
    Check(adjusted.ReadYUVWHeader(withHeader, bitmap), "ReadYUVWHeader", format, w, h);
    Check(plain.SaveYUV(bare, wrapped.get()), "SaveYUV", format, w, h);
    Check(plain.ReadYUV(bare, bitmap, w, h, format), "ReadYUV bare file", format, w, h);
    Check(plain.Picture2FileCompressedYUVUlc(picture, format, w, h, ucl), "Picture2FileCompressedYUVUlc", format, w,
          h);
    Check(plain.CompressedYUVUlc2BitmapEx(ucl, bitmap), "CompressedYUVUlc2BitmapEx", format, w, h);
    Check(plain.SaveYUV(bare, wrapped.get(), w + 2, h + 2), "SaveYUV scaled", format, w, h);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--overrun") == 0) {
        volatile size_t size = 24;  // unknown to the compiler, which would refuse the overrun
        auto* block = static_cast<uint8_t*>(std::malloc(size));
        static_cast<volatile uint8_t*>(block)[size] = 0x5A;  // volatile: not dropped before the free
        std::free(block);
        std::puts("overrun not caught");
        return 0;
    }
    if (argc != 2 || !QDir(argv[1]).exists()) {
        std::fprintf(stderr, "usage: %s FOLDER | --overrun\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    std::vector<int> widths;
    for (int w = 1; w <= 64; ++w)
        widths.push_back(w);
    for (int w : {200, 426, 1279, 1917, 4102})
        widths.push_back(w);
    for (int32_t number = 0; number < 64; ++number) {
        AVPixelFormat format = AV_PIX_FMT_NONE;
        if (!PixelFormatFromNumber(number, format))
            continue;
        for (int w : widths)
            for (int h : {7, 8})
                Sweep(format, w, h, folder);
        Sweep(format, 200, 112, folder);
    }
    std::printf("conversions: %d\nfailures: %d\n", g_conversions, g_failures);
    return g_failures == 0 ? 0 : 1;
}
