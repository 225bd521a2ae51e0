// The remuxer's stream copy for bench/run.sh to time beside ffmpeg's concat demuxer: the video
// of every input, one after the other, into OUT. Prints the seconds taken and the summary line.
//
//   bench_copy_stream OUT IN...
#include "uTFFmpegRemuxer.h"

#include <chrono>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_copy_stream OUT IN...\n");
        return 2;
    }
    TFFmpegRemuxer remuxer(QString::fromLocal8Bit(argv[1]));
    for (int k = 2; k < argc; ++k)
        remuxer.AddInput(QString::fromLocal8Bit(argv[k]), "", "", 0);
    const auto start = std::chrono::steady_clock::now();
    const bool ok = remuxer.CopyVideoStream(scVideoOnly);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok) {
        std::fprintf(stderr, "CopyVideoStream failed: %s\n", remuxer.LastError().toUtf8().constData());
        return 1;
    }
    std::printf("%.3f %s\n", seconds, remuxer.Log().last().toUtf8().constData());
    return 0;
}
