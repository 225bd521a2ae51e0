/*
 * Exercises the "New" family of KvEncoder calls by writing small containers to files or memory and
 * reading them back with FFmpeg's libraries or command line tools. Most tests open an encoder, add
 * at least one picture through EncodeFrames, close it and only then inspect the result. The memory
 * tests also call the write and seek callbacks directly, with positions counted from where the
 * buffer stood at opening. Others check which audio and subtitle arguments are accepted, how
 * packets are routed and stamped, and that bitmap colours come back exact.
 */
#include "uKvEncoder.h"

#include "EncoderTestSupport.h"
#include "MediaProbe.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using etest::MakePicture;

// Both sides are even, so the 4:2:0 chroma planes come out as exactly 80 by 60.
constexpr int W = 160, H = 120;

class KvEncoderNew : public vtest::TempDirTest {};

// Counts the video packets of a container held in memory, read through custom I/O as a
// caller that never touches a file would.
int CountVideoPacketsInMemory(const QByteArray& data)
{
    // The position lives here because the callbacks are captureless lambdas, as FFmpeg's C
    // function pointers demand, and can reach state only through the opaque pointer.
    struct Reader {
        const QByteArray* data;
        qsizetype pos = 0;
    } reader{&data};
    auto read = [](void* opaque, uint8_t* buf, int size) -> int {
        auto* r = static_cast<Reader*>(opaque);
        // Clamps to what is left. At the end, or after a seek beyond it, n is zero or negative and
        // must become AVERROR_EOF, since FFmpeg does not accept a read of 0 bytes as the end of
        // the data.
        const int n = int(std::min<qsizetype>(size, r->data->size() - r->pos));
        if (n <= 0)
            return AVERROR_EOF;
        std::memcpy(buf, r->data->constData() + r->pos, size_t(n));
        r->pos += n;
        return n;
    };
    auto seek = [](void* opaque, int64_t offset, int whence) -> int64_t {
        auto* r = static_cast<Reader*>(opaque);
        // AVSEEK_SIZE is a question and not a move: it is answered first and leaves the position
        // alone.
        if (whence & AVSEEK_SIZE)
            return r->data->size();
        r->pos = whence == SEEK_CUR ? r->pos + offset : whence == SEEK_END ? r->data->size() + offset : offset;
        return r->pos;
    };
    // The buffer comes from av_malloc because FFmpeg may free it and allocate another while
    // probing. The 0 marks the context as read-only, hence no write callback.
    ff::IOContext io(avio_alloc_context(static_cast<uint8_t*>(av_malloc(4096)), 4096, 0, &reader, read, nullptr, seek));
    AVFormatContext* raw = avformat_alloc_context();
    raw->pb = io.get();
    if (avformat_open_input(&raw, nullptr, nullptr, nullptr) < 0)
        return -1;
    // Ownership passes to the wrapper only now, because avformat_open_input frees the context
    // itself when it fails. Being declared after io, the input is also destroyed before the I/O
    // context it reads through.
    ff::InputFormat input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0)
        return -1;
    ff::Packet pkt = ff::MakePacket();
    int count = 0;
    while (av_read_frame(input.get(), pkt.get()) >= 0) {
        count += input->streams[pkt->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        // The packet is reused for every read, so its data must be released each round or it would
        // leak.
        av_packet_unref(pkt.get());
    }
    return count;
}

bool EncodeFrames(KvEncoder& encoder, int count)
{
    // Stops at the first refused picture, so true means that all of them were accepted.
    for (int i = 0; i < count; ++i) {
        const QByteArray frame = MakePicture(AV_PIX_FMT_YUV420P, W, H, i);
        if (!encoder.AddFrameNew(frame.constData(), int(frame.size()), W, H, AV_PIX_FMT_YUV420P, -1, -1, -1))
            return false;
    }
    return true;
}

