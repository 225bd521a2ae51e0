// The report and audio steps of an execution: metadata texts, frame and stream hashes, and the
// audio files.
#include "TDiagramExecution.h"

#include "SysUtils.h"
#include "uCommonLibs.h"
#include "uHtmlToPdf.h"
#include "uSourceFile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// Headings of the CSV; the hash type is appended as the last one. media_type is the column
// FrameHashesCsv puts in front of FFmpeg's own.
const QString kFrameHashHeader = QStringLiteral("media_type,stream_index,dts,pts,duration,size,");
const QString kPressToStop = QStringLiteral("Press [q] to stop, [?] for help");

// The stream-hash table's style sheet. The document engine ignores what it does not know
// (overflow, box-shadow, display, vertical-align: text-top).
const char* const kStreamHashStyle =
    "body { margin-top: 10px; margin-left: 10px; font-family: sans-serif }\n"
    "table { border-collapse: collapse; overflow: hidden; box-shadow: 0 0 5px rgba(0,0,0,0.1); font-size: 12px }\n"
    "th, td { color: #000; padding-right: 8px }\n"
    "th { text-align: right; vertical-align: text-top; font-weight: bold; display: block; white-space: nowrap }\n"
    "ul { margin-top: 0px }\n"
    "ul, li { padding: 0px; margin-left: 0px; list-style-type: none; list-style-position: outside }\n";

// The stream index a frame-hash line begins with: all its digits before the first ","; -1 when
// the line does not begin with a digit.
int LeadingIndex(QStringView line)
{
    qsizetype digits = 0;
    while (digits < line.size() && line[digits].isDigit())
        ++digits;
    if (digits == 0)
        return -1;
    bool ok = false;
    const int index = line.left(digits).toInt(&ok);
    return ok ? index : -1;
}

// "key: value" of a text split once at its first separator, both sides trimmed and escaped;
// '' when the text holds no separator.
QString Item(QStringView text, QStringView separator, const char* open = "<li>")
{
    // Splits at the first separator only, so "title: a: b" keeps "a: b" as its value. The opening
    // tag is left unclosed, which HTML allows for li.
    const qsizetype at = text.indexOf(separator);
    if (at < 0)
        return {};
    return QLatin1String(open) + HtmlEscape(text.left(at).trimmed().toString()) + ": " +
           HtmlEscape(text.mid(at + separator.size()).trimmed().toString());
}

qsizetype Indent(const QString& line)
{
    qsizetype blanks = 0;
    while (blanks < line.size() && line[blanks].isSpace())
        ++blanks;
    return blanks;
}

// The lines after lines[i] that lie deeper than the heading lines[i] ("Metadata:"): FFmpeg's
// description indents every line, its key-value lines further than their heading.
QStringList Nested(const QStringList& lines, qsizetype& i, qsizetype heading)
{
    // i is the caller's position and ends on the first line not taken, so the caller goes on from
    // there. Under "  Metadata:" (depth 2) lines of depth 4 are taken until a line of depth 2 or
    // less, or a blank one.
    QStringList nested;
    const qsizetype depth = Indent(lines[heading]);
    while (i < lines.size() && !lines[i].trimmed().isEmpty() && Indent(lines[i]) > depth)
        nested << lines[i++];
    return nested;
}

