// The remuxer's whole-file copies and audio jobs, for bench/run.sh to time beside the ffmpeg
// command line on the same input:
//   bench_remux_jobs merge VIDEO AUDIO          MergeFiles (writes VIDEO's name + ".merged")
//   bench_remux_jobs extract IN OUT             ExtractStream of stream 0 (OUT's extension is replaced)
//   bench_remux_jobs combine VIDEO WAV OUT      CombineFile: the video copied, the WAV to AAC
//   bench_remux_jobs pcm IN OUT.wav RATE CH     TranscodeAudio
#include "uTFFmpegRemuxer.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <cstdlib>

namespace {

int Report(bool ok, const char* what)
{
    if (!ok)
        std::fprintf(stderr, "%s failed\n", what);
    return ok ? 0 : 1;
}

int Run(int argc, char** argv)
{
    TFFmpegRemuxer remuxer;
    const auto arg = [&](int i) { return QString::fromLocal8Bit(argv[i]); };
    if (argc == 4 && std::strcmp(argv[1], "merge") == 0)
        return Report(remuxer.MergeFiles(arg(2), arg(3)), "MergeFiles");
    if (argc == 4 && std::strcmp(argv[1], "extract") == 0) {
        QString path;
        return Report(remuxer.ExtractStream(arg(2), arg(3), QString(), QString(), 0, path), "ExtractStream");
    }
    if (argc == 5 && std::strcmp(argv[1], "combine") == 0)
        return Report(remuxer.CombineFile(arg(2), arg(3), arg(4)), "CombineFile");
    if (argc == 6 && std::strcmp(argv[1], "pcm") == 0)
        return Report(remuxer.TranscodeAudio(arg(2), arg(3), std::atoll(argv[4]), std::atoi(argv[5])),
                      "TranscodeAudio");
    std::fprintf(stderr, "usage: bench_remux_jobs merge V A | extract IN OUT | combine V WAV OUT"
                         " | pcm IN OUT.wav RATE CHANNELS\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    try {
        return Run(argc, argv);
    } catch (const ERemuxError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
