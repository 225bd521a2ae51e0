// Bitmaps of every width from 1 to 64 and a few large ones, with odd heights, into video:
// swscale reads whole groups of pixels, so a bitmap's last row must never be handed to it as it
// is. The callback's bitmap lies right before an inaccessible page, and the stored frames are
// exactly its pixels.
#include "uTFFmpegRemuxer.h"

#include "../../encoder/tests/GuardedMemory.h"
#include "MediaProbe.h"
#include "TestSupport.h"

#include <QImage>

#include <vector>

using namespace vtest;

namespace {

class PictureWidths : public TempDirTest {};

struct TBitmapSource {
    QImage bitmap;
    int frames = 0;
};

void HandOut(int64_t n, void* param, int, int, bool& valid, QImage& bmp)
{
    auto* source = static_cast<TBitmapSource*>(param);
    valid = n < source->frames;
    if (valid)
        bmp = source->bitmap;
}

TEST_F(PictureWidths, BitmapsOfEveryWidthAreReadInsideTheirRows)
{
    std::vector<std::pair<int, int>> sizes;
    for (int width = 1; width <= 64; ++width)
        sizes.push_back({width, width % 2 ? 3 : 5});
    for (const auto& large : {std::pair{641, 1}, std::pair{1279, 31}, std::pair{426, 241}, std::pair{200, 113}})
        sizes.push_back(large);
    for (const auto& [width, height] : sizes) {
        const std::string what = std::to_string(width) + "x" + std::to_string(height);
        const int stride = (width * 3 + 3) & ~3;  // a bitmap's rows, as QImage lays them out
        gtest_guard::TGuardedBuffer guarded(size_t(stride) * height);
        ASSERT_NE(guarded.Data(), nullptr);
        QByteArray rgb;  // the same pixels in the order the stored frames hold them
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t* pixel = guarded.Data() + size_t(y) * stride + size_t(x) * 3;
                pixel[0] = uint8_t(x * 7 + y), pixel[1] = uint8_t(y * 5 + 3), pixel[2] = uint8_t(x ^ y);
                rgb.append(char(pixel[2])).append(char(pixel[1])).append(char(pixel[0]));
            }
        TBitmapSource source;
        source.bitmap = QImage(guarded.Data(), width, height, stride, QImage::Format_BGR888);
        source.frames = 2;
        const QString out = TempPath("bitmaps.mov");
        TFFmpegRemuxer remuxer;
        ASSERT_TRUE(remuxer.RewrapBGR24ToMOVEx(out, 25, width, height, &source, HandOut)) << what;
        EXPECT_EQ(FrameMD5s(out, 0), QStringList({Md5Hex(rgb), Md5Hex(rgb)})) << what;
    }
}

}  // namespace
