// The waveform dialog's picture job on its own, as the dialog runs it (worker thread, memory
// buffer, then the BMP read back):
//   bench_waveform_job INPUT "FILTER TEXT" OUTPUT.bmp
// Its peer is `ffmpeg -i INPUT -filter_complex "FILTER" -frames:v 1 OUTPUT.bmp`; the text here
// is the dialog's, which ends with " -frames:v 1".
#include "uAudioPictureJob.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_waveform_job INPUT \"FILTER TEXT\" OUTPUT.bmp\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    TAudioPictureJob job;
    int code = 1;
    QObject::connect(&job, &TAudioPictureJob::ended, &app, [&](bool failed) {
        QImage picture;
        if (failed || !job.ReadPicture(picture)) {
            std::fprintf(stderr, "%s\n", job.ErrorText().toUtf8().constData());
        } else {
            QFile out(QString::fromLocal8Bit(argv[3]));
            code = out.open(QIODevice::WriteOnly) && out.write(job.Data()) == job.Data().size() ? 0 : 1;
        }
        app.quit();
    });
    if (!job.Start(QString::fromLocal8Bit(argv[1]), QString(), QString::fromLocal8Bit(argv[2]))) {
        std::fprintf(stderr, "%s\n", job.ErrorText().toUtf8().constData());
        return 1;
    }
    app.exec();
    return code;
}