// The row of one stream: its head, the items of its line and of its metadata lines, and its hash.
QString StreamRow(const QString& streamLine, const QStringList& metadata, const QStringList& hashLines)
{
    const QStringList parts = streamLine.split(u',');
    const QString head = parts.first();
    QString items;
    // The part before the first comma is the row's heading, so items start at 1. A part without a
    // colon and blank, such as "1920x1080 [SAR 1:1 DAR 16:9]", yields nothing.
    for (qsizetype i = 1; i < parts.size(); ++i)
        items += Item(parts[i], u": ");
    for (const QString& line : metadata)
        items += Item(line, u":");

    // "Stream #0:10[0x2](und): Audio: ..." is stream 10.
    QString index;
    const QString afterMark = head.trimmed().remove(QStringLiteral("Stream #"));
    // Starts at 2 to step over "0:", which takes the input number to be one digit:
    // "0:10[0x2](und): Audio" gives "10".
    for (qsizetype i = 2; i < afterMark.size() && afterMark[i].isDigit(); ++i)
        index += afterMark[i];
    if (index.isEmpty())
        index = head.trimmed();
    if (!index.isEmpty()) {
        for (const QString& line : hashLines) {
            // The comma is part of the match, or stream 1 would also pick up the line of stream
            // 10.
            if (!line.startsWith(index + u','))
                continue;
            // Takes what follows the last comma: "0,v,SHA256=AB12" becomes "sha256: ab12".
            const QString hash = line.mid(line.lastIndexOf(u',') + 1).toLower().replace(u'=', QStringLiteral(": "));
            items += (hash.contains(QLatin1String("sha512")) ? QStringLiteral("<li style=\"font-size:9px\">")
                                                              : QStringLiteral("<li>")) +
                     HtmlEscape(hash);
            break;
        }
    }
    return "<tr><th>" + HtmlEscape(head.trimmed()) + "</th><td><ul>" + items + "</ul></td></tr>";
}

QString DigestRow(const char* name, const QString& digest, bool small)
{
    return QStringLiteral("<tr><th>") + QLatin1String(name) + ":</th><td" +
           (small ? QStringLiteral(" style=\"font-size:9px\"") : QString()) + ">" + HtmlEscape(digest) + "</td></tr>";
}

// The file digests a stream-hash output asks for ("md5,sha1,..."), in its order.
struct TAskedDigest {
    const char* Name;
    const char* Heading;
    TDigestKind Kind;
};
const TAskedDigest kFileDigests[] = {
    {"md5", "MD5", dkMD5}, {"sha1", "SHA1", dkSHA1}, {"sha256", "SHA256", dkSHA256}, {"sha512", "SHA512", dkSHA512}};

// Gives the same request in two forms: the list keeps the order and repeats asked for, for the
// rows; the set holds each kind once, for the computation. Unknown names are dropped, so "sha1,
// md5,x" gives SHA1 then MD5.
std::vector<const TAskedDigest*> AskedDigests(const QString& names, TDigestSet& set)
{
    std::vector<const TAskedDigest*> asked;
    set = 0;
    for (const QString& name : names.split(u',', Qt::SkipEmptyParts)) {
        for (const TAskedDigest& digest : kFileDigests) {
            if (name.trimmed() == QLatin1String(digest.Name)) {
                asked.push_back(&digest);
                set |= digest.Kind;
            }
        }
    }
    return asked;
}

}  // namespace

// The file digests of one file, computed on a worker thread from the moment the job is made:
// one read of the file for all of them. Waiting for them keeps the event loop running.
class TFileDigestJob {
public:
    // With nothing to compute no thread starts, and Result returns at once with the untouched
    // default.
    TFileDigestJob(const QString& path, TDigestSet set)
    {
        if (set == 0)
            m_Done = true;
        else
            m_Worker = std::thread([this, path, set] {
                // The result is complete before m_Done is set; the atomic flag makes it visible to
                // the thread that sees true.
                m_Result = FileDigests(path, set);
                m_Done = true;
            });
    }
    // Destroying a std::thread that is still joinable ends the program, so the destructor waits
    // for the worker, even when nobody asked for the digests.
    ~TFileDigestJob() { Result(); }
    // The worker holds this object's address, so the object must stay where it is.
    TFileDigestJob(const TFileDigestJob&) = delete;
    TFileDigestJob& operator=(const TFileDigestJob&) = delete;

    const TFileDigests& Result()
    {
        // Short local event loops instead of a plain join, so the interface stays responsive;
        // other handlers can therefore run before this returns.
        while (!m_Done) {
            QEventLoop loop;
            QTimer::singleShot(10, &loop, &QEventLoop::quit);
            loop.exec();
        }
        if (m_Worker.joinable())
            m_Worker.join();
        return m_Result;
    }

private:
    TFileDigests m_Result;
    std::atomic<bool> m_Done{false};
    std::thread m_Worker;  // last: it starts once the others are made
};

