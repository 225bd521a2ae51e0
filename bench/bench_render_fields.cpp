// The deinterlace dialog's preview: RenderFields of one method on one frame already in memory,
// as the dialog runs it on the main thread on every list change. Google Benchmark; the frame and
// the method word come first on the command line:
//   bench_render_fields FRAME.bmp METHOD [benchmark options]
// Its peer is `ffmpeg -i frame.bmp -vf "<the method's chain>" -frames:v 2 -f null -`.
#include "uRenderFields.h"

#include <QImage>

#include <benchmark/benchmark.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_render_fields FRAME.bmp METHOD [benchmark options]\n");
        return 2;
    }
    const QImage frame(QString::fromLocal8Bit(argv[1]));
    const QString method = QString::fromLocal8Bit(argv[2]);
    if (frame.isNull()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    QImage A, B;
    if (!RenderFields(frame, method, QStringLiteral("tff"), &A, &B)) {
        std::fprintf(stderr, "RenderFields refused %s\n", argv[2]);
        return 1;
    }
    benchmark::RegisterBenchmark(("RenderFields/" + method.toStdString()).c_str(), [&](benchmark::State& state) {
        // The same two pictures every run, as the dialog keeps them.
        QImage a, b;
        for (auto _ : state)
            benchmark::DoNotOptimize(RenderFields(frame, method, QStringLiteral("tff"), &a, &b));
    })->Unit(benchmark::kMillisecond);
    argv[2] = argv[0];
    int rest = argc - 2;
    benchmark::Initialize(&rest, argv + 2);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
