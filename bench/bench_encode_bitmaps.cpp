// Bitmaps from a callback through EncodeBitmaps, for bench/run.sh to time beside ffmpeg on the
// same frames. The frames are mapped and handed out as bitmaps over the mapping, so the run
// measures the conversion, the encoder and the muxer.
//
//   bench_encode_bitmaps FRAMES.bgr W H OUT.mp4    every whole BGR24 frame of the file, 25/s, H.264
#include "BenchInput.h"
#include "uTFFmpegRemuxer.h"

#include <QImage>

#include <cstdio>
#include <cstdlib>

namespace {

struct TFrames {
    QByteArray data;
    int width = 0;
    int height = 0;
    int64_t count = 0;
};

void NextFrame(int64_t number, void* param, int width, int height, bool& valid, QImage& bitmap)
{
    const auto* frames = static_cast<const TFrames*>(param);
    valid = number < frames->count;
    if (!valid)
        return;
    const auto* first = reinterpret_cast<const uchar*>(frames->data.constData()) + number * width * height * 3;
    bitmap = QImage(first, width, height, width * 3, QImage::Format_BGR888);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_encode_bitmaps FRAMES.bgr W H OUT.mp4\n");
        return 2;
    }
    QFile file;
    TFrames frames;
    frames.data = MapInput(file, argv[1]);
    frames.width = std::atoi(argv[2]);
    frames.height = std::atoi(argv[3]);
    if (frames.data.isEmpty() || frames.width <= 0 || frames.height <= 0)
        return 1;
    frames.count = frames.data.size() / (int64_t(frames.width) * frames.height * 3);
    TFFmpegRemuxer remuxer;
    return remuxer.EncodeBitmaps(QString::fromLocal8Bit(argv[4]), 25, "libx264", "yuv420p", frames.width,
                                 frames.height, NextFrame, &frames)
               ? 0
               : 1;
}
