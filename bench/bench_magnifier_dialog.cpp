// Times the magnifier dialog's work for one brightness change, as the slider fires it on every
// step: the magnified view rendered again (crop, resampling, outline, brightness) and the thumbnail
// rendered again (darkening, the bright region, outline), on a new node of the frame's size.
// Prints milliseconds per event (median and mean).
#include "udlgConfigureMagnifier.h"

#include <QApplication>
#include <QImage>
#include <QSlider>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_magnifier_dialog FRAME.bmp [events]\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    QImage frame(QString::fromLocal8Bit(argv[1]));
    const int events = argc > 2 ? std::atoi(argv[2]) : 30;
    if (frame.isNull() || events < 1) {
        std::fprintf(stderr, "cannot read the frame %s\n", argv[1]);
        return 1;
    }
    TdlgConfigureMagnifier dialog;
    dialog.SetParams(frame, QString(), QString());
    std::vector<double> ms;
    for (int i = 0; i < events; ++i) {
        const auto start = std::chrono::steady_clock::now();
        // The slider's handler renders the magnified view; the thumbnail follows as after a drag.
        dialog.tkBrightness->setValue(i % 2 == 0 ? 25 : 26);
        dialog.RenderThumbnail();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    const double mean = std::accumulate(ms.begin(), ms.end(), 0.0) / double(ms.size());
    std::printf("%dx%d %.3f ms median, %.3f ms mean per event (%d events)\n", frame.width(), frame.height(),
                ms[ms.size() / 2], mean, events);
    return 0;
}
