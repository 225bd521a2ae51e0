// EncodePCMAudio: raw PCM pulled in blocks of any size, written as MP3, FLAC or WAV and judged
// by the ffmpeg command line's decode of the file.
#include "uKvEncoder.h"

#include "EncoderJobTestSupport.h"
#include "EncoderTestSupport.h"
#include "TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

class EncodePCMAudio : public vtest::TempDirTest {};

// Hands out the data in blocks of `block` bytes (cutting sample frames apart), then size 0.
TGetPacketData Blocks(const QByteArray& data, qsizetype block, int* calls = nullptr)
{
    // Copies of the callback must share one position, and a by-value capture is const in the
    // lambda, so it sits behind a shared pointer. The byte array is captured by value too, which
    // lets callers pass temporaries.
    auto pos = std::make_shared<qsizetype>(0);
    return [=](void* ptr, void*, int64_t& ptrSize, int64_t&, int64_t&, QString& type, int32_t& num, int32_t& den,
               int64_t) {
        if (calls)
            ++*calls;
        // ptrSize works both ways: it arrives with this value and leaves holding the number of
        // bytes delivered.
        EXPECT_EQ(ptrSize, 31457280);
        EXPECT_EQ(type, "audio");
        EXPECT_EQ(num, 1);
        EXPECT_GT(den, 0);
        // Once everything is handed out this is 0, and the resulting size 0 tells the job that the
        // input has ended.
        const qsizetype n = std::min(block, data.size() - *pos);
        std::memcpy(ptr, data.constData() + *pos, size_t(n));
        *pos += n;
        ptrSize = n;
    };
}

// Noise-like samples of the given width: every byte pattern shows up, so a lossless path must
// keep each bit.
QByteArray Samples(int bytesPerSample, int channels, int count)
{
    QByteArray out(qsizetype(bytesPerSample) * channels * count, '\0');
    uint32_t state = 12345;
    for (qsizetype i = 0; i < out.size(); ++i) {
        // A fixed seed makes every run use the same bytes, and unsigned overflow wraps by
        // definition. The byte is taken from bit 16 upwards because the low bits of such a
        // generator repeat after short cycles.
        state = state * 1103515245u + 12345u;
        out[i] = char(state >> 16);
    }
    return out;
}

int SampleCount(const QString& path)
{
    // Divides by 2 bytes and then 2 channels, so it counts samples per channel and holds for
    // stereo files only.
    return int(etest::DecodedAudio(path, "s16le").size() / 2 / 2);
}

QString StreamField(const QString& path, const QString& field)
{
    return QString::fromUtf8(vtest::RunFFprobe({"-v", "error", "-select_streams", "a:0", "-show_entries",
                                                "stream=" + field, "-of", "csv=p=0", path})
                                 .standardOutput)
        .trimmed();
}

TEST_F(EncodePCMAudio, LosslessOutputsKeepEveryBit)
{
    const struct {
        const char* container;
        int depth;
        const char* rawFormat;
        const char* codec;
    } cases[] = {
        {"flac", 16, "s16le", "flac"},    {"flac", 24, "s24le", "flac"},    {"wav", 8, "u8", "pcm_u8"},
        {"wav", 16, "s16le", "pcm_s16le"}, {"wav", 24, "s24le", "pcm_s24le"}, {"wav", 32, "s32le", "pcm_s32le"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.container) + " " + std::to_string(c.depth));
        const QByteArray input = Samples(c.depth / 8, 2, 10000);
        const QString out = TempPath(QString("out-%1.%2").arg(c.depth).arg(c.container));
        KvEncoder encoder;
        // 1001 is odd while stereo frames take 2, 4, 6 or 8 bytes, so blocks end inside a frame
        // and the job must carry the rest over to the next one.
        ASSERT_TRUE(encoder.EncodePCMAudio(out, c.container, 44100, 2, c.depth, Blocks(input, 1001), nullptr));
        EXPECT_EQ(StreamField(out, "codec_name"), c.codec);
        // The decode asks for the same width as the input, so no conversion can hide a lost bit.
        EXPECT_EQ(vtest::Md5Hex(etest::DecodedAudio(out, c.rawFormat)), vtest::Md5Hex(input));
    }
}

