// The encoder's whole-file jobs on real inputs, for bench/run.sh to time beside the ffmpeg
// command line:
//   bench_jobs rewrap in.mkv out.mkv    MJPEG + PCM packets, read into memory first, re-wrapped;
//                                       prints the seconds of the re-wrap alone
//   bench_jobs merge video audio out    MergeStreams
//   bench_jobs pcm in.raw out container one hour style raw s16le 48 kHz stereo through EncodePCMAudio
#include "uKvEncoder.h"

#include <QCoreApplication>
#include <QFile>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>

namespace {

// Runs one encoder job per process and turns its bool result into the exit status: 0 for success,
// 1 for a failed job or unusable input, 2 for a command line that matches no mode. main picks
// Rewrap, Merge or Pcm by the first argument together with the exact argument count. Rewrap and
// Pcm feed the encoder through a callback that fills its buffer and reports the byte count, while
// Merge hands over file names. An Item keeps one packet between Rewrap's demuxing loop and its
// callback.
struct Item {
    QByteArray data;
    int64_t pts;
    bool video;
};

int Rewrap(const char* in, const char* out)
{
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, in, nullptr, nullptr) < 0)
        return 1;
    ff::InputFormat input(raw);
    avformat_find_stream_info(input.get(), nullptr);
    const int v = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int a = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (v < 0 || a < 0)
        return 1;
    const AVCodecParameters* vp = input->streams[v]->codecpar;
    const AVCodecParameters* ap = input->streams[a]->codecpar;
    std::deque<Item> items;
    ff::Packet pkt = ff::MakePacket();
    while (av_read_frame(input.get(), pkt.get()) >= 0) {
        if (pkt->stream_index == v || pkt->stream_index == a) {
            // Timestamps go from the stream's own time base to 100 ns units: with a time base of
            // 1/1000, a pts of 40 becomes 400000.
            const int64_t pts = av_rescale_q(pkt->pts, input->streams[pkt->stream_index]->time_base, {1, 10000000});
            // QByteArray copies the bytes here, which is needed because av_packet_unref below
            // drops the packet's hold on them.
            items.push_back({QByteArray(reinterpret_cast<const char*>(pkt->data), pkt->size), pts, pkt->stream_index == v});
        }
        av_packet_unref(pkt.get());
    }
    KvEncoder encoder;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = encoder.RewrapPackets(
        out, "mjpeg", "", vp->width, vp->height, av_q2d(input->streams[v]->avg_frame_rate), ap->sample_rate,
        ap->ch_layout.nb_channels, 16,
        [&](void* ptr, void*, int64_t& size, int64_t& pts, int64_t&, QString& type, int32_t&, int32_t&, int64_t) {
            // An exhausted queue is reported as size 0, with the buffer and the other outputs left
            // untouched.
            if (items.empty()) {
                size = 0;
                return;
            }
            const Item& item = items.front();
            std::memcpy(ptr, item.data.constData(), size_t(item.data.size()));
            size = item.data.size();
            pts = item.pts;
            type = item.video ? QStringLiteral("video") : QStringLiteral("audio");
            // item refers into the deque, so the pop has to come after its last use.
            items.pop_front();
        },
        nullptr);
    // Printed after a failed re-wrap too, so only the exit status tells whether the figure counts.
    std::printf("%.6f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return ok ? 0 : 1;
}

int Merge(const char* video, const char* audio, const char* out)
{
    KvEncoder encoder;
    return encoder.MergeStreams(video, audio, "", out, nullptr) ? 0 : 1;
}

int Pcm(const char* in, const char* out, const char* container)
{
    QFile file(QString::fromUtf8(in));
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    KvEncoder encoder;
    // 3840 bytes are 960 stereo frames of 4 bytes, which is 20 ms at 48 kHz. A read error returns
    // -1 and is clamped to 0, so it looks the same as the end of the file.
    const bool ok = encoder.EncodePCMAudio(
        out, container, 48000, 2, 16,
        [&](void* ptr, void*, int64_t& size, int64_t&, int64_t&, QString&, int32_t&, int32_t&, int64_t) {
            // Capture-sized blocks of about 20 ms.
            size = std::max<int64_t>(0, file.read(static_cast<char*>(ptr), 3840));
        },
        nullptr);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "rewrap") == 0)
        return Rewrap(argv[2], argv[3]);
    if (argc == 5 && std::strcmp(argv[1], "merge") == 0)
        return Merge(argv[2], argv[3], argv[4]);
    if (argc == 5 && std::strcmp(argv[1], "pcm") == 0)
        return Pcm(argv[2], argv[3], argv[4]);
    std::fprintf(stderr, "usage: bench_jobs rewrap in out | merge video audio out | pcm in.raw out container\n");
    return 2;
}
