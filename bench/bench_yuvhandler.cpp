// Runs one frame-handler operation over every picture of a raw file, for bench/run.sh to time
// beside the ffmpeg command line that does the same job on the same file.
#include "TStream.h"
#include "uYUVHandler.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: bench_yuvhandler OPERATION FILE WIDTH HEIGHT\n"
                     "operations: bgr adjust hflip rotate90 crop resize letterbox scene\n");
        return 2;
    }
    const std::string op = argv[1];
    const int w = std::atoi(argv[3]), h = std::atoi(argv[4]);
    const bool luma = op == "scene";
    // For "scene" the file holds luma alone, w * h bytes a picture (414720 at 720x576); the other
    // operations read whole YUV420P pictures.
    const int size = luma ? w * h : TYUVHandler::GetYUVSize(w, h, AV_PIX_FMT_YUV420P);
    std::FILE* in = std::fopen(argv[2], "rb");
    if (!in || size <= 0) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    TYUVHandler handler;
    // Flip and rotation are handler state set once here, so "adjust" makes the same ReadYUV call
    // as "bgr" and differs only in what the handler was told before.
    if (op == "adjust") {
        handler.SetHorizontalFlip(true);
        handler.SetRotate(90);
    }
    std::vector<uint8_t> picture(static_cast<size_t>(size)), previous(static_cast<size_t>(size)), out;
    TMemoryStream ms;
    QImage bitmap;
    int frames = 0;
    double scoreSum = 0;
    bool ok = true;
    // A short read ends the loop, so an incomplete picture at the end of the file is neither
    // processed nor counted.
    while (std::fread(picture.data(), 1, picture.size(), in) == picture.size()) {
        const uint8_t* p = picture.data();
        if (op == "bgr" || op == "adjust") {
            ok = handler.ReadYUV(p, size, w, h, AV_PIX_FMT_YUV420P, bitmap);
        } else if (op == "hflip") {
            handler.HFlip(picture.data(), size, w, h);
        } else if (op == "rotate90") {
            handler.RotateYUV(picture.data(), size, 90, w, h);
        } else if (op == "crop") {
            // The vector has its final size after the first picture, so later rounds do not
            // allocate here. The source must reach 1380x820 to contain this cut.
            out.resize(size_t(TYUVHandler::GetYUVSize(1280, 720, AV_PIX_FMT_YUV420P)));
            ok = TYUVHandler::CropYUV(p, size, w, h, AV_PIX_FMT_YUV420P, 100, 100, 1280, 720, out.data(),
                                      int(out.size()));
        } else if (op == "resize") {
            // Rewinding lets each result overwrite the last one instead of growing the stream with
            // every picture.
            ms.SetPosition(0);
            int tw = 640, th = 360;
            ok = handler.ResizeYUV(p, size, w, h, AV_PIX_FMT_YUV420P, &ms, tw, th);
        } else if (op == "letterbox") {
            ok = TYUVHandler::LetterBoxScale(p, size, w, h, AV_PIX_FMT_YUV420P, 1920, 1080, 0, false,
                                             TScaleInterpolation::siLanczos4, out);
        } else if (op == "scene") {
            // The first picture has no predecessor, so N pictures add N - 1 scores to the sum.
            if (frames > 0) {
                ff::Frame frame = ff::MakeFrame();
                frame->width = w;
                frame->height = h;
                // The frame only borrows the vector's memory: no buffer reference is set, so
                // freeing the frame leaves the picture alone.
                frame->data[0] = picture.data();
                frame->linesize[0] = w;
                TAVPicture prev;
                prev.data[0] = previous.data();
                prev.linesize[0] = w;
                scoreSum += handler.SceneChangeScore(frame.get(), prev, w, h);
            }
            // Swapping keeps this picture for the next comparison without a copy; the older one
            // lands in picture, where the next read overwrites it.
            picture.swap(previous);
        } else {
            std::fprintf(stderr, "unknown operation %s\n", op.c_str());
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "%s failed at picture %d\n", op.c_str(), frames);
            return 1;
        }
        ++frames;
    }
    std::fclose(in);
    std::printf("%s: %d pictures (score sum %.6f)\n", op.c_str(), frames, scoreSum);
    return 0;
}
