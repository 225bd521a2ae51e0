// Execute in the real main window with the metadata, hash and audio outputs: what the steps
// write is compared with what ffprobe, ffmpeg, the digest programs and poppler read from the
// same sources.
#include "ExecuteTestSupport.h"

#include "PdfProbe.h"

#include <QLabel>
#include <QProgressBar>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include <algorithm>
#include <set>

namespace {

// The clip is tagged with this title and the PDF text is searched for the same string, so markup
// that is interpreted or text lost at the comma or colon makes the search fail.
const QString kTitle = "A <b>Bob's</b>, take: 2";

class ExecuteReportsTest : public ExecuteTest {
protected:
    // The window, its program folder holding this system's ffmpeg and ffprobe.
    std::unique_ptr<TfrmMain> OpenWithPrograms()
    {
        // The project title "P" becomes the folder that Metadata() and Audios() look in, so the
        // two belong together.
        auto window = Open();
        window->edtProjectTitle->setText("P");
        for (const QString name : {"ffmpeg", "ffprobe"}) {
            const QString link = ProgramFolder() + "/" + name;
            // QFile::link does not replace an existing file, so an entry left under that name has
            // to go first. The result is ignored because having nothing to remove is fine.
            QFile::remove(link);
            EXPECT_TRUE(QFile::link(QStandardPaths::findExecutable(name), link)) << name.toStdString();
        }
        return window;
    }

    QString Metadata() { return OutputFolder() + "/P/Metadata"; }
    QString Audios() { return OutputFolder() + "/P/Audios"; }

    // The made media copied to relative.
    QString Place(const QString& made, const QString& relative)
    {
        // QFile::copy neither creates folders nor overwrites, hence the mkpath, and each relative
        // name can be placed once per test.
        const QString path = TempPath(relative);
        QDir().mkpath(QFileInfo(path).path());
        EXPECT_TRUE(QFile::copy(made, path)) << relative.toStdString();
        return path;
    }

    // 2 s of H.264 and AAC (48 kHz) with a title holding markup, an apostrophe, a comma and a colon.
    QString TitledClip()
    {
        // Two seconds at 25 frames a second give 50 video frames, and 96000 samples in AAC frames
        // of 1024 give about 94 audio frames. The counts checked later rest on these numbers. The
        // extra dots in the file name show how output names are formed: clip.v1.final.mp4 becomes
        // clip_v1_final_mp4.
        return Place(vtest::MakeMedia({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-f", "lavfi", "-i",
                                       "sine=frequency=440:sample_rate=48000", "-t", "2", "-map", "0:v", "-map", "1:a",
                                       "-c:v", "libx264", "-g", "10", "-c:a", "aac", "-metadata", "title=" + kTitle,
                                       "-metadata", "creation_time=2012-02-27T18:51:32Z"},
                                      "mp4"),
                     "in/clip.v1.final.mp4");
    }

    // The output as its dialog leaves it.
    static void SetHash(TOutputInfo* output, const QString& hashType, const QString& fileDigests = {})
    {
        // A failed ASSERT leaves this helper but not the calling test, which goes on with the
        // output unset.
        ASSERT_TRUE(output);
        output->HashType = hashType;
        // CSV outputs hash frame by frame and take no file digests. The other branch hashes whole
        // streams as stored, with -c copy, and passes the comma-separated file digests in
        // Internal.
        if (output->ListName.startsWith("CSV")) {
            output->Params = "-hide_banner -f framehash -hash " + hashType;
        } else {
            output->Params = "-hide_banner -map 0 -c copy -f streamhash -hash " + hashType;
            output->Internal = fileDigests;
        }
        output->Configured = true;
    }

    // Runs Execute, answering count message boxes; the status texts and bar positions it showed.
    QStringList Run(TfrmMain& window, int messages, QStringList* infos = nullptr, std::vector<int>* positions = nullptr)
    {
        // The inner lambdas copy the two pointers, because they run after this setup callback has
        // returned. A null pointer means the caller does not want that record.
        return Execute(window, [&](TdlgExecuteDiagram& dialog) {
            QObject::connect(&dialog.Execution(), &TDiagramExecution::InfoChanged, [infos](const QString& text) {
                if (infos)
                    *infos << text;
            });
            QObject::connect(&dialog.Execution(), &TDiagramExecution::PositionChanged, [positions](int position) {
                if (positions)
                    positions->push_back(position);
            });
        }, messages);
    }