// Turns the captured output into CSV by putting the stream's type before each line that starts
// with a stream index. Log text that does not start with a digit is dropped; with no usable line
// only the header remains.
QString FrameHashesCsv(const QString& captured, const QString& hashType, const TSourceFile& source)
{
    QString csv;
    csv.reserve(captured.size() + captured.size() / 4 + 64);
    csv += kFrameHashHeader + hashType + QStringLiteral("\r\n");
    QHash<int, QString> types;  // looked up once a stream
    const auto addRow = [&](QStringView line) {
        const int index = LeadingIndex(line);
        if (index < 0)
            return;
        auto found = types.find(index);
        if (found == types.end())
            found = types.insert(index, source.GetStreamType(index));
        csv += *found;
        csv += u',';
        csv += line;
        csv += QLatin1String("\r\n");
    };
    for (const QStringView piece : QStringView(captured).tokenize(u'\n')) {
        if (piece.size() <= 10 || !piece.contains(u','))
            continue;
        if (!piece.contains(u'\r')) {
            addRow(piece);
            continue;
        }
        // FFmpeg ends its progress text with a carriage return only, so one piece can hold
        // progress and a hash line; each part is judged by itself. This also drops the carriage
        // return of a Windows line ending.
        for (const QStringView part : piece.tokenize(u'\r', Qt::SkipEmptyParts))
            addRow(part);
    }
    return csv;
}

// Picks from the log the lines that carry the wanted hash, matched without regard to case: for
// "SHA256" a line must contain "sha256=". The line itself keeps its case.
QString StreamHashLines(const QString& captured, const QString& hashType)
{
    QString text = captured;
    const qsizetype press = text.indexOf(kPressToStop);
    // chopped() must not be given more than the string holds, hence the min.
    if (press >= 0)
        text = text.mid(press).chopped(std::min<qsizetype>(31, text.size() - press));
    else
        text.chop(std::min<qsizetype>(30, text.size()));
    text.replace(u'\r', u'\n');
    const QString wanted = hashType.toLower() + u'=';
    QString lines;
    for (const QStringView line : QStringView(text).tokenize(u'\n'))
        if (line.toString().toLower().contains(wanted))
            lines += u'\n' + line.toString();
    return lines;
}

// Walks FFmpeg's description line by line and writes one table row per recognised heading, handing
// nested lines to the heading above them. fileRows supplies the file's own rows, and status and
// progress report to the caller, so this function touches no execution state itself.
QString StreamHashRows(const QString& fileInfo, const QString& hashText, const std::function<QString()>& fileRows,
                       const std::function<void(const QString&)>& status, const std::function<void(double)>& progress)
{
    const QStringList lines = QString(fileInfo).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).split(u'\n');
    const QStringList hashLines = hashText.split(u'\n', Qt::SkipEmptyParts);
    QStringList rows;
    qsizetype i = 0;
    while (i < lines.size()) {
        // i already points past this line in the branches below, which is why the heading is
        // passed as i - 1.
        const QString& line = lines[i++];
        // Tested first, so the branches below, the last one included, can count on a colon.
        if (!line.contains(u':')) {
            // Nothing to show.
        } else if (line.contains(QLatin1String("File Name:"))) {
            const qsizetype slash = line.lastIndexOf(u'/');
            // Shows the name without its folders: "File Name: C:/Videos/clip.mp4" gives
            // "clip.mp4". Without a slash the text after the first colon is used.
            const QString value = slash > 0 ? line.mid(slash + 1) : line.mid(line.indexOf(u':') + 1).trimmed();
            rows << "<tr><th>" + HtmlEscape(line.left(line.indexOf(u':')).trimmed()) + ":</th><td>" +
                        HtmlEscape(value) + "</td></tr>";
            rows << fileRows();
        } else if (line.contains(QLatin1String("Metadata:"))) {
            QString items;
            for (const QString& nested : Nested(lines, i, i - 1))
                items += Item(nested, u":");
            rows << "<tr><th>Metadata</th><td><ul>" + items + "</ul></td></tr>";
        } else if (line.contains(QLatin1String("Duration:"))) {
            QString items;
            // "Duration: 00:01:00.00, start: 0.000000, bitrate: 128 kb/s" gives three items; the
            // time's own colons are left alone because Item splits once.
            for (const QString& part : line.split(u','))
                items += Item(part, u": ");
            rows << "<tr><th>Timing</th><td><ul>" + items + "</ul></td></tr>";
        } else if (line.contains(QLatin1String("Stream #"))) {
            status(QStringLiteral("Getting stream metadata..."));
            QStringList metadata;
            // The metadata block is optional. Stepping over its heading keeps i - 1 on that
            // heading for Nested.
            if (i < lines.size() && lines[i].contains(QLatin1String("Metadata"))) {
                ++i;
                for (const QString& nested : Nested(lines, i, i - 1))
                    if (!nested.contains(QLatin1String("Stream #")))
                        metadata << nested;
            }
            rows << StreamRow(line, metadata, hashLines);
        } else {
            const qsizetype at = line.indexOf(u':');
            rows << "<tr><th>" + HtmlEscape(line.left(at).trimmed()) + "</th><td>" +
                        HtmlEscape(line.mid(at + 1).trimmed()) + "</td></tr>";
        }
        progress(double(i) / double(lines.size()));
    }
    return rows.join(u'\n');
}

