// The filter dialogs' preview of a filter text on one frame (PreviewFilterText: the text made a
// libavfilter description, the frame sent through it and the stream ended), in process on a frame
// already in memory. Prints the median seconds of the runs. Its peer is
// `ffmpeg -i frame.bmp -vf TEXT -frames:v 1 -f null -`.
#include "uNodeDialogRules.h"

#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_filter_preview FRAME.bmp TEXT [RUNS]\n");
        return 2;
    }
    const QImage frame(QString::fromLocal8Bit(argv[1]));
    const QString text = QString::fromLocal8Bit(argv[2]);
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    if (frame.isNull()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<double> seconds;
    for (int i = 0; i < runs; ++i) {
        QImage out;
        const auto start = std::chrono::steady_clock::now();
        const bool ok = PreviewFilterText(frame, text, out);
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!ok) {
            std::fprintf(stderr, "no picture from %s\n", argv[2]);
            return 1;
        }
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("%.6f\n", seconds[seconds.size() / 2]);
    return 0;
}
