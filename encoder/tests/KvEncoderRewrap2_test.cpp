// RewrapPackets2 and the frame-by-frame re-wrap pair: H.264 and HEVC packets of any framing
// into MP4 and MKV, judged by decoding the result with the ffmpeg command line.
#include "uKvEncoder.h"

#include "EncoderJobTestSupport.h"
#include "EncoderTestSupport.h"
#include "MediaProbe.h"
#include "TestMedia.h"
#include "TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

using etest::SourcePacket;

class RewrapPackets2 : public vtest::TempDirTest {};

// The mp4 container keeps H.264 packets length-prefixed and their parameter sets outside the
// packets, so one clip serves both framings: read plainly it is length-prefixed, read through
// h264_mp4toannexb it is Annex B. B-frames are on by default, which makes pts and dts differ and
// so tests that both reach the output.
QString H264Clip(bool bFrames = true, const QStringList& extra = {})
{
    vtest::ClipSpec clipSpec;
    clipSpec.container = "mp4";
    clipSpec.audioCodec = "";
    clipSpec.width = 160;
    clipSpec.height = 120;
    clipSpec.bFrames = bFrames;
    clipSpec.extraArgs = extra;
    return vtest::MakeClip(clipSpec);
}

// The tests read this clip through hevc_mp4toannexb, so HEVC is covered in its Annex B form.
QString HevcClip()
{
    vtest::ClipSpec clipSpec;
    clipSpec.container = "mkv";
    clipSpec.videoCodec = "libx265";
    clipSpec.audioCodec = "";
    clipSpec.width = 160;
    clipSpec.height = 120;
    return vtest::MakeClip(clipSpec);
}

// The parameter sets of an avcC record, each with a 4-byte big-endian length.
QByteArray LengthPrefixedSets(const QByteArray& avcc, bool withPps = true)
{
    QByteArray out;
    const auto* p = reinterpret_cast<const uint8_t*>(avcc.constData());
    // The first five bytes of an avcC record are version, profile, compatibility, level and length
    // size; the counted sets start at byte 5. The walk has no bounds checks, so the record must be
    // complete.
    int pos = 5;
    for (int kind = 0; kind < 2; ++kind) {
        // The sequence set count shares its byte with three reserved bits, hence the mask: 0xE1
        // means one set. The picture set count uses its whole byte.
        const int count = kind == 0 ? (p[pos++] & 0x1F) : p[pos++];
        for (int i = 0; i < count; ++i) {
            const int length = p[pos] << 8 | p[pos + 1];
            pos += 2;
            // Skipped picture sets must still be stepped over below, so the position moves on
            // whether or not a set is copied.
            if (kind == 0 || withPps) {
                // The record stores 2-byte lengths, so the upper two bytes of the 4-byte prefix
                // are zero: a set of 28 bytes gets 00 00 00 1C.
                const char prefix[4] = {0, 0, char(length >> 8), char(length & 0xFF)};
                out.append(prefix, 4).append(avcc.mid(pos, length));
            }
            pos += length;
        }
    }
    return out;
}

