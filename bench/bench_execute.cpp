// Nodewick's Execute of one source with one output through the execution dialog, timed from its
// show to its close:
// - "png": "PNG (Sequential)"; peer `ffmpeg -i in -an -start_number 0 Frame%d.png`;
// - "csv": "CSV (Frame Hashes)" with MD5; peer `ffmpeg -i in -f framehash -hash md5 - > out.txt`;
// - "pdf": "PDF (Stream Hashes)" with the four file digests; peer md5sum, sha1sum, sha256sum and
//   sha512sum one after another.
// The report outputs run ffmpeg from PROGRAM_FOLDER.
// Usage: bench_execute SOURCE OUTPUT_FOLDER [png|csv|pdf [PROGRAM_FOLDER]]
// (run with QT_QPA_PLATFORM=offscreen without a display)
#include "UIntList.h"
#include "uSourceFile.h"
#include "udlgExecuteDiagram.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>

#include <cstdio>

int main(int argc, char** argv)
{
    const QString kind = argc > 3 ? QString::fromLatin1(argv[3]) : QStringLiteral("png");
    if (argc < 3 || argc > 5 || (kind != "png" && kind != "csv" && kind != "pdf")) {
        std::fprintf(stderr, "usage: bench_execute SOURCE OUTPUT_FOLDER [png|csv|pdf [PROGRAM_FOLDER]]\n");
        return 2;
    }
    QApplication app(argc, argv);
    TProject project;
    TSourceFile* source = project.AddSource(QString::fromLocal8Bit(argv[1]));
    // Described as a dropped file is.
    QString forced, info;
    QImage picture;
    if (!ProbeMediaFile(source->FilePath(), forced, info, picture)) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    source->SetForceFormat(forced);
    source->SetFileInfo(info);
    TOutputInfo* output = source->Outputs().Add(kind == "png"   ? "PNG (Sequential)"
                                                : kind == "csv" ? "CSV (Frame Hashes)"
                                                                : "PDF (Stream Hashes)");
    if (kind != "png") {
        // As the hash dialog leaves the output.
        output->HashType = "md5";
        output->Params = kind == "csv" ? "-hide_banner -f framehash -hash md5"
                                       : "-hide_banner -map 0 -c copy -f streamhash -hash md5";
        output->Internal = kind == "csv" ? "" : "md5,sha1,sha256,sha512";
    }
    output->Configured = true;
    TIntList sources;
    sources.AddObject(0, source);
    QElapsedTimer timer;
    timer.start();
    TdlgExecuteDiagram dialog(nullptr);
    dialog.SetParams(&sources, "Bench", QString::fromLocal8Bit(argv[2]), &project);
    if (argc > 4)
        dialog.Execution().SetProgramFolder(QString::fromLocal8Bit(argv[4]));
    dialog.exec();
    const QString failures = dialog.Execution().FailureSummary();
    if (!failures.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(failures));
        return 1;
    }
    std::printf("%s in %lld ms\n", qPrintable(output->FilePath), static_cast<long long>(timer.elapsed()));
    return 0;
}
