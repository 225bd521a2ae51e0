// Nodewick's Execute of one source with "PNG (Sequential)": the execution dialog shown, its run of
// the source's output and its close, timed from the show to the close. Its peer is
// `ffmpeg -i in -an -start_number 0 Frame%d.png`.
// Usage: bench_execute SOURCE OUTPUT_FOLDER (run with QT_QPA_PLATFORM=offscreen without a display)
#include "UIntList.h"
#include "uSourceFile.h"
#include "udlgExecuteDiagram.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_execute SOURCE OUTPUT_FOLDER\n");
        return 2;
    }
    QApplication app(argc, argv);
    TProject project;
    TSourceFile* source = project.AddSource(QString::fromLocal8Bit(argv[1]));
    TOutputInfo* output = source->Outputs().Add("PNG (Sequential)");
    output->Configured = true;
    TIntList sources;
    sources.AddObject(0, source);
    QElapsedTimer timer;
    timer.start();
    TdlgExecuteDiagram dialog(nullptr);
    dialog.SetParams(&sources, "Bench", QString::fromLocal8Bit(argv[2]), &project);
    dialog.exec();
    const QString failures = dialog.Execution().FailureSummary();
    if (!failures.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(failures));
        return 1;
    }
    std::printf("%s in %lld ms\n", qPrintable(output->FilePath), static_cast<long long>(timer.elapsed()));
    return 0;
}
