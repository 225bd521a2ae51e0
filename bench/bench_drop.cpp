// A folder of images dropped on Nodewick's source list: the listing of the folder and its
// subfolders, the image test of every file, the images handed to an image-folder source (which
// sorts them by name, digit runs by value) and its first frame. Its peer is
// `find DIR -type f | sort -V`.
#include "uNodeListRules.h"
#include "uSourceFile.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_drop FOLDER\n");
        return 2;
    }
    TDropPlan plan;
    PlanDroppedPaths({QString::fromLocal8Bit(argv[1])}, plan);
    if (!plan.ImageFolder) {
        std::fprintf(stderr, "not an image folder: %s\n", argv[1]);
        return 1;
    }
    TSourceFile source;
    source.m_SourceType = TSourceType::Image;
    source.AddFiles(plan.Files, plan.Folders, plan.Sizes, plan.Created, plan.Modified);
    QImage picture;
    if (LoadFirstPicture(plan.Files, picture) < 0) {
        std::fprintf(stderr, "no picture loads\n");
        return 1;
    }
    source.SetFirstFrame(picture);
    std::printf("%d images, first %dx%d\n", source.Files().Count(), picture.width(), picture.height());
    return 0;
}
