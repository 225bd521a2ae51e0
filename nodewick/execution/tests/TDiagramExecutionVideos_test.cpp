// The video steps and the split renderer on a real execution: what they write is compared with
// ffprobe's reading and with the ffmpeg program's own output from the same options.
#include "VideoStepSupport.h"

#include "uCommandText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using D = TDiagramExecution;
using namespace vtest;

// Reference gives the expected file by running the ffmpeg program with the step's own options, so
// a test compares two encodes from the same input and does not depend on stored digests.
class VideoOutputs : public VideoStepTest {
protected:
    // The frames the ffmpeg program writes from the same input and output options.
    QString Reference(const QString& input, const QString& options, const QString& name)
    {
        // The options follow the input and so apply to the output file. A failed run is reported
        // here, yet the path is returned, and the comparison that follows will then fail too.
        const QString path = TempPath(name);
        const ProcessResult made = RunFFmpeg(QStringList{"-i", input} + SplitCommandLine(options) + QStringList{path});
        EXPECT_EQ(made.exitCode, 0) << made.standardError.toStdString();
        return path;
    }

    // Output names keep the source's suffix with the dot replaced: clip.mp4 becomes clip_mp4, so
    // sources that differ just in their suffix do not share an output.
    static QString Base(const TSourceFile& source) { return QString(source.FileName()).replace('.', '_'); }
};

