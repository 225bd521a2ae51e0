// The search for the avcC/hvcC box on MP4 layouts ffmpeg writes, and on every truncation and
// broken box size of a small MP4: it always returns, and the read position is always restored.

#include "MoovAvio.h"
#include "NalTestMedia.h"
#include "uExtraDataHandler.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace vtest;
using nal::TBytes;

namespace {

uint32_t BE32(const TBytes& b, size_t p)
{
    return (uint32_t(b[p]) << 24) | (uint32_t(b[p + 1]) << 16) | (uint32_t(b[p + 2]) << 8) | b[p + 3];
}
void PutBE32(TBytes& b, size_t p, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b[p + k] = uint8_t(v >> (24 - 8 * k));
}

// The offsets of the box headers on the path to the sample entries, and of their children.
void BoxOffsets(const TBytes& b, size_t begin, size_t end, std::vector<size_t>& out)
{
    static const char* const containers[] = {"moov", "trak", "mdia", "minf", "stbl"};
    size_t pos = begin;
    while (end - pos >= 8) {
        const uint32_t size = BE32(b, pos);
        if (size < 8 || size > end - pos)
            return;
        out.push_back(pos);
        for (const char* c : containers)
            if (!std::memcmp(&b[pos + 4], c, 4))
                BoxOffsets(b, pos + 8, pos + size, out);
        if (!std::memcmp(&b[pos + 4], "stsd", 4) && size >= 24)
            out.push_back(pos + 16);  // the first sample entry
        pos += size;
    }
}

// Rewrites the 8-byte "free" box ffmpeg puts before mdat and the mdat header into one mdat header
// with size field 1 and a 64-bit size, as the muxer does for large files.
TBytes WithLargeMdat(TBytes b)
{
    for (size_t p = 0; p + 16 <= b.size(); p += BE32(b, p)) {
        if (!std::memcmp(&b[p + 4], "free", 4) && BE32(b, p) == 8 && !std::memcmp(&b[p + 12], "mdat", 4)) {
            const uint64_t size = uint64_t(BE32(b, p + 8)) + 8;
            PutBE32(b, p, 1);
            std::memcpy(&b[p + 4], "mdat", 4);
            PutBE32(b, p + 8, uint32_t(size >> 32));
            PutBE32(b, p + 12, uint32_t(size));
            return b;
        }
        if (BE32(b, p) < 8)
            break;
    }
    ADD_FAILURE() << "no free box before mdat";
    return b;
}

}  // namespace

TBytes FileBytes(const QString& path)
{
    const QByteArray a = ReadFile(path);
    return TBytes(a.begin(), a.end());
}

TEST(ParseMOOV, FindsTheRecordAndRestoresThePosition)
{
    ClipSpec faststartSpec = NalClip("mp4", "libx264");
    faststartSpec.extraArgs = QStringList{"-movflags", "+faststart"};
    const QString faststart = MakeClip(faststartSpec);
    const QString atEnd = MakeClip(NalClip("mp4", "libx264"));
    const QString hevc = MakeClip(NalClip("mp4", "libx265"));
    const QByteArray avcC = ReadVideoTrack(atEnd, 0).extradata;
    const QByteArray hvcC = ReadVideoTrack(hevc, 0).extradata;
    struct Case {
        const char* name;
        TBytes file;
        QByteArray record;
        size_t vps, sps, pps;
    } cases[] = {
        {"faststart", FileBytes(faststart), avcC, 0, 1, 1},
        {"moov at end", FileBytes(atEnd), avcC, 0, 1, 1},
        {"64-bit mdat", WithLargeMdat(FileBytes(atEnd)), avcC, 0, 1, 1},
        {"hvcC", FileBytes(hevc), hvcC, 1, 1, 1},
    };
    for (Case& c : cases) {
        BufferInput input(c.file);
        ASSERT_GE(avio_seek(input.IO(), 100, SEEK_SET), 0);
        TExtraDataHandler h;
        h.ParseMOOV(input.Context());
        EXPECT_EQ(avio_tell(input.IO()), 100) << c.name;
        EXPECT_EQ(h.VPSs.size(), c.vps) << c.name;
        EXPECT_EQ(h.SPSs.size(), c.sps) << c.name;
        EXPECT_EQ(h.PPSs.size(), c.pps) << c.name;
        EXPECT_EQ(h.Codec(), ctUnknown) << c.name;
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(h.Extradata().Memory()), int(h.Extradata().Size())),
                  c.record) << c.name;
    }

    // The same through a demuxer's own context, after it has read the file.
    AVFormatContext* raw = nullptr;
    ASSERT_GE(avformat_open_input(&raw, atEnd.toUtf8().constData(), nullptr, nullptr), 0);
    ff::InputFormat opened(raw);
    const int64_t before = avio_tell(opened->pb);
    TExtraDataHandler h;
    h.ParseMOOV(opened.get());
    EXPECT_EQ(avio_tell(opened->pb), before);
    EXPECT_EQ(h.SPSCount(), 1);
    h.ParseMOOV(nullptr);
}

TEST(ParseMOOV, SurvivesTruncationAndBrokenSizes)
{
    const TBytes file = FileBytes(MakeClip(NalClip("mp4", "libx264", false, 0.12)));
    ASSERT_LT(file.size(), 20000u);
    auto run = [](const TBytes& bytes) {
        BufferInput input(bytes);
        const int64_t start = bytes.size() > 3 ? 3 : 0;
        avio_seek(input.IO(), start, SEEK_SET);
        TExtraDataHandler h;
        h.ParseMOOV(input.Context());
        EXPECT_EQ(avio_tell(input.IO()), start);
        return h.SPSCount();
    };
    for (size_t n = 0; n <= file.size(); ++n)
        run(TBytes(file.begin(), file.begin() + static_cast<long>(n)));

    std::vector<size_t> boxes;
    BoxOffsets(file, 0, file.size(), boxes);
    ASSERT_GT(boxes.size(), 8u);
    const uint64_t big = uint64_t(1) << 63;
    for (size_t at : boxes) {
        for (uint32_t size : {0u, 7u, 0xFFFFFFFFu, uint32_t(file.size() + 1000)}) {
            TBytes b = file;
            PutBE32(b, at, size);
            run(b);
        }
        for (uint64_t large : {uint64_t(0), uint64_t(7), big}) {
            if (at + 16 > file.size())
                break;
            TBytes b = file;
            PutBE32(b, at, 1);
            PutBE32(b, at + 8, uint32_t(large >> 32));
            PutBE32(b, at + 12, uint32_t(large));
            run(b);
        }
    }
    EXPECT_EQ(run(file), 1);
}