QString StreamHashDocument(const QString& rows)
{
    return QStringLiteral("<html><head><style>") + QLatin1String(kStreamHashStyle) +
           "</style></head><body><table>" + rows + "</table></body></html>";
}

// Creates the folder and stores the path in the output. An empty result means the failure has been
// recorded and FilePath is unchanged; callers just return.
QString TDiagramExecution::OutputPath(TSourceFile& source, TOutputInfo& output, const QString& projectFolder,
                                      const char* subfolder, const QString& suffix)
{
    const QString folder = JoinPath(projectFolder, QLatin1String(subfolder));
    if (!ForceFolder(folder)) {
        Fail(source, output, "the folder \"" + folder + "\" could not be created");
        return {};
    }
    output.FilePath = JoinPath(folder, BaseName(source) + suffix);
    return output.FilePath;
}

TCommandLine TDiagramExecution::ReportCommand(const TCommandLine& program, const TSourceFile& source,
                                              const TOutputInfo& output, bool toStandardOutput) const
{
    TCommandLine command = program;
    // FFmpeg's tools apply an input option to the next file, so -f must come before -i.
    if (!source.ForceFormat().isEmpty())
        command.AddArgument(QStringLiteral("-f")).AddArgument(source.ForceFormat());
    command.AddArgument(QStringLiteral("-i")).AddPath(source.FilePath()).AddOptions(output.Params);
    // FFmpeg needs "-" as its output name; ffprobe prints there without it.
    if (toStandardOutput)
        command.AddArgument(QStringLiteral("-"));
    return command;
}

void TDiagramExecution::ShowStatus(const TOutputInfo& output, const QString& message)
{
    emit InfoChanged("Processing: " + output.ListName + "\n" + message);
    QCoreApplication::processEvents();
}

// Saves either the XML the source already holds or the output of a fresh ffprobe run, cut after
// its closing mark. A cancelled run writes no file.
void TDiagramExecution::ExportProbeText(TSourceFile& source, TOutputInfo& output, const QString& projectFolder,
                                        const QString& suffix, const QString& end, bool decodedFrames)
{
    const QString path = OutputPath(source, output, projectFolder, "Metadata", suffix);
    if (path.isEmpty())
        return;
    QString text;
    if (decodedFrames) {
        text = source.XmlData();
    } else {
        // ffprobe's data only: its format dump and warnings go to standard error.
        text = m_Runner.RunAndCapture(ReportCommand(TCommandLine::FFprobe(ProgramFolder()), source, output, false),
                                      TRunOptions::StandardOutputOnly);
        if (m_Cancel)
            return;
        // Drops whatever follows the mark, so a container dump ends at "[/FORMAT]". If the mark is
        // missing, the text is kept whole.
        const qsizetype at = text.indexOf(end);
        if (at >= 0)
            text.truncate(at + end.size());
    }
    try {
        SaveTextFileUTF8(path, text);
    } catch (const Exception& e) {
        // A partly written file must not pass for a finished report.
        QFile::remove(path);
        Fail(source, output, e.Message);
    }
}

