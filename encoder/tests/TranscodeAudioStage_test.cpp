/*
 * Runs the audio stage alone inside a real output file, and the drift step as a plain function.
 * For the stage, a rig opens the output, takes interleaved s16 chunks and finishes the file; the
 * tests then compare sample counters, probe the file, or decode it with the ffmpeg command line.
 * The stream has to exist before the header is written, and the stage has to be finished before
 * the trailer. The drift test hands the state returned by one step to the next, as nothing else
 * carries it over.
 */
#include "uDriftCompensator.h"
#include "uTranscodeAudioStage.h"

#include "MediaProbe.h"
#include "TestSupport.h"
#include "TranscodeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// One output file with only the audio stage in it.
class TStageRig {
public:
    // Any failure throws, so a test never goes on with a half-built rig. SetUpEncoded comes before
    // the header because the header describes the stream it creates.
    TStageRig(const QString& path, const char* muxer, const QString& codec, int rate, int channels,
              bool resampleAlways = false)
    {
        AVFormatContext* ctx = nullptr;
        avformat_alloc_output_context2(&ctx, nullptr, muxer, path.toUtf8().constData());
        // Ownership is taken before the check, so a later throw frees the context too; a failed
        // allocation leaves it null.
        out.reset(ctx);
        if (!out)
            throw std::runtime_error("no output context");
        stage = std::make_unique<TTranscodeAudioStage>(
            out.get(),
            TAudioStageOptions{{}, "No encoder for audio codec \"%1\"", "avcodec_open2 audio encoder failed: %1",
                               resampleAlways},
            failures);
        stage->SetUpEncoded(codec, rate, channels);
        if (avio_open(&out->pb, path.toUtf8().constData(), AVIO_FLAG_WRITE) < 0
            || avformat_write_header(out.get(), nullptr) < 0)
            throw std::runtime_error("cannot start the output");
    }
    // The stage counts samples per channel: 1764 bytes of stereo s16 are 441.
    void Queue(const QByteArray& samples, int channels)
    {
        stage->QueueAudioSamples(reinterpret_cast<const uint8_t*>(samples.constData()),
                                 int(samples.size() / 2 / channels));
    }
    // Finish writes what the stage and encoder still hold, which must reach the muxer before the
    // trailer. The output is released so that the file can then be read back.
    void Close()
    {
        stage->Finish();
        EXPECT_EQ(av_write_trailer(out.get()), 0);
        out.reset();
    }

    // Members are destroyed in reverse order, so the stage goes before the failure counters and
    // the output it was given.
    ff::OutputFormat out;
    TTranscodeFailures failures;
    std::unique_ptr<TTranscodeAudioStage> stage;
};

using ttest::DecodedS16;

class TranscodeAudioStage : public vtest::TempDirTest {};

// The counter moves in whole frames of 1024. Five chunks make 2205 samples, so it reads 2048;
// seven make 3087, so it reads 3072, and the 15 left over become a padded frame that brings it to
// 4096.
TEST_F(TranscodeAudioStage, AacFramesAreStampedBySampleCountWhateverTheChunks)
{
    struct Case {
        std::vector<int> chunks;
        std::vector<int64_t> countersAfter;  // the sample counter after each chunk
        int64_t counterAtEnd;
    };
    const Case cases[] = {
        // 441-sample chunks: the first frame leaves with the third chunk.
        {{441, 441, 441, 441, 441, 441, 441}, {0, 0, 1024, 1024, 2048, 2048, 3072}, 4096},
        // 300 samples left at the end become one whole frame filled with silence.
        {{1324}, {1024}, 2048},
        {{}, {}, 0},
    };
    for (const Case& c : cases) {
        TStageRig rig(TempPath("aac.mkv"), "matroska", "aac", 44100, 2);
        // The expected counters hold only for this frame size.
        ASSERT_EQ(rig.stage->Encoder()->frame_size, 1024);
        int64_t position = 0;
        for (size_t i = 0; i < c.chunks.size(); ++i) {
            rig.Queue(ttest::ToneS16(c.chunks[i], 2, 44100, position), 2);
            position += c.chunks[i];
            EXPECT_EQ(rig.stage->SampleCounter(), c.countersAfter[i]) << "chunk " << i;
        }
        // Finish is called here rather than through Close so that the counter can be checked
        // between the flush and the trailer.
        rig.stage->Finish();
        EXPECT_EQ(rig.stage->SampleCounter(), c.counterAtEnd);
        EXPECT_EQ(av_write_trailer(rig.out.get()), 0);
        EXPECT_EQ(rig.failures.FailedWrites + rig.failures.RefusedFrames, 0);
        rig.out.reset();
        if (c.chunks.empty())
            continue;  // a clean finish; Matroska readers refuse a file without any block
        const vtest::ProbedFile probed = vtest::ProbeFile(TempPath("aac.mkv"));
        ASSERT_EQ(probed.streams.size(), 1u);
        EXPECT_EQ(probed.streams[0].codec, "aac");
    }
}

