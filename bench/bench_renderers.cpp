// Nodewick's magnify and waveform renderers on one source through the MKV step (FFV1, audio
// copied), for bench/run.sh to time beside an ffmpeg graph that draws the same layout:
//   bench_renderers magnify SOURCE PROJECT   thumbnail mode: a 480x270 thumbnail at the bottom left,
//                                            the 80x40 region at (400, 100) of it enlarged to
//                                            640x320 at the top right, on a 0x202020 canvas
//   bench_renderers waveform SOURCE PROJECT PICTURE SECONDS   "Stream" scope: the source at (0, 0),
//                                            the picture below it with its cursor over SECONDS
#include "TDiagramExecution.h"
#include "uSourceFile.h"

#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool magnify = args.size() == 4 && args[1] == "magnify";
    const bool waveform = args.size() == 6 && args[1] == "waveform";
    if (!magnify && !waveform) {
        std::fprintf(stderr, "usage: bench_renderers magnify SOURCE PROJECT | waveform SOURCE PROJECT PICTURE SECONDS\n");
        return 2;
    }
    TSourceFile source;
    QString format, info;
    QImage first;
    if (!ProbeMediaFile(args[2], format, info, first))
        return 1;
    source.SetFilePath(args[2]);
    source.SetForceFormat(format);
    source.SetFileInfo(info);
    source.SetFirstFrame(first);
    TFilterInfo* filter = source.Filters().Add(magnify ? "Magnify" : "Waveform");
    if (magnify) {
        filter->Internal = "Canvas=1920:1080:2105376|Region=400:100:80:40:4:255|Thumbnail=0:810:480:270:80:1:0:1:"
                           "12632256|Magnify=1280:0:640:320:0:0:Nearest Neighbor|FC=1700:20:100:40:26:16777215:0:0|"
                           "Full=0:0:0:0|Text=";
    } else {
        TAudioParam2 layout;
        DefaultAudioParam2(layout);
        const QImage picture(args[4]);
        layout.rVideo = TRect::FromSize(0, 0, first.width(), first.height());
        layout.rAudio = TRect::FromSize(0, first.height(), picture.width(), picture.height());
        layout.iCanvasWidth = std::max(first.width(), picture.width());
        layout.iCanvasHeight = first.height() + picture.height();
        filter->Params2 = AudioParam2ToString(layout);
        filter->bmp = picture.convertToFormat(QImage::Format_BGR888);
        filter->Duration = int64_t(args[5].toDouble() * 1e6);
    }
    TOutputInfo* output = source.Filters().Outputs()->Add("MKV");
    TDiagramExecution execution;
    execution.ExportMkv(source, *output, args[3], true);
    if (!execution.Failures().empty()) {
        std::fprintf(stderr, "%s\n", qPrintable(execution.FailureSummary()));
        return 1;
    }
    return 0;
}