TEST_F(KvEncoderNew, MatroskaIntoMemory)
{
    // Runs once on an empty buffer and once behind 100 foreign bytes. The Matroska muxer seeks
    // back to patch its header, and with offsets counted from the buffer's start it would
    // overwrite those bytes.
    for (const int prefix : {0, 100}) {
        SCOPED_TRACE(prefix);
        const QByteArray before(prefix, 'x');
        QBuffer buffer;
        buffer.open(QIODevice::ReadWrite);
        buffer.write(before);
        KvEncoder encoder;
        // A blank container name is refused, and the same encoder and buffer must remain usable
        // for the real open that follows.
        EXPECT_FALSE(encoder.OpenEncoderNoAudioNew(&buffer, "  ", "ffv1", "yuv420p", 30.0, W, H, 0, 1, 0));
        ASSERT_TRUE(encoder.OpenEncoderNoAudioNew(&buffer, "matroska", "ffv1", "yuv420p", 30.0, W, H, 0, 1, 0));
        ASSERT_TRUE(EncodeFrames(encoder, 30));
        encoder.CloseEncoder();
        // Taken after CloseEncoder, because closing drains the encoder and completes the
        // container.
        const QByteArray data = buffer.data();
        EXPECT_EQ(data.left(prefix), before);
        EXPECT_EQ(CountVideoPacketsInMemory(data.mid(prefix)), 30);
        // The same bytes as a file, for the command line's count of decoded frames.
        vtest::WriteFile(TempPath("memory.mkv"), data.mid(prefix));
        EXPECT_EQ(etest::VideoField(TempPath("memory.mkv"), "nb_read_frames", true), "30");
    }
}

TEST(KvEncoderMemoryIO, SeeksCountFromTheOpeningPosition)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    buffer.write(QByteArray(100, 'x'));
    // The second field is the base, here 100: position 0 for the muxer is byte 100 of the buffer.
    TMemoryStreamTarget target{&buffer, buffer.pos()};
    uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(MemoryStreamWritePacket(&target, bytes, 10), 10);
    EXPECT_EQ(MemoryStreamWritePacket(&target, bytes, 0), 0);
    EXPECT_EQ(MemoryStreamWritePacket(&target, nullptr, 4), AVERROR(EINVAL));
    EXPECT_EQ(MemoryStreamWritePacket(nullptr, bytes, 4), AVERROR(EINVAL));
    // The buffer holds 110 bytes, but the muxer must see only the 10 behind the base.
    EXPECT_EQ(MemoryStreamSeek(&target, 0, AVSEEK_SIZE), 10);
    EXPECT_EQ(MemoryStreamSeek(&target, 2, SEEK_SET), 2);
    EXPECT_EQ(MemoryStreamSeek(&target, 3, SEEK_CUR), 5);
    // One before the end is 10 - 1 = 9 for the muxer, which is byte 109 of the buffer.
    EXPECT_EQ(MemoryStreamSeek(&target, -1, SEEK_END), 9);
    // This would land on byte 99, inside the foreign data, so it is refused.
    EXPECT_EQ(MemoryStreamSeek(&target, -1, SEEK_SET), -1);
    EXPECT_EQ(MemoryStreamSeek(&target, 0, 7), -1);
    EXPECT_EQ(MemoryStreamSeek(nullptr, 0, SEEK_SET), -1);
    EXPECT_EQ(MemoryStreamSeek(&target, 0, SEEK_SET), 0);
    // After the rewind to 0 this writes the value 6 over the first container byte. The checks
    // below find it at index 100, with the prefix untouched.
    EXPECT_EQ(MemoryStreamWritePacket(&target, bytes + 5, 1), 1);
    EXPECT_EQ(buffer.data().left(100), QByteArray(100, 'x'));
    EXPECT_EQ(uint8_t(buffer.data()[100]), 6);
}

