// Splayfold-like export: packed RGB frames through OpenEncoder/AddYUVFrame (GOP 1, no B-frames).
// Its peer is the ffmpeg command line encoding the same raw file with the same settings.
#include "BenchInput.h"
#include "uKvEncoder.h"

#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_encoder IN.rgb OUT CODEC FRAMES\n");
        return 2;
    }
    constexpr int kWidth = 1280, kHeight = 720, kFrameSize = kWidth * kHeight * 3;
    QFile in;
    const QByteArray frames = MapInput(in, argv[1]);
    const int available = int(frames.size() / kFrameSize);
    const int count = std::atoi(argv[4]);
    if (available == 0)
        return 1;
    KvEncoder encoder;
    if (!encoder.OpenEncoder(QString::fromLocal8Bit(argv[2]), argv[3], "yuv420p", 25.0, kWidth, kHeight,
                             AV_PIX_FMT_RGB24, 1, 0))
        return 1;
    int accepted = 0;
    for (int i = 0; i < count; ++i)
        accepted += encoder.AddYUVFrame(frames.constData() + qsizetype(i % available) * kFrameSize, kFrameSize,
                                        kWidth, kHeight, AV_PIX_FMT_RGB24);
    encoder.CloseEncoder();
    std::printf("%d of %d frames accepted\n", accepted, count);
    return accepted == count ? 0 : 1;
}