TEST_F(VideoOutputs, PresetsGiveTheirCodecsAndTheFramesFFmpegWrites)
{
    const QString clip = MakeClip(H264Clip("mp4"));
    auto source = OpenSource(clip);
    struct Case {
        const char* name;
        TExecutionStep step;
        const char* extension;
        const char* video;
        const char* pixelFormat;
        const char* audio;
        // Set for QuickTime Animation and FFV1, which are lossless: equal frame digests there show
        // that the step passed on the very pictures ffmpeg did. The MPEG-4 case is lossy and is
        // checked by its properties alone.
        bool compareFrames;
    };
    const Case cases[] = {
        {"MOV", &D::ExportMov, ".mov", "qtrle", "rgb24", "aac", true},
        {"MKV", &D::ExportMkv, ".mkv", "ffv1", "yuv420p", "flac", true},
        {"MP4", &D::ExportMp4, ".mp4", "mpeg4", "yuv420p", "mp3", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TOutputInfo* output = source->Outputs().Add(c.name);
        ASSERT_TRUE(output);
        (m_Execution.*c.step)(*source, *output, Project(), false);
        EXPECT_EQ(output->FilePath, Videos() + "/" + Base(*source) + c.extension);
        EXPECT_EQ(ProbeEntry(output->FilePath, "v:0", "codec_name"), c.video);
        EXPECT_EQ(ProbeEntry(output->FilePath, "v:0", "pix_fmt"), c.pixelFormat);
        EXPECT_EQ(ProbeEntry(output->FilePath, "v:0", "width"), "320");
        EXPECT_EQ(ProbeEntry(output->FilePath, "v:0", "height"), "240");
        EXPECT_EQ(ProbeEntry(output->FilePath, "a:0", "codec_name"), c.audio);
        // The clip has 2 seconds at 25 frames a second, so 50 frames mean that none was dropped or
        // repeated.
        EXPECT_EQ(CountFrames(output->FilePath), 50);
        if (c.compareFrames) {
            EXPECT_EQ(FrameMD5s(output->FilePath, 0),
                      FrameMD5s(Reference(clip, output->Params, QString("reference") + c.extension), 0));
        }
    }
    EXPECT_TRUE(m_Execution.Failures().empty());
}

TEST_F(VideoOutputs, FilterChainEntersOnlyWithTheChainFlag)
{
    const QString clip = MakeClip(H264Clip("mp4"));
    auto source = OpenSource(clip);
    ASSERT_TRUE(source->Filters().Add("Crop"));
    ASSERT_TRUE(source->Filters().Add("Horizontal flip"));
    TOutputInfo* output = source->Filters().Outputs()->Add("MKV");
    ASSERT_TRUE(output);

    // The last argument is the chain flag. With it the two filters are applied, and the crop's
    // default of 100 x 100 shows in the size.
    m_Execution.ExportMkv(*source, *output, Project(), true);
    EXPECT_EQ(ProbeEntry(output->FilePath, "v:0", "width") + "x" + ProbeEntry(output->FilePath, "v:0", "height"),
              "100x100");
    // The size cannot show the flip, so the frames are compared with a run of the same chain; a
    // missing or misplaced flip changes the digests.
    const QString reference =
        Reference(clip, "-vf " + source->Filters().GetCommands() + " " + output->Params, "chain.mkv");
    EXPECT_EQ(FrameMD5s(output->FilePath, 0), FrameMD5s(reference, 0));

    // The same output is made again while the filters are still in the source. The full size
    // proves that the flag decides, not the presence of filters.
    m_Execution.ExportMkv(*source, *output, Project(), false);
    EXPECT_EQ(ProbeEntry(output->FilePath, "v:0", "width") + "x" + ProbeEntry(output->FilePath, "v:0", "height"),
              "320x240");
    EXPECT_TRUE(m_Execution.Failures().empty());
}

TEST_F(VideoOutputs, RawStreamGoesIntoEveryContainer)
{
    // A raw stream as a drop keeps it when it opens only as H.264: with its forced format.
    auto source = OpenSource(MakeClip(H264Clip("h264", false)));
    source->SetForceFormat("h264");
    for (const TExecutionStep step : {&D::ExportMov, &D::ExportMkv, &D::ExportMp4}) {
        // The preset is found by comparing the member pointer, so a fourth step in the list above
        // would need a name here, or it would be added as MP4.
        TOutputInfo* output = source->Outputs().Add(step == &D::ExportMov ? "MOV" : step == &D::ExportMkv ? "MKV" : "MP4");
        (m_Execution.*step)(*source, *output, Project(), false);
        EXPECT_EQ(CountFrames(output->FilePath), 50) << output->FilePath.toStdString();
    }
    EXPECT_TRUE(m_Execution.Failures().empty());
}

TEST_F(VideoOutputs, GpuPresetFallsBackToSoftwareH264)
{
    auto source = OpenSource(MakeClip(H264Clip("mp4")));
    TOutputInfo* output = source->Outputs().Add("MP4");
    // The preset's options are replaced by ones that name the GPU encoder. The job must still give
    // H.264 with all its frames and record no failure.
    output->Params = "-c:v h264_nvenc -preset losslesshp";
    m_Execution.ExportMp4(*source, *output, Project(), false);
    EXPECT_EQ(ProbeEntry(output->FilePath, "v:0", "codec_name"), "h264");
    EXPECT_EQ(CountFrames(output->FilePath), 50);
    EXPECT_TRUE(m_Execution.Failures().empty());
}

TEST_F(VideoOutputs, HandOverDeletesTheEarlierFileOfEveryContainer)
{
    auto source = OpenSource(MakeClip(H264Clip("mp4")));
    struct Case {
        const char* filter;
        const char* output;
        TExecutionStep step;
        const char* file;
    };
    // Renderers given no layout record their outputs as not made; a file of an earlier run must
    // not pass for this run's.
    const Case cases[] = {
        {"Overlay", "MOV", &D::ExportMov, "_Overlay.mov"},
        {"Vertical stack", "MKV", &D::ExportMkv, "_Vertical_Stack.mkv"},
        {"Horizontal stack", "MP4", &D::ExportMp4, "_Horizontal_Stack.mp4"},
    };
    QDir().mkpath(Videos());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        // Cleared on each turn, so that the case's filter stands alone in the chain.
        source->Filters().Clear();
        ASSERT_TRUE(source->Filters().Add(c.filter));
        TOutputInfo* output = source->Outputs().Add(c.output);
        const QString earlier = Videos() + "/" + Base(*source) + c.file;
        // A planted file under the very name the step will use. If it survived, its mere existence
        // could be taken for success.
        WriteFile(earlier, "earlier run");
        // The execution keeps its failures from case to case, so each turn checks that exactly one
        // was added.
        const size_t failures = m_Execution.Failures().size();
        (m_Execution.*c.step)(*source, *output, Project(), false);
        // The filter's name is part of the file name although the chain flag is off: the hand-over
        // to the renderer depends on the filter, not on the flag.
        EXPECT_EQ(output->FilePath, earlier);
        EXPECT_FALSE(QFileInfo::exists(earlier));
        ASSERT_EQ(m_Execution.Failures().size(), failures + 1);
        EXPECT_FALSE(m_Execution.Failures().back().Reason.isEmpty());
    }
}