// Plays the caller's side of RewrapPackets2. The callback holds a pointer to this object and moves
// its position, so the feed must outlive the job and stay where it is, and another job needs
// another feed.
struct EncodedFeed {
    explicit EncodedFeed(std::vector<SourcePacket> source) : packets(std::move(source)) {}
    std::vector<SourcePacket> packets;
    size_t next = 0;
    std::vector<std::pair<size_t, QString>> extra;  // (before packet n, media type) of a junk item
    // No packet has index -1, so the oversized answer is off unless a test sets this.
    int64_t oversizeAt = -1;
    TGetEncodedPacketData Callback()
    {
        // A call is answered by the first rule that fits: a pending junk item, the end, the
        // oversized answer, then a real packet. Real packets leave the type as it came in, so
        // after an "audio" junk item the following frame is kept only if the encoder sets the type
        // afresh for the call.
        return [this](void* ptr, void*, int64_t& ptrSize, int64_t& pts, int64_t& dts, int64_t& duration,
                      int32_t& flags, QString& type, int32_t& tbNum, int32_t& tbDen, int64_t) {
            // A junk item does not advance next; erasing it lets the following call reach the
            // packet it stood before. With items at 0 and 3 the calls yield junk, packets 0 to 2,
            // junk, packet 3. The return right after the erase matters, as the iterator is no
            // longer valid.
            for (auto it = extra.begin(); it != extra.end(); ++it)
                if (it->first == next) {
                    type = it->second;
                    std::memcpy(ptr, "junk", 4);
                    ptrSize = 4;
                    extra.erase(it);
                    return;
                }
            if (next >= packets.size()) {
                ptrSize = 0;
                return;
            }
            // Only the size is answered, one byte over 30 MiB, and the buffer is left untouched.
            // The position still advances, so an encoder that carried on would receive the
            // following packets and the frame count would show it.
            if (int64_t(next) == oversizeAt) {
                ptrSize = 31457280 + 1;
                ++next;
                return;
            }
            // The copy does not look at the capacity passed in ptrSize, so the source packets must
            // fit the encoder's buffer; those of the small test clips are far below it.
            const SourcePacket& p = packets[next++];
            std::memcpy(ptr, p.data.constData(), size_t(p.data.size()));
            ptrSize = p.data.size();
            pts = p.pts;
            dts = p.dts;
            duration = p.duration;
            flags = p.flags;
            tbNum = p.timeBase.num;
            tbDen = p.timeBase.den;
        };
    }
};

QString FrameCount(const QString& path)
{
    return etest::VideoField(path, "nb_read_frames", true);
}

// Decodes every frame with -xerror: any damaged packet fails the run.
void ExpectDecodesFully(const QString& path, size_t frames)
{
    // The null muxer discards the decoded frames, which leaves the exit code and error text as the
    // verdict.
    const auto run = vtest::RunFFmpeg({"-v", "error", "-xerror", "-i", path, "-f", "null", "-"});
    EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    // The exit code alone would miss packets dropped before muxing, since a shorter file can still
    // decode without errors.
    EXPECT_EQ(FrameCount(path), QString::number(frames));
}


TEST_F(RewrapPackets2, EveryFramingDecodesInMp4AndMkv)
{
    QByteArray avcc;
    const auto lengthPrefixed = etest::ReadPackets(H264Clip(), AVMEDIA_TYPE_VIDEO, nullptr, &avcc);
    const auto annexB = etest::ReadPackets(H264Clip(), AVMEDIA_TYPE_VIDEO, "h264_mp4toannexb");
    const auto hevc = etest::ReadPackets(HevcClip(), AVMEDIA_TYPE_VIDEO, "hevc_mp4toannexb");
    ASSERT_EQ(lengthPrefixed.size(), 25u);
    const QByteArray sets = LengthPrefixedSets(avcc);
    const struct {
        const char* name;
        const char* codec;
        const std::vector<SourcePacket>* packets;
        // What the encoder builds its extradata from. Annex B packets carry the parameter sets in
        // front of the first key frame, so the first packet will do; length-prefixed ones from mp4
        // do not, so the sets are rebuilt from the avcC record.
        QByteArray first;
    } cases[] = {
        {"h264 annex b", "h264", &annexB, annexB[0].data},
        {"h264 length-prefixed", "H264 ", &lengthPrefixed, sets},
        {"hevc annex b", "hevc", &hevc, hevc[0].data},
    };
    for (const auto& c : cases)
        for (const QString ext : {"mp4", "mkv"}) {
            SCOPED_TRACE(std::string(c.name) + " into " + ext.toStdString());
            // The loop variable is a reference into the array, so the pointer difference is the
            // case's index: out-0.mp4, out-0.mkv, out-1.mp4 and so on. A copy in the loop header
            // would break this.
            const QString out = TempPath(QString("out-%1.%2").arg(&c - cases).arg(ext));
            EncodedFeed feed{*c.packets};
            // Items that are not video must be skipped at the very start and in mid-stream,
            // whatever the letter case; a junk item written as video would break decoding.
            feed.extra = {{0, "audio"}, {3, "Audio"}};
            KvEncoder encoder;
            ASSERT_TRUE(encoder.RewrapPackets2(out, c.codec, "", 160, 120, 25, c.first.constData(),
                                               int(c.first.size()), feed.Callback(), nullptr))
                << encoder.LastError().toStdString();
            EXPECT_TRUE(encoder.LastError().isEmpty());
            ExpectDecodesFully(out, c.packets->size());
        }
}

