// Reads every packet of a media file with libavformat: the end-to-end entry that proves the
// side-by-side harness runs (its peer is `ffmpeg -i FILE -c copy -f null -`).
#include "FFmpegHolders.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_demux FILE\n");
        return 2;
    }
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, argv[1], nullptr, nullptr) < 0) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    ff::InputFormat input(raw);
    ff::Packet packet = ff::MakePacket();
    long long packets = 0, bytes = 0;
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        ++packets;
        bytes += packet->size;
        av_packet_unref(packet.get());
    }
    std::printf("%lld packets, %lld bytes\n", packets, bytes);
    return 0;
}
