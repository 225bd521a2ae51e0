// Throughput of the preview recorder's PNG records on busy frames (bench/run.sh makes them with
// ffmpeg's mandelbrot and cellauto sources), and the memory a recording queue needs when frames
// arrive at a fixed rate. Prints one line per measurement.
//
//   bench_png_records FRAMES.bgr W H encode ENCODER THREADS
//       ENCODER: ours | avcodec:LEVEL:PRED | qt:QUALITY (-1 = Qt's default)
//   bench_png_records FRAMES.bgr W H feed FPS SECONDS THREADS
#include "uRecordingFile.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

std::vector<QImage> LoadFrames(const char* path, int width, int height)
{
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    std::vector<QImage> frames;
    for (;;) {
        QImage frame(width, height, QImage::Format_BGR888);
        for (int y = 0; y < height; ++y)
            if (file.read(reinterpret_cast<char*>(frame.scanLine(y)), width * 3) != width * 3)
                return frames;
        frames.push_back(frame);
    }
}

long PeakRssKiB()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

// Encodes every frame on one thread with Qt's PNG writer; returns the total bytes.
int64_t EncodeWithQt(const std::vector<QImage>& frames, int quality)
{
    int64_t total = 0;
    for (const QImage& frame : frames) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "PNG");
        writer.setQuality(quality);
        writer.write(frame);
        total += png.size();
    }
    return total;
}

// Encodes every frame through the recording queue with the given number of workers, draining it
// in order as the recorder thread does; returns the total bytes.
int64_t EncodeWithQueue(const std::vector<QImage>& frames, int threads, const TPngSettings& png)
{
    TRecordQueue queue(threads, png);
    for (const QImage& image : frames) {
        auto frame = std::make_unique<TRecordFrame>();
        frame->Add(image);
        queue.Push(std::move(frame));
    }
    queue.Close();
    int64_t total = 0;
    while (std::unique_ptr<TRecordFrame> frame = queue.Pop())
        total += frame->ms.Size();
    return total;
}

int Encode(const std::vector<QImage>& frames, const QString& encoder, int threads)
{
    const Clock::time_point start = Clock::now();
    int64_t bytes = 0;
    if (encoder.startsWith("qt:")) {
        bytes = EncodeWithQt(frames, encoder.mid(3).toInt());
    } else {
        TPngSettings png;
        if (encoder.startsWith("avcodec:")) {
            const QStringList parts = encoder.split(':');
            png.CompressionLevel = parts.value(1).toInt();
            png.Prediction = parts.value(2).toInt();
        }
        bytes = EncodeWithQueue(frames, threads, png);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double n = double(frames.size());
    std::printf("%-16s threads %d  %7.1f records/s  %7.2f ms/record  %9.0f bytes/record\n",
                encoder.toLocal8Bit().constData(), threads, n / seconds, seconds * 1000 / n, double(bytes) / n);
    return 0;
}

// Feeds frames at a fixed rate, as the preview window does, while a recorder thread writes them;
// reports the peak memory and the longest the queue got.
int Feed(const std::vector<QImage>& frames, double fps, double seconds, int threads)
{
    QTemporaryDir folder;
    TFileStream file(folder.filePath("feed.video"), fmCreate);
    TRecordingWriter writer(file);
    TRecordQueue queue(threads);
    std::thread recorder([&] {
        while (std::unique_ptr<TRecordFrame> frame = queue.Pop())
            writer.Append(*frame);
    });
    const long baseline = PeakRssKiB();
    const auto period = std::chrono::duration<double>(1.0 / fps);
    const Clock::time_point start = Clock::now();
    const int total = int(fps * seconds);
    size_t longest = 0;
    for (int k = 0; k < total; ++k) {
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(period * k));
        auto frame = std::make_unique<TRecordFrame>();
        // The preview composes a new bitmap for every frame; a shared one would hide the queue's cost.
        frame->Add(frames[size_t(k) % frames.size()].copy());
        queue.Push(std::move(frame));
        longest = std::max(longest, queue.Count());
    }
    const Clock::time_point stop = Clock::now();
    queue.Close();
    recorder.join();
    writer.WriteTrailer(GetTickCount64());
    const double drain = std::chrono::duration<double>(Clock::now() - stop).count();
    std::printf("feed %.0f fps %.0f s threads %d: %lld records, peak RSS %.1f MB (%.1f MB before), "
                "longest queue %zu, drain after stop %.2f s, file %.1f MB\n",
                fps, seconds, threads, static_cast<long long>(writer.FrameCount()), PeakRssKiB() / 1024.0,
                baseline / 1024.0, longest, drain, double(file.Size()) / 1e6);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 7) {
        std::fprintf(stderr, "usage: bench_png_records FRAMES.bgr W H encode ENCODER THREADS\n"
                             "       bench_png_records FRAMES.bgr W H feed FPS SECONDS THREADS\n");
        return 2;
    }
    const std::vector<QImage> frames = LoadFrames(argv[1], std::atoi(argv[2]), std::atoi(argv[3]));
    if (frames.empty()) {
        std::fprintf(stderr, "no frames in %s\n", argv[1]);
        return 1;
    }
    if (std::strcmp(argv[4], "encode") == 0)
        return Encode(frames, QString::fromLocal8Bit(argv[5]), std::atoi(argv[6]));
    if (std::strcmp(argv[4], "feed") == 0 && argc >= 8)
        return Feed(frames, std::atof(argv[5]), std::atof(argv[6]), std::atoi(argv[7]));
    return 2;
}
