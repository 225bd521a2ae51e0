// Nodewick's preview player on one file, for bench/cases/95-preview.sh:
//   bench_preview FILE FILTERS  plays the file to its end through the filter chain in a player
//                               whose picture view is 960x540, shown on the display; prints the
//                               pictures shown, the pictures the core dropped and the CPU seconds
#include "udlgSingleView.h"
#include "uPictureView.h"

#include <QApplication>
#include <QTest>

#include <sys/resource.h>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_preview FILE FILTERS\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    QString forced, info;
    QImage picture;
    if (!ProbeMediaFile(path, forced, info, picture)) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    TSourceFile source;
    source.SetFilePath(path);
    source.SetFirstFrame(picture);
    source.SetForceFormat(forced);
    source.SetFileInfo(info);
    TdlgSingleView view;
    view.resize(960, 700);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view)) {
        std::fprintf(stderr, "the preview window was never shown\n");
        return 1;
    }
    // The picture view 960x540 whatever the bars take.
    view.resize(960, 700 + 540 - view.ImageEnView1->height());
    QApplication::processEvents();
    if (!view.OpenFile(&source, argv[2]) || !QTest::qWaitFor([&] { return view.FramesShown() > 0; }, 10000)) {
        std::fprintf(stderr, "cannot play %s\n", argv[1]);
        return 1;
    }
    view.tbbPlayClick();
    while (view.IsPlaying())
        QTest::qWait(100);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("view %dx%d shown %d dropped %d cpu %.2f\n", view.ImageEnView1->width(),
                view.ImageEnView1->height(), view.FramesShown(), view.Player()->DroppedFrames(), cpu);
    return 0;
}
