#pragma once
// Small test clips made by the ffmpeg command line from its testsrc2 and sine sources and cached
// in the build tree, keyed by the clip's parameters: each clip is made once per build folder.

#include <QString>
#include <QStringList>

namespace vtest {

struct ClipSpec {
    QString container = "mp4";      // the file's extension: mp4, mkv, mov, avi, wav, ...
    QString videoCodec = "libx264"; // '' for no video
    QString audioCodec = "aac";     // '' for no audio
    int width = 320;
    int height = 240;
    QString frameRate = "25";       // a rate ffmpeg accepts: "25", "30000/1001"
    double duration = 1.0;          // seconds
    QString pixelFormat = "yuv420p";
    int sampleRate = 44100;
    int channels = 2;
    QString sampleFormat;           // '' for the encoder's default
    bool bFrames = false;           // H.264/HEVC with B-frames (pts != dts)
    int gop = 12;                   // key frame interval
    QStringList extraArgs;          // further output options, placed before the file name
};

// The clip's path; makes it when the cache lacks it. Fails the calling test (and returns '')
// when ffmpeg cannot make it.
QString MakeClip(const ClipSpec& clipSpec);

// Any media ffmpeg makes from args (inputs and options, without the output name), cached like the
// clips under the extension container.
QString MakeMedia(const QStringList& args, const QString& container);

// The ffmpeg arguments that make the clip (without the output file name).
QStringList ClipArguments(const ClipSpec& clipSpec);

// The cache folder: $VARNHOLT_MEDIA_CACHE, else the build tree's test-media folder.
QString MediaCacheFolder();

}  // namespace vtest