class SameAsSource : public VideoOutputs {};

TEST_F(SameAsSource, StripsOrReplacesTheAudioAndKeepsTheVideoPackets)
{
    ClipSpec avi;
    avi.container = "avi";
    avi.videoCodec = "mpeg4";
    avi.audioCodec.clear();
    ClipSpec ffv1;
    ffv1.container = "mkv";
    ffv1.videoCodec = "ffv1";
    ffv1.audioCodec.clear();
    // The tone lasts 3 seconds and the video 2, so the length check below shows whether -shortest
    // took effect. It is mono, which tells it from the silence with its two channels.
    const QString tone = MakeMedia({"-f", "lavfi", "-i", "sine=frequency=880:sample_rate=44100:duration=3"}, "wav");
    // Video comes from the first input and audio from the second. The same options serve the
    // silence cases, where the step itself has to provide the second input.
    const QString replace = "-c:v copy -map 0:v:0 -map 1:a:0 -shortest";
    struct Case {
        const char* label;
        QString source;
        const char* filter;
        QString params;
        QString internal;      // the replacement file
        const char* extension;
        double frequency;      // of the audio; 0: none; -1: silence
    };
    // The container follows the video codec, not the source's suffix alone: H.264 from an MKV goes
    // into MP4, while FFV1 stays in MKV and MPEG-4 from an AVI stays in AVI.
    const Case cases[] = {
        {"strip H.264 MKV", MakeClip(H264Clip("mkv")), "Strip audio", "-an", "", ".mp4", 0},
        {"strip FFV1 MKV", MakeClip(ffv1), "Strip audio", "-an", "", ".mkv", 0},
        {"strip AVI", MakeClip(avi), "Strip audio", "-an", "", ".avi", 0},
        {"replace with the WAV", MakeClip(H264Clip("mkv")), "Replace audio", replace, tone, ".mp4", 880},
        {"silence the own audio", MakeClip(H264Clip("mp4")), "Replace audio", replace, "", ".mp4", -1},
        {"silence without audio", MakeClip(H264Clip("mp4", false)), "Replace audio", replace, "", ".mp4", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto source = OpenSource(c.source);
        TFilterInfo* filter = source->Filters().Add(c.filter);
        ASSERT_TRUE(filter);
        filter->Params = c.params;
        filter->Internal = c.internal;
        TOutputInfo* output = source->Filters().Outputs()->Add("Same As Source");
        m_Execution.ExportSameAsSource(*source, *output, Project(), true);
        EXPECT_EQ(output->FilePath, Videos() + "/" + Base(*source) + c.extension);
        // Equal packet digests mean that the video was copied; an encode would change them even if
        // the pictures looked the same.
        EXPECT_EQ(VideoPacketMD5s(output->FilePath), VideoPacketMD5s(c.source));
        const ProbedFile written = ProbeFile(output->FilePath, false);
        const ProbedStream* audio = written.FirstOfType("audio");
        if (c.frequency == 0) {
            EXPECT_EQ(audio, nullptr);
            // A stripped file has no audio stream, so the checks below would have nothing to look
            // at.
            continue;
        }
        ASSERT_NE(audio, nullptr);
        EXPECT_EQ(audio->sampleRate, 44100);
        EXPECT_EQ(audio->channels, c.frequency < 0 ? 2 : 1);
        // As long as the video (2 s), the shorter stream.
        EXPECT_NEAR(Seconds(output->FilePath, "a:0"), 2.0, 0.1);
        if (c.frequency > 0) {
            // The tone's pitch tells the replacement from any other sound; 2 percent of 880 allows
            // 17.6 Hz either way.
            EXPECT_NEAR(ToneFrequency(output->FilePath), c.frequency, c.frequency * 0.02);
        } else {
            const ProcessResult detected = RunProcess("ffmpeg", {"-hide_banner", "-nostdin", "-i", output->FilePath,
                                                                 "-map", "0:a:0", "-af", "volumedetect", "-f", "null", "-"});
            // For 16-bit samples, volumedetect prints -91.0 dB when all of them are zero, so this
            // stands for complete silence and not just a quiet track.
            EXPECT_TRUE(detected.standardError.contains("max_volume: -91.0 dB")) << detected.standardError.toStdString();
        }
    }
    EXPECT_TRUE(m_Execution.Failures().empty());
}

// A stand-in ffmpeg: sleeps, then writes its last argument's file.
void WriteFakeFFmpeg(const QString& folder, int seconds)
{
    QDir().mkpath(folder);
    const QString path = folder + "/ffmpeg";
    // The empty loop over the arguments leaves the last one in the variable last. A "file:" in
    // front of it is cut off, because the shell would take it as part of the name when
    // redirecting.
    WriteFile(path, QString("#!/bin/sh\nsleep %1\nfor last; do :; done\necho made > \"${last#file:}\"\n")
                        .arg(seconds)
                        .toUtf8());
    // Adds to the permissions the file has already, so it stays readable; without the execute bit
    // it could not be started.
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
}

TEST_F(SameAsSource, SilenceWaitsForItsOwnChildAlone)
{
    auto source = OpenSource(MakeClip(H264Clip("mp4")));
    TFilterInfo* filter = source->Filters().Add("Replace audio");
    filter->Params = "-c:v copy -map 0:v:0 -map 1:a:0 -shortest";
    TOutputInfo* output = source->Filters().Outputs()->Add("Same As Source");

    // The step's own child takes a while: the step ends after it and finds its file.
    WriteFakeFFmpeg(TempPath("slow"), 3);
    m_Execution.SetProgramFolder(TempPath("slow"));
    m_Execution.ExportSameAsSource(*source, *output, Project(), true);
    EXPECT_EQ(ReadFile(output->FilePath), "made\n");
    EXPECT_TRUE(m_Execution.Failures().empty());
    EXPECT_FALSE(m_Execution.m_Encoding);

    // A child that fails leaves no file of an earlier run behind as this run's result.
    const QString failing = TempPath("failing");
    QDir().mkpath(failing);
    WriteFile(failing + "/ffmpeg", "#!/bin/sh\necho 'Conversion failed!'\nexit 1\n");
    QFile::setPermissions(failing + "/ffmpeg", QFile::permissions(failing + "/ffmpeg") | QFile::ExeOwner);
    m_Execution.SetProgramFolder(failing);
    m_Execution.ExportSameAsSource(*source, *output, Project(), true);
    EXPECT_FALSE(QFileInfo::exists(output->FilePath));
    ASSERT_EQ(m_Execution.Failures().size(), 1u);
    // The reason given to the user is the line the child printed, not merely its exit code.
    EXPECT_EQ(m_Execution.Failures().back().Reason, "Conversion failed!");

    // Another "ffmpeg" that runs on does not hold the step.
    WriteFakeFFmpeg(TempPath("other"), 60);
    // Started outside the execution under the same program name. A step that waited for any
    // process called ffmpeg would hang on it for a minute.
    QProcess other;
    other.start(TempPath("other/ffmpeg"), {"-i", "x", TempPath("other/never")});
    // It must be running before the step starts, or the test would show nothing.
    ASSERT_TRUE(other.waitForStarted());
    m_Execution.SetProgramFolder(QStringLiteral(VARNHOLT_PROGRAM_FOLDER));
    m_Execution.ExportSameAsSource(*source, *output, Project(), true);
    // Still running after the step has returned, so the step did not wait for it and did not end
    // it either.
    EXPECT_EQ(other.state(), QProcess::Running);
    EXPECT_EQ(VideoPacketMD5s(output->FilePath), VideoPacketMD5s(source->FilePath()));
    other.kill();
    other.waitForFinished();
    // The one failure is that of the failing child; the last run added none.
    EXPECT_EQ(m_Execution.Failures().size(), 1u);
}

class SplitAudio : public VideoOutputs {};

TEST_F(SplitAudio, ChannelsGoIntoFilesOfTheirOwn)
{
    // The left channel carries 440 Hz and the right 880 Hz, so the pitch of an output file tells
    // which channel it was made from.
    const QString stereo = MakeMedia({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-f",
                                      "lavfi", "-i", "sine=frequency=880:sample_rate=44100:duration=2",
                                      "-filter_complex", "[0:a][1:a]join=inputs=2:channel_layout=stereo"},
                                     "wav");
    const QString both = "[0:a]channelsplit=channel_layout=stereo:channels=FL[left];"
                         "[0:a]channelsplit=channel_layout=stereo:channels=FR[right]";
    const QString rightOnly = "[0:a]channelsplit=channel_layout=stereo:channels=FR[right]";
    struct Case {
        const char* output;
        const char* extension;
        QString params;
        QString project;
    };
    // Each case has a project folder of its own, so that a file left by one cannot satisfy
    // another; the last asks for the right channel alone.
    const Case cases[] = {
        {"FLAC", ".flac", both, "case"},
        {"WAV", ".wav", both, "case.wav"},
        {"MP3", ".mp3", both, "case.mp3"},
        {"FLAC", ".flac", rightOnly, "right"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.extension) + " " + c.project.toStdString());
        auto source = OpenSource(stereo);
        TFilterInfo* filter = source->Filters().Add("Split audio");
        filter->Params = c.params;
        TOutputInfo* output = source->Filters().Outputs()->Add(c.output);
        const QString folder = TempPath(c.project + "/Audios");
        QDir().mkpath(folder);
        const QString base = folder + "/" + Base(*source);
        // The renderer is called directly here, so the test sets the plain output path that a step
        // would have set before handing over.
        output->FilePath = base + c.extension;
        m_Execution.RenderSplitAudio(*source, *filter, *output, TempPath(c.project));

        const QString left = base + "_left" + c.extension;
        const QString right = base + "_right" + c.extension;
        const bool withLeft = c.params.contains("[left]");
        // On return, FilePath lists the files made, joined by "|". Each name gets the label of its
        // channel, so the first one, case_wav.flac style, turns into case_wav_left.flac.
        EXPECT_EQ(output->FilePath, withLeft ? left + "|" + right : right);
        // Checked in both directions: with the right channel alone, no left file may appear.
        EXPECT_EQ(QFileInfo::exists(left), withLeft);
        if (withLeft) {
            EXPECT_NEAR(ToneFrequency(left), 440, 440 * 0.02);
        }
        EXPECT_NEAR(ToneFrequency(right), 880, 880 * 0.02);
        // One ffmpeg run for both files.
        EXPECT_EQ(output->OutputCommand.count("-filter_complex"), 1);
    }
    EXPECT_TRUE(m_Execution.Failures().empty());
}

