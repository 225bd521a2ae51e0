// Probes media files as a dropped folder of videos becomes sources: each file opened, its
// information text written and its first picture decoded (ProbeMediaFile). Its peer is a shell
// loop of `ffprobe -v error FILE` and `ffmpeg -v error -i FILE -frames:v 1 -f null -`.
#include "uSourceFile.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_probe FILE...\n");
        return 2;
    }
    int failed = 0;
    for (int i = 1; i < argc; ++i) {
        QString forced, info;
        QImage picture;
        if (!ProbeMediaFile(QString::fromLocal8Bit(argv[i]), forced, info, picture) || picture.width() < 2) {
            std::fprintf(stderr, "no picture from %s\n", argv[i]);
            ++failed;
        }
    }
    return failed ? 1 : 0;
}