void TDiagramExecution::ExportFramesXml(TSourceFile& source, TOutputInfo& output, const QString& folder, bool)
{
    ExportProbeText(source, output, folder, QStringLiteral("_Frames.xml"), QStringLiteral("</ffprobe>"),
                    source.Decoded());
}

void TDiagramExecution::ExportContainersTxt(TSourceFile& source, TOutputInfo& output, const QString& folder, bool)
{
    ExportProbeText(source, output, folder, QStringLiteral("_Containers.txt"), QStringLiteral("[/FORMAT]"), false);
}

// False means either a folder failure, already recorded, or a cancel, which is not recorded as a
// failure here; in both cases the caller writes nothing.
bool TDiagramExecution::CaptureFFmpegReport(TSourceFile& source, TOutputInfo& output, const QString& projectFolder,
                                            const QString& suffix, QString& captured)
{
    if (OutputPath(source, output, projectFolder, "Metadata", suffix).isEmpty())
        return false;
    captured = m_Runner.RunAndCapture(ReportCommand(TCommandLine::FFmpeg(ProgramFolder()), source, output, true));
    return !m_Cancel;
}

void TDiagramExecution::ExportFrameHashes(TSourceFile& source, TOutputInfo& output, const QString& folder, bool)
{
    QString captured;
    if (!CaptureFFmpegReport(source, output, folder, QStringLiteral("_FrameHashes.csv"), captured))
        return;
    // QSaveFile writes beside the target and replaces it only on commit, so a failure leaves an
    // earlier file intact.
    QSaveFile file(output.FilePath);
    if (!file.open(QIODevice::WriteOnly) || file.write(FrameHashesCsv(captured, output.HashType, source).toUtf8()) < 0 ||
        !file.commit()) {
        Fail(source, output, "the file \"" + output.FilePath + "\" could not be written: " + file.errorString());
    }
}

void TDiagramExecution::ExportStreamHashes(TSourceFile& source, TOutputInfo& output, const QString& folder, bool)
{
    // The file digests are read while ffmpeg reads the streams.
    TDigestSet set = 0;
    AskedDigests(output.Internal, set);
    // Made before the capture so that both run at once. If the capture fails or is cancelled, its
    // destructor still waits for the digests.
    TFileDigestJob digests(source.FilePath(), set);
    QString captured;
    if (CaptureFFmpegReport(source, output, folder, QStringLiteral("_StreamHashes.pdf"), captured))
        BuildStreamHashPdf(source, output, StreamHashLines(captured, output.HashType), digests);
}

QString TDiagramExecution::FileRows(const TSourceFile& source, const TOutputInfo& output, TFileDigestJob& job)
{
    QString rows;
    ShowStatus(output, QStringLiteral("Getting file metadata..."));
    QDateTime created, accessed, modified;
    if (GetFileTimes(source.FilePath(), created, accessed, modified)) {
        const QLocale locale = QLocale::system();
        const auto text = [&](const QDateTime& time) {
            const QDateTime local = time.toLocalTime();
            return locale.toString(local.date(), QLocale::ShortFormat) + " " +
                   locale.toString(local.time(), QLocale::LongFormat);
        };
        rows += "<tr><th>Created:</th><td>" + HtmlEscape(text(created)) + "</td></tr>\n";
        rows += "<tr><th>Modified:</th><td>" + HtmlEscape(text(modified)) + "</td></tr>";
    }

    ShowStatus(output, QStringLiteral("Calculating file hashes..."));
    TDigestSet set = 0;
    const std::vector<const TAskedDigest*> asked = AskedDigests(output.Internal, set);
    if (asked.empty())
        return rows;
    const TFileDigests& digests = job.Result();
    for (const TAskedDigest* digest : asked) {
        // A file that could not be read puts the reason in each digest row and does not fail the
        // report.
        const QString value = !digests.Success ? "could not be read: " + digests.Reason
                              : digest->Kind == dkMD5  ? digests.MD5
                              : digest->Kind == dkSHA1 ? digests.SHA1
                              : digest->Kind == dkSHA256 ? digests.SHA256
                                                         : digests.SHA512;
        rows += "\n" + DigestRow(digest->Heading, value, digest->Kind == dkSHA512);
    }
    return rows;
}