    static QByteArray Stdout(const vtest::ProcessResult& result)
    {
        // A failing program is recorded but does not stop the test; whatever it wrote is still
        // returned and then compared.
        EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
        return result.standardOutput;
    }

    static QString Digest(const char* program, const QString& path)
    {
        // The digest programs print the digest, blanks and the file name, so the part before the
        // first space is the digest.
        const vtest::ProcessResult sum = vtest::RunProcess(program, {path});
        EXPECT_EQ(sum.exitCode, 0);
        return QString::fromLatin1(sum.standardOutput).section(' ', 0, 0);
    }

    // The "N,x,ALGO=digest" lines of ffmpeg's streamhash for the input.
    static QStringList StreamHashes(const QStringList& input, const QString& hashType)
    {
        // With -c copy the stored packets are hashed without decoding, as in the options SetHash
        // gives the PDF output. There is one line per stream, so the number of lines is the number
        // of streams.
        const QByteArray out = Stdout(vtest::RunFFmpeg(input + QStringList{"-map", "0", "-c", "copy", "-f", "streamhash",
                                                                           "-hash", hashType, "-"}));
        return QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
    }

    static QString Squeezed(QString text)
    {
        // Both sides of a comparison need this, since a PDF line break can fall in the middle of a
        // value.
        return text.remove(QRegularExpression("\\s"));
    }
};

// One run writes four kinds of metadata output, and each is compared with a fresh call of the
// program it comes from. The CSV is then made again with other algorithms, while the PDF read at
// the end is still the one from the first run.
TEST_F(ExecuteReportsTest, MetadataOutputsOfAClipMatchTheProgramsOwn)
{
    const QString clip = TitledClip();
    auto window = OpenWithPrograms();
    TSourceFile* source = AddSource(*window, clip);
    ASSERT_TRUE(source);
    AddOutput(*window, source, "XML (Frames)");
    AddOutput(*window, source, "TXT (Containers)");
    TOutputInfo* csv = AddOutput(*window, source, "CSV (Frame Hashes)");
    SetHash(csv, "md5");
    TOutputInfo* pdf = AddOutput(*window, source, "PDF (Stream Hashes)");
    // The stream hash is MD5 alone, while the file itself gets four digests.
    SetHash(pdf, "md5", "md5,sha1,sha256,sha512");

    QStringList infos;
    std::vector<int> positions;
    // Zero expected message boxes and an empty list mean that no failure summary appeared.
    EXPECT_EQ(Run(*window, 0, &infos, &positions), QStringList());
    EXPECT_TRUE(csv->Processed && pdf->Processed);
    const QString base = Metadata() + "/clip_v1_final_mp4";
    // ffprobe repeats the input name as given in its format section, so the reference call must
    // use the same "file:" form or the TXT comparison fails on the filename line.
    const QString input = "file:" + clip;

    // XML: ffprobe's standard output only, cut after its end tag.
    const QByteArray xml = vtest::ReadFile(base + "_Frames.xml");
    // The file starts with the three-byte UTF-8 mark, which ffprobe does not write; mid(3) drops
    // it before parsing and comparing.
    ASSERT_TRUE(xml.startsWith("\xEF\xBB\xBF<?xml")) << xml.left(80).toStdString();
    QXmlStreamReader reader(xml.mid(3));
    QString lastEnd;
    int frames = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isEndElement())
            lastEnd = reader.name().toString();
        if (reader.isStartElement() && reader.name() == QLatin1String("frame"))
            ++frames;
    }
    // atEnd() is also true after a parse error, so the loop alone does not prove that the XML is
    // well formed.
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    EXPECT_EQ(lastEnd, "ffprobe");
    // The video has 50 frames, so a higher count shows that audio frames are listed too.
    EXPECT_GT(frames, 50);
    QByteArray probed = Stdout(vtest::RunFFprobe({"-i", input, "-hide_banner", "-show_frames", "-print_format", "xml"}));
    // The end tag is 10 characters long, so the cut falls right behind it and drops the line break
    // that follows.
    probed.truncate(probed.indexOf("</ffprobe>") + 10);
    EXPECT_TRUE(xml.mid(3) == probed) << "the frame list differs from ffprobe's";

    // TXT: up to and including the format section's end.
    const QByteArray txt = vtest::ReadFile(base + "_Containers.txt");
    QByteArray containers = Stdout(vtest::RunFFprobe({"-i", input, "-hide_banner", "-show_format", "-show_streams"}));
    // "[/FORMAT]" is 9 characters long; the section's end stays and anything after it goes.
    containers.truncate(containers.indexOf("[/FORMAT]") + 9);
    EXPECT_EQ(txt, "\xEF\xBB\xBF" + containers);

    // CSV with MD5, then with two more algorithms.
    for (const QString hash : {"md5", "sha256", "RIPEMD160"}) {
        SCOPED_TRACE(hash.toStdString());
        // The first pass reads the file of the run above. Later passes set another algorithm and
        // run again with the other three outputs deleted, so the CSV alone is rewritten. On the
        // third pass those deletions find nothing left.
        if (hash != "md5") {
            SetHash(csv, hash);
            source->Outputs().Delete("XML (Frames)");
            source->Outputs().Delete("TXT (Containers)");
            source->Outputs().Delete("PDF (Stream Hashes)");
            EXPECT_EQ(Run(*window, 0), QStringList());
        }
        const QByteArray bytes = vtest::ReadFile(base + "_FrameHashes.csv");
        ASSERT_TRUE(bytes.endsWith("\r\n"));
        // Equal counts mean that no bare line feed from ffmpeg's output slipped through.
        EXPECT_EQ(bytes.count('\n'), bytes.count("\r\n"));
        QStringList lines = QString::fromUtf8(bytes).split("\r\n");
        // The text ends with a line break, so the split leaves an empty last entry.
        lines.removeLast();
        QStringList expected = {"media_type,stream_index,dts,pts,duration,size," + hash};
        // Without -c copy ffmpeg decodes and hashes the frames, as the CSV options do. Its "#"
        // header lines are dropped, and a line starting "0," gains "video," in front, giving
        // "video,0,...". Stream 1 is the audio.
        const QString theirs = QString::fromUtf8(Stdout(vtest::RunFFmpeg({"-i", input, "-f", "framehash", "-hash", hash, "-"})));
        for (const QString& line : theirs.split('\n', Qt::SkipEmptyParts))
            if (!line.startsWith('#'))
                expected << (line.startsWith("0,") ? "video," : "audio,") + line;
        // The heading and 50 video rows make 51, so passing 100 needs the audio rows as well and
        // rules out a match of two nearly empty lists.
        EXPECT_GT(expected.size(), 100);
        EXPECT_EQ(lines, expected);
    }

    // PDF: read back as text.
    const QString pdfPath = base + "_StreamHashes.pdf";
    const QString text = vtest::PdfText(pdfPath);
    const QString squeezed = Squeezed(text);
    EXPECT_TRUE(text.contains("File Name: clip.v1.final.mp4")) << text.toStdString();
    EXPECT_FALSE(text.contains(TempPath())) << "the name without its folder";
    EXPECT_TRUE(text.contains("Created:"));
    EXPECT_TRUE(text.contains("Modified:"));
    struct Sum {
        const char* heading;
        const char* program;
    };
    // The search is case sensitive: the upper-case headings belong to the file digests, the
    // lower-case "md5:" below to the streams.
    for (const Sum& sum : {Sum{"MD5:", "md5sum"}, Sum{"SHA1:", "sha1sum"}, Sum{"SHA256:", "sha256sum"},
                           Sum{"SHA512:", "sha512sum"}})
        EXPECT_TRUE(squeezed.contains(sum.heading + Digest(sum.program, clip))) << sum.heading;
    const QStringList streams = StreamHashes({"-i", input}, "md5");
    ASSERT_EQ(streams.size(), 2);
    for (const QString& line : streams)
        EXPECT_TRUE(squeezed.contains("md5:" + line.section('=', 1))) << line.toStdString();
    // Long values wrap in their cell: compared without the line breaks.
    EXPECT_TRUE(squeezed.contains(Squeezed("title: " + kTitle))) << text.toStdString();
    // ffmpeg stores the time with microseconds, so the text differs from the value given when the
    // clip was made.
    EXPECT_TRUE(squeezed.contains("creation_time:2012-02-27T18:51:32.000000Z")) << text.toStdString();
    const QStringList described = source->FileInfo().split("\r\n", Qt::SkipEmptyParts);
    // Finding the last line of the source's description in the PDF shows that the description was
    // not cut off before its end.
    const QString last = described.last().trimmed();
    ASSERT_TRUE(last.contains(':'));
    EXPECT_TRUE(squeezed.contains(Squeezed(last.section(':', 0, 0) + ":" + last.section(':', 1))))
        << last.toStdString();

    // The SHA-512 digest is set smaller than the MD5 digest.
    const std::vector<vtest::PdfWord> words = vtest::PdfWords(pdfPath);
    const QString md5 = Digest("md5sum", clip);
    const QString sha512 = Digest("sha512sum", clip);
    // A long digest can wrap, so a word counts as its start when its first 16 characters match.
    // Shorter words are skipped, since a single letter could match by chance. A digest not found
    // gives -1, which the two ASSERTs catch before the heights are compared.
    const auto height = [&](const QString& start) {
        const auto found = std::find_if(words.begin(), words.end(), [&](const vtest::PdfWord& word) {
            return word.Text.size() >= 16 && start.startsWith(word.Text.left(16));
        });
        return found == words.end() ? -1.0 : found->YMax - found->YMin;
    };
    ASSERT_GT(height(md5), 0);
    ASSERT_GT(height(sha512), 0);
    EXPECT_LT(height(sha512), height(md5) * 0.9);

    // What the dialog said while it wrote the PDF, in order, and its bar.
    const QString pdfStatus = "Processing: PDF (Stream Hashes)\n";
    // The texts come from the first run, as the later ones pass no list. Repeats in a row count
    // once, so a stage may be announced several times but must not return after another.
    QStringList stages;
    for (const QString& info : infos)
        if (info.startsWith(pdfStatus) && (stages.isEmpty() || stages.last() != info.mid(pdfStatus.size())))
            stages << info.mid(pdfStatus.size());
    EXPECT_EQ(stages, (QStringList{"Getting file metadata...", "Calculating file hashes...", "Getting stream metadata...",
                                   "Writing out PDF..."}));
    // Positions of the whole run are in one list, so the stretch to check goes from the first 10
    // to the next 100. It must not fall back, must stand at 90 just before 100, and must show more
    // than five different values on the way.
    const auto ten = std::find(positions.begin(), positions.end(), 10);
    ASSERT_NE(ten, positions.end());
    const auto hundred = std::find(ten, positions.end(), 100);
    ASSERT_NE(hundred, positions.end());
    EXPECT_TRUE(std::is_sorted(ten, hundred + 1));
    EXPECT_EQ(*(hundred - 1), 90);
    EXPECT_GT(std::set<int>(ten, hundred).size(), 5u) << "the bar moves through the description";
}

