// Audio decoded to 16-bit PCM: WAV, padded and video-aligned headerless PCM, joined inputs and
// PCM in memory, each compared with what ffmpeg decodes from the same input.
#include "uTFFmpegRemuxer.h"

#include "RemuxErrorText.h"

#include "TestMedia.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cstring>

using namespace vtest;

namespace {

class AudioPcm : public TempDirTest {};

// The file's first audio stream as interleaved s16 by ffmpeg (extra: output options).
QByteArray FFmpegPcm(const QString& path, const QStringList& extra = {})
{
    // The order matters to ffmpeg: extra follows the input, so its options act on the output, such
    // as "-ac 2" to widen mono to stereo.
    QStringList args{"-v", "error", "-i", path, "-map", "0:a:0"};
    args << extra << "-f" << "s16le" << "-";
    const auto r = RunFFmpeg(args);
    EXPECT_EQ(r.exitCode, 0) << r.standardError.constData();
    return r.standardOutput;
}

std::vector<int16_t> Samples(const QByteArray& pcm)
{
    std::vector<int16_t> s(size_t(pcm.size()) / 2);
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes. An odd last byte is dropped by the division above.
    if (!s.empty())
        std::memcpy(s.data(), pcm.constData(), s.size() * 2);
    return s;
}

ClipSpec AudioOnly(const QString& container, const QString& codec, int rate, int channels,
                   const QString& sampleFormat = {})
{
    ClipSpec clipSpec;
    clipSpec.container = container, clipSpec.videoCodec = "", clipSpec.audioCodec = codec;
    clipSpec.sampleRate = rate, clipSpec.channels = channels, clipSpec.sampleFormat = sampleFormat;
    return clipSpec;
}

// H.264 for two seconds with AAC (48 kHz mono) starting 0.5 s in and lasting one second.
QString OffsetClip(const QString& dir, const QString& container)
{
    const QString path = dir + "/offset." + container;
    // Made once for each folder and container; a later call with the same arguments reuses the
    // file.
    if (!QFile::exists(path)) {
        // The -itsoffset option applies to the next input only, so it stands before the sine
        // source and delays the audio but not the video. The result is silence to 0.5 s, the tone
        // to 1.5 s and picture to 2 s.
        const auto r = RunFFmpeg({"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2",
                                  "-itsoffset", "0.5", "-f", "lavfi", "-i",
                                  "sine=frequency=440:sample_rate=48000:duration=1", "-c:v", "libx264", "-preset",
                                  "ultrafast", "-bf", "0", "-c:a", "aac", path});
        EXPECT_EQ(r.exitCode, 0) << r.standardError.constData();
    }
    return path;
}

TEST(AudioPcmTables, SampleFormatsTimeBasesAndRounding)
{
    // The numbers are FFmpeg's AVSampleFormat values. Letter case does not matter, and the unknown
    // name abc gives the fallback passed in, AV_SAMPLE_FMT_DBL, which is 4.
    const std::pair<const char*, int> names[] = {{"FLTP", 8}, {"s16le", 1}, {"s32p", 7}, {"abc", 4},
                                                 {"u8", 0},   {"S64P", 11}, {"dbl", 4}};
    for (const auto& [name, value] : names)
        EXPECT_EQ(TFFmpegRemuxer::GetAudioSampleFormat(name, AV_SAMPLE_FMT_DBL), value) << name;
    // Formats outside the table, below or above it, count as two bytes, the size of s16.
    EXPECT_EQ(TFFmpegRemuxer::BytesPerSample(-1), 2);
    EXPECT_EQ(TFFmpegRemuxer::BytesPerSample(99), 2);
    EXPECT_EQ(TFFmpegRemuxer::BytesPerSample(AV_SAMPLE_FMT_U8P), 1);
    EXPECT_EQ(TFFmpegRemuxer::BytesPerSample(AV_SAMPLE_FMT_S64), 8);
    EXPECT_FALSE(TFFmpegRemuxer::IsPlanarSampleFmt(10));
    EXPECT_TRUE(TFFmpegRemuxer::IsPlanarSampleFmt(11));
    EXPECT_FALSE(TFFmpegRemuxer::IsPlanarSampleFmt(-1));

    AVStream st{};
    for (const char* text : {"0/25", "25", "", "x/y"}) {
        // Set anew in each round, so one malformed text cannot hide what another did. A text that
        // is not a usable fraction leaves the time base as it was.
        st.time_base = AVRational{1, 90000};
        TFFmpegRemuxer::SetTimeBaseFromString(&st, text);
        EXPECT_EQ(st.time_base.den, 90000) << text;
    }
    TFFmpegRemuxer::SetTimeBaseFromString(&st, "1/25");
    EXPECT_EQ(st.time_base.num, 1);
    EXPECT_EQ(st.time_base.den, 25);

    // 1024 * 44100 / 48000 is 940.8, which rounds to the nearest whole number, 941; cutting off
    // the fraction would give 940.
    EXPECT_EQ(TFFmpegRemuxer::RescaleRnd(1024, 44100, 48000), 941);
    EXPECT_EQ(RemuxErrorOf([] { TFFmpegRemuxer::RescaleRnd(1, 2, 0); }), "av_rescale_rnd: c must be > 0");
    // No overflow where a * b exceeds 64 bits.
    EXPECT_EQ(TFFmpegRemuxer::RescaleRnd(INT64_C(1) << 40, INT64_C(1) << 40, INT64_C(1) << 41), INT64_C(1) << 39);
}

TEST_F(AudioPcm, TranscodeMatchesFFmpeg)
{
    TFFmpegRemuxer remuxer;
    // Already s16 at its own rate and layout: the same samples.
    const QString wav = MakeClip(AudioOnly("wav", "pcm_s16le", 44100, 2));
    ASSERT_TRUE(remuxer.TranscodeAudio(wav, TempPath("same.wav"), 44100, 2));
    EXPECT_EQ(FFmpegPcm(TempPath("same.wav")), FFmpegPcm(wav));

    // 48 kHz float AAC down to 44.1 kHz mono.
    ClipSpec aacSpec = AudioOnly("m4a", "aac", 48000, 2);
    aacSpec.duration = 2.0;
    const QString aac = MakeClip(aacSpec);
    ASSERT_TRUE(remuxer.TranscodeAudio(aac, TempPath("mono.wav"), 44100, 1));
    const auto ours = Samples(FFmpegPcm(TempPath("mono.wav")));
    const auto theirs = Samples(FFmpegPcm(aac, {"-ar", "44100", "-ac", "1"}));
    // Two resamplers may hold back or pad a few samples at the ends, so the lengths need only
    // agree within 64 samples.
    EXPECT_NEAR(double(ours.size()), double(theirs.size()), 64.0);
    // A sign change between neighbouring samples marks a crossing. Two seconds at 440 Hz make 880
    // periods and about 1760 crossings, so a wrong pitch or speed shows here even when the length
    // is right.
    int crossings = 0;
    for (size_t i = 1; i < ours.size(); ++i)
        crossings += (ours[i - 1] < 0) != (ours[i] < 0);
    EXPECT_NEAR(crossings / 2.0, 880, 20);  // a 440 Hz tone: two crossings per period

    for (const char* fmt : {"wav", "flac"}) {
        // The QString makes this a comparison of text; two plain char pointers would be compared
        // by address.
        ClipSpec f = AudioOnly(fmt, fmt == QString("wav") ? "pcm_f32le" : "flac", 48000, 2,
                               fmt == QString("wav") ? "" : "s32");
        const QString in = MakeClip(f);
        ASSERT_TRUE(remuxer.TranscodeAudio(in, TempPath("o.wav"), 48000, 2));
        // Only the sample counts are compared, since reducing float or 32-bit samples to 16 bits
        // can round differently.
        EXPECT_EQ(Samples(FFmpegPcm(TempPath("o.wav"))).size(), Samples(FFmpegPcm(in)).size()) << fmt;
    }

    ClipSpec silent;
    silent.width = 160, silent.height = 120, silent.audioCodec = "";
    const QString video = MakeClip(silent);
    EXPECT_EQ(RemuxErrorOf([&] { remuxer.TranscodeAudio(video, TempPath("x.wav"), 44100, 2); }), "No audio stream found");
    EXPECT_EQ(RemuxErrorOf([&] { remuxer.TranscodeAudio(TempPath("missing.wav"), TempPath("x.wav"), 44100, 2); }),
              "Failed to open input");
}

TEST_F(AudioPcm, PaddedLengths)
{
    TFFmpegRemuxer remuxer;
    const QString wav = MakeClip(AudioOnly("wav", "pcm_s16le", 48000, 1));  // one second
    struct Case {
        double padStart, desired;
        int64_t minSamples, maxSamples;  // per channel
    };
    // Limits are samples per channel at 48 kHz. In the first case 96000 of lead-in, 48000 of input
    // and 48000 of closing silence make 192000. In the last, the target is 24000, but whole
    // packets are written, so the result may run past it up to the full 48000 of the input.
    const Case cases[] = {
        {2.0, 4.0, 192000, 192000},  // lead-in, the whole input, silence up to four seconds
        {0.0, 0.0, 0, 0},            // header only
        {1.0, 0.5, 48000, 48000},    // the target lies inside the lead-in: lead-in only
        {0.0, 0.5, 24000, 48000},    // the input is cut after the packet that reaches the target
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(remuxer.TranscodeAudioPad(wav, TempPath("p.wav"), 48000, 2, c.padStart, c.desired));
        const auto s = Samples(FFmpegPcm(TempPath("p.wav")));
        const int64_t perChannel = int64_t(s.size()) / 2;
        EXPECT_GE(perChannel, c.minSamples) << c.padStart << " " << c.desired;
        EXPECT_LE(perChannel, c.maxSamples) << c.padStart << " " << c.desired;
        // Counted in interleaved values, two for each stereo frame: one second of lead-in gives
        // 96000 zeros to check.
        const int64_t lead = RoundHalfEven(c.padStart * 48000) * 2;
        bool silentLead = true;
        for (int64_t i = 0; i < std::min<int64_t>(lead, int64_t(s.size())); ++i)
            silentLead = silentLead && s[size_t(i)] == 0;
        EXPECT_TRUE(silentLead);
    }
    // Lead-in of two seconds, then the source's samples unchanged.
    ASSERT_TRUE(remuxer.TranscodeAudioPad(wav, TempPath("p.wav"), 48000, 1, 2.0, 3.0));
    // Two seconds of mono at 48000 samples and two bytes each are 192000 zero bytes. The target of
    // three seconds equals lead-in plus input, so no silence follows.
    EXPECT_EQ(FFmpegPcm(TempPath("p.wav")), QByteArray(192000, '\0') + FFmpegPcm(wav));
}

TEST_F(AudioPcm, RawPaddingFollowsTheVideo)
{
    TFFmpegRemuxer remuxer;
    for (const char* container : {"mp4", "mkv"}) {
        const QString clip = OffsetClip(TempPath(""), container);
        // The overload that writes to a stream must give the same layout as the one that takes a
        // file name.
        for (bool stream : {false, true}) {
            const QString out = TempPath(QString("r%1.raw").arg(stream));
            if (stream) {
                // The stream goes out of scope at the end of this branch, so the file is closed
                // before it is read back.
                TFileStream fs(out, fmCreate);
                ASSERT_TRUE(remuxer.TranscodeRawWavPadding(clip, fs, 48000, 1));
            } else {
                ASSERT_TRUE(remuxer.TranscodeRawWavPadding(clip, out, 48000, 1));
            }
            const auto s = Samples(ReadFile(out));
            // The length follows the two seconds of video, 96000 samples, and not the one second
            // of audio. The tolerance of 1024 is one AAC frame.
            EXPECT_NEAR(double(s.size()), 96000, 1024) << container << stream;
            size_t first = 0, last = 0;
            // Values below 8 count as silence, because lossy AAC can leave faint noise around the
            // tone.
            while (first < s.size() && std::abs(s[first]) < 8)
                ++first;
            for (size_t i = 0; i < s.size(); ++i)
                if (std::abs(s[i]) >= 8)
                    last = i;
            // The tone begins at 0.5 s, sample 24000, and ends at 1.5 s, sample 72000. Audio
            // written without its lead-in would begin near zero.
            EXPECT_NEAR(double(first), 24000, 1024) << container << stream;
            EXPECT_NEAR(double(last), 72000, 1024) << container << stream;
        }
    }
    // Audio and video starting together: no lead-in.
    ClipSpec both;
    both.width = 160, both.height = 120, both.sampleRate = 48000, both.channels = 1;
    ASSERT_TRUE(remuxer.TranscodeRawWavPadding(MakeClip(both), TempPath("b.raw"), 48000, 1));
    const auto s = Samples(ReadFile(TempPath("b.raw")));
    size_t first = 0;
    while (first < s.size() && std::abs(s[first]) < 8)
        ++first;
    // The tone must be heard within the first AAC frame; any added lead-in would push it further
    // back.
    EXPECT_LT(first, 1024u);
    EXPECT_NEAR(double(s.size()), 48000, 1024);
}

TEST_F(AudioPcm, JoinedInputsAndPcmInMemory)
{
    const QString a = MakeClip(AudioOnly("wav", "pcm_s16le", 44100, 2));
    const QString b = MakeClip(AudioOnly("wav", "pcm_s16le", 44100, 1));
    {
        TFFmpegRemuxer remuxer(TempPath("joined.wav"));
        // With no inputs added there is nothing to join, and the call returns false instead of
        // raising an error.
        EXPECT_FALSE(remuxer.TranscodeWaveAudio());
        remuxer.AddInput(a, "", "", 0);
        // Placed between two good inputs to show that one which cannot be opened is passed over
        // without ending the job.
        remuxer.AddInput(TempPath("missing.wav"), "", "", 0);
        remuxer.AddInput(b, "", "", 0);
        ASSERT_TRUE(remuxer.TranscodeWaveAudio());
    }
    // The samples of a are followed directly by those of b, with no gap for the missing input. The
    // mono b is widened to the two channels of a, so the whole file has one layout.
    EXPECT_EQ(FFmpegPcm(TempPath("joined.wav")), FFmpegPcm(a) + FFmpegPcm(b, {"-ac", "2"}));

    TFFmpegRemuxer remuxer;
    ClipSpec flacSpec = AudioOnly("flac", "flac", 48000, 2, "s32");
    // The source carries 24 significant bits in 32-bit samples, so the extraction has to reduce it
    // to 16 bits just as ffmpeg does.
    flacSpec.extraArgs = QStringList{"-bits_per_raw_sample", "24"};
    const QString flac = MakeClip(flacSpec);
    TMemoryStream ms;
    // Bytes already in the stream must survive: the PCM is added at the current position, without
    // a header, neither rewinding nor clearing the stream.
    ms.WriteBuffer("head", 4);
    ASSERT_TRUE(remuxer.ExtractAsPCMAudio(flac, ms));
    QByteArray all(int(ms.Size()), '\0');
    // The position stands at the end after the extraction, so it must go back to the start before
    // everything is read.
    ms.SetPosition(0);
    ms.ReadBuffer(all.data(), all.size());
    const QByteArray expected = FFmpegPcm(flac);
    ASSERT_EQ(all.size(), 4 + expected.size());
    EXPECT_EQ(all, QByteArray("head") + expected);

    ClipSpec silent;
    silent.width = 160, silent.height = 120, silent.audioCodec = "";
    // A clip without audio gives false here, whereas TranscodeAudio raises "No audio stream found"
    // for the same kind of input.
    EXPECT_FALSE(remuxer.ExtractAsPCMAudio(MakeClip(silent), ms));
}

// A full disk is never a success: the jobs that raise name the failed write, TranscodeWaveAudio
// returns false.
TEST_F(AudioPcm, FullDiskIsNeverSuccess)
{
    TFFmpegRemuxer remuxer;
    const QString wav = MakeClip(AudioOnly("wav", "pcm_s16le", 48000, 2));
    const QString clip = OffsetClip(TempPath(""), "mkv");
    const QString full = TempPath("full.wav");
    // On Linux /dev/full can be opened, but each write to it fails with "no space left on device".
    // The link gives the device an ordinary .wav name.
    ASSERT_TRUE(QFile::link("/dev/full", full));
    // Output is buffered, so the failed write may show while packets are written or only when the
    // trailer flushes the rest. Which of the two comes first depends on the amount of data, so
    // both texts are accepted.
    const auto isWriteError = [](const QString& text) {
        return text == "Failed to write packet" || text == "Failed to write trailer";
    };
    QString error = RemuxErrorOf([&] { remuxer.TranscodeAudio(wav, full, 44100, 2); });
    EXPECT_TRUE(isWriteError(error)) << error.toStdString();
    error = RemuxErrorOf([&] { remuxer.TranscodeAudioPad(wav, full, 48000, 2, 1.0, 3.0); });
    EXPECT_TRUE(isWriteError(error)) << error.toStdString();
    error = RemuxErrorOf([&] { remuxer.TranscodeRawWavPadding(clip, full, 48000, 2); });
    EXPECT_TRUE(isWriteError(error)) << error.toStdString();
    // The stream overload writes through the caller's TFileStream, and its failed write must be
    // reported with the same texts.
    error = RemuxErrorOf([&] {
        TFileStream fs(full, fmCreate);
        remuxer.TranscodeRawWavPadding(clip, fs, 48000, 2);
    });
    EXPECT_TRUE(isWriteError(error)) << error.toStdString();

    TFFmpegRemuxer joining(full);
    joining.AddInput(wav, "", "", 0);
    EXPECT_FALSE(joining.TranscodeWaveAudio());
}

}  // namespace