// For a caller that already has the hash text: starts the digest job itself, then goes the same
// way as the other overload.
bool TDiagramExecution::BuildStreamHashPdf(TSourceFile& source, TOutputInfo& output, const QString& hashText)
{
    TDigestSet set = 0;
    AskedDigests(output.Internal, set);
    TFileDigestJob digests(source.FilePath(), set);
    return BuildStreamHashPdf(source, output, hashText, digests);
}

bool TDiagramExecution::BuildStreamHashPdf(TSourceFile& source, TOutputInfo& output, const QString& hashText,
                                           TFileDigestJob& digests)
{
    emit PositionChanged(10);
    QCoreApplication::processEvents();
    if (source.FileInfo().trimmed().isEmpty()) {
        Fail(source, output, QStringLiteral("the source has no media description"));
        return false;
    }
    // The rows fill the span from 10 to 90 of the progress, so a share of 0.5 shows as 10 + 40 =
    // 50. The rest is kept for writing the PDF.
    const QString rows = StreamHashRows(
        source.FileInfo(), hashText, [&] { return FileRows(source, output, digests); },
        [&](const QString& message) { ShowStatus(output, message); },
        [&](double share) { emit PositionChanged(10 + int(share * 80)); });

    const QString path = output.FilePath;
    // exists() follows links and says no for one whose target is gone; isSymLink() catches that
    // case.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        QFile::remove(path);
    // The same test again, as the proof that removal worked; a file held open by another program
    // can refuse to go.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
        m_Runner.ShowMessage("It appears this file is in use:\n" + path);
        Fail(source, output, "the earlier file \"" + path + "\" could not be deleted");
        return false;
    }

    emit PositionChanged(90);
    ShowStatus(output, QStringLiteral("Writing out PDF..."));
    const THtmlPdfResult written = HtmlToPdf(StreamHashDocument(rows), path);
    emit PositionChanged(100);
    QCoreApplication::processEvents();
    if (!written.Success)
        Fail(source, output, written.Reason);
    return written.Success;
}

void TDiagramExecution::ExportAudio(TSourceFile& source, TOutputInfo& output, const QString& projectFolder, bool chain,
                                    const QString& extension)
{
    const QString path = OutputPath(source, output, projectFolder, "Audios", extension);
    if (path.isEmpty())
        return;
    // A chain with a single split filter takes another route and returns before the earlier file
    // is removed; OutputPath has already set output.FilePath by then.
    if (chain && source.Filters().Count() == 1) {
        TFilterInfo* filter = source.Filters().Get(0);
        if (filter && filter->ListName.contains(QLatin1String("Split audio"))) {
            RenderSplitAudio(source, *filter, output, projectFolder);
            return;
        }
    }
    QString reason;
    if (!RemoveEarlier(path, reason)) {
        Fail(source, output, reason);
        return;
    }
    RunSourceJob(source, output, path, output.Params);
}

// The formats differ only in the extension here; the encoder settings come from output.Params.
void TDiagramExecution::ExportFlac(TSourceFile& source, TOutputInfo& output, const QString& folder, bool chain)
{
    ExportAudio(source, output, folder, chain, QStringLiteral(".flac"));
}

void TDiagramExecution::ExportWav(TSourceFile& source, TOutputInfo& output, const QString& folder, bool chain)
{
    ExportAudio(source, output, folder, chain, QStringLiteral(".wav"));
}

void TDiagramExecution::ExportMp3(TSourceFile& source, TOutputInfo& output, const QString& folder, bool chain)
{
    ExportAudio(source, output, folder, chain, QStringLiteral(".mp3"));
}