// Covers a stream index of two digits and a source that ffmpeg opens only when told its format.
TEST_F(ExecuteReportsTest, StreamTenAndARawStream)
{
    QStringList eleven = {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10", "-f", "lavfi", "-i",
                          "sine=frequency=300:sample_rate=8000", "-t", "1", "-map", "0:v"};
    // The same sound mapped ten times after the video gives streams 0 to 10.
    for (int i = 0; i < 10; ++i)
        eleven << "-map" << "1:a";
    eleven << "-c:v" << "libx264" << "-c:a" << "pcm_s16le";
    const QString many = Place(vtest::MakeMedia(eleven, "mkv"), "in/many.mkv");
    const QString raw = TempPath("in/raw.h264");
    // Bytes that no demuxer's probe takes for H.264 in front: it opens only as "h264".
    const QString made = vtest::MakeMedia(
        {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-t", "0.4", "-c:v", "libx264", "-f", "h264"}, "h264");
    // The length is given because the bytes begin with zeros, at which a plain string would end.
    vtest::WriteFile(raw, QByteArray("\x00\x00\x01\xff", 4) + vtest::ReadFile(made));

    auto window = OpenWithPrograms();
    TSourceFile* manySource = AddSource(*window, many);
    ASSERT_TRUE(manySource);
    TOutputInfo* frames = AddOutput(*window, manySource, "CSV (Frame Hashes)");
    SetHash(frames, "md5");
    // The dialog's options leave ffmpeg its own pick of one stream a kind; all streams are asked.
    frames->Params = "-map 0 " + frames->Params;
    TSourceFile* rawSource = AddSource(*window, raw);
    ASSERT_TRUE(rawSource);
    // The rest of the test depends on this: without a forced format the file would be an ordinary
    // source.
    ASSERT_EQ(rawSource->ForceFormat(), "h264");
    SetHash(AddOutput(*window, rawSource, "PDF (Stream Hashes)"), "sha256", "md5");
    AddOutput(*window, rawSource, "TXT (Containers)");
    EXPECT_EQ(Run(*window, 0), QStringList());

    const QStringList rows = QString::fromUtf8(vtest::ReadFile(Metadata() + "/many_mkv_FrameHashes.csv")).split("\r\n");
    // The commas on both sides make this match index 10 alone, not 1 or 100. The check for an
    // empty list is needed because the loop below passes when there are no rows.
    const QStringList tenth = rows.filter(QRegularExpression("^[a-z]+,10,"));
    EXPECT_FALSE(tenth.isEmpty());
    for (const QString& row : tenth)
        EXPECT_TRUE(row.startsWith("audio,10,")) << row.toStdString();
    // One second at 10 frames a second gives exactly 10 video rows.
    EXPECT_TRUE(rows.filter(QRegularExpression("^video,0,")).size() == 10);
    EXPECT_TRUE(rows.filter(QRegularExpression("^audio,1,")).size() > 0);

    const QString text = vtest::PdfText(Metadata() + "/raw_h264_StreamHashes.pdf");
    // The reference call has to force the format too, or ffmpeg could not open the file.
    const QStringList hashes = StreamHashes({"-f", "h264", "-i", "file:" + raw}, "sha256");
    ASSERT_EQ(hashes.size(), 1);
    EXPECT_TRUE(Squeezed(text).contains("sha256:" + hashes[0].section('=', 1))) << text.toStdString();
    EXPECT_TRUE(Squeezed(text).contains("MD5:" + Digest("md5sum", raw)));
    EXPECT_TRUE(QString::fromUtf8(vtest::ReadFile(Metadata() + "/raw_h264_Containers.txt")).contains("format_name=h264"));
}

// Three audio outputs are made from an AAC and an Opus source, both at 48 kHz, and FLAC and WAV
// are compared with files ffmpeg makes directly.
TEST_F(ExecuteReportsTest, AudioOutputsMatchTheFFmpegProgram)
{
    const QString clip = TitledClip();
    const QString opus = Place(vtest::MakeMedia({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10", "-f", "lavfi", "-i",
                                                 "sine=frequency=600:sample_rate=48000", "-t", "1.5", "-c:v", "libx264",
                                                 "-c:a", "libopus", "-ar", "48000"},
                                                "mkv"),
                               "in/talk.mkv");
    auto window = OpenWithPrograms();
    for (const QString& path : {clip, opus}) {
        TSourceFile* source = AddSource(*window, path);
        ASSERT_TRUE(source);
        for (const char* name : {"FLAC", "WAV", "MP3"})
            AddOutput(*window, source, name);
    }
    EXPECT_EQ(Run(*window, 0), QStringList());

    struct Expect {
        const char* extension;
        QStringList options;
        const char* codec;
        int rate;  // 0: the source's
        bool samples;
    };
    // FLAC and WAV keep the samples exactly, so their audio can be compared by hash. MP3 is lossy
    // and is checked by codec and rate alone.
    const Expect expects[] = {
        {".flac", {"-vn", "-c:a", "flac", "-compression_level", "5"}, "flac", 0, true},
        {".wav", {"-vn", "-c:a", "pcm_s16le", "-ar", "44100"}, "pcm_s16le", 44100, true},
        {".mp3", {"-vn", "-c:a", "libmp3lame", "-b:a", "192k"}, "mp3", 0, false},
    };
    // The counter gives each reference its own name, reference0.flac, reference1.wav,
    // reference2.flac and so on, so ffmpeg does not meet an existing file.
    int reference = 0;
    for (const QString& path : {clip, opus}) {
        const QString base = Audios() + "/" + QFileInfo(path).fileName().replace('.', '_');
        for (const Expect& e : expects) {
            const QString ours = base + e.extension;
            SCOPED_TRACE(ours.toStdString());
            const vtest::ProbedFile probed = vtest::ProbeFile(ours, false);
            // One stream means that the picture was left out.
            ASSERT_EQ(probed.streams.size(), 1u);
            EXPECT_EQ(probed.streams[0].codec, e.codec);
            EXPECT_EQ(probed.streams[0].sampleRate, e.rate ? e.rate : 48000);
            if (!e.samples)
                continue;
            const QString theirs = TempPath("reference" + QString::number(reference++) + e.extension);
            Stdout(vtest::RunFFmpeg(QStringList{"-i", path} + e.options + QStringList{theirs}));
            const QStringList expected = vtest::FrameMD5s(theirs, 0);
            // Two unreadable files could both give an empty list and so compare equal.
            EXPECT_GT(expected.size(), 5);
            EXPECT_EQ(vtest::FrameMD5s(ours, 0), expected);
        }
    }
}

TEST_F(ExecuteReportsTest, AudioUnderAChainOfSplitAndAnotherFilterIsTheWholeSource)
{
    const QString clip = TitledClip();
    auto window = OpenWithPrograms();
    TSourceFile* source = AddSource(*window, clip);
    ASSERT_TRUE(source);
    // The node lists build no such chain (nothing stacks after "Split audio"); a project can hold one.
    for (const char* name : {"Split audio", "Crop"}) {
        // Filters and output are added to the source directly, so Configured is set by hand where
        // the dialogs would otherwise do it.
        TFilterInfo* filter = source->Filters().Add(name);
        ASSERT_TRUE(filter) << name;
        filter->Configured = true;
    }
    TOutputInfo* flac = source->Filters().Outputs()->Add("FLAC");
    ASSERT_TRUE(flac);
    flac->Configured = true;
    EXPECT_EQ(Run(*window, 0), QStringList());
    // The expected name carries no filter name, and the reference below is made from the untouched
    // clip.
    const QString ours = Audios() + "/clip_v1_final_mp4.flac";
    const QString theirs = TempPath("reference.flac");
    Stdout(vtest::RunFFmpeg({"-i", clip, "-vn", "-c:a", "flac", "-compression_level", "5", theirs}));
    EXPECT_EQ(vtest::FrameMD5s(ours, 0), vtest::FrameMD5s(theirs, 0));
}

// Two outputs fail in one run, each with something already standing at its path: a folder for the
// PDF and an old file for the MP3.
TEST_F(ExecuteReportsTest, FilesInTheWayAreReportedAndOldAudioNeverPassesForNew)
{
    const QString clip = TitledClip();
    vtest::ClipSpec silent;
    silent.audioCodec = "";
    silent.duration = 0.4;
    const QString mute = Place(vtest::MakeClip(silent), "in/clip.mp4");
    auto window = OpenWithPrograms();
    TSourceFile* source = AddSource(*window, clip);
    SetHash(AddOutput(*window, source, "PDF (Stream Hashes)"), "md5", "md5");
    TSourceFile* muteSource = AddSource(*window, mute);
    AddOutput(*window, muteSource, "MP3");
    const QString pdf = Metadata() + "/clip_v1_final_mp4_StreamHashes.pdf";
    // A folder stands where the PDF should go, and the file inside keeps a plain folder removal
    // from clearing it.
    ASSERT_TRUE(QDir().mkpath(pdf));
    vtest::WriteFile(pdf + "/inside.txt", "mine");
    QDir().mkpath(Audios());
    vtest::WriteFile(Audios() + "/clip_mp4.mp3", "an earlier run's file");

    // The first box appears when the PDF cannot be written, the second is the summary after the
    // run, so the order of the messages matters.
    const QStringList messages = Run(*window, 2);
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0], "It appears this file is in use:\n" + pdf);
    const QStringList summary = messages[1].split('\n');
    // The heading and one line for each failed output make three; the reason after each name is
    // left unchecked.
    ASSERT_EQ(summary.size(), 3) << messages[1].toStdString();
    EXPECT_EQ(summary[0], "The following outputs were not produced or are incomplete:");
    EXPECT_TRUE(summary[1].startsWith("clip.v1.final.mp4 - PDF (Stream Hashes): ")) << summary[1].toStdString();
    EXPECT_TRUE(summary[2].startsWith("clip.mp4 - MP3: ")) << summary[2].toStdString();
    EXPECT_TRUE(QFileInfo(pdf).isDir());
    EXPECT_EQ(vtest::ReadFile(pdf + "/inside.txt"), "mine");
    // The earlier file must be gone even though no new one took its place, or it could be taken
    // for this run's result.
    EXPECT_FALSE(QFileInfo::exists(Audios() + "/clip_mp4.mp3"));
}

}  // namespace
