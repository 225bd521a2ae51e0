// Nodewick's preview recording, for bench/cases/95-recording.sh:
//   bench_recording record FILE SECONDS FOLDER
//       plays FILE in a player whose picture view is 1280x720 with the wave strip below, records
//       SECONDS of it and keeps it as MP4 in FOLDER; a second name of the ".video" file stays as
//       FOLDER/recording.video. Prints the main thread's capture time per picture (mean and
//       largest), the largest queue depth, pictures queued and dropped, peak RSS, and the
//       conversion's seconds (from the answer to the keep question to the finished file).
//   bench_recording pngs IN.video FOLDER
//       writes the records' PNG pictures as FOLDER/frame1.png, frame2.png, ... (the peer's input)
#include "MemoryStatus.h"
#include "udlgKeepRecording.h"
#include "udlgSingleView.h"
#include "uKvWaveViewer.h"
#include "uPictureView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRadioButton>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

int64_t PeakRssKiB()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

int Record(const QString& path, int seconds, const QString& folder)
{
    QString forced, info;
    QImage picture;
    if (!ProbeMediaFile(path, forced, info, picture)) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        return 1;
    }
    TSourceFile source;
    source.SetFilePath(path);
    source.SetFirstFrame(picture);
    source.SetForceFormat(forced);
    source.SetFileInfo(info);
    TParentVars vars;
    vars.OutputFolder = folder;
    vars.OutputPath = folder + "/Bench";
    TdlgSingleView view;
    view.SetParentVars(&vars);
    view.resize(1280, 900);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view))
        return 1;
    // The picture view 1280x720 whatever the bars and the wave strip take.
    view.resize(1280, 900 + 720 - view.ImageEnView1->height());
    QApplication::processEvents();
    if (!view.OpenFile(&source, QString()) || !QTest::qWaitFor([&] { return view.FramesShown() > 0; }, 10000)) {
        std::fprintf(stderr, "cannot play %s\n", qPrintable(path));
        return 1;
    }
    view.tbRecordClick();
    if (!view.IsRecording())
        return 1;
    const QString copy = folder + "/recording.video";
    QFile::remove(copy);
    if (::link(QFile::encodeName(view.Recorder().VideoFilePath()).constData(), QFile::encodeName(copy).constData()) != 0)
        return 1;
    view.tbbPlayClick();
    QTest::qWait(seconds * 1000);

    QElapsedTimer conversion;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<TdlgKeepRecording*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        answer.stop();
        dialog->optMP4->click();
        conversion.start();
        dialog->btnOK->click();
    });
    answer.start(10);
    view.tbRecordClick();  // returns when the file is finished
    const double convertSeconds = double(conversion.nsecsElapsed()) / 1e9;
    const TdlgSingleView::TCaptureTimes& times = view.CaptureTimes();
    std::printf("view %dx%d wave %d captured %lld mean_ms %.3f max_ms %.3f max_queue %lld queued %lld dropped %lld "
                "peak_rss_mb %lld convert_s %.2f file %s\n",
                view.ImageEnView1->width(), view.ImageEnView1->height(), view.WaveViewer->height(),
                static_cast<long long>(times.Count), times.Count ? double(times.TotalNs) / double(times.Count) / 1e6 : 0.0,
                double(times.MaxNs) / 1e6, static_cast<long long>(view.Recorder().MaxQueueDepth()),
                static_cast<long long>(view.Recorder().Queued()), static_cast<long long>(view.Recorder().Dropped()),
                static_cast<long long>(PeakRssKiB() / 1024), convertSeconds, qPrintable(view.OutputVideoFile()));
    return view.OutputVideoFile().isEmpty() ? 1 : 0;
}

int WritePngs(const QString& in, const QString& folder)
{
    try {
        TFileStream file(in, fmOpenRead);
        const int64_t end = file.Size() - kVideoTrailerSize;
        TRecordFrame record;
        int n = 0;
        while (record.ReadEncoded(file, end)) {
            QFile png(QString("%1/frame%2.png").arg(folder).arg(++n));
            if (!png.open(QIODevice::WriteOnly) ||
                png.write(reinterpret_cast<const char*>(record.ms.Memory()), record.ms.Size()) != record.ms.Size())
                return 1;
        }
        std::printf("%d\n", n);
        return n > 0 ? 0 : 1;
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    platform::KeepFewMemoryArenas();  // as Nodewick does
    QApplication app(argc, argv);
    const QString mode = argc > 1 ? argv[1] : "";
    if (mode == "record" && argc == 5)
        return Record(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]), QString::fromLocal8Bit(argv[4]));
    if (mode == "pngs" && argc == 4)
        return WritePngs(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    std::fprintf(stderr, "usage: bench_recording record FILE SECONDS FOLDER | pngs IN.video FOLDER\n");
    return 2;
}
