// The compressed-YUV forms on one packed picture: MB/s of picture compressed and the compression
// ratio of the zlib buffer (Frame2YUVCompressed) and the UCL buffer (Frame2YUVCompressed2).
//   bench_yuv_compress PICTURE.yuv W H RUNS
#include "uYUVHandler.h"

#include <QFile>

extern "C" {
#include <libavutil/imgutils.h>
}

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_yuv_compress PICTURE.yuv W H RUNS\n");
        return 2;
    }
    // RUNS below 1, or text that atoi reads as 0, is raised to 1, so the division by runs further
    // down stays defined.
    const int w = std::atoi(argv[2]), h = std::atoi(argv[3]), runs = std::max(1, std::atoi(argv[4]));
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray raw = file.readAll();
    // Only the first picture is used: a longer file passes, while a shorter one ends the run with
    // exit code 1.
    const int size = TYUVHandler::GetYUVSize(w, h, AV_PIX_FMT_YUV420P);
    if (raw.size() < size)
        return 1;
    ff::Frame frame = ff::MakeFrame();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = w;
    frame->height = h;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return 1;
    uint8_t* src[4] = {};
    int lines[4] = {};
    // With alignment 1 the plane pointers lead straight into raw, which must live until the copy
    // is done. The frame's own rows may be padded, so the copy takes both sets of line sizes.
    av_image_fill_arrays(src, lines, reinterpret_cast<const uint8_t*>(raw.constData()), AV_PIX_FMT_YUV420P, w, h, 1);
    av_image_copy(frame->data, frame->linesize, const_cast<const uint8_t**>(src), lines, AV_PIX_FMT_YUV420P, w, h);

    TYUVHandler handler;
    struct Form {
        const char* name;
        bool (TYUVHandler::*compress)(const AVFrame*, std::vector<uint8_t>&);
    };
    for (const Form form : {Form{"zlib", &TYUVHandler::Frame2YUVCompressed}, Form{"ucl", &TYUVHandler::Frame2YUVCompressed2}}) {
        std::vector<uint8_t> out;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < runs; ++i)
            if (!(handler.*form.compress)(frame.get(), out))
                return 1;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
        // MB means 1e6 bytes: 622080 bytes in 0.01 s print as 62.2 MB/s. The ratio uses what the
        // last run left in out.
        std::printf("yuv-%s %.4f s/picture %.1f MB/s ratio %.2f\n", form.name, seconds, size / seconds / 1e6,
                    double(size) / double(out.size()));
    }
    return 0;
}