TEST_F(EncodePCMAudio, Mp3RateIsTheNearestMp3Rate)
{
    // 46000 is 1900 from 44100 and 2000 from 48000, so it goes down; 46100 goes up. 46050 lies
    // exactly between and takes the lower rate. 9512 is 1512 from 8000 but 1513 from 11025, and
    // 96000 is capped at the highest rate.
    const std::pair<int, int> cases[] = {{44100, 44100}, {46000, 44100}, {46100, 48000}, {46050, 44100},
                                         {96000, 48000}, {9512, 8000},   {10000, 11025}};
    for (const auto& [in, expected] : cases) {
        SCOPED_TRACE(in);
        const QString out = TempPath(QString("rate-%1.mp3").arg(in));
        const int samples = in / 5;
        KvEncoder encoder;
        // 4097 leaves one byte over the 4-byte frames, so block edges drift through the samples.
        // The padded upper-case name must be accepted.
        ASSERT_TRUE(encoder.EncodePCMAudio(out, " MP3 ", in, 2, 16, Blocks(etest::SinePCM16(in, 2, samples), 4097),
                                           nullptr));
        EXPECT_EQ(StreamField(out, "sample_rate").toInt(), expected);
        // Whole 1152-sample frames throughout: every sample came out, at most one frame of
        // padding and the encoder's own delay beside them.
        const int64_t want = av_rescale(samples, expected, in);
        const int got = SampleCount(out);
        // For 96000 Hz, 19200 input samples become 9600 at 48000; the 2 samples of slack allow for
        // rounding in the resampling.
        EXPECT_GE(got, want - 2);
        EXPECT_LE(got, want + 1152 + 1152);
    }
}

TEST_F(EncodePCMAudio, ShortInputGivesOnePaddedFrame)
{
    const QString out = TempPath("short.mp3");
    int calls = 0;
    KvEncoder encoder;
    // 250 stereo samples of 16 bits are exactly one block of 1000 bytes. The first call delivers
    // everything and the second reports the end, hence two calls.
    ASSERT_TRUE(encoder.EncodePCMAudio(out, "mp3", 44100, 2, 16, Blocks(etest::SinePCM16(44100, 2, 250), 1000, &calls),
                                       nullptr));
    EXPECT_EQ(calls, 2);
    const int got = SampleCount(out);
    EXPECT_GE(got, 250);
    // 1152 samples are one MP3 frame at this rate, so a second frame of padding would fail here.
    EXPECT_LE(got, 1152);
}

TEST_F(EncodePCMAudio, Refusals)
{
    {
        etest::DebugTexts texts;
        KvEncoder encoder;
        EXPECT_FALSE(encoder.EncodePCMAudio(TempPath("a.ogg"), "ogg", 44100, 2, 16, Blocks({}, 1), nullptr));
        EXPECT_TRUE(texts.Contains("EncodePCMAudio: Unknown container: ogg"));
    }
    // A block size of zero bytes once made the job loop for ever: a watchdog fails the test
    // instead of letting it hang.
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> guard(lock);
        // The predicate handles spurious wake-ups and the case where the work finished before this
        // thread began to wait. The 30 seconds cover all twelve attempts together.
        if (!done.wait_for(guard, std::chrono::seconds(30), [&] { return finished; })) {
            std::fprintf(stderr, "EncodePCMAudio did not return\n");
            // Leaves at once without running destructors, since the main thread would be stuck in
            // the job and could not be joined.
            std::_Exit(1);
        }
    });
    const QByteArray input = etest::SinePCM16(44100, 2, 4410);
    // Zero depth or zero channels gives a frame of 0 bytes, zero rate gives no time base, and 12
    // bits is no whole number of bytes. All three containers must refuse each of them.
    const struct {
        int rate, channels, depth;
    } bad[] = {{44100, 2, 0}, {44100, 0, 16}, {0, 2, 16}, {44100, 2, 12}};
    for (const auto& b : bad) {
        SCOPED_TRACE(testing::Message() << b.rate << " " << b.channels << " " << b.depth);
        for (const char* container : {"wav", "flac", "mp3"}) {
            KvEncoder encoder;
            EXPECT_FALSE(encoder.EncodePCMAudio(TempPath(QString("bad.") + container), container, b.rate, b.channels,
                                                b.depth, Blocks(input, 4096), nullptr));
        }
    }
    {
        // Set under the lock so the watchdog cannot check the flag and fall asleep between the
        // change and the notification.
        std::lock_guard<std::mutex> guard(lock);
        finished = true;
    }
    done.notify_all();
    // The join comes before the mutex, condition and flag go out of scope; destroying a thread
    // that is still joinable would end the program.
    watchdog.join();
}

TEST_F(EncodePCMAudio, FullDiskIsAFailure)
{
    const QString out = TempPath("out.wav");
    // On Linux every write to /dev/full fails with "no space left", while opening it succeeds. The
    // link gives it an ordinary file name, so the error appears only once data is written or
    // flushed and must still reach the return value.
    ASSERT_TRUE(QFile::link("/dev/full", out));
    KvEncoder encoder;
    EXPECT_FALSE(encoder.EncodePCMAudio(out, "wav", 44100, 2, 16, Blocks(etest::SinePCM16(44100, 2, 44100), 8192),
                                        nullptr));
}

}  // namespace
