// Cutting and probing through the remuxer, for bench/run.sh to time beside ffmpeg and ffprobe.
//
//   bench_trim range IN FIRST LAST     the cut for the video packets FIRST..LAST (fractions of the
//                                      count; FIRST moves on to a key frame): prints
//                                      "startPos startPts endPos inFrame outFrame startSec endSec"
//   bench_trim lossless OUT IN startPos startPts endPos inFrame outFrame    LosslessTrim, with audio
//   bench_trim moov IN                 ParseMOOV on the file through a plain I/O context
#include "uExtraDataHandler.h"
#include "uTFFmpegRemuxer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: bench_trim range IN FIRST LAST | lossless OUT IN sp spts ep in out | moov IN\n");
    return 2;
}

struct Packet {
    int64_t pos, pts;
    bool key;
};

int Range(const char* path, double first, double last)
{
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path, nullptr, nullptr) < 0)
        return 1;
    ff::InputFormat input(raw);
    avformat_find_stream_info(input.get(), nullptr);
    const int video = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0)
        return 1;
    std::vector<Packet> packets;
    ff::Packet pkt = ff::MakePacket();
    while (av_read_frame(input.get(), pkt.get()) >= 0) {
        if (pkt->stream_index == video)
            packets.push_back({pkt->pos, pkt->pts, (pkt->flags & AV_PKT_FLAG_KEY) != 0});
        av_packet_unref(pkt.get());
    }
    if (packets.empty())
        return 1;
    size_t in = size_t(first * double(packets.size()));
    while (in < packets.size() && !packets[in].key)
        ++in;
    const size_t out = std::min(packets.size() - 1, size_t(last * double(packets.size())));
    if (in >= out)
        return 1;
    const AVRational tb = input->streams[video]->time_base;
    const double base = input->streams[video]->start_time == AV_NOPTS_VALUE ? 0 : double(input->streams[video]->start_time);
    std::printf("%lld %lld %lld %zu %zu %.6f %.6f\n", (long long)packets[in].pos, (long long)packets[in].pts,
                (long long)packets[out].pos, in, out, (double(packets[in].pts) - base) * av_q2d(tb),
                (double(packets[out].pts) - base) * av_q2d(tb));
    return 0;
}

int Lossless(char** a)
{
    TFFmpegRemuxer remuxer;
    int64_t count = 0;
    const bool ok = remuxer.LosslessTrim(a[0], a[1], "", "", true, false, 0, 0, 0, 0, false, std::atoll(a[2]),
                                         std::atoll(a[3]), std::atoll(a[4]), 0, std::atoll(a[5]), std::atoll(a[6]),
                                         "bench", count);
    if (!ok) {
        std::fprintf(stderr, "%s\n", remuxer.LastError().toUtf8().constData());
        return 1;
    }
    std::fprintf(stderr, "%lld video packets\n", (long long)count);
    return 0;
}

int Moov(const char* path)
{
    AVIOContext* io = nullptr;
    if (avio_open(&io, path, AVIO_FLAG_READ) < 0)
        return 1;
    AVFormatContext* ctx = avformat_alloc_context();
    ctx->pb = io;
    TExtraDataHandler handler;
    handler.ParseMOOV(ctx);
    std::printf("SPS %d\n", handler.SPSCount());
    ctx->pb = nullptr;
    avformat_free_context(ctx);
    avio_closep(&io);
    return handler.SPSCount() > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::string_view(argv[1]) == "range")
        return Range(argv[2], std::atof(argv[3]), std::atof(argv[4]));
    if (argc == 9 && std::string_view(argv[1]) == "lossless")
        return Lossless(argv + 2);
    if (argc == 3 && std::string_view(argv[1]) == "moov")
        return Moov(argv[2]);
    return Usage();
}