TEST_F(RewrapPackets2, ContainerArgumentAndMediaTypes)
{
    const auto annexB = etest::ReadPackets(H264Clip(), AVMEDIA_TYPE_VIDEO, "h264_mp4toannexb");
    const QByteArray& first = annexB[0].data;
    {
        SCOPED_TRACE(".MKV names the muxer over the extension");
        const QString out = TempPath("named.mp4");
        EncodedFeed feed{annexB};
        KvEncoder encoder;
        ASSERT_TRUE(encoder.RewrapPackets2(out, "h264", " .MKV", 160, 120, 25, first.constData(), int(first.size()),
                                           feed.Callback(), nullptr));
        // Probing looks at the content, so Matroska is reported although the path ends in .mp4.
        // The leading space, the dot and the capitals of the argument must all be tolerated.
        EXPECT_EQ(vtest::ProbeFile(out, false).formatName, "matroska,webm");
    }
    {
        SCOPED_TRACE("\"VIDEO\" is video");
        const QString out = TempPath("upper.mkv");
        std::vector<SourcePacket> packets(annexB.begin(), annexB.begin() + 3);
        EncodedFeed feed{packets};
        auto inner = feed.Callback();
        KvEncoder encoder;
        ASSERT_TRUE(encoder.RewrapPackets2(
            out, "h264", "", 160, 120, 25, first.constData(), int(first.size()),
            [&](void* ptr, void* param, int64_t& size, int64_t& pts, int64_t& dts, int64_t& duration, int32_t& flags,
                QString& type, int32_t& num, int32_t& den, int64_t written) {
                // The inner callback answers first and the type is overwritten afterwards; in the
                // other order a junk item's type could win.
                inner(ptr, param, size, pts, dts, duration, flags, type, num, den, written);
                type = "VIDEO";
            },
            nullptr));
        EXPECT_EQ(vtest::ProbeFile(out).packets.size(), 3u);
    }
}

