// Ten 1920x1080 title cards of five seconds at 25/s with audio through the title-video window's
// job, as a concatenation makes them:
//   bench_create_titles WORK_FOLDER PNG_FOLDER
// The title folder lies below WORK_FOLDER; the cards' pictures are also written as 0.png ... 9.png
// into PNG_FOLDER for the peer, `ffmpeg -stream_loop -1 -t 5 -i i.png -i audio.wav -c:v libx264
// -c:a aac -r 25 -t 5 i.mp4` once per card. Prints the seconds of the job: the window's modal run
// without its two one-second timers.
#include "uCommonLibs.h"
#include "uTitleVideo.h"
#include "udlgCreateTitle.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_create_titles WORK_FOLDER PNG_FOLDER\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    AppTempPath = QString::fromLocal8Bit(argv[1]);
    const QString pngFolder = QString::fromLocal8Bit(argv[2]);

    TTitleVideos titles;
    for (int i = 0; i < 10; ++i) {
        TTitleVideo* card = titles.Add(QStringLiteral("card %1").arg(i));
        card->SetTitle(QStringLiteral("Exhibit %1: camera %2, north entrance").arg(i + 1).arg(i % 4 + 1));
        card->SetBkColor(0x00201000 * (i + 1) & 0x00FFFFFF);
        card->SetFntSize(48);
        card->SetDuration(5);
        card->Render(1920, 1080);
        card->bmp().save(JoinPath(pngFolder, QStringLiteral("%1.png").arg(i)), "PNG");
    }

    TdlgCreateTitle dialog;
    dialog.SetParams(&titles, 25, true);
    QElapsedTimer clock;
    clock.start();
    dialog.exec();
    const qint64 timers = dialog.tmrCreateTitles.interval() + dialog.tmrClose.interval();
    for (int i = 0; i < titles.Count(); ++i)
        if (!RegularFileExists(titles.GetTitleVideo(i)->Path)) {
            std::fprintf(stderr, "no video: %s\n", qPrintable(titles.GetTitleVideo(i)->Path));
            return 1;
        }
    std::printf("%.3f\n", double(clock.elapsed() - timers) / 1000.0);
    return 0;
}
