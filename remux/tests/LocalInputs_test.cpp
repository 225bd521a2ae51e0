// Every operation that reads a file from outside opens it as the one local media file it is: an
// ffconcat list or an HLS playlist named like a video is refused, whatever other local file it
// names, and no output is left behind.
#include "uTFFmpegRemuxer.h"

#include "TestMedia.h"
#include "TestSupport.h"
#include "uKvEncoder.h"
#include "uSmartTrimParam.h"
#include "uYUVFrame.h"

#include <QDir>
#include <QFile>

#include <functional>
#include <limits>

using namespace vtest;

namespace {

class LocalInputs : public TempDirTest {};

struct TOperation {
    const char* name;
    // Runs the operation on the disguised input; out is the output file it may name.
    std::function<bool(const QString& in, const QString& out, QString& error)> run;
    bool namesTheRefusal = true;
};

// The operation's result; a raised error counts as a refusal and gives its text.
bool RunOperation(const TOperation& op, const QString& in, const QString& out, QString& error)
{
    try {
        return op.run(in, out, error);
    } catch (const ERemuxError& e) {
        error = e.Message();
    }
    return false;
}

// One remuxer on out with in as its only input, for the list-based operations.
template <typename Call>
bool WithInput(const QString& in, const QString& out, QString& error, Call call)
{
    TFFmpegRemuxer remuxer(out);
    remuxer.AddInput(in, "", "", 0);
    const bool ok = call(remuxer);
    error = remuxer.LastError();
    return ok;
}

template <typename Call>
bool On(const QString& out, QString& error, Call call)
{
    TFFmpegRemuxer remuxer(out);
    const bool ok = call(remuxer);
    error = remuxer.LastError();
    return ok;
}

std::vector<TOperation> Operations(const QString& audio, const QString& video)
{
    const int64_t end = std::numeric_limits<int64_t>::max();
    return {
        {"RewrapFile", [](auto in, auto out, auto& e) { return On(out, e, [&](TFFmpegRemuxer& r) { return r.RewrapFile(in, "", out, {}, ""); }); }},
        {"ExtractStream", [](auto in, auto out, auto& e) {
             return On(out, e, [&](TFFmpegRemuxer& r) { QString path; return r.ExtractStream(in, out, "", "", 0, path); });
         }},
        {"ExtractStreamRange", [end](auto in, auto out, auto& e) {
             return On(out, e, [&](TFFmpegRemuxer& r) {
                 TMemoryStream ms;
                 QString ext;
                 return r.ExtractStream(in, "", "", 0, ms, 0, end, 0, ext) || ms.Size() > 0;
             });
         }},
        {"ExtractPackets", [end](auto in, auto out, auto& e) {
             return On(out, e, [&](TFFmpegRemuxer& r) {
                 TEncodedPackets packets;
                 return r.ExtractPackets(in, "", "", 0, packets, 0, 0, end);
             });
         }},
        {"SetConstantFPS", [](auto in, auto out, auto& e) { return On(out, e, [&](TFFmpegRemuxer& r) { return r.SetConstantFPS(in, out, 30); }); }},
        {"ChangeVideoFPS", [](auto in, auto out, auto& e) { return On(out, e, [&](TFFmpegRemuxer& r) { return r.ChangeVideoFPS(in, out, 25, 30); }); }},
        {"ConcatenateSimple", [](auto in, auto out, auto& e) { return WithInput(in, out, e, [](TFFmpegRemuxer& r) { return r.ConcatenateSimple(true, true); }); }},
        {"ConcatenateEx", [](auto in, auto out, auto& e) { return WithInput(in, out, e, [](TFFmpegRemuxer& r) { return r.ConcatenateEx(true, true); }); }},
        {"ConcatenateVideos", [](auto in, auto out, auto& e) { return WithInput(in, out, e, [](TFFmpegRemuxer& r) { return r.ConcatenateVideos(0); }); }},
        {"CopyVideoStream", [](auto in, auto out, auto& e) { return WithInput(in, out, e, [](TFFmpegRemuxer& r) { return r.CopyVideoStream(scAll); }); }},
        {"TranscodeWaveAudio", [](auto in, auto out, auto& e) {
             return WithInput(in, out + ".wav", e, [](TFFmpegRemuxer& r) { return r.TranscodeWaveAudio(); });
         }, false},
        {"LosslessTrim", [](auto in, auto out, auto& e) {
             return On(out, e, [&](TFFmpegRemuxer& r) {
                 int64_t count = 0;
                 return r.LosslessTrim(out, in, "", "", true, false, 25, 0, 0, 0, false, 0, 0, 0, 0, 0, 10, "1", count);
             });
         }},
        {"SmartTrim", [](auto in, auto out, auto& e) {
             return On(out, e, [&](TFFmpegRemuxer& r) {
                 int64_t count = 0;
                 TSmartTrimParam param;
                 TEncodedPackets packets;
                 return r.SmartTrim(out, in, "", "", false, false, 25, 0, 0, 0, false, 0, 0, 0, 0, param, packets, "1", count);
             });
         }},
        {"WrapPackets", [](auto in, auto out, auto& e) {
             return On(out, e, [&](TFFmpegRemuxer& r) {
                 int64_t count = 0;
                 TEncodedPackets packets;
                 return r.WrapPackets(in, out, "", false, packets, 0, "1", count);
             });
         }},
        {"Rebuild", [](auto in, auto out, auto& e) { return On(out, e, [&](TFFmpegRemuxer& r) { return r.Rebuild(in, QFileInfo(out).path(), 0); }); }},
        {"CombineFile video", [audio](auto in, auto out, auto& e) { return On(out, e, [&](TFFmpegRemuxer& r) { return r.CombineFile(in, audio, out); }); }},
        {"CombineFile audio", [video](auto in, auto out, auto& e) { return On(out, e, [&](TFFmpegRemuxer& r) { return r.CombineFile(video, in, out); }); }},
        {"CombineFileEx", [audio](auto in, auto out, auto& e) { return On(out, e, [&](TFFmpegRemuxer& r) { return r.CombineFileEx(in, audio, out); }); }},
        {"CombineFileRawAudio", [audio](auto in, auto out, auto& e) { return On(out, e, [&](TFFmpegRemuxer& r) { return r.CombineFileRawAudio(in, audio, out); }); }},
        {"MergeFiles", [audio](auto in, auto out, auto& e) { return On(out, e, [&](TFFmpegRemuxer& r) { return r.MergeFiles(in, audio); }); }},
        {"MergeStreamsToFile", [audio](auto in, auto out, auto& e) {
             return On(out, e, [&](TFFmpegRemuxer& r) {
                 TMemoryStream v, a;
                 v.LoadFromFile(in), a.LoadFromFile(audio);
                 return r.MergeStreamsToFile(v, a, out);
             });
         }, false},
        {"TranscodeAudio", [](auto in, auto out, auto& e) { return On(out, e, [&](TFFmpegRemuxer& r) { return r.TranscodeAudio(in, out + ".wav", 44100, 2); }); }},
        {"TranscodeAudioPad", [](auto in, auto out, auto& e) {
             return On(out, e, [&](TFFmpegRemuxer& r) { return r.TranscodeAudioPad(in, out + ".wav", 44100, 2, 0.5, 2); });
         }},
        {"TranscodeRawWavPadding", [](auto in, auto out, auto& e) {
             return On(out, e, [&](TFFmpegRemuxer& r) { return r.TranscodeRawWavPadding(in, out + ".wav", 44100, 2); });
         }},
        {"ExtractAsPCMAudio", [](auto in, auto out, auto& e) {
             return On(out, e, [&](TFFmpegRemuxer& r) {
                 TMemoryStream ms;
                 return r.ExtractAsPCMAudio(in, ms) || ms.Size() > 0;
             });
         }},
        {"GenerateSilentAudio", [](auto in, auto out, auto& e) { return On(out, e, [&](TFFmpegRemuxer& r) { return r.GenerateSilentAudio(in, out + ".wav"); }); }},
        {"EncodeYUVP2MP4", [](auto in, auto out, auto& e) {
             return On(out, e, [&](TFFmpegRemuxer& r) {
                 TEncodedPackets packets;
                 return r.EncodeYUVP2MP4({}, packets, in, "", out, 12);
             });
         }},
        {"GetFileExtensionFromInput", [](auto in, auto out, auto& e) {
             return On(out, e, [&](TFFmpegRemuxer& r) {
                 return !r.GetFileExtensionFromInput(in, "", MuxerStreamTypeVideo).isEmpty();
             });
         }},
        {"VideoStreamIsAnnexB", [](auto in, auto out, auto& e) {
             return On(out, e, [&](TFFmpegRemuxer& r) { return r.VideoStreamIsAnnexB(in, "") || r.LastError().isEmpty(); });
         }},
        {"KvEncoder::MergeStreams video", [](auto in, auto out, auto& e) {
             KvEncoder encoder;
             const bool ok = encoder.MergeStreams(in, "", "", out, nullptr);
             e = encoder.LastError();
             return ok;
         }},
        {"KvEncoder::MergeStreams audio", [video](auto in, auto out, auto& e) {
             KvEncoder encoder;
             const bool ok = encoder.MergeStreams(video, in, "", out, nullptr);
             e = encoder.LastError();
             return ok;
         }},
    };
}

TEST_F(LocalInputs, ListsAndPlaylistsAreRefusedByEveryOperation)
{
    // The files the lists name, beside them under plain names: what a list would pull in.
    ClipSpec clip;
    clip.duration = 0.4;
    ASSERT_TRUE(QFile::copy(MakeClip(clip), TempPath("secret.mp4")));
    clip.container = "ts";
    ASSERT_TRUE(QFile::copy(MakeClip(clip), TempPath("secret.ts")));
    ClipSpec sound;
    sound.container = "m4a", sound.videoCodec = "", sound.duration = 0.4;
    const QString audio = MakeClip(sound);
    const QString video = TempPath("secret.mp4");

    const struct {
        const char* kind;
        const char* what;  // FFmpeg's name for it
        QByteArray text;
    } lists[] = {
        {"ffconcat list", "Virtual concatenation script (concat)", "ffconcat version 1.0\nfile 'secret.mp4'\nfile 'secret.mp4'\n"},
        {"HLS playlist", "Apple HTTP Live Streaming (hls)", "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n"
                         "#EXTINF:0.4,\nsecret.ts\n#EXT-X-ENDLIST\n"},
    };
    const QString outFolder = TempPath("out");
    ASSERT_TRUE(QDir().mkpath(outFolder));
    for (const auto& list : lists)
        for (const QString ext : {"mp4", "mkv", "ts"}) {
            const QString disguised = TempPath(QString("dropped.%1").arg(ext));
            WriteFile(disguised, list.text);
            for (const TOperation& op : Operations(audio, video)) {
                const std::string what = std::string(op.name) + " of " + list.kind + " as ." + ext.toStdString();
                const QString out = outFolder + "/out." + ext;
                QString error;
                EXPECT_FALSE(RunOperation(op, disguised, out, error)) << what;
                // The reason names what the file is; a memory stream and the wave join (which skips
                // what it can't read) only say that nothing could be opened.
                if (op.namesTheRefusal) {
                    EXPECT_TRUE(error.contains(QString("\"dropped.%1\" is not a single media file but %2").arg(ext, list.what)))
                        << what << ": " << error.toStdString();
                } else {
                    EXPECT_FALSE(error.isEmpty()) << what;
                }
                EXPECT_TRUE(QDir(outFolder).isEmpty()) << what << ": " << QDir(outFolder).entryList(QDir::Files).join(' ').toStdString();
                EXPECT_TRUE(QDir(TempPath()).entryList({"*.merged.*"}).isEmpty()) << what;
                QDir(outFolder).removeRecursively();
                QDir().mkpath(outFolder);
            }
        }
}

}  // namespace
