// Files whose names are not UTF-8 (bytes ff fe 80, Latin-1) beside UTF-8 and ASCII names: the
// remux and encoder operations read them, write their outputs under exactly the bytes asked for
// (folders of such names too), remove what a failure leaves, and the outputs decode as those of
// the same operation on ASCII names. The local-input rules hold for such names as for others.
#include "uTFFmpegRemuxer.h"

#include "FileNameBytes.h"
#include "TestMedia.h"
#include "TestSupport.h"
#include "uKvEncoder.h"
#include "uLocalMediaInput.h"
#include "uRecordingFile.h"

#include "../../encoder/tests/EncoderJobTestSupport.h"
#include "../../encoder/tests/EncoderTestSupport.h"

#include <QSet>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iterator>
#include <vector>

using namespace vtest;

namespace {

struct TNameKind {
    const char* what;
    QByteArray stem;  // the bytes every file and folder of this kind is named with
    QString shown;    // the stem as a person reads it
};

// The ASCII kind comes first: it is the reference for the others.
const TNameKind kKinds[] = {
    {"ASCII", "plain", "plain"},
    {"bytes ff fe 80", "clip\xFF\xFE\x80", "clip\uFFFD\uFFFD\uFFFD"},
    {"Latin-1", "fall\xE9", "fall\uFFFD"},
    {"UTF-8", QString("f\u00E4ll \u20AC").toUtf8(), "f\u00E4ll \u20AC"},
};

// Files are made, copied and read through the system calls with the raw bytes, never through
// the mapping under test.
void WriteRaw(const QByteArray& path, const QByteArray& data)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << path.toHex().toStdString();
    ASSERT_EQ(::write(fd, data.constData(), size_t(data.size())), data.size());
    ::close(fd);
}

QByteArray ReadRaw(const QByteArray& path)
{
    QByteArray data;
    const int fd = ::open(path.constData(), O_RDONLY);
    if (fd < 0)
        return data;
    char block[65536];
    for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;)
        data.append(block, n);
    ::close(fd);
    return data;
}

QSet<QByteArray> NamesIn(const QByteArray& folder)
{
    QSet<QByteArray> names;
    if (DIR* dir = ::opendir(folder.constData())) {
        while (const dirent* d = ::readdir(dir))
            if (qstrcmp(d->d_name, ".") != 0 && qstrcmp(d->d_name, "..") != 0)
                names.insert(QByteArray(d->d_name));
        ::closedir(dir);
    }
    return names;
}

// ffmpeg's framemd5 of every stream (stamps, sizes and digests) of each file, in one run: the
// command line's arguments are text, so the files are ASCII-named copies.
std::vector<QStringList> DecodedFrames(const QStringList& copies)
{
    QStringList inputs, outputs;
    for (int k = 0; k < copies.size(); ++k) {
        inputs << "-i" << copies[k];
        outputs << "-map" << QString::number(k) << "-f" << "framemd5" << copies[k] + ".framemd5";
    }
    const ProcessResult run = RunFFmpeg(QStringList{"-v", "error", "-y"} + inputs + outputs);
    EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    std::vector<QStringList> frames;
    for (const QString& copy : copies) {
        frames.emplace_back();
        for (const QByteArray& line : ReadFile(copy + ".framemd5").split('\n'))
            if (!line.isEmpty() && !line.startsWith('#'))
                frames.back() << QString::fromLatin1(line);
    }
    return frames;
}

// A folder named with a kind's bytes, holding the inputs under such names too.
struct TFolder {
    QByteArray path, stem;
    QString Name(const QByteArray& suffix) const { return FileNameFromBytes(path + '/' + stem + suffix); }
    QByteArray Bytes(const QByteArray& suffix) const { return stem + suffix; }
};

class ForeignFileNames : public TempDirTest {
protected:
    // QTemporaryDir removes through Qt's own (lossy) names: the foreign ones go first.
    void TearDown() override { RunProcess("rm", {"-rf", TempPath("names")}); }