// The audio steps hand an output under a lone split filter to the split renderer.
TEST_F(SplitAudio, AudioStepsHandTheLoneSplitOver)
{
    const QString stereo = MakeMedia({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-f",
                                      "lavfi", "-i", "sine=frequency=880:sample_rate=44100:duration=2",
                                      "-filter_complex", "[0:a][1:a]join=inputs=2:channel_layout=stereo"},
                                     "wav");
    // The same stereo source, now through the public step, to show that the WAV step notices the
    // split filter and returns two files instead of one.
    auto source = OpenSource(stereo);
    TFilterInfo* filter = source->Filters().Add("Split audio");
    filter->Params = "[0:a]channelsplit=channel_layout=stereo:channels=FL[left];"
                     "[0:a]channelsplit=channel_layout=stereo:channels=FR[right]";
    TOutputInfo* output = source->Filters().Outputs()->Add("WAV");
    m_Execution.ExportWav(*source, *output, Project(), true);
    EXPECT_TRUE(m_Execution.Failures().empty()) << m_Execution.FailureSummary().toStdString();
    const QStringList files = output->FilePath.split('|');
    // The size must be checked before the two indexed reads below, hence an ASSERT.
    ASSERT_EQ(files.size(), 2);
    EXPECT_TRUE(files[0].endsWith("_left.wav")) << files[0].toStdString();
    EXPECT_NEAR(ToneFrequency(files[0]), 440, 440 * 0.02);
    EXPECT_NEAR(ToneFrequency(files[1]), 880, 880 * 0.02);
}

