// One task through Nodewick's in-process transcoder, as the execution runs a plain output:
//   bench_transcoder INPUT OUTPUT "OPTIONS"          its peer is `ffmpeg -i INPUT OPTIONS OUTPUT`
//   bench_transcoder --hook INPUT OUTPUT "OPTIONS"   the same with a picture hook that asks for
//                                                      every picture back unchanged (BGR and back)
//   bench_transcoder --frames WxH COUNT OUTPUT "OPTIONS"  COUNT pictures from the frame input at
//                                                      25/s, each copied from one of two prepared
//                                                      pictures
#include "uFFTranscoder.h"

#include <QCoreApplication>
#include <QImage>

#include <cstdio>
#include <cstring>

namespace {

// Two pictures of a pattern that FFV1 cannot shrink to nothing.
void Prepare(QImage (&pictures)[2], int w, int h)
{
    for (int k = 0; k < 2; ++k) {
        pictures[k] = QImage(w, h, QImage::Format_BGR888);
        for (int y = 0; y < h; ++y) {
            uchar* row = pictures[k].scanLine(y);
            for (int x = 0; x < w * 3; ++x)
                row[x] = uchar((x * (k + 1) + y * 3) & 0xFF);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const bool hook = mode == QLatin1String("--hook"), frames = mode == QLatin1String("--frames");
    if (argc != (hook || frames ? 5 + frames : 4)) {
        std::fprintf(stderr, "usage: bench_transcoder [--hook] INPUT OUTPUT OPTIONS\n"
                             "       bench_transcoder --frames WxH COUNT OUTPUT OPTIONS\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    TFFTranscoder transcoder;
    bool failed = true;
    QObject::connect(&transcoder, &TFFTranscoder::Terminated, [&](const TFFTerminate& t) {
        if (t.Finished)
            failed = t.Failed;
        else if (t.Failed)
            std::fprintf(stderr, "%s\n", t.ErrorText.toUtf8().constData());
    });
    char** args = argv + (hook || frames ? 2 : 1);
    QImage pictures[2];
    int count = 0, made = 0;
    int task = -1;
    if (frames) {
        const QString size = QString::fromLocal8Bit(args[0]);
        Prepare(pictures, size.section('x', 0, 0).toInt(), size.section('x', 1, 1).toInt());
        count = QString::fromLocal8Bit(args[1]).toInt();
        task = transcoder.AddTask("frameinput", QStringLiteral("-f frameinput -input_type canvas -pix_fmt bgr24 -r 25 -s %1").arg(size));
        args += 2;
    } else {
        task = transcoder.AddTask(QString::fromLocal8Bit(args[0]), QString());
        ++args;
    }
    if (task < 0 || !transcoder.SetOutput(task, QString::fromLocal8Bit(args[0]), QString::fromLocal8Bit(args[1]))) {
        std::fprintf(stderr, "%s\n", transcoder.LastErrMsg().toUtf8().constData());
        return 1;
    }
    if (hook)
        transcoder.SetVideoOutputHook(task, [](TVideoHookFrame& frame) { frame.Update = true; });
    if (frames)
        transcoder.SetFrameInput(task, [&](QImage& canvas) {
            if (made == count)
                return -1;
            const QImage& from = pictures[made++ % 2];
            for (int y = 0; y < canvas.height(); ++y)
                std::memcpy(canvas.scanLine(y), from.constScanLine(y), size_t(canvas.width()) * 3);
            return 0;
        });
    transcoder.Start(0);
    return failed ? 1 : 0;
}