TEST_F(KvEncoderNew, PassThroughAudioStream)
{
    const QString path = TempPath("audio.avi");  // AVI keeps block_align in its header
    KvEncoder encoder;
    ASSERT_TRUE(
        encoder.OpenEncoderWithAudioNew(path, "ffv1", "yuv420p", 25.0, W, H, 0, "pcm_s16le", 48000, 16, 2, 1, 0));
    ASSERT_TRUE(EncodeFrames(encoder, 1));
    // 480 stereo samples of 16 bits, 4 bytes each: 1920 bytes, or 10 ms at 48000 Hz. That matches
    // the duration of 480 ticks of 1/48000 passed with the packet.
    const QByteArray samples(4 * 480, '\x01');
    EXPECT_TRUE(encoder.AddPacketNew(samples.constData(), int(samples.size()), 0, 0, 480, 0, 1, 48000, "audio"));
    encoder.CloseEncoder();

    const auto probe = vtest::RunFFprobe({"-v", "error", "-select_streams", "a:0", "-show_entries",
                                         "stream=codec_name,bit_rate,time_base,channels", "-of", "csv=p=0", path});
    // ffprobe prints the fields in its own order, not in the order requested. The bit rate is
    // 48000 * 2 * 16 = 1536000.
    EXPECT_EQ(QString::fromUtf8(probe.standardOutput).trimmed(), "pcm_s16le,2,1/48000,1536000");
    AVFormatContext* raw = nullptr;
    ASSERT_GE(avformat_open_input(&raw, path.toUtf8().constData(), nullptr, nullptr), 0);
    ff::InputFormat input(raw);
    ASSERT_EQ(input->nb_streams, 2u);
    EXPECT_EQ(input->streams[1]->codecpar->block_align, 4);

    // No channels means the open succeeds without an audio stream. AAC in Matroska and Opus in MP4
    // need a codec header, for which this open has no parameter, so they are refused; AAC in a
    // transport stream needs none and passes.
    const struct {
        const char* name;
        const char* file;
        int channels;
        bool opens;
        int streams;
    } cases[] = {
        {"pcm_s16le", "nochannels.mkv", 0, true, 1}, {"flac", "flac.mkv", 2, false, 0},
        {"aac", "aac.mkv", 2, false, 0},             {"opus", "opus.mp4", 2, false, 0},
        {"mp2", "mp2.mkv", 2, true, 2},              {"aac", "aac.ts", 2, true, 2},
    };
    for (const auto& c : cases) {
        KvEncoder other;
        EXPECT_EQ(other.OpenEncoderWithAudioNew(TempPath(c.file), "ffv1", "yuv420p", 25.0, W, H, 0, c.name, 48000,
                                                16, c.channels, 1, 0),
                  c.opens)
            << c.name << " " << c.file;
        EXPECT_EQ(other.Opened(), c.opens);
        if (c.opens) {
            EXPECT_TRUE(EncodeFrames(other, 1));  // Matroska without a frame does not read back
            other.CloseEncoder();
            EXPECT_EQ(vtest::ProbeFile(TempPath(c.file), false).streams.size(), size_t(c.streams)) << c.file;
        }
    }
}

