// One task through Nodewick's in-process transcoder, as the execution runs a plain output:
// bench_transcoder INPUT OUTPUT "OPTIONS". Its peer is `ffmpeg -i INPUT OPTIONS OUTPUT`.
#include "uFFTranscoder.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_transcoder INPUT OUTPUT OPTIONS\n");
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
    const int task = transcoder.AddTask(QString::fromLocal8Bit(argv[1]), QString());
    if (task < 0 || !transcoder.SetOutput(task, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]))) {
        std::fprintf(stderr, "%s\n", transcoder.LastErrMsg().toUtf8().constData());
        return 1;
    }
    transcoder.Start(0);
    return failed ? 1 : 0;
}
