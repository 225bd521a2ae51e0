// RewrapFile for bench/run.sh to time beside `ffmpeg -c copy` on the same input.
//
//   bench_rewrap IN OUT [STREAMS]   re-wraps IN into the container OUT's extension names
#include "uTFFmpegRemuxer.h"

#include <QString>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_rewrap IN OUT [STREAMS]\n");
        return 2;
    }
    TFFmpegRemuxer remuxer;
    const bool ok = remuxer.RewrapFile(QString::fromLocal8Bit(argv[1]), argc > 3 ? QString::fromLocal8Bit(argv[3]) : "",
                                       QString::fromLocal8Bit(argv[2]), {}, "");
    if (!ok)
        std::fprintf(stderr, "RewrapFile failed\n");
    return ok ? 0 : 1;
}
