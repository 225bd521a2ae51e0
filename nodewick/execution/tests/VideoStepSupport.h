#pragma once
// What the video step and renderer tests share: sources opened as the diagram opens them, an
// execution that runs the FFmpeg programs of the build tree, the test clips, and small readers of
// what ffprobe and ffmpeg say about a file.

#include "TDiagramExecution.h"

#include "MediaProbe.h"
#include "TestMedia.h"
#include "TestSupport.h"
#include "uSourceFile.h"

#include <QFileInfo>
#include <QImage>

#include <cmath>
#include <memory>

namespace vtest {

// A source as a drop makes it: probed, with its forced format and file information.
inline std::unique_ptr<TSourceFile> OpenSource(const QString& path)
{
    auto source = std::make_unique<TSourceFile>();
    source->SetFilePath(path);
    QString format, info;
    QImage picture;
    EXPECT_TRUE(ProbeMediaFile(path, format, info, picture)) << path.toStdString();
    source->SetForceFormat(format);
    source->SetFileInfo(info);
    return source;
}

// The clips: 2 s of 320 x 240 H.264 with B-frames and key frames every 10 frames.
inline ClipSpec H264Clip(const QString& container, bool audio = true)
{
    ClipSpec clip;
    clip.container = container;
    clip.duration = 2.0;
    clip.bFrames = true;
    clip.gop = 10;
    if (!audio)
        clip.audioCodec.clear();
    return clip;
}

inline QString ProbeEntry(const QString& path, const QString& stream, const QString& entry)
{
    const ProcessResult probed = RunFFprobe({"-select_streams", stream, "-show_entries", "stream=" + entry,
                                             "-of", "default=nw=1:nk=1", path});
    return QString::fromUtf8(probed.standardOutput).trimmed();
}

inline int CountFrames(const QString& path)
{
    const ProcessResult probed = RunFFprobe({"-count_frames", "-select_streams", "v:0", "-show_entries",
                                             "stream=nb_read_frames", "-of", "default=nw=1:nk=1", path});
    return QString::fromUtf8(probed.standardOutput).trimmed().toInt();
}

// The first audio channel decoded at 44.1 kHz, as signed 16-bit samples.
inline std::vector<int16_t> FirstChannel(const QString& path)
{
    const ProcessResult decoded = RunFFmpeg({"-i", path, "-map", "0:a:0", "-af", "pan=mono|c0=c0", "-ar", "44100",
                                             "-f", "s16le", "-c:a", "pcm_s16le", "-"});
    std::vector<int16_t> samples(size_t(decoded.standardOutput.size()) / 2);
    memcpy(samples.data(), decoded.standardOutput.constData(), samples.size() * 2);
    return samples;
}

// The frequency of a sine from its zero crossings.
inline double ToneFrequency(const QString& path)
{
    const std::vector<int16_t> samples = FirstChannel(path);
    int crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        if ((samples[i - 1] < 0) != (samples[i] < 0))
            ++crossings;
    return samples.empty() ? 0.0 : crossings / 2.0 / (double(samples.size()) / 44100.0);
}

inline double Seconds(const QString& path, const QString& stream)
{
    return ProbeEntry(path, stream, "duration").toDouble();
}

// The payload digests of a file's first video stream.
inline QStringList VideoPacketMD5s(const QString& path)
{
    const ProbedFile file = ProbeFile(path);
    QStringList digests;
    const ProbedStream* video = file.FirstOfType("video");
    if (!video)
        return digests;
    for (const ProbedPacket& packet : file.PacketsOf(video->index))
        digests << packet.md5;
    return digests;
}

// The picture shown at the time, decoded by ffmpeg; null when there is none.
inline QImage FramePicture(const QString& path, double seconds)
{
    const ProcessResult decoded = RunFFmpeg({"-ss", QString::number(seconds, 'f', 3), "-i", path, "-frames:v", "1",
                                             "-f", "image2pipe", "-c:v", "png", "-"});
    return QImage::fromData(decoded.standardOutput, "PNG").convertToFormat(QImage::Format_RGB888);
}

// Each colour channel within the tolerance: coded pictures move colours a little.
inline bool NearColor(const QImage& picture, int x, int y, QRgb expected, int tolerance = 40)
{
    if (!picture.valid(x, y))
        return false;
    const QRgb got = picture.pixel(x, y);
    return std::abs(qRed(got) - qRed(expected)) <= tolerance && std::abs(qGreen(got) - qGreen(expected)) <= tolerance
           && std::abs(qBlue(got) - qBlue(expected)) <= tolerance;
}

// The clips of the stack, overlay and concatenation renderers: red 320 x 240 at 25 fps with
// 440 Hz for 2 s, blue 640 x 480 at 29.97 fps with 880 Hz for 3 s, green 320 x 240 without sound
// for 2 s, yellow 1920 x 800 without sound for 1 s.
inline QString RedClip()
{
    return MakeMedia({"-f", "lavfi", "-i", "color=c=red:s=320x240:r=25:d=2", "-f", "lavfi", "-i",
                      "sine=frequency=440:sample_rate=44100:duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                      "-c:a", "aac", "-shortest"},
                     "mp4");
}
inline QString BlueClip()
{
    return MakeMedia({"-f", "lavfi", "-i", "color=c=blue:s=640x480:r=30000/1001:d=3", "-f", "lavfi", "-i",
                      "sine=frequency=880:sample_rate=44100:duration=3", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                      "-c:a", "aac", "-shortest"},
                     "mp4");
}
inline QString GreenClip()
{
    return MakeMedia({"-f", "lavfi", "-i", "color=c=0x00C000:s=320x240:r=25:d=2", "-c:v", "libx264", "-pix_fmt",
                      "yuv420p"},
                     "mp4");
}
inline QString WideClip()
{
    return MakeMedia({"-f", "lavfi", "-i", "color=c=yellow:s=1920x800:r=25:d=1", "-c:v", "libx264", "-pix_fmt",
                      "yuv420p"},
                     "mp4");
}

// An execution whose steps run the ffmpeg programs of the build tree.
class VideoStepTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        m_Execution.SetProgramFolder(QStringLiteral(VARNHOLT_PROGRAM_FOLDER));
    }
    QString Project() const { return TempPath("project"); }
    QString Videos() const { return TempPath("project/Videos"); }

    TDiagramExecution m_Execution;
};

}  // namespace vtest