    TFolder MakeFolder(const TNameKind& kind, const QList<QPair<QByteArray, QString>>& inputs)
    {
        const QByteArray root = FileNameToBytes(TempPath("names"));
        ::mkdir(root.constData(), 0700);
        TFolder folder{root + '/' + kind.stem + ".d", kind.stem};
        EXPECT_EQ(::mkdir(folder.path.constData(), 0700), 0);
        for (const auto& [suffix, source] : inputs) {
            if (suffix.endsWith('/')) {  // a folder of copies of the listed files
                const QByteArray sub = folder.path + '/' + kind.stem + suffix;
                EXPECT_EQ(::mkdir(sub.constData(), 0700), 0);
                int n = 0;
                for (const QString& file : source.split('|'))
                    WriteRaw(sub + kind.stem + QByteArray::number(++n) + ".png", ReadFile(file));
            } else {
                WriteRaw(folder.path + '/' + kind.stem + suffix, ReadFile(source));
            }
        }
        return folder;
    }
};

// The preview recorder's ".video" file: a few pictures of 161x120.
QString MakeRecording(const QString& path)
{
    TFileStream file(path, fmCreate);
    TRecordingWriter writer(file);
    for (int k = 0; k < 4; ++k) {
        TRecordFrame record;
        record.bmpEx = QImage(161, 120, QImage::Format_BGR888);
        record.bmpEx.fill(QColor::fromHsv(k * 70, 200, 120 + k * 30));
        record.pts = 1000 + 40 * k;
        writer.Append(record);
    }
    writer.WriteTrailer(writer.StartTick() + 160);
    return path;
}

struct TOperation {
    const char* name;
    // Runs on the kind's folder; outputs gets the file (or files) the operation wrote.
    std::function<bool(const TFolder&, QStringList& outputs)> run;
};

}  // namespace