TEST_F(KvEncoderNew, SubtitleStreamArguments)
{
    const uint8_t extra[3] = {1, 2, 3};
    // Both parts of the time base must be nonzero, and the extra data must be consistent: a null
    // pointer with size 0, or a pointer with a positive size. Each mismatch is refused, as is a
    // subtitle name without a codec.
    const struct {
        int num, den;
        const uint8_t* data;
        int size;
        const char* name;
        bool opens;
    } cases[] = {
        {1, 1000, nullptr, 0, "srt", true},  {1, 0, nullptr, 0, "srt", false}, {0, 1000, nullptr, 0, "srt", false},
        {1, 1000, extra, 0, "srt", false},   {1, 1000, nullptr, 3, "srt", false},
        {1, 1000, extra, -1, "srt", false},  {1, 1000, extra, 3, "ass", true}, {1, 1000, nullptr, 0, "pgs", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const QString path = TempPath(QString("sub%1.mkv").arg(n++));
        KvEncoder encoder;
        // n has already advanced when the message is built, so messages count from 1 while file
        // names count from 0: "case 1" wrote sub0.mkv.
        EXPECT_EQ(encoder.OpenEncoderWithAudioAndSubtitlesNew(path, "ffv1", "yuv420p", 25.0, W, H, 0, "", 0, 0, 0,
                                                              c.name, c.num, c.den, c.data, c.size, 1, 0),
                  c.opens)
            << "case " << n;
        if (c.opens) {
            EXPECT_TRUE(EncodeFrames(encoder, 1));
            encoder.CloseEncoder();
            const vtest::ProbedFile probe = vtest::ProbeFile(path, false);
            // Video and subtitles only, so the subtitle stream sits at index 1. The size is
            // asserted first because the next lines index into it.
            ASSERT_EQ(probe.streams.size(), 2u);
            EXPECT_EQ(probe.streams[1].mediaType, "subtitle");
            // The extra bytes must reach the file: 3 for the ass case, 0 for srt.
            EXPECT_EQ(probe.streams[1].extradataSize, c.size);
        }
    }
}

TEST_F(KvEncoderNew, PacketsGoToTheStreamTheirTypeNames)
{
    const QString path = TempPath("packets.mkv");
    KvEncoder encoder;
    // Opens three streams whose order the checks below rely on: video 0, audio 1, subtitles 2.
    ASSERT_TRUE(encoder.OpenEncoderWithAudioAndSubtitlesNew(path, "ffv1", "yuv420p", 25.0, W, H, 0, "pcm", 48000, 16,
                                                            2, "subrip", 1, 1000, nullptr, 0, 1, 0));
    const QByteArray data("abcd");
    auto add = [&](int64_t pts, int64_t dts, int64_t duration, int num, int den, const char* type) {
        return encoder.AddPacketNew(data.constData(), int(data.size()), pts, dts, duration, 0, num, den, type);
    };
    // Counters stamp packets that come without stamps and move only for them.
    EXPECT_TRUE(add(-1, -1, -1, 0, 0, "  Audio  "));
    EXPECT_TRUE(add(-1, -1, -1, 0, 0, "audio"));
    // Carries its own stamp 1, equal to the one the counter has just given. The next unstamped
    // packet must still get 2, not 3.
    EXPECT_TRUE(add(1, 1, 5, 0, 0, "audio"));
    EXPECT_TRUE(add(-1, -1, -1, 0, 0, "AUDIO"));
    // A missing duration is one tick of the source time base (1/100 s is 10 ms here).
    EXPECT_TRUE(add(-1, -1, 2, 1, 100, "subtitle"));
    EXPECT_TRUE(add(30, 30, -1, 1, 100, "Subtitles"));
    // The classic add: only "audio" exactly selects the audio stream; num 0 leaves stamps as they are.
    EXPECT_TRUE(encoder.AddPacket(data.constData(), int(data.size()), 7, 7, 0, 0, "Audio"));
    EXPECT_TRUE(encoder.AddPacket(data.constData(), int(data.size()), 400, 400, 0, 0, "audio"));
    // Null data and an empty packet are both refused; neither may show up in the audio stamps
    // below.
    EXPECT_FALSE(encoder.AddPacketNew(nullptr, 4, 0, 0, 1, 0, 0, 0, "audio"));
    EXPECT_FALSE(encoder.AddPacketNew(data.constData(), 0, 0, 0, 1, 0, 0, 0, "audio"));
    encoder.CloseEncoder();

    const vtest::ProbedFile probe = vtest::ProbeFile(path);
    ASSERT_EQ(probe.streams.size(), 3u);
    auto ptsOf = [&](int stream) {
        std::vector<int64_t> pts;
        for (const auto& p : probe.PacketsOf(stream))
            pts.push_back(p.pts);
        return pts;
    };
    // The packet typed "Audio" with a capital went to the video stream, with its stamp 7 unscaled.
    EXPECT_EQ(ptsOf(0), (std::vector<int64_t>{7}));
    // The counter gave 0, 1 and 2; the second 1 is the explicit stamp and 400 comes from the
    // classic add.
    EXPECT_EQ(ptsOf(1), (std::vector<int64_t>{0, 1, 1, 2, 400}));
    const auto subtitles = probe.PacketsOf(2);
    ASSERT_EQ(subtitles.size(), 2u);
    EXPECT_EQ(subtitles[0].pts, 0);  // the counter's first value, rescaled from 1/100
    EXPECT_EQ(subtitles[0].duration, 20);
    // 30 ticks of 1/100 s are 300 ms, Matroska's time base being 1/1000.
    EXPECT_EQ(subtitles[1].pts, 300);
    EXPECT_EQ(subtitles[1].duration, 10);
}

TEST_F(KvEncoderNew, BitmapColoursSurvive)
{
    const QString path = TempPath("image.mov");
    KvEncoder encoder;
    ASSERT_TRUE(encoder.OpenEncoderNoAudioNew(path, "qtrle", "rgb24", 25.0, 2, 2, AV_PIX_FMT_BGR24, 1, 0));
    // A 2-pixel row of BGR888 has 6 bytes but QImage pads it to 8, so an encoder that ignored the
    // stride would shift the second row.
    QImage image(2, 2, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgb(255, 0, 0));
    image.setPixel(1, 0, qRgb(0, 255, 0));
    image.setPixel(0, 1, qRgb(0, 0, 255));
    image.setPixel(1, 1, qRgb(255, 255, 255));
    QImage none;
    EXPECT_FALSE(encoder.AddImageNew(none, -1, -1, -1));
    ASSERT_TRUE(encoder.AddImageNew(image, -1, -1, -1));
    // The caller's image is converted in place to match the BGR24 given at the open, so a caller
    // must not count on its old format afterwards.
    EXPECT_EQ(image.format(), QImage::Format_BGR888);
    // A packed picture of another layout than the open's is refused.
    const QByteArray yuv = MakePicture(AV_PIX_FMT_YUV420P, 2, 2, 0);
    EXPECT_FALSE(encoder.AddFrameNew(yuv.constData(), int(yuv.size()), 2, 2, AV_PIX_FMT_YUV420P, -1, -1, -1));
    encoder.CloseEncoder();
    const QByteArray decoded = etest::DecodedFrame(path, 0, "rgb24");
    // Red, green, blue, white in reading order. Four different colours expose swapped channels as
    // well as flipped rows, and exact equality is possible because qtrle is lossless.
    EXPECT_EQ(decoded.toHex(), QByteArray("ff000000ff000000ffffffff"));
}

}  // namespace