TEST_F(RewrapPackets2, Failures)
{
    QByteArray avcc;
    const auto packets = etest::ReadPackets(H264Clip(), AVMEDIA_TYPE_VIDEO, nullptr, &avcc);
    const QByteArray sets = LengthPrefixedSets(avcc);
    {
        SCOPED_TRACE("only a sequence parameter set");
        // Without a picture parameter set no decoder configuration can be built, so the job has to
        // fail on the first packet data alone.
        const QByteArray spsOnly = LengthPrefixedSets(avcc, false);
        EncodedFeed feed{packets};
        KvEncoder encoder;
        EXPECT_FALSE(encoder.RewrapPackets2(TempPath("a.mkv"), "h264", "", 160, 120, 25, spsOnly.constData(),
                                            int(spsOnly.size()), feed.Callback(), nullptr));
        EXPECT_EQ(encoder.LastError(), "RewrapPackets2: unable to build H.264/HEVC extradata from the first packet");
    }
    {
        SCOPED_TRACE("a size above the buffer");
        const QString out = TempPath("b.mkv");
        EncodedFeed feed{packets};
        feed.oversizeAt = 5;
        KvEncoder encoder;
        EXPECT_FALSE(encoder.RewrapPackets2(out, "h264", "", 160, 120, 25, sets.constData(), int(sets.size()),
                                            feed.Callback(), nullptr));
        EXPECT_EQ(encoder.LastError(), "RewrapPackets2: callback returned an invalid packet size");
        // Finished with a trailer: the five packets before it are all there.
        EXPECT_EQ(FrameCount(out), "5");
    }
    {
        SCOPED_TRACE("a missing folder");
        EncodedFeed feed{packets};
        KvEncoder encoder;
        EXPECT_FALSE(encoder.RewrapPackets2(TempPath("missing/c.mkv"), "h264", "", 160, 120, 25, sets.constData(),
                                            int(sets.size()), feed.Callback(), nullptr));
        // -2 is the negated ENOENT: the encoder does not create the folder.
        EXPECT_EQ(encoder.LastError(), "avio_open failed: -2 (No such file or directory)");
    }
    {
        SCOPED_TRACE("argument checks");
        EncodedFeed feed{packets};
        KvEncoder encoder;
        // One encoder takes three bad calls in a row, so LastError must be replaced by the latest
        // failure. The codec name is refused here even though no first packet is given, which puts
        // that check ahead of the packet's.
        EXPECT_FALSE(encoder.RewrapPackets2(TempPath("d.mkv"), "vp9", "", 160, 120, 25, nullptr, 0, feed.Callback(),
                                            nullptr));
        EXPECT_EQ(encoder.LastError(), "RewrapPackets2: unknown video codec: vp9");
        EXPECT_FALSE(encoder.RewrapPackets2(TempPath("d.mkv"), "h264", "", 0, 120, 25, sets.constData(),
                                            int(sets.size()), feed.Callback(), nullptr));
        EXPECT_EQ(encoder.LastError(), "RewrapPackets2: invalid video dimensions");
        EXPECT_FALSE(encoder.RewrapPackets2(TempPath("d.mkv"), "h264", "", 160, 120, 25, sets.constData(),
                                            int(sets.size()), nullptr, nullptr));
        EXPECT_EQ(encoder.LastError(), "RewrapPackets2: packet callback is not assigned");
        // None of the three refusals may leave a file behind, so the arguments have to be checked
        // before the output is created.
        EXPECT_FALSE(QDir(TempPath()).exists("d.mkv"));
    }
}

class OpenEncoder4Rewrap : public vtest::TempDirTest {};

TEST_F(OpenEncoder4Rewrap, PacketsOfAnotherEncoderDecode)
{
    // Baseline profile and a different GOP: parameter sets unlike the local encoder's.
    const auto packets = etest::ReadPackets(H264Clip(false, {"-profile:v", "baseline", "-g", "5"}),
                                            AVMEDIA_TYPE_VIDEO, "h264_mp4toannexb");
    ASSERT_EQ(packets.size(), 25u);
    for (const QString ext : {"mp4", "mkv"}) {
        SCOPED_TRACE(ext.toStdString());
        const QString out = TempPath("out." + ext);
        KvEncoder encoder;
        ASSERT_TRUE(encoder.OpenEncoder4Rewrap(out, "h264", "yuv420p", "", 25, 160, 120));
        // A packet that is not video is refused, and the refusal must not spoil the video packets
        // that follow.
        EXPECT_FALSE(encoder.AddPacket4Rewrap("x", 1, 0, 0, 1, 0, 1, 25, "audio"));
        // The index serves as both pts and dts in 1/25 s. That is right only because the clip has
        // no B-frames, where decode and display order agree; reordered frames would need their own
        // stamps.
        for (size_t i = 0; i < packets.size(); ++i)
            ASSERT_TRUE(encoder.AddPacket4Rewrap(packets[i].data.constData(), int(packets[i].data.size()),
                                                 int64_t(i), int64_t(i), 1, packets[i].flags, 1, 25, "video"))
                << i;
        // Closing has to come before the check: the MP4 index is written at the end, and without
        // it the file cannot be read.
        encoder.CloseEncoder();
        ExpectDecodesFully(out, packets.size());
    }
}

}  // namespace
