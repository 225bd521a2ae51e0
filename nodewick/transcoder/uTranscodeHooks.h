#pragma once
// What a task hands to its caller's code while it runs: the picture about to be encoded, each
// decoded picture, and the pictures of a frame input. Every callback runs on the thread that
// encodes (the worker with Start(1), the caller with Start(0)); it may use QImage and QPainter but
// never QPixmap, widgets or direct calls into the window.

#include <QImage>

#include <cstdint>
#include <functional>

struct AVFrame;

// A picture about to be encoded, after the graph, "-s" and "-r".
struct TVideoHookFrame {
    QImage Bitmap;                 // Format_BGR888 copy of the frame; the same image from frame to frame
    int64_t PtsMicroseconds = 0;   // the frame's output time
    bool Update = false;           // set it to have Bitmap replace the frame; else the frame goes on untouched
};

using TVideoOutputHook = std::function<void(TVideoHookFrame& frame)>;
// A decoded video frame (writable, with its side data), before the graph; it may change the planes.
using TDecodedVideoHook = std::function<void(AVFrame* frame)>;
// Fills the frame input's next picture (a black Format_BGR888 canvas of the input's size):
// 0 when it drew one, -1 at the end.
using TFrameInputReader = std::function<int(QImage& canvas)>;
// Called with the task's index on the encoding thread before the first picture is read.
using TFrameInputStart = std::function<void(int task)>;