// These filters need the separate ffmpeg below the program folder; the tests check that the steps
// start that one and how its command line is put together.
class MacroblockRenderers : public VideoOutputs {
protected:
    QString ViewProgram() const { return QStringLiteral(VARNHOLT_PROGRAM_FOLDER "/mb_ffmpeg/ffmpeg"); }
};

TEST_F(MacroblockRenderers, VideoStepsHandTheViewsToTheViewProgram)
{
    ClipSpec ffv1;
    ffv1.container = "mkv";
    ffv1.videoCodec = "ffv1";
    ffv1.audioCodec.clear();
    struct Case {
        QString source;
        const char* filter;
        QString params;
        const char* output;
        TExecutionStep step;
        const char* file;
        QString before, after;   // the command's pieces before and after the input
        const char* video;       // '' when no file is made
    };
    const QString h264 = MakeClip(H264Clip("mkv"));
    // MOV and MP4 of the clip's millisecond stamps get one picture more, from ffmpeg as from us.
    const QString h264Mp4 = MakeClip(H264Clip("mp4"));
    // The first case shows how the parameters are split: debug options go before the input, as the
    // decoder needs them, and -vf goes behind it. Taking it out leaves the two spaces before -i.
    // Where nothing stands between input and output, the expected end is just the closing quote, a
    // space and the opening quote.
    const Case cases[] = {
        {h264, "Macroblock", "-debug vis_mb_type -flags2 +export_mvs -vf codecview=mv=pf+bf+bb", "MKV",
         &D::ExportMkv, "_Macroblock.mkv", " -debug vis_mb_type -flags2 +export_mvs  -i",
         " -vf codecview=mv=pf+bf+bb -c:v ffv1 -c:a flac \"", "ffv1"},
        {h264Mp4, "Macroblock", "-debug vis_mb_type", "MOV", &D::ExportMov, "_Macroblock.mov", " -debug vis_mb_type -i",
         " -c:v qtrle -pix_fmt rgb24 -c:a aac \"", "qtrle"},
        {h264Mp4, "Quantizations", "-debug vis_qp", "MP4", &D::ExportMp4, "_Quantizations.mp4", " -debug vis_qp -i",
         "\" \"", "h264"},
        {MakeClip(ffv1), "Quantizations", "-debug vis_qp", "MKV", &D::ExportMkv, "_Quantizations.mkv",
         " -debug vis_qp -i", "\" \"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " " + c.output);
        auto source = OpenSource(c.source);
        TFilterInfo* filter = source->Filters().Add(c.filter);
        filter->Params = c.params;
        TOutputInfo* output = source->Outputs().Add(c.output);
        const size_t failures = m_Execution.Failures().size();
        (m_Execution.*c.step)(*source, *output, Project(), false);
        EXPECT_EQ(output->FilePath, Videos() + "/" + Base(*source) + c.file);
        // Start and end of the command are compared separately, so the options before the input
        // and those after it are each tied to their place.
        EXPECT_TRUE(output->OutputCommand.startsWith(ViewProgram() + c.before + " \"" + c.source + "\""))
            << output->OutputCommand.toStdString();
        EXPECT_TRUE(output->OutputCommand.endsWith(c.after + output->FilePath + "\""))
            << output->OutputCommand.toStdString();
        EXPECT_FALSE(m_Execution.m_Encoding);
        // FFV1 has no quantizer values to show, so this case must end without a file, with the
        // reason in the log and in one new failure.
        if (QString(c.video).isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(output->FilePath));
            EXPECT_TRUE(output->Log.contains("No quantizer data in this video")) << output->Log.join('\n').toStdString();
            ASSERT_EQ(m_Execution.Failures().size(), failures + 1);
            // Base turned dots into underscores, and this turns them back to get the source's
            // name. It works as long as the clip's own name has no underscore.
            EXPECT_TRUE(m_Execution.FailureSummary().contains(
                Base(*source).replace('_', '.') + " - MKV: No quantizer data in this video"))
                << m_Execution.FailureSummary().toStdString();
            continue;
        }
        EXPECT_EQ(m_Execution.Failures().size(), failures);
        EXPECT_EQ(ProbeEntry(output->FilePath, "v:0", "codec_name"), c.video);
        EXPECT_EQ(CountFrames(output->FilePath), 50);
    }
}