TEST_F(TranscodeAudioStage, LosslessOutputsDecodeToExactlyTheInputSamples)
{
    struct Case {
        const char* codec;
        const char* muxer;
        const char* file;
    };
    const Case cases[] = {{"pcm_s16le", "matroska", "pcm.mkv"}, {"pcm", "avi", "pcm.avi"},
                          {"flac", "matroska", "flac.mkv"},     {"pcm_s24le", "matroska", "s24.mkv"},
                          {"pcm_s32le", "matroska", "s32.mkv"}, {"alac", "mov", "alac.mov"}};
    // Chunks of 441, 478 and 515 samples in turn, each starting where the last ended, give one
    // unbroken tone of 10957 samples.
    QByteArray input;
    for (int i = 0; i < 23; ++i)
        input += ttest::ToneS16(441 + 37 * (i % 3), 2, 44100, input.size() / 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec);
        const QString path = TempPath(c.file);
        TStageRig rig(path, c.muxer, c.codec, 44100, 2);
        // Fed in pieces of 441, the input ends with a short one of 373 samples.
        for (qsizetype at = 0; at < input.size(); at += 441 * 4)
            rig.Queue(input.mid(at, 441 * 4), 2);
        rig.Close();
        // Equal hashes need equal lengths as well, so silence added to the last frame would fail
        // here. The 24 and 32-bit outputs only widen the samples, so decoding to s16 gives back
        // the input.
        EXPECT_EQ(vtest::Md5Hex(DecodedS16(path)), vtest::Md5Hex(input));
    }
}

TEST_F(TranscodeAudioStage, OpusTakesItsOwnRateAndOpens)
{
    const QString path = TempPath("opus.mkv");
    TStageRig rig(path, "matroska", "opus", 44100, 2);
    // Opus has no 44100 Hz mode, so the stage must resample.
    EXPECT_EQ(rig.stage->SampleRate(), 48000);
    for (int i = 0; i < 100; ++i)
        rig.Queue(ttest::ToneS16(441, 2, 44100, i * 441), 2);
    rig.Close();
    const vtest::ProbedFile probed = vtest::ProbeFile(path);
    ASSERT_EQ(probed.streams.size(), 1u);
    EXPECT_EQ(probed.streams[0].codec, "opus");
    EXPECT_EQ(probed.streams[0].sampleRate, 48000);
    // One second in, one second (and at most one padded frame) out.
    const qsizetype samples = DecodedS16(path, 48000).size() / 4;
    // 960 samples are 20 ms at 48000 Hz; the accepted range is 47040 to 49920.
    EXPECT_GE(samples, 48000 - 960);
    EXPECT_LE(samples, 48000 + 2 * 960);
}

TEST_F(TranscodeAudioStage, UnknownNamesArePcmAndMissingEncodersFail)
{
    TStageRig rig(TempPath("other.mkv"), "matroska", "something", 8000, 1);
    EXPECT_EQ(rig.stage->Encoder()->codec_id, AV_CODEC_ID_PCM_S16LE);
    rig.Close();
    // Zero channels must fail during the stage's setup: the rig's own failures are thrown as
    // std::runtime_error, which would not match here.
    EXPECT_THROW(TStageRig(TempPath("bad.mkv"), "matroska", "aac", 44100, 0), ETranscodeError);
}

// At 44100 Hz the limits are 882 samples for 20 ms and 220.5 for 5 ms. A drift of 8 samples per
// chunk reaches 1600 after 200 chunks and switches on; 0.1 per chunk reaches only 20. The steady
// 5000 is far above the limit, yet stays off because it is taken as the baseline.
TEST(DriftCompensator, SwitchesOnAboveTwentyMsOffBelowFiveAndLimitsEachCorrection)
{
    constexpr int rate = 44100, n = 1024;
    struct Case {
        const char* name;
        double deviationPerChunk;  // expected - produced grows by this each chunk
        double offset;             // constant offset, learnt as the baseline
        bool activeAt200;
    };
    const Case cases[] = {
        {"steady offset is baseline, never on", 0, 5000, false},
        {"slow drift below 20 ms stays off", 0.1, 0, false},
        {"audio clock ahead switches on", 8, 0, true},
        {"audio clock behind switches on", -8, 300, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TDriftState state;
        for (int chunk = 1; chunk <= 200; ++chunk) {
            const double deviation = c.offset + c.deviationPerChunk * chunk;
            const TDriftStep step = DriftCompensationStep(state, int64_t(std::llround(deviation)), 0, n, rate);
            // For the first 40 chunks no correction is allowed, however large the deviation.
            if (chunk <= 40) {
                EXPECT_EQ(step.Action, TDriftStep::TAction::None);
                EXPECT_FALSE(step.State.Active);
            }
            if (step.Action == TDriftStep::TAction::Compensate) {
                // For 1024 samples 0.5 % is 5.12, so at most 5 samples are corrected per chunk.
                EXPECT_LE(std::abs(step.Delta), std::max(1, int(std::nearbyint(n * 0.005))));
                EXPECT_EQ(step.Delta > 0, step.State.Smoothed > 0);
            }
            state = step.State;
        }
        EXPECT_EQ(state.ChunkCount, 200);
        EXPECT_EQ(state.Active, c.activeAt200);
    }

    // On stays on until the smoothed deviation falls below 5 ms; then one reset.
    TDriftState on;
    // A count well past the first 40 chunks, so the step is free to act at once.
    on.ChunkCount = 100;
    on.Active = true;
    // 10 ms is about 441 samples, between the two limits: too little to switch on, but enough to
    // stay on.
    on.Smoothed = 0.010 * rate;
    TDriftStep step = DriftCompensationStep(on, int64_t(0.010 * rate), 0, 10, rate);
    EXPECT_TRUE(step.State.Active);
    EXPECT_EQ(step.Delta, 1);  // a 10-sample chunk may still be corrected by one sample
    // 4 ms is about 176 samples, below the 220.5 at which correction ends.
    on.Smoothed = 0.004 * rate;
    step = DriftCompensationStep(on, int64_t(0.004 * rate), 0, n, rate);
    EXPECT_FALSE(step.State.Active);
    EXPECT_EQ(step.Action, TDriftStep::TAction::Reset);
    // No samples: nothing learnt.
    EXPECT_EQ(DriftCompensationStep(on, 1000, 0, 0, rate).State.ChunkCount, 100);
}

}  // namespace
