// The preview recorder's temporary files through the remuxer, for bench/run.sh to time beside
// ffmpeg on the same frames. Every mode but "make" and "audio" prints its seconds on stdout.
//
//   bench_remux make OUT.video FRAMES.bgr W H COUNT   records of the first COUNT BGR24 frames, 25/s
//   bench_remux audio OUT.audio PCM.raw RATE CHANNELS s16le samples plus the recorder's trailer
//   bench_remux read IN.video                         decodes every record (the reading alone)
//   bench_remux mp4|mkv|mov OUT IN.video              TempVideoFile2MP4 / MKV / MOV
//   bench_remux combine OUT V A                       CombineTempFiles
#include "uRecordingFile.h"
#include "uTFFmpegRemuxer.h"

#include <QFile>
#include <QString>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace {

constexpr int64_t kIntervalMs = 40;

int Usage()
{
    std::fprintf(stderr,
                 "usage: bench_remux make OUT.video FRAMES.bgr W H COUNT | audio OUT.audio PCM.raw RATE CHANNELS"
                 " | read IN.video | mp4|mkv|mov OUT IN.video | combine OUT V A\n");
    return 2;
}

// Writes records as the recorder does (PNG encoded on a pool, written in order), stamped 40 ms
// apart, with a trailer that gives 25 per second. Frames are read one at a time: a minute of 720p
// is 4 GB.
int MakeRecording(const QString& out, const QString& frames, int width, int height, int64_t count)
{
    QFile source(frames);
    if (!source.open(QIODevice::ReadOnly))
        return 1;
    TFileStream file(out, fmCreate);
    TRecordingWriter writer(file);
    TRecordQueue queue;
    const int64_t base = GetTickCount64();
    auto writeOne = [&] {
        std::unique_ptr<TRecordFrame> record = queue.Pop();
        writer.Append(*record);
    };
    int64_t made = 0;
    for (; made < count; ++made) {
        QImage picture(width, height, QImage::Format_BGR888);
        for (int y = 0; y < height; ++y)
            if (source.read(reinterpret_cast<char*>(picture.scanLine(y)), width * 3) != width * 3)
                return 1;
        auto record = std::make_unique<TRecordFrame>();
        record->Add(picture);
        record->pts = base + made * kIntervalMs;
        queue.Push(std::move(record));
        while (queue.Count() > 32)
            writeOne();
    }
    queue.Close();
    while (queue.Count() > 0)
        writeOne();
    writer.WriteTrailer(writer.StartTick() + made * kIntervalMs);
    return 0;
}

int MakeAudio(const QString& out, const QString& pcm, int rate, int channels)
{
    QFile source(pcm);
    if (!source.open(QIODevice::ReadOnly))
        return 1;
    TFileStream file(out, fmCreate);
    for (;;) {
        const QByteArray block = source.read(1 << 20);
        if (block.isEmpty())
            break;
        file.WriteBuffer(block.constData(), block.size());
    }
    WriteAudioTrailer(file, AV_SAMPLE_FMT_S16, rate, channels);
    return 0;
}

int ReadAll(const QString& in)
{
    TRecordingReader reader;
    if (!reader.Open(in))
        return 1;
    TRecordFrame record;
    int64_t count = 0;
    while (reader.Next(record))
        ++count;
    return count == reader.Trailer().FrameCount ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return Usage();
    const std::string mode = argv[1];
    auto arg = [&](int i) { return QString::fromLocal8Bit(argv[i]); };
    if (mode == "make" && argc == 7)
        return MakeRecording(arg(2), arg(3), std::atoi(argv[4]), std::atoi(argv[5]), std::atoll(argv[6]));
    if (mode == "audio" && argc == 6)
        return MakeAudio(arg(2), arg(3), std::atoi(argv[4]), std::atoi(argv[5]));

    const auto start = std::chrono::steady_clock::now();
    int result = 0;
    try {
        TFFmpegRemuxer remuxer;
        if (mode == "read" && argc == 3)
            result = ReadAll(arg(2));
        else if (mode == "mp4" && argc == 4)
            result = remuxer.TempVideoFile2MP4(arg(2), arg(3), QString()) ? 0 : 1;
        else if (mode == "mkv" && argc == 4)
            result = remuxer.TempVideoFile2MKV(arg(2), arg(3), QString()) ? 0 : 1;
        else if (mode == "mov" && argc == 4)
            result = remuxer.TempVideoFile2MOV(arg(2), arg(3), QString()) ? 0 : 1;
        else if (mode == "combine" && argc == 5)
            result = remuxer.CombineTempFiles(arg(3), arg(4), arg(2), QString()) ? 0 : 1;
        else
            return Usage();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    std::printf("%.3f\n", seconds.count());
    return result;
}
