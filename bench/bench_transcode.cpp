// The whole-recording transcodes fed from memory, timed by bench/run.sh beside the ffmpeg
// command line on the same raw input.
//   bench_transcode frames IN.bgr OUT CONTAINER VCODEC WIDTH HEIGHT FRAMES
//     EncodeFrames: bottom-up BGR24 frames (the file's frames looped), numbered by the encoder.
//   bench_transcode nopts IN.yuv IN.pcm OUT CONTAINER VCODEC ACODEC WIDTH HEIGHT FRAMES
//     EncodeFramesNoPTSCalc: yuv422p frames stamped at 25 fps in 1/10,000,000 with 44.1 kHz
//     stereo s16 audio, one 1764-sample chunk per frame.
#include "BenchInput.h"
#include "uKvEncoder.h"

#include <QFile>

#include <cstdio>
#include <cstring>
#include <exception>

int main(int argc, char** argv)
{
    const bool frames = argc == 9 && std::strcmp(argv[1], "frames") == 0;
    const bool nopts = argc == 11 && std::strcmp(argv[1], "nopts") == 0;
    if (!frames && !nopts) {
        std::fprintf(stderr, "usage: see the head of bench_transcode.cpp\n");
        return 2;
    }
    const int a = frames ? 0 : 1;  // argument shift of the nopts form
    QFile videoFile, audioFile;
    const QByteArray video = MapInput(videoFile, argv[2]);
    const QByteArray audio = nopts ? MapInput(audioFile, argv[3]) : QByteArray();
    const QString out = QString::fromLocal8Bit(argv[3 + a]);
    const QString container = argv[4 + a], vcodec = argv[5 + a], acodec = nopts ? argv[7] : "";
    const int width = std::atoi(argv[6 + 2 * a]), height = std::atoi(argv[7 + 2 * a]);
    const int64_t count = std::atoll(argv[8 + 2 * a]);
    const qsizetype frameSize = frames ? qsizetype((width * 3 + 3) & ~3) * height : qsizetype(width) * height * 2;
    const qsizetype available = video.size() / frameSize;
    constexpr qsizetype kChunk = 1764 * 4;
    if (available == 0 || (nopts && audio.size() < kChunk))
        return 1;

    int64_t served = 0, audioServed = 0;
    const TGetPacketData pull = [&](void* ptr, void*, int64_t& size, int64_t& pts, int64_t& dts, QString& media,
                                    int32_t&, int32_t&, int64_t) {
        // With audio, each frame is preceded by its chunk.
        if (nopts && audioServed <= served && served < count) {
            const qsizetype at = (audioServed * kChunk) % (audio.size() / kChunk * kChunk);
            std::memcpy(ptr, audio.constData() + at, size_t(kChunk));
            size = kChunk;
            pts = dts = audioServed * 400000;
            media = "audio";
            ++audioServed;
            return;
        }
        if (served >= count) {
            size = 0;
            return;
        }
        std::memcpy(ptr, video.constData() + (served % available) * frameSize, size_t(frameSize));
        size = frameSize;
        pts = dts = nopts ? served * 400000 : -1;
        media = "video";
        ++served;
    };
    try {
        KvEncoder encoder;
        if (frames)
            encoder.EncodeFrames(out, "bgr24", "", container, vcodec, "", width, height, -1, 25.0, 0, 0, 0, pull,
                                 nullptr);
        else
            encoder.EncodeFramesNoPTSCalc(out, "", "", container, vcodec, acodec, width, height, AV_PIX_FMT_YUV422P,
                                          25.0, 44100, 2, 16, 10000000, pull, nullptr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
