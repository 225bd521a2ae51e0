// Times the waveform strip of the preview recorder (747 x 74) drawing a raw stereo 16-bit file:
// the drawing reads a fixed number of samples, so its time should not grow with the recording.
#include "uKvWaveViewer.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_wave FILE.pcm [drawings]\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const int drawings = argc > 2 ? std::atoi(argv[2]) : 20;
    KvWaveViewer viewer;
    viewer.resize(747, 74);
    viewer.SetShowCursor(false);
    std::vector<double> ms;
    for (int i = 0; i < drawings; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!viewer.DrawFile(QString::fromLocal8Bit(argv[1]), 0)) {
            std::fprintf(stderr, "cannot draw %s\n", argv[1]);
            return 1;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%.3f ms median, %.3f ms best per drawing (%d drawings)\n", ms[ms.size() / 2], ms.front(),
                drawings);
    return 0;
}
