// The player core on one file, for bench/cases/94-player.sh:
//   bench_player run FILE [FILTERS]  every picture and block as fast as they decode (free run,
//                                    empty hooks); prints the count of pictures and the peak RSS
//   bench_player play FILE           real-time playback with sound to the end (empty hooks)
#include "uMediaPlayer.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

// The process's peak resident set in KiB (VmHWM).
long PeakRssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    app.setApplicationName("bench_player");
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_player run|play FILE [FILTERS]\n");
        return 2;
    }
    const QString mode = argv[1];
    TMediaPlayer player;
    std::atomic<long> pictures{0}, blocks{0};
    player.SetVideoHook([&](const AVFrame*, int64_t) { ++pictures; });
    player.SetAudioHook([&](const uint8_t*, int, int64_t) { ++blocks; });
    player.SetDropLateFrames(false);
    player.SetFreeRun(mode == "run");
    QEventLoop loop;
    QObject::connect(&player, &TMediaPlayer::stateChanged, [&](TMediaPlayer::TPlayState state) {
        if (state == TMediaPlayer::TPlayState::End)
            loop.quit();
    });
    if (!player.Open(QString::fromLocal8Bit(argv[2]), "", argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString(),
                     false)) {
        std::fprintf(stderr, "%s\n", qPrintable(player.LastError()));
        return 1;
    }
    loop.exec();
    player.Close();
    std::printf("pictures %ld blocks %ld peak_rss_kib %ld\n", pictures.load(), blocks.load(), PeakRssKiB());
    return 0;
}
