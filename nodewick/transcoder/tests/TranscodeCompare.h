#pragma once
// What the transcoder tests share: running a task through TFFTranscoder, running the ffmpeg
// program on the same input with the same options text, and comparing the two outputs.

#include "FFmpegHolders.h"
#include "../../../encoder/tests/EncoderTestSupport.h"
#include "MediaProbe.h"
#include "TestMedia.h"
#include "TestSupport.h"
#include "uCommandText.h"
#include "uFFTranscoder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <cstdlib>

extern "C" {
#include <libavutil/avutil.h>
}
#include <vector>

namespace ttest {

struct TInput {
    QString Path;
    QString Options;
};

// Everything one run reported.
struct TRun {
    int Task = -1;
    QString SetUpError;  // AddTask, AddInput or SetOutput refused
    std::vector<TFFTerminate> Ends;
    std::vector<TFFProgress> Progress;
    QString Effective;

    bool Succeeded() const
    {
        return SetUpError.isEmpty() && Ends.size() == 2 && !Ends[0].Failed && Ends[1].Finished && !Ends[1].Failed;
    }
    QString Error() const
    {
        if (!SetUpError.isEmpty())
            return SetUpError;
        return Ends.empty() ? QStringLiteral("no end") : Ends.front().ErrorText;
    }
};

// One task on the calling thread (Start(0)).
inline TRun RunOurs(const std::vector<TInput>& inputs, const QString& output, const QString& options)
{
    TRun run;
    TFFTranscoder transcoder;
    QObject::connect(&transcoder, &TFFTranscoder::Terminated, [&](const TFFTerminate& t) { run.Ends.push_back(t); });
    QObject::connect(&transcoder, &TFFTranscoder::Progress, [&](const TFFProgress& p) { run.Progress.push_back(p); });
    run.Task = transcoder.AddTask(inputs[0].Path, inputs[0].Options);
    if (run.Task < 0) {
        run.SetUpError = transcoder.LastErrMsg();
        return run;
    }
    for (size_t i = 1; i < inputs.size(); ++i)
        if (!transcoder.AddInput(run.Task, inputs[i].Path, inputs[i].Options)) {
            run.SetUpError = transcoder.LastErrMsg();
            return run;
        }
    if (!transcoder.SetOutput(run.Task, output, options)) {
        run.SetUpError = transcoder.LastErrMsg();
        return run;
    }
    run.Effective = transcoder.EffectiveOptions(run.Task);
    transcoder.Start(0);
    return run;
}

// The ffmpeg program with the same texts: input options, "-i", ..., output options, output.
inline bool RunPeer(const std::vector<TInput>& inputs, const QString& output, const QString& options, QString* error = nullptr)
{
    QStringList args;
    for (const TInput& input : inputs)
        args << SplitCommandLine(input.Options) << "-i" << input.Path;
    args << SplitCommandLine(options) << "-y" << output;
    const vtest::ProcessResult result = vtest::RunFFmpeg(args);
    if (error)
        *error = QString::fromUtf8(result.standardError);
    return result.exitCode == 0;
}

// The decoded samples or pictures of one stream as raw bytes, by the ffmpeg program.
inline QByteArray DecodedBytes(const QString& path, const QString& map, const QStringList& format)
{
    const vtest::ProcessResult result =
        vtest::RunFFmpeg(QStringList{"-i", path, "-map", map} + format + QStringList{"-"});
    return result.standardOutput;
}

// How far below the signal the difference of two s16 sample sequences lies (dB; 1000 when equal).
inline double SignalToDifference(const QByteArray& a, const QByteArray& b)
{
    const qsizetype n = std::min(a.size(), b.size()) / 2;
    if (n == 0 || std::abs(a.size() - b.size()) > a.size() / 50)
        return 0;
    const auto* x = reinterpret_cast<const int16_t*>(a.constData());
    const auto* y = reinterpret_cast<const int16_t*>(b.constData());
    double signal = 0, noise = 0;
    for (qsizetype i = 0; i < n; ++i) {
        signal += double(x[i]) * x[i];
        noise += (double(x[i]) - y[i]) * (double(x[i]) - y[i]);
    }
    if (noise == 0)
        return 1000;
    return 10 * std::log10(signal / noise);
}

inline double Seconds(const vtest::ProbedStream& st)
{
    return st.duration == AV_NOPTS_VALUE ? -1 : double(st.duration) * av_q2d(st.timeBase);
}

// Codecs whose decoded frames must equal the peer's exactly.
inline bool IsLosslessCodec(const QString& codec)
{
    return codec == "ffv1" || codec == "qtrle" || codec == "rawvideo" || codec == "png" || codec == "bmp"
           || codec == "flac" || codec.startsWith("pcm_");
}

// The checks of one output against the peer's: format, per stream codec, pixel format, size,
// frame rate, sample rate, channels and sample format; equal frame or sample counts; durations
// within one frame; then equal decoded frames (lossless codecs, or every stream when exact) or
// equal packet counts and pictures and samples close to the peer's (lossy ones).
inline void CompareWithPeer(const QString& ours, const QString& peer, bool exact = false)
{
    SCOPED_TRACE(ours.toStdString());
    const vtest::ProbedFile a = vtest::ProbeFile(ours);
    const vtest::ProbedFile b = vtest::ProbeFile(peer);
    EXPECT_EQ(a.formatName, b.formatName);
    ASSERT_EQ(a.streams.size(), b.streams.size());
    for (size_t i = 0; i < a.streams.size(); ++i) {
        SCOPED_TRACE("stream " + std::to_string(i));
        const vtest::ProbedStream& x = a.streams[i];
        const vtest::ProbedStream& y = b.streams[i];
        EXPECT_EQ(x.mediaType, y.mediaType);
        EXPECT_EQ(x.codec, y.codec);
        EXPECT_EQ(x.pixelFormat, y.pixelFormat);
        EXPECT_EQ(x.width, y.width);
        EXPECT_EQ(x.height, y.height);
        EXPECT_EQ(av_cmp_q(x.frameRate, y.frameRate), 0) << x.frameRate.num << "/" << x.frameRate.den << " against "
                                                        << y.frameRate.num << "/" << y.frameRate.den;
        EXPECT_EQ(x.sampleRate, y.sampleRate);
        EXPECT_EQ(x.channels, y.channels);
        EXPECT_EQ(x.sampleFormat, y.sampleFormat);
        const QStringList fx = vtest::FrameMD5s(ours, int(i));
        const QStringList fy = vtest::FrameMD5s(peer, int(i));
        EXPECT_EQ(fx.size(), fy.size());
        const double frame = x.mediaType == "video" && x.frameRate.num ? 1.0 / av_q2d(x.frameRate) : 0.05;
        if (Seconds(x) >= 0 && Seconds(y) >= 0) {
            EXPECT_NEAR(Seconds(x), Seconds(y), frame + 1e-6);
        }
        if (exact || IsLosslessCodec(x.codec)) {
            EXPECT_EQ(fx, fy);
            continue;
        }
        EXPECT_EQ(a.PacketsOf(int(i)).size(), b.PacketsOf(int(i)).size());
        const QString map = "0:" + QString::number(i);
        if (x.mediaType == "video") {
            EXPECT_GE(etest::PSNR(DecodedBytes(ours, map, {"-f", "rawvideo"}), DecodedBytes(peer, map, {"-f", "rawvideo"})), 45);
        } else if (x.mediaType == "audio") {
            EXPECT_GE(SignalToDifference(DecodedBytes(ours, map, {"-f", "s16le"}), DecodedBytes(peer, map, {"-f", "s16le"})),
                      45);
        }
    }
}

// One options text beside the ffmpeg program: a source, its input options, the output options
// and the output's name.
struct TCase {
    const char* Name;
    QString (*Source)();
    const char* InputOptions;
    const char* OutputOptions;
    const char* OutputName;
};

// Runs a case through the transcoder into ours and through the program into peer.
inline void RunBoth(const TCase& c, const QString& ours, const QString& peer)
{
    const std::vector<TInput> inputs{{c.Source(), c.InputOptions}};
    const TRun run = RunOurs(inputs, ours, c.OutputOptions);
    ASSERT_TRUE(run.Succeeded()) << run.Error().toStdString();
    QString peerError;
    ASSERT_TRUE(RunPeer(inputs, peer, c.OutputOptions, &peerError)) << peerError.toStdString();
}

// A test's name from its case's Name: letters and digits, the rest '_'.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    std::string name = info.param.Name;
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

// 320x240 H.264 with B-frames, 25/s, 1 s, with 44.1 kHz stereo AAC.
inline QString SmallClipWithBFrames()
{
    vtest::ClipSpec wanted;
    wanted.bFrames = true;
    return vtest::MakeClip(wanted);
}

// The files of a folder, by name.
inline QStringList FilesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

}  // namespace ttest
