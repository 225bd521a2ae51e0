#pragma once
// Reads a media file with libavformat and libavcodec so tests can compare what the suite wrote
// with what ffmpeg itself reads: streams, packets, and per-frame MD5s in the form of
// `ffmpeg -f framemd5`.

#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

namespace vtest {

struct ProbedStream {
    int index = 0;
    QString mediaType;     // "video", "audio", "subtitle", "data"
    QString codec;         // codec name, as ffprobe's codec_name
    AVRational timeBase{0, 1};
    int64_t startTime = 0; // in the stream's time base; AV_NOPTS_VALUE when unknown
    int64_t duration = 0;  // in the stream's time base; AV_NOPTS_VALUE when unknown
    int width = 0, height = 0;
    QString pixelFormat;
    AVRational frameRate{0, 1};   // avg_frame_rate
    int sampleRate = 0, channels = 0;
    QString sampleFormat;
    int extradataSize = 0;
};

struct ProbedPacket {
    int stream = 0;
    int64_t pts = 0, dts = 0, duration = 0;
    int flags = 0;
    int size = 0;
    QString md5;           // of the payload, lower-case hex
};

struct ProbedFile {
    QString formatName;    // e.g. "mov,mp4,m4a,3gp,3g2,mj2"
    int64_t durationUs = 0;
    std::vector<ProbedStream> streams;
    std::vector<ProbedPacket> packets;

    const ProbedStream* FirstOfType(const QString& mediaType) const;
    std::vector<ProbedPacket> PacketsOf(int stream) const;
};

// Opens the file; withPackets reads every packet too. Fails the test and returns an empty
// result when the file cannot be opened.
ProbedFile ProbeFile(const QString& path, bool withPackets = true);

// Decodes one stream and returns one MD5 per decoded frame, as `ffmpeg -f framemd5` prints them
// for that stream: video frames packed without padding in their decoded pixel format, audio as
// interleaved signed 16-bit samples.
QStringList FrameMD5s(const QString& path, int streamIndex);

// The same list from the ffmpeg command line: `ffmpeg -i path -map 0:N -f framemd5 -`; what
// ffmpeg said (it runs at "-loglevel error") goes to complaints when given.
QStringList FFmpegFrameMD5s(const QString& path, int streamIndex, QByteArray* complaints = nullptr);

// Entries of one stream ("v:0", "a:0") as ffprobe's -show_entries stream=... gives them, from one
// run, by name; "nb_read_frames" among them has the frames counted. A missing entry is ''.
QMap<QString, QString> FFprobeStreamEntries(const QString& path, const QString& stream, const QStringList& entries);

// FFmpegFrameMD5s of several files from one ffmpeg run (a process start costs more than decoding
// a small clip): each list as a run of its own gives it. When that run fails or complains, each
// file is run again alone, so complaints[i], when given, holds what ffmpeg said of paths[i].
std::vector<QStringList> FFmpegFrameMD5sOfFiles(const QStringList& paths, int streamIndex,
                                                std::vector<QByteArray>* complaints = nullptr);

}  // namespace vtest
