// Reading limits beside the ffmpeg program: an input's "-t" (also after its "-ss") ends that input
// where the program ends it, each input keeping its own limit, and the output's "-t" still cuts
// the output. Every peer file comes from one run of the program.
#include "TranscodeCompare.h"

using namespace ttest;

namespace {

// 64x48 H.264 with B-frames, 25/s, key frames every 10, 44.1 kHz stereo AAC, 3 s.
QString Clip()
{
    vtest::ClipSpec wanted;
    wanted.width = 64;
    wanted.height = 48;
    wanted.duration = 3;
    wanted.bFrames = true;
    wanted.gop = 10;
    return vtest::MakeClip(wanted);
}

// 3 s of 44.1 kHz stereo 16-bit WAV.
QString Wav()
{
    vtest::ClipSpec wanted;
    wanted.container = "wav";
    wanted.videoCodec = "";
    wanted.audioCodec = "pcm_s16le";
    wanted.duration = 3;
    return vtest::MakeClip(wanted);
}

// The replace-audio dialog's picture of a stereo track, its input and output labelled so that the
// program can run it beside other outputs.
#define WAVE_GRAPH(in)                                                                                               \
    "-filter_complex \"[" in ":a]aformat=channel_layouts=stereo,compand=gain=1,showwavespic=s=96x40:split_channels=1:" \
    "colors=0x15FF15|0x15FF15[w" in "]\" -map \"[w" in "]\" -frames:v 1"

struct TLimitCase {
    const char* Name;
    std::vector<TInput> (*Inputs)();
    // "{0}", "{1}": the case's inputs, numbered as the run numbers them. Every stream is mapped,
    // so the program's choice among the other cases' inputs plays no part.
    const char* Options;
    const char* OutputName;
    bool Exact;  // copied streams: the decoded frames must be equal too
};

const TLimitCase kCases[] = {
    {"input-t", [] { return std::vector<TInput>{{Clip(), "-t 1.5"}}; }, "-map {0}:v -map {0}:a -c:v ffv1 -c:a flac",
     "input_t.mkv", false},
    {"input-ss-t", [] { return std::vector<TInput>{{Clip(), "-ss 0.5 -t 1"}}; },
     "-map {0}:v -map {0}:a -c:v ffv1 -c:a flac", "input_ss_t.mkv", false},
    {"each-input-its-own", [] { return std::vector<TInput>{{Clip(), "-t 1.5"}, {Wav(), "-ss 0.5 -t 1"}}; },
     "-map {0}:v -map {1}:a -c:v ffv1 -c:a flac", "each.mkv", false},
    {"copy-input-t", [] { return std::vector<TInput>{{Clip(), "-t 1.5"}}; }, "-map {0}:v -map {0}:a -c copy",
     "copy_t.mkv", true},
    {"copy-input-ss-t", [] { return std::vector<TInput>{{Clip(), "-ss 0.5 -t 1"}}; }, "-map {0}:v -map {0}:a -c copy",
     "copy_ss_t.mkv", true},
    {"output-t-after-input-ss", [] { return std::vector<TInput>{{Clip(), "-ss 0.5"}}; },
     "-map {0}:v -map {0}:a -c:v ffv1 -c:a flac -t 1", "output_t.mkv", false},
    {"endless-loop-input-t", [] { return std::vector<TInput>{{Clip(), "-stream_loop -1 -t 4"}}; },
     "-map {0}:v -map {0}:a -c:v ffv1 -c:a flac", "loop.mkv", false},
    {"wav-step-input-ss-t", [] { return std::vector<TInput>{{Wav(), "-ss 0.5 -t 1.5"}}; },
     "-map {0}:a -c:a pcm_s16le -ar 44100", "wav_ss_t.wav", false},
    {"wave-picture-input-t", [] { return std::vector<TInput>{{Wav(), "-vn -t 1.5"}}; }, WAVE_GRAPH("{0}"),
     "wave_t.bmp", false},
    {"wave-picture-input-ss-t", [] { return std::vector<TInput>{{Clip(), "-vn -ss 0.5 -t 1"}}; }, WAVE_GRAPH("{0}"),
     "wave_ss_t.bmp", false},
    {"wave-picture-endless-loop", [] { return std::vector<TInput>{{Wav(), "-vn -stream_loop -1 -t 4"}}; },
     WAVE_GRAPH("{0}"), "wave_loop.bmp", false},
};

QString Numbered(const char* options, int first)
{
    QString text = QString::fromUtf8(options);
    for (int k = 0; k < 2; ++k)
        text.replace(QStringLiteral("{%1}").arg(k), QString::number(first + k));
    return text;
}

// The program's outputs of every case in one run: all inputs first, then each case's output.
bool RunPeers(const std::vector<std::vector<TInput>>& inputs, const QStringList& outputs, QString& error)
{
    QStringList args{"-hide_banner", "-nostdin", "-loglevel", "error"};
    std::vector<int> first;
    int count = 0;
    for (const auto& caseInputs : inputs) {
        first.push_back(count);
        for (const TInput& input : caseInputs)
            args << SplitCommandLine(input.Options) << "-i" << input.Path;
        count += int(caseInputs.size());
    }
    for (size_t i = 0; i < outputs.size(); ++i)
        args << SplitCommandLine(Numbered(kCases[i].Options, first[i])) << "-y" << outputs[int(i)];
    const vtest::ProcessResult result = vtest::RunFFmpeg(args);
    error = QString::fromUtf8(result.standardError);
    return result.exitCode == 0;
}

class TranscoderDurationTest : public vtest::TempDirTest {};

TEST_F(TranscoderDurationTest, ReadingLimitsMatchTheProgram)
{
    std::vector<std::vector<TInput>> inputs;
    QStringList peers;
    for (const TLimitCase& c : kCases) {
        inputs.push_back(c.Inputs());
        peers << TempPath(QString("peer_") + c.OutputName);
    }
    QString error;
    ASSERT_TRUE(RunPeers(inputs, peers, error)) << error.toStdString();

    for (size_t i = 0; i < std::size(kCases); ++i) {
        const TLimitCase& c = kCases[i];
        SCOPED_TRACE(c.Name);
        const QString ours = TempPath(QString("ours_") + c.OutputName);
        const TRun run = RunOurs(inputs[i], ours, Numbered(c.Options, 0));
        ASSERT_TRUE(run.Succeeded()) << run.Error().toStdString();
        if (ours.endsWith(".bmp")) {
            EXPECT_EQ(vtest::ReadFile(ours), vtest::ReadFile(peers[int(i)]));
            continue;
        }
        CompareWithPeer(ours, peers[int(i)], c.Exact);
        if (c.Exact) {
            const vtest::ProbedFile a = vtest::ProbeFile(ours), b = vtest::ProbeFile(peers[int(i)]);
            for (size_t s = 0; s < a.streams.size(); ++s) {
                QStringList x, y;
                for (const auto& p : a.PacketsOf(int(s)))
                    x << p.md5;
                for (const auto& p : b.PacketsOf(int(s)))
                    y << p.md5;
                EXPECT_EQ(x, y) << "stream " << s;
            }
        }
    }
}

}  // namespace