// The view program's processes that this test process started and that still exist.
QStringList OwnViewPrograms(const QString& program)
{
    QStringList found;
    const QString parent = QString::number(QCoreApplication::applicationPid());
    // Folders in /proc that are not processes have no exe link; their target is empty and they are
    // passed over by the comparison below.
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        if (QFileInfo("/proc/" + pid + "/exe").symLinkTarget() != program)
            continue;
        const QByteArray stat = ReadFile("/proc/" + pid + "/stat");
        // The second field of stat is the program name in brackets, which may itself hold spaces
        // or brackets, so the splitting starts after the last ")". From "123 (ffmpeg) S 99 1" it
        // gives "S", "99", "1", and the parent is at index 1.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        // An empty read splits into a single field, so the size is checked first. Comparing the
        // parent leaves out view programs that other processes started.
        if (fields.size() > 1 && fields[1] == parent.toUtf8())
            found << pid;
    }
    return found;
}

TEST_F(MacroblockRenderers, CancelEndsTheViewProgram)
{
    ClipSpec clip = H264Clip("mp4", false);
    // 30 seconds are 750 frames, so that the program is still at work when the timer finds it.
    clip.duration = 30;
    auto source = OpenSource(MakeClip(clip));
    source->Filters().Add("Macroblock");
    TOutputInfo* output = source->Outputs().Add("MKV");
    // Stop as soon as the view program runs.
    QStringList seen;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // The process list is read until it has an entry and then kept, so Cancel is called once.
        // This relies on the step processing events while its child runs.
        if (seen.isEmpty() && !(seen = OwnViewPrograms(ViewProgram())).isEmpty())
            m_Execution.Cancel();
    });
    watch.start(5);
    m_Execution.ExportMkv(*source, *output, Project(), false);
    watch.stop();
    // Without this a run in which the program was not seen would pass the check for its absence
    // below.
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_TRUE(m_Execution.Stopped());
    // Looks for the process itself and not just for the execution's state: when the step returns,
    // its child must have ended.
    EXPECT_TRUE(OwnViewPrograms(ViewProgram()).isEmpty());
    EXPECT_TRUE(m_Execution.Failures().empty());
    // Fewer frames than the source has show that the program was cut short and did not simply
    // finish.
    EXPECT_LT(CountFrames(output->FilePath), 750);
}

}  // namespace
