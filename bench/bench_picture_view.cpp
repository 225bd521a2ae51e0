// Times the picture view on 1920x1080 24-bit frames in a 960x540 view, at fit (50 %) and at
// 100 %: Capture() and one paint into a QImage device, each with a new frame handed to the view
// first, as the preview player does. Prints milliseconds per frame (median and mean).
#include "BenchInput.h"
#include "uPictureView.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <vector>

namespace {

// Cycles raw bgr24 frames through one view in two rounds, first fitted and then at 100 %. Each
// step times two separate spans, SetPicture with Capture and SetPicture with render, so handing
// over the frame is part of both figures. main gathers the milliseconds of a round in two vectors
// and Report prints them.
constexpr int kWidth = 1920, kHeight = 1080;

void Report(const char* name, std::vector<double> ms)
{
    // Sorts its own copy. An even count gives the upper middle value: of 4 samples, ms[2] is the
    // third smallest.
    std::sort(ms.begin(), ms.end());
    const double mean = std::accumulate(ms.begin(), ms.end(), 0.0) / double(ms.size());
    std::printf("%-14s %.3f ms median, %.3f ms mean per frame (%zu frames)\n", name, ms[ms.size() / 2], mean,
                ms.size());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_picture_view FRAMES.bgr [passes]\n");
        return 2;
    }
    // The last argument 0 keeps a platform already set in the environment. QApplication reads the
    // variable, so this comes first.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    QFile file;
    const QByteArray input = MapInput(file, argv[1]);
    const qsizetype frameBytes = qsizetype(kWidth) * kHeight * 3;
    // The division drops an incomplete frame at the end.
    const int frames = int(input.size() / frameBytes);
    const int passes = argc > 2 ? std::atoi(argv[2]) : 5;
    if (frames < 1 || passes < 1) {
        std::fprintf(stderr, "cannot read 1920x1080 bgr24 frames from %s\n", argv[1]);
        return 1;
    }
    const auto frame = [&](int i) {
        // The QImage wraps the bytes without copying, so input must outlive each picture made
        // here. The index wraps around: with 10 frames, i = 10 is frame 0 again.
        return QImage(reinterpret_cast<const uchar*>(input.constData()) + (i % frames) * frameBytes, kWidth, kHeight,
                      kWidth * 3, QImage::Format_BGR888);
    };

    TPictureView view;
    view.resize(960, 540);
    QImage device(view.size(), QImage::Format_RGB32);
    for (const bool fit : {true, false}) {
        view.SetPicture(frame(0));
        if (fit) {
            view.Fit();
        } else {
            view.SetZoom(100);
            // Half of what the picture exceeds the view by: (1920 - 960) / 2 and (1080 - 540) / 2.
            view.SetViewXY(480, 270);
        }
        std::vector<double> capture, paint;
        for (int i = 0; i < frames * passes; ++i) {
            auto start = std::chrono::steady_clock::now();
            view.SetPicture(frame(i));
            const QImage shown = view.Capture();
            capture.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            if (shown.isNull())
                return 1;
            start = std::chrono::steady_clock::now();
            // i + 1 gives the paint another frame than the capture just had, provided the input
            // holds at least two.
            view.SetPicture(frame(i + 1));
            view.render(&device);
            paint.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        Report(fit ? "capture-fit" : "capture-100", capture);
        Report(fit ? "paint-fit" : "paint-100", paint);
    }
    return 0;
}