TEST_F(ForeignFileNames, OperationsReadAndWriteSuchNamesAsTheyDoAsciiNames)
{
    ClipSpec clip;
    clip.width = 160, clip.height = 120, clip.duration = 0.4, clip.gop = 5;
    ClipSpec sound;
    sound.container = "m4a", sound.videoCodec = "", sound.duration = 0.4;
    const QString png1 = MakeMedia({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=1", "-frames:v", "1", "-pix_fmt", "rgb24"}, "png");
    const QString png2 = MakeMedia({"-f", "lavfi", "-i", "smptebars=s=160x120:r=1", "-frames:v", "1", "-pix_fmt", "rgb24"}, "png");
    const QString png3 = MakeMedia({"-f", "lavfi", "-i", "rgbtestsrc=s=160x120:r=1", "-frames:v", "1", "-pix_fmt", "rgb24"}, "png");
    const QList<QPair<QByteArray, QString>> inputs = {
        {".mp4", MakeClip(clip)},
        {"2.mp4", MakeClip(clip)},
        {".m4a", MakeClip(sound)},
        {".video", MakeRecording(TempPath("source.video"))},
        {".pngs/", png1 + '|' + png2 + '|' + png3},
    };

    const TOperation operations[] = {
        {"RewrapFile", [](auto& f, QStringList& out) {
             out << f.Name(".rewrapped.mkv");
             return TFFmpegRemuxer().RewrapFile(f.Name(".mp4"), "", out[0], {}, "");
         }},
        {"ExtractStream", [](auto& f, QStringList& out) {
             QString written;
             const bool ok = TFFmpegRemuxer().ExtractStream(f.Name(".mp4"), f.Name(".video0.mp4"), "", "", 0, written);
             out << written;
             return ok;
         }},
        {"ConcatenateSimple", [](auto& f, QStringList& out) {
             out << f.Name(".joined.mp4");
             TFFmpegRemuxer remuxer(out[0]);
             remuxer.AddInput(f.Name(".mp4"), "", "", 0);
             remuxer.AddInput(f.Name("2.mp4"), "", "", 0);
             return remuxer.ConcatenateSimple(true, false);
         }},
        {"LosslessTrim", [](auto& f, QStringList& out) {
             out << f.Name(".trimmed.mkv");
             int64_t count = 0;
             return TFFmpegRemuxer().LosslessTrim(out[0], f.Name(".mp4"), "", "", true, false, 25, 0, 0, 0, false, 0, 0,
                                                  0, 0, 0, 5, "1", count);
         }},
        {"RewrapPNG2MOV", [](auto& f, QStringList& out) {
             out << f.Name(".images.mov");
             return TFFmpegRemuxer().RewrapPNG2MOV(out[0], f.Name(".pngs"), 25, 160, 120);
         }},
        {"TempVideoFile2MKV", [](auto& f, QStringList& out) {
             out << f.Name(".preview.mkv");
             const etest::DebugTexts quiet;
             return TFFmpegRemuxer().TempVideoFile2MKV(out[0], f.Name(".video"), "");
         }},
        {"KvEncoder::OpenEncoder", [](auto& f, QStringList& out) {
             out << f.Name(".encoded.mkv");
             KvEncoder encoder;
             bool ok = encoder.OpenEncoder(out[0], "ffv1", "yuv420p", 25.0, 64, 48, AV_PIX_FMT_RGB24, 1, 0);
             for (int k = 0; ok && k < 3; ++k) {
                 const QByteArray picture = etest::MakePicture(AV_PIX_FMT_RGB24, 64, 48, k);
                 ok = encoder.AddYUVFrame(picture.constData(), int(picture.size()), 64, 48, AV_PIX_FMT_RGB24);
             }
             return encoder.CloseEncoder() && ok;
         }},
        {"KvEncoder::MergeStreams", [](auto& f, QStringList& out) {
             out << f.Name(".merged.mkv");
             return KvEncoder().MergeStreams(f.Name(".mp4"), f.Name(".m4a"), "", out[0], nullptr);
         }},
    };

    const QByteArray checks = FileNameToBytes(TempPath("checks"));
    ASSERT_EQ(::mkdir(checks.constData(), 0700), 0);
    // ASCII-named copies of every output, decoded together afterwards.
    QStringList copies, checked;
    for (const TOperation& op : operations) {
        for (const TNameKind& kind : kKinds) {
            const std::string what = std::string(op.name) + " with " + kind.what + " names";
            SCOPED_TRACE(what);
            const TFolder folder = MakeFolder(kind, inputs);
            const QSet<QByteArray> before = NamesIn(folder.path);
            QStringList outputs;
            ASSERT_TRUE(op.run(folder, outputs));
            ASSERT_EQ(outputs.size(), 1);
            // Written under exactly the bytes asked for, and nothing else appeared.
            const QByteArray output = FileNameToBytes(outputs[0]);
            ASSERT_TRUE(output.startsWith(folder.path + '/' + kind.stem)) << output.toHex().toStdString();
            EXPECT_EQ(NamesIn(folder.path), before + QSet<QByteArray>{output.mid(folder.path.size() + 1)});
            copies << TempPath("checks/" + QString(op.name).remove(':') + "." + QString::number(&kind - kKinds) + "." +
                               QFileInfo(outputs[0]).suffix());
            checked << QString::fromStdString(what);
            WriteFile(copies.back(), ReadRaw(output));
            RunProcess("rm", {"-rf", TempPath("names")});
        }
    }
    // The ASCII kind, first of each operation's group, is the reference for the others.
    const std::vector<QStringList> frames = DecodedFrames(copies);
    const int kinds = int(std::size(kKinds));
    for (int k = 0; k < copies.size(); ++k) {
        SCOPED_TRACE(checked[k].toStdString());
        EXPECT_GE(frames[size_t(k)].size(), 3);
        if (k % kinds != 0) {
            EXPECT_EQ(frames[size_t(k)], frames[size_t(k - k % kinds)]);
        }
    }
}

TEST_F(ForeignFileNames, FailedOutputsAreRemovedUnderTheirOwnNames)
{
    ClipSpec clip;
    clip.container = "m4a", clip.videoCodec = "", clip.duration = 0.4;
    const QString recording = MakeRecording(TempPath("source.video"));
    for (const TNameKind& kind : kKinds) {
        SCOPED_TRACE(kind.what);
        const TFolder folder = MakeFolder(kind, {{".m4a", MakeClip(clip)}, {".video", recording}});
        const QSet<QByteArray> before = NamesIn(folder.path);
        // Not one input is audio: the wave that was begun is removed.
        TFFmpegRemuxer remuxer(folder.Name(".joined.wav"));
        remuxer.AddInput(folder.Name(".video"), "", "", 0);
        EXPECT_FALSE(remuxer.TranscodeWaveAudio());
        EXPECT_EQ(NamesIn(folder.path), before);
        // Audio inputs give the wave under its own name.
        TFFmpegRemuxer joined(folder.Name(".joined.wav"));
        joined.AddInput(folder.Name(".m4a"), "", "", 0);
        EXPECT_TRUE(joined.TranscodeWaveAudio());
        EXPECT_EQ(NamesIn(folder.path), before + QSet<QByteArray>{folder.Bytes(".joined.wav")});
        // A packet list saved over an existing file replaces it under the same name.
        TEncodedPackets packets;
        packets.SaveToFile(folder.Name(".joined.wav"));
        EXPECT_EQ(ReadRaw(folder.path + '/' + folder.Bytes(".joined.wav")), QByteArray());
        EXPECT_EQ(NamesIn(folder.path), before + QSet<QByteArray>{folder.Bytes(".joined.wav")});
        RunProcess("rm", {"-rf", TempPath("names")});
    }
}

TEST_F(ForeignFileNames, LocalInputRulesHoldForSuchNames)
{
    ClipSpec clip;
    clip.width = 160, clip.height = 120, clip.duration = 0.4;
    const QString video = MakeClip(clip);
    for (const TNameKind& kind : kKinds) {
        SCOPED_TRACE(kind.what);
        TFolder folder = MakeFolder(kind, {{".mp4", video}});
        // A list named like a video, naming the real clip beside it.
        WriteRaw(folder.path + '/' + kind.stem + ".list.mp4",
                 "ffconcat version 1.0\nfile '" + kind.stem + ".mp4'\nfile '" + kind.stem + ".mp4'\n");
        const QSet<QByteArray> before = NamesIn(folder.path);

        ff::InputFormat input;
        EXPECT_EQ(OpenLocalMediaInput(folder.Name(".mp4"), input), 0);
        EXPECT_TRUE(input);
        EXPECT_LT(OpenLocalMediaInput(folder.Name(".list.mp4"), input), 0);
        EXPECT_FALSE(input);
        // A relative name opens from a working folder of such a name.
        const int home = ::open(".", O_RDONLY | O_DIRECTORY);
        ASSERT_EQ(::chdir(folder.path.constData()), 0);
        EXPECT_EQ(OpenLocalMediaInput(FileNameFromBytes(kind.stem + ".mp4"), input), 0);
        EXPECT_LT(OpenLocalMediaInput(FileNameFromBytes(kind.stem + ".list.mp4"), input), 0);
        ASSERT_EQ(::fchdir(home), 0);
        ::close(home);

        const QString refusal = QString("\"%1.list.mp4\" is not a single media file but Virtual concatenation "
                                        "script (concat): refused")
                                    .arg(kind.shown);
        EXPECT_EQ(LocalMediaRefusal(folder.Name(".list.mp4")), refusal);
        EXPECT_EQ(LocalMediaOpenError(folder.Name(".list.mp4")), refusal);
        EXPECT_EQ(LocalMediaOpenError(folder.Name(".gone.mp4")), QString("Cannot open \"%1.gone.mp4\": no such file").arg(kind.shown));
        EXPECT_EQ(LocalMediaRefusal(folder.Name(".mp4")), QString());

        TFFmpegRemuxer remuxer;
        EXPECT_FALSE(remuxer.RewrapFile(folder.Name(".list.mp4"), "", folder.Name(".out.mkv"), {}, ""));
        EXPECT_EQ(remuxer.LastError(), refusal);
        QString written;
        EXPECT_FALSE(remuxer.ExtractStream(folder.Name(".list.mp4"), folder.Name(".out.mp4"), "", "", 0, written));
        EXPECT_EQ(remuxer.LastError(), refusal);
        EXPECT_EQ(NamesIn(folder.path), before);
        RunProcess("rm", {"-rf", TempPath("names")});
    }
}
