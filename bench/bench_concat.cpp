// The joins of the remuxer, for bench/run.sh to time beside `ffmpeg -f concat -c copy`, and the
// stream probing that the video-only join does per input.
//
//   bench_concat simple|ex OUT IN...   ConcatenateSimple / ConcatenateEx with audio
//   bench_concat probe IN...           milliseconds per input of open + stream info at 50 MiB /
//                                      10 s and at FFmpeg's defaults (median of five)
#include "uTFFmpegRemuxer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

double ProbeSeconds(const char* path, bool large)
{
    const auto start = std::chrono::steady_clock::now();
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path, nullptr, nullptr) < 0)
        return -1;
    ff::InputFormat in(raw);
    if (large) {
        in->probesize = 52428800;
        in->max_analyze_duration = 10 * int64_t(AV_TIME_BASE);
    }
    if (avformat_find_stream_info(in.get(), nullptr) < 0)
        return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "probe") == 0) {
        // The median of five runs of each setting, alternating, so the page cache serves both alike.
        for (int i = 2; i < argc; ++i) {
            std::vector<double> large, plain;
            for (int run = 0; run < 5; ++run) {
                large.push_back(ProbeSeconds(argv[i], true));
                plain.push_back(ProbeSeconds(argv[i], false));
            }
            std::sort(large.begin(), large.end());
            std::sort(plain.begin(), plain.end());
            std::printf("%s 50MiB/10s %.1f ms, defaults %.1f ms\n", argv[i], large[2] * 1000, plain[2] * 1000);
        }
        return 0;
    }
    if (argc < 4 || (std::strcmp(argv[1], "simple") != 0 && std::strcmp(argv[1], "ex") != 0)) {
        std::fprintf(stderr, "usage: bench_concat simple|ex OUT IN... | probe IN...\n");
        return 2;
    }
    TFFmpegRemuxer remuxer(QString::fromLocal8Bit(argv[2]));
    for (int i = 3; i < argc; ++i)
        remuxer.AddInput(QString::fromLocal8Bit(argv[i]), "", "", 0);
    const bool ok = std::strcmp(argv[1], "simple") == 0 ? remuxer.ConcatenateSimple(true, false)
                                                         : remuxer.ConcatenateEx(true, false);
    return ok ? 0 : 1;
}
