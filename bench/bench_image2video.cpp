// Nodewick's Image2Video renderer: an image folder as a drop makes it, the filter set to one clip of
// the images' own size without wrapping, into the MKV preset's FFV1, through the execution's MKV
// step; peer `ffmpeg -framerate 25 -i %d.png -c:v ffv1 out.mkv`.
// Usage: bench_image2video IMAGE_FOLDER OUTPUT_FOLDER WIDTHxHEIGHT
#include "TDiagramExecution.h"
#include "uNodeListRules.h"
#include "uSourceFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_image2video IMAGE_FOLDER OUTPUT_FOLDER WIDTHxHEIGHT\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    TDropPlan plan;
    PlanDroppedPaths({QString::fromLocal8Bit(argv[1])}, plan);
    if (!plan.ImageFolder) {
        std::fprintf(stderr, "%s is no image folder\n", argv[1]);
        return 1;
    }
    TSourceFile source;
    source.SetFilePath(plan.FolderPath);
    source.m_SourceType = TSourceType::Image;
    source.AddFiles(plan.Files, plan.Folders, plan.Sizes, plan.Created, plan.Modified);
    TFilterInfo* filter = source.Filters().Add("Image2Video");
    filter->Internal = "SortBy=File:FrameRate=25:Resolution=" + QString::fromLocal8Bit(argv[3])
                       + ":Interpolation=NN:BkColor=0:Segmentation=0:SegmentBy=Images:Naming=:Range=:Wrap=No";
    TOutputInfo* output = source.Filters().Outputs()->Add("MKV");

    QElapsedTimer timer;
    timer.start();
    TDiagramExecution execution;
    execution.ExportMkv(source, *output, QString::fromLocal8Bit(argv[2]), true);
    if (!execution.Failures().empty()) {
        std::fprintf(stderr, "%s\n", qPrintable(execution.FailureSummary()));
        return 1;
    }
    std::printf("%s in %lld ms\n", qPrintable(output->FilePath), static_cast<long long>(timer.elapsed()));
    return 0;
}
