/*
 * Writes one PDF workflow report for each output of a source that has a usable report path.
 * GenerateReport remembers the project, then walks the source's own outputs and those of its
 * filter chain; for each one ReportFileName picks the path, ReportHtml fills the templates and
 * draws the diagram, and WriteReport hands the page to HtmlToPdf with a stamp painter. The drawing
 * and source-listing methods read the project from m_oSources and fall back to the single source
 * while it is null. Outcomes collect in m_Results, from which FailureSummary makes its message.
 */
#include "udlgReport.h"

#include "TStream.h"
#include "uCommonLibs.h"
#include "uDiagramPictures.h"
#include "uHtmlToPdf.h"
#include "uKvLine.h"
#include "uMacroblockLegend.h"
#include "uMagnifyParam.h"
#include "uNodewickStartup.h"
#include "uSourceFile.h"

#include <QBuffer>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>

#include <algorithm>
#include <map>

namespace {

// The diagram's and the stamp's fonts.
const QString kSansFont = QStringLiteral("DejaVu Sans");
const QString kSerifFont = QStringLiteral("DejaVu Serif");
// The box positions in DataflowPicture add up to this width: the output box ends at 560 + 130 or
// at 440 + 250, both 690. Change them together.
const int kDiagramWidth = 690;
const int kDotsPerMeter96 = 3780;  // 96 pixels per inch
// The text column of an A4 page with the PDF service's margins is 680 pixels wide.
const int kDiagramShownWidth = 660;

// ---- Templates. Each "[[NAME]]" is replaced once, in one pass, by a value that is already HTML.

const char* const kDocumentTemplate = R"(<html>
<head>
<style type="text/css">
@media print { table { page-break-before: avoid; } }
body { background-color: white; font-size: 14px; color: black; width: 750px; margin-top: 65px; margin-bottom: 20px; }
a { color: blue; }
table { width: 100%; }
.header { font-weight: bold; font-size: 20px; }
.subheader { font-weight: bold; padding-top: 10px; font-size: 18px; }
.subdescription { padding-bottom: 10px; }
.tblheader { border: 3px solid #eeeeee; border-radius: 10px; padding: 10px; background-color: #f7f5f5; font-size: 14px; }
.tblheader td { padding: 0px; padding-left: 5px; }
.tblheader th { background-color: #888888; color: white; width: 80px; text-align: left; padding-left: 5px; }
.diagram { padding: 20px; border: 3px solid #eeeeee; border-radius: 10px; background-color: white; }
.wrapper { padding: 0px; border: 3px solid #eeeeee; border-radius: 10px; display: inline-block; font-size: 14px; background-color: #f8f6f6; }
.wrapper2 { padding: 0px; border: 3px solid #eeeeee; border-radius: 10px; display: inline-block; font-size: 14px; background-color: #fff; }
.wrapper td, .wrapper2 td { vertical-align: top; text-align: left; white-space: normal; padding-left: 10px; }
.wrapper th, .wrapper2 th { font-weight: bold; color: black; padding-left: 10px; padding-top: 5px; padding-bottom: 5px; }
.wrapper_img { background-color: #eeeeee; width: 120px; border-radius: 10px; border: none; }
.wrapper_file { font-weight: bold; color: black; vertical-align: top; text-align: left; padding-top: 5px; padding-bottom: 10px; }
.wrapper_footer { background-color: #eeeeee; color: black; padding-top: 10px; padding-bottom: 10px; width: 750px; font-size: 11px; }
</style>
</head>
<body>
<div class="header">[[PROJECT_NAME]] Workflow Report</div>
<table class="tblheader">
<tr><th>Author</th><td>[[OWNER_NAME]]</td></tr>
<tr><th>Date</th><td>[[REPORT_DATE]]</td></tr>
<tr><th>Nodewick</th><td>[[SOFTWARE_VERSION]]</td></tr>
<tr><th>FFmpeg</th><td>[[FFMPEG_VERSION]]</td></tr>
<tr><th>FFprobe</th><td>[[FFPROBE_VERSION]]</td></tr>
</table>
<br><br>
<div class="subheader">Dataflow Diagram</div>
<div class="subdescription">Below is a detailed visual representation of the data flow within
the Nodewick software. This diagram illustrates the sequential path of data as it
transitions from the initial input source media through various processing stages to the final output media file.
.</div>
<div class="diagram"><img src="data:image/png;base64,[[DFD]]" alt="diagram" width="[[DFD_WIDTH]]" height="[[DFD_HEIGHT]]"></div>
<br><br>
<div class="subheader">Input</div>
<div class="subdescription">Below is a summarized description of the input source media initial data such as name, date, format, etc.</div>
[[SOURCES]]
<div class="subheader">Output</div>
<div class="subdescription">Below is a summarized description of the source output detaling data such as name, date, format, etc.</div>
<table class="wrapper">
<tr><th colspan="2">Output Media</th></tr>
<tr><td width="120"><img class="wrapper_img" alt="icon" src="data:image/png;base64,[[OUT_THUMBNAIL]]"></td><td>Date: [[OUT_MODIFIED_DATE]]<br>Size: [[OUT_SIZE]]<br>Format: [[OUT_FORMAT]]</td></tr>
<tr><td class="wrapper_file" colspan="2">[[OUT_FILENAME]]</td></tr>
<tr><td class="wrapper_footer" colspan="2">FFmpeg: [[FFMPEG_CMD]]</td></tr>
</table>
<br><br>
[[FILTERS]]
</body>
</html>
)";

// FillSources repeats this block for each listed source, and the joined blocks become the value of
// [[SOURCES]] in the document.
const char* const kInputTemplate = R"(<table class="wrapper">
<tr><th colspan="2">Input Media</th></tr>
<tr><td width="120"><img class="wrapper_img" alt="icon" src="data:image/png;base64,[[SOURCE_THUMBNAIL]]"></td><td>Date: [[SOURCE_MODIFIED_DATE]]<br>Size: [[SOURCE_SIZE]]<br>Format: [[SOURCE_FORMAT]]</td></tr>
<tr><td class="wrapper_file" colspan="2">[[SOURCE_FILENAME]]</td></tr>
</table>
<br><br>)";

// The rows of a further file of an output, closing the cell they are put into and leaving the
// last one open for the cell's own end.
const char* const kFurtherOutputRows =
    R"(</td></tr><tr><td width="120"><img class="wrapper_img" alt="icon" src="data:image/png;base64,[[OUT_THUMBNAIL]]"></td><td>Date: [[OUT_MODIFIED_DATE]]<br>Size: [[OUT_SIZE]]<br>Format: [[OUT_FORMAT]]</td></tr><tr><td class="wrapper_file" colspan="2">[[OUT_FILENAME]]</td></tr><tr><td class="wrapper_footer" colspan="2">FFmpeg: [[FFMPEG_CMD]])";

const char* const kFilterHeader = R"(<div class="subheader">Filters</div>
<div class="subdescription">Below is a list of processes applied to the source media, resulting in the destination media. 
This sequence outlines the various transformations and operations performed on the data as it moves through the FFmpeg filter engine.</div>
)";

// [[FFMPEG_CMD]] also occurs in the document template. The two do not clash, because each filter's
// block is filled in a pass of its own before it goes into the document.
const char* const kFilterItem = R"(<table class="wrapper2">
<tr><th>[[FILTER_NAME]]</th></tr>
<tr><td>[[FILTER_DESCRIPTION]]</td></tr>
<tr><td class="wrapper_footer">[[FFMPEG_CMD]]</td></tr>
</table>
<br><br>
)";

using TValues = std::map<QString, QString>;

// Every "[[NAME]]" of the template that the values know, replaced in one pass: a value is never
// searched again, so a name typed by the user cannot become a placeholder.
QString FillTemplate(const QString& text, const TValues& values)
{
    // Only capitals and underscores count as a name, so a placeholder containing a digit or a
    // small letter would never be replaced.
    static const QRegularExpression placeholder(QStringLiteral("\\[\\[[A-Z_]+\\]\\]"));
    QString result;
    qsizetype done = 0;
    auto it = placeholder.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const auto found = values.find(match.captured(0));
        // An unknown name stays in the text as written: done does not move, so the next copied
        // piece, or the tail after the loop, still includes it.
        if (found == values.end())
            continue;
        result += text.mid(done, match.capturedStart() - done);
        result += found->second;
        done = match.capturedEnd();
    }
    // Copies what follows the last replacement. With no replacement at all, done is still 0 and
    // this is the whole template.
    result += text.mid(done);
    return result;
}

// Encodes the picture as PNG in memory, then copies the bytes into a TMemoryStream because
// StreamToBase64 reads from a stream. The result goes straight behind "data:image/png;base64," in
// the templates.
QString PngBase64(const QImage& picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    TMemoryStream stream;
    stream.Write(bytes.constData(), bytes.size());
    return StreamToBase64(stream);
}

// Squeezes a frame into 120x60 whatever its shape, so a 16:9 frame comes out slightly flattened to
// 2:1. A source without a frame gets the picture of kind 0 instead.
QString ThumbnailBase64(const QImage& picture)
{
    if (picture.isNull())
        return PngBase64(OutputKindPicture(0));
    return PngBase64(picture.scaled(120, 60, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

// Formats the last write time, not the creation time. When the times cannot be read the text is
// empty, which leaves the report's Date entry blank.
QString FileDate(const QString& path)
{
    QDateTime created, accessed, written;
    if (!GetFileTimes(path, created, accessed, written))
        return QString();
    return ReportFileDate(written);
}

// A negative size from GetFileSize64 is shown as zero.
QString FileSize(const QString& path) { return FormatByteSize(std::max<int64_t>(0, GetFileSize64(path))); }

// The file-name part of a path.
QString NameOf(const QString& path) { return QFileInfo(path).fileName(); }

// Looks only at the file name, so a "%d" in a folder name does not make a pattern. A padded form
// such as "%03d" does not contain "%d" and is not matched either.
bool IsPattern(const QString& path) { return NameOf(path).contains(QStringLiteral("%d")); }

// Case matters: "stack" is found in "hstack" but not in "Stack".
bool ContainsAny(const QString& text, std::initializer_list<const char*> parts)
{
    for (const char* part : parts)
        if (text.contains(QLatin1String(part), Qt::CaseSensitive))
            return true;
    return false;
}

// The one filter of the chain, when there is exactly one.
const TFilterInfo* OnlyFilter(const TSourceFile& source)
{
    // An empty chain and a chain of two or more both give null. JoinsSources and IsImage2Video are
    // then false, and a diagram with a direct arrow is captioned as for an output without a
    // feeding filter.
    return source.Filters().Count() == 1 ? source.Filters().Get(0) : nullptr;
}

// The filter joins the project's sources: a stack, an overlay or a concatenation.
bool JoinsSources(const TSourceFile& source)
{
    const TFilterInfo* filter = OnlyFilter(source);
    return filter && ContainsAny(filter->ListName, {"stack", "Concat", "Overlay"});
}

bool IsImage2Video(const TSourceFile& source)
{
    const TFilterInfo* filter = OnlyFilter(source);
    return filter && filter->ListName.contains(QLatin1String("Image2Video"));
}

QFont DiagramFont(int points, bool bold = false)
{
    QFont font(kSansFont);
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

// A label: a strip w wide and the text's height + 2 high in the background colour, the (cut)
// text at (x + 4, y). Its height.
int DrawLabel(QPainter& canvas, int x, int y, int w, int points, const QColor& ink, const QColor& ground,
              const QString& text)
{
    // The font has to be set before the metrics are taken, since they give the strip's height, the
    // baseline and the width at which CutLabel cuts. Callers add the returned height to y to stack
    // labels without gaps.
    canvas.setFont(DiagramFont(points));
    const QFontMetrics metrics = canvas.fontMetrics();
    const int height = metrics.height() + 2;
    canvas.fillRect(QRect(x, y, w, height), ground);
    canvas.setPen(ink);
    canvas.drawText(QPoint(x + 4, y + metrics.ascent()), CutLabel(text, w, metrics));
    return height;
}

int DrawHeader(QPainter& canvas, int x, int y, int w, const QString& text)
{
    return DrawLabel(canvas, x, y, w, 10, Qt::white, Qt::black, text);
}

int DrawItem(QPainter& canvas, int x, int y, int w, const QString& text)
{
    return DrawLabel(canvas, x, y, w, 7, Qt::black, Qt::white, text);
}

// With a one-pixel pen drawRect reaches one pixel beyond the rectangle's width and height. Without
// the adjustment the right edge of the output box would fall on x = 690, just outside the bitmap's
// columns 0 to 689.
void DrawOutline(QPainter& canvas, const QRect& box)
{
    canvas.setPen(QPen(Qt::black, 1));
    canvas.setBrush(Qt::NoBrush);
    canvas.drawRect(box.adjusted(0, 0, -1, -1));
}

// The caption of the arrow into the output box: "Wrapped" when pictures of an image-to-video
// filter are only wrapped into the output (its command writes PNG or MJPEG), else "Transcoded".
QString OutputCaption(const TOutputInfo& output, const TFilterInfo* feeding)
{
    const bool picturesOnly = output.OutputCommand.contains(QLatin1String("mjpeg")) ||
                              output.OutputCommand.contains(QLatin1String("png"));
    if (feeding && feeding->ListName.contains(QLatin1String("Image2Video")) && picturesOnly)
        return QStringLiteral("Wrapped");
    return QStringLiteral("Transcoded");
}

// The date separator of the locale's short date format ("/" in "M/d/yy").
QString DateSeparator(const QLocale& locale)
{
    // Takes the first character of the format that is not a letter, a quote or a space: "dd.MM.yy"
    // gives ".". Quotes are skipped because they only enclose literal text in the format. A format
    // with no such character falls back to "/".
    const QString format = locale.dateFormat(QLocale::ShortFormat);
    for (const QChar c : format)
        if (!c.isLetter() && c != u'\'' && !c.isSpace())
            return QString(c);
    return QStringLiteral("/");
}

}  // namespace

// ---------------------------------------------------------------------------------------------

TReportOwner ReadReportOwner(const QString& settingsFolder)
{
    // An empty folder name or a missing file returns the owner with its default values, which is
    // not treated as an error.
    TReportOwner owner;
    const QString path = JoinPath(settingsFolder, kReportOwnerFile);
    if (settingsFolder.isEmpty() || !QFileInfo(path).isFile())
        return owner;
    QSettings file(path, QSettings::IniFormat);
    file.beginGroup(QStringLiteral("Owner"));
    // QSettings reads an unquoted value with commas as a list: its parts joined again.
    const auto text = [&file](const char* key) {
        // Rejoining uses a comma and one space, so the unquoted value a,b comes back as "a, b".
        const QVariant value = file.value(QLatin1String(key));
        return value.typeId() == QMetaType::QStringList ? value.toStringList().join(QStringLiteral(", "))
                                                        : value.toString();
    };
    owner.Name = text("Name");
    owner.Address = text("Address");
    const QString logo = text("Logo");
    // A relative logo path is taken from the settings folder, not from the working directory. If
    // loading fails the image stays null, and WriteReport then lays out the stamp as for an owner
    // without a logo.
    if (!logo.isEmpty())
        owner.Logo.load(QFileInfo(logo).isRelative() ? JoinPath(settingsFolder, logo) : logo);
    return owner;
}

// A "~" anywhere makes it the only separator, and line breaks are then left inside the parts.
// Otherwise the text is split at line breaks. An empty address gives no lines rather than one
// empty line, so WriteReport reserves no height for it.
QStringList ReportAddressLines(const QString& address)
{
    if (address.isEmpty())
        return {};
    if (address.contains(u'~'))
        return address.split(u'~');
    QString text = address;
    // Makes each CR LF pair a single character first; the split below takes either character and
    // would otherwise put an empty line between "A" and "B" in "A\r\nB".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text.split(QRegularExpression(QStringLiteral("[\r\n]")));
}

// Shortens text that does not fit, leaving four pixels free on each side. The loop finds L, the
// shortest beginning that is too wide, and the cut goes back five letters to make space for the
// dots. With letters 10 pixels wide and a width of 100, the room is 92: 20 letters stop at L = 10
// and become five letters plus "...".
QString CutLabel(const QString& text, int width, const QFontMetrics& metrics)
{
    const int room = width - 8;
    if (metrics.horizontalAdvance(text) <= room)
        return text;
    int L = 1;
    while (L < text.size() && metrics.horizontalAdvance(text.left(L)) <= room)
        ++L;
    // The text without its last letter fits, so that letter is dropped and no dots are added. In
    // the same measure, 10 letters become 9.
    if (L >= text.size())
        return text.left(text.size() - 1);
    // The lower bound matters in narrow labels: QString::left returns the whole string for a
    // negative length, so L = 3 would bring the full text back instead of only the dots.
    return text.left(std::max(0, L - 5)) + QStringLiteral("...");
}

// Lists the existing files that a "%d" name stands for, as paths in numeric order. A name without
// "%d" or a folder without matches gives an empty list, which ReportFileName takes as "no report".
// Only the first "%d" stands for digits; a second one would be matched literally.
QStringList PatternFiles(const QString& pattern)
{
    const QFileInfo info(pattern);
    const QString name = info.fileName();
    const qsizetype at = name.indexOf(QStringLiteral("%d"));
    if (at < 0)
        return {};
    // The parts around the number are escaped, so the dot in "clip_%d.png" matches only a dot.
    // "clip_7.png" fits, while "clip_a.png" and "clip_7.png.bak" do not.
    const QRegularExpression match("^" + QRegularExpression::escape(name.left(at)) + "(\\d+)" +
                                   QRegularExpression::escape(name.mid(at + 2)) + "$");
    std::vector<std::pair<QString, QString>> found;  // digits, name
    for (const QString& entry : QDir(info.path()).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QRegularExpressionMatch m = match.match(entry);
        if (m.hasMatch())
            found.emplace_back(m.captured(1), entry);
    }
    // By number: fewer digits first (leading zeros aside), then the digits.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        // Comparing the digits as text works for numbers of any length, with no overflow. "007" is
        // reduced to "7" and comes before "10" because it is shorter; "7" and "8" have equal
        // length and are compared as text. The loops keep the last digit, so "000" becomes "0" and
        // not an empty string.
        QString x = a.first, y = b.first;
        while (x.size() > 1 && x.startsWith(u'0'))
            x.remove(0, 1);
        while (y.size() > 1 && y.startsWith(u'0'))
            y.remove(0, 1);
        return x.size() != y.size() ? x.size() < y.size() : x < y;
    });
    QStringList files;
    for (const auto& [digits, entry] : found)
        files << JoinPath(info.path(), entry);
    return files;
}

// Derives the PDF's path from the kind of output; an empty result tells GenerateReport to skip the
// output silently. Several paths joined by "|" must all exist as files, a pattern must match at
// least one file, and a single path must be a file. Images listed in OutputFiles are not checked
// here; their count goes into the name.
QString ReportFileName(const TSourceFile& source, const TOutputInfo& output)
{
    QString base;
    const QStringList paths = output.FilePath.split(u'|');
    if (paths.size() > 1) {
        for (const QString& path : paths)
            if (!QFileInfo(path).isFile())
                return QString();
        // The number of files is appended: "/v/a.wav|/v/b.wav" gives "/v/a.wav_2" here and
        // "/v/a_wav_2.pdf" in the end.
        base = paths.first() + "_" + QString::number(paths.size());
    } else if (!output.OutputFiles.isEmpty()) {
        // The images a filter chain wrote, listed one by one.
        base = JoinPath(QFileInfo(output.OutputFiles.first()).path(),
                        source.FileName() + "_1-" + QString::number(output.OutputFiles.size()));
    } else if (IsPattern(output.FilePath)) {
        const QStringList files = PatternFiles(output.FilePath);
        if (files.isEmpty())
            return QString();
        base = JoinPath(QFileInfo(output.FilePath).path(), source.FileName() + "_1-" + QString::number(files.size()));
    } else {
        if (output.FilePath.isEmpty() || !QFileInfo(output.FilePath).isFile())
            return QString();
        base = output.FilePath;
    }
    // Only dots in the file name are replaced, so folder names stay intact. Keeping the extension
    // as part of the name gives "clip.mp4" and "clip.mov" separate reports, "clip_mp4.pdf" and
    // "clip_mov.pdf". Without a slash the index is -1, the folder part is empty and the whole text
    // is the name.
    const qsizetype slash = base.lastIndexOf(u'/');
    QString name = base.mid(slash + 1);
    name.replace(u'.', u'_');
    return base.left(slash + 1) + name + QStringLiteral(".pdf");
}

// Picks the codec from the first video stream line of FFmpeg's media information: "Stream #0:0:
// Video: h264 (High), yuv420p" gives "h264 (High)". The result is empty when there is no such
// line, or when the first one has no comma after the codec.
QString VideoFormatText(const QString& info)
{
    const QStringList lines = QString(info).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).split(u'\n');
    for (const QString& line : lines) {
        if (!line.contains(QLatin1String("Stream #")) || !line.contains(QLatin1String("Video:")))
            continue;
        const qsizetype at = line.indexOf(QLatin1String("video:"), 0, Qt::CaseInsensitive);
        // Skips the six characters of "video:" and the space after them. The search cannot fail
        // here, because the line was already found to contain "Video:".
        const qsizetype start = at + 7;
        const qsizetype comma = line.indexOf(u',', start);
        if (comma < 0)
            return QString();
        return line.mid(start, comma - start);
    }
    return QString();
}

QString ProgramVersion(const QString& program)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, {QStringLiteral("-version")});
    if (!process.waitForStarted(10000))
        return QString();
    if (!process.waitForFinished(10000)) {
        // Stops a hanging program and gives it a moment to end before the QProcess object is
        // destroyed.
        process.kill();
        process.waitForFinished(1000);
        return QString();
    }
    const QString first = QString::fromUtf8(process.readAll()).section(u'\n', 0, 0).trimmed();
    const QStringList words = first.split(u' ', Qt::SkipEmptyParts);
    const qsizetype at = words.indexOf(QStringLiteral("version"));
    return at >= 0 && at + 1 < words.size() ? words[at + 1] : QString();
}

// The order is month, day, year in every locale; only the separator follows the locale. With "."
// as separator, 5 March 2024 becomes "03.05.2024".
QString StampDateText(const QDate& date)
{
    const QLocale locale;
    const QString separator = DateSeparator(locale);
    const auto digits = [](int value, int width) { return QString::number(value).rightJustified(width, u'0'); };
    return digits(date.month(), 2) + separator + digits(date.day(), 2) + separator + digits(date.year(), 4);
}

// Shows local time in the locale's own formats. A time of exactly midnight is left out, so such a
// file shows only its date; an invalid time gives an empty text.
QString ReportFileDate(const QDateTime& time)
{
    if (!time.isValid())
        return QString();
    const QLocale locale;
    const QDateTime local = time.toLocalTime();
    QString text = locale.toString(local.date(), QLocale::ShortFormat);
    if (local.time() != QTime(0, 0))
        text += " " + locale.toString(local.time(), QLocale::LongFormat);
    return text;
}

// Draws a 16x16 arrow on a transparent ground. Index 0 points down to the next filter; any other
// index bends to the right, which DataflowPicture uses for the last filter.
QImage DataflowGlyph(int index)
{
    QImage glyph(16, 16, QImage::Format_ARGB32);
    glyph.fill(Qt::transparent);
    QPainter p(&glyph);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.setBrush(Qt::black);
    if (index == 0) {
        p.drawLine(QPoint(8, 0), QPoint(8, 10));
        // The head is filled without a pen; the two-pixel outline would otherwise make it larger
        // than its three corner points.
        p.setPen(Qt::NoPen);
        p.drawPolygon(QPolygon({QPoint(4, 10), QPoint(12, 10), QPoint(8, 15)}));
    } else {
        p.drawLine(QPoint(5, 0), QPoint(5, 9));
        p.drawLine(QPoint(5, 9), QPoint(10, 9));
        p.setPen(Qt::NoPen);
        p.drawPolygon(QPolygon({QPoint(10, 5), QPoint(10, 13), QPoint(15, 9)}));
    }
    return glyph;
}

// Places the icon of an output kind at double size on a grey 120x60 ground, the size of a
// thumbnail. Callers in this code use 0 for video, 1 for audio, 2 for images and 3 for reports; an
// index outside that range is clamped to the nearest end.
QImage OutputKindPicture(int index)
{
    QImage picture(120, 60, QImage::Format_ARGB32);
    picture.fill(QColor(0xEE, 0xEE, 0xEE));
    QPainter p(&picture);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const QIcon icon = OutputPicture(std::clamp(index, 0, 3));
    p.drawPixmap(QRect(38, 6, 48, 48), icon.pixmap(24, 24));
    return picture;
}

// ---------------------------------------------------------------------------------------------

TdlgReport::TdlgReport(const QString& programFolder) : m_Line(std::make_unique<TKvLine>())
{
    // The look of the arrows is set once here. DataflowPicture changes only the caption and the
    // point type before each arrow, so whatever else is set here applies to every diagram this
    // object draws.
    QPen pen = m_Line->Pen();
    pen.setWidth(2);
    m_Line->SetPen(pen);
    m_Line->SetFont(DiagramFont(8));
    m_Line->SetFontColor(Qt::black);
    m_Line->SetAlignment(taRightJustify);
    m_Line->SetArrowHeight(6);
    m_Line->SetArrowWidth(6);
    m_Line->SetLeftMargin(0);
    m_Line->SetArrowEnd(true);
    // Both programs are run once per object and their versions reused in each report. Construction
    // therefore waits for them, and longest when one of them does not answer.
    m_FFmpegVersion = ProgramVersion(JoinPath(programFolder, kFFmpegProgram));
    m_FFprobeVersion = ProgramVersion(JoinPath(programFolder, kFFprobeProgram));
}

// Defined here, where uKvLine.h is included, because unique_ptr needs the complete type of m_Line
// to delete it.
TdlgReport::~TdlgReport() = default;

// Draws the input box on the left, the output box on the right and, for a filter chain, a box of
// filters between them, joined by captioned arrows. With filterChain set the outer boxes are
// narrower to make space in the middle. Without a project one source is assumed.
QImage TdlgReport::DataflowPicture(const TSourceFile& source, const TOutputInfo& output, bool filterChain)
{
    const int sourceCount = m_oSources ? m_oSources->SourceCount() : 1;
    const int filterCount = source.Filters().Count();
    // The height grows by 20 pixels per row where a list decides it: five joined sources give 20 *
    // 5 + 25 = 125, and four filters give 105. Everything else uses 210.
    int H = 210;
    if (JoinsSources(source))
        H = 20 * sourceCount + 25;
    else if (filterCount >= 2)
        H = 20 * filterCount + 25;

    // The resolution must be set before anything is drawn, since fonts sized in points take their
    // pixel size from it: at 96 per inch a 10-point font is about 13 pixels high, whatever the
    // screen.
    QImage bmp(kDiagramWidth, H, QImage::Format_BGR888);
    bmp.setDotsPerMeterX(kDotsPerMeter96);
    bmp.setDotsPerMeterY(kDotsPerMeter96);
    bmp.fill(Qt::white);
    {
        QPainter canvas(&bmp);
        canvas.setRenderHint(QPainter::Antialiasing, false);

        // The input box.
        const int inputWidth = filterChain ? 150 : 250;
        int inputHeight = 40;
        int y = DrawHeader(canvas, 0, 0, inputWidth, QStringLiteral("Input Media")) + 5;
        if (JoinsSources(source) && m_oSources) {
            // The base of 40 already covers the header and one item, so only further sources add
            // height: three sources give 80.
            inputHeight += 20 * std::max(0, sourceCount - 1);
            for (int i = 0; i < sourceCount; ++i)
                if (const TSourceFile* each = m_oSources->GetSource(i))
                    y += DrawItem(canvas, 0, y, inputWidth, each->FileName());
        } else if (IsImage2Video(source)) {
            DrawItem(canvas, 0, y, inputWidth,
                     source.FileName() + " (" + QString::number(source.Files().Count()) + ")");
        } else {
            DrawItem(canvas, 0, y, inputWidth, source.FileName());
        }
        DrawOutline(canvas, QRect(0, 0, inputWidth, inputHeight));

        // The output box.
        const int outputLeft = filterChain ? 560 : 440;
        const int outputWidth = filterChain ? 130 : 250;
        const QStringList paths = output.FilePath.split(u'|');
        // Listed output files get a fixed 80 pixels, otherwise each path counts 40. An empty
        // FilePath still splits into one empty part, so the box is never without height.
        const int outputHeight = !output.OutputFiles.isEmpty() ? 80 : 40 * int(paths.size());
        y = DrawHeader(canvas, outputLeft, 0, outputWidth, QStringLiteral("Output Media")) + 5;
        if (paths.size() > 1) {
            for (const QString& path : paths)
                y += DrawItem(canvas, outputLeft, y, outputWidth, path);
        } else {
            DrawItem(canvas, outputLeft, y, outputWidth, NameOf(output.FilePath));
        }
        DrawOutline(canvas, QRect(outputLeft, 0, outputWidth, outputHeight));
        // Only one painter may be active on an image at a time. The painter is ended here so that
        // DrawToBitmap, which is handed the same bitmap, can paint on it; the filters box below
        // does the same before its arrows.
        canvas.end();

        // One arrow runs straight from input to output. It fills the gap between the boxes: 440 -
        // 250 = 190 pixels for a direct output, or 560 - 150 = 410 when a chain was asked for but
        // has no filters.
        if (filterCount == 0 || !filterChain) {
            QString caption;
            if (output.FileType == QLatin1String("Report"))
                caption = QStringLiteral("Parsed metadata");
            else
                caption = OutputCaption(output, OnlyFilter(source));
            m_Line->SetCaption(caption);
            m_Line->SetPointType(ttTop2Top);
            m_Line->DrawToBitmap(bmp, QRect(inputWidth, 0, outputLeft - inputWidth, 25));
        } else {
            // The filters box.
            QPainter boxes(&bmp);
            boxes.setRenderHint(QPainter::Antialiasing, false);
            // This branch runs only with filterChain set, so inputWidth is 150 and the filters box
            // covers x = 280 to 420, leaving 130 pixels for the arrow before it.
            const int filtersLeft = inputWidth + 130;
            const int filtersWidth = 140;
            y = DrawHeader(boxes, filtersLeft, 0, filtersWidth, QStringLiteral("Filters"));
            for (int i = 0; i < filterCount; ++i) {
                const TFilterInfo* filter = source.Filters().Get(i);
                const int height =
                    DrawLabel(boxes, filtersLeft + 18, y, inputWidth, 10, Qt::black, Qt::white, filter->ListName);
                // Each filter but the last points down to the next one; the last gets the bent
                // arrow towards the output.
                boxes.drawImage(QPoint(filtersLeft + 4, y), DataflowGlyph(i == filterCount - 1 ? 1 : 0));
                y += height;
            }
            const int filtersHeight = y + 5;
            DrawOutline(boxes, QRect(filtersLeft, 0, filtersWidth, filtersHeight));
            boxes.end();

            m_Line->SetCaption(QStringLiteral("Applied"));
            m_Line->SetPointType(ttTop2Top);
            m_Line->DrawToBitmap(bmp, QRect(inputWidth, 0, 130, 25));
            // The last filter is the one that feeds the output, so it decides the caption.
            // filterCount is at least 1 in this branch, which keeps the index valid.
            m_Line->SetCaption(OutputCaption(output, source.Filters().Get(filterCount - 1)));
            m_Line->SetPointType(ttBottom2Top);
            // filtersHeight - 5 is y again, the lower edge of the last filter's label, so the
            // arrow's area is as tall as the list itself.
            m_Line->DrawToBitmap(bmp, QRect(filtersLeft + filtersWidth, 0, 130, filtersHeight - 5));
        }
    }
    return bmp;
}

// Gives the picture alone as base64 PNG. ReportHtml calls DataflowPicture directly instead,
// because it also needs the picture's height.
QString TdlgReport::DrawDataflowDiagram(const TSourceFile& source, const TOutputInfo& output, bool filterChain)
{
    return PngBase64(DataflowPicture(source, output, filterChain));
}

// ---- The HTML

namespace {

// The texts differ in state: Format and FileName are already HTML, while Date and Size are plain
// and are escaped by InputBlock or OutputValues. Escaping a field in both places would show
// "&amp;" as text in the report.
struct TMediaValues {
    QString Thumbnail;  // base64
    QString Date;
    QString Size;
    QString Format;    // HTML
    QString FileName;  // HTML
};

// The values are given in the order of the fields of TMediaValues. All five are QString, so the
// compiler would not notice two of them swapped.
TMediaValues PlainSourceValues(const TSourceFile& source)
{
    return {ThumbnailBase64(source.GetCurrentFrame()), FileDate(source.FilePath()), FileSize(source.FilePath()),
            HtmlEscape(VideoFormatText(source.VideoCodec())), HtmlEscape(source.FileName())};
}

// For a source that is a folder of images: the size is the total of its files, and the format cell
// states the file count. That text contains a deliberate line break tag, so it must not be escaped
// again.
TMediaValues FolderSourceValues(const TSourceFile& source)
{
    const QString count = QString::number(source.Files().Count());
    return {ThumbnailBase64(source.GetCurrentFrame()), FileDate(source.FilePath()),
            FormatByteSize(source.Files().TotalSize()), "Folder<br>Files: " + count,
            HtmlEscape(source.FileName() + " (" + count + ")")};
}

QString InputBlock(const TMediaValues& values)
{
    return FillTemplate(QString::fromUtf8(kInputTemplate), {{"[[SOURCE_THUMBNAIL]]", values.Thumbnail},
                                                            {"[[SOURCE_MODIFIED_DATE]]", HtmlEscape(values.Date)},
                                                            {"[[SOURCE_SIZE]]", HtmlEscape(values.Size)},
                                                            {"[[SOURCE_FORMAT]]", values.Format},
                                                            {"[[SOURCE_FILENAME]]", values.FileName}});
}

// The command is inserted as it is, because ReportHtml passes HTML with line breaks and, for a
// second audio file, whole table rows. Callers must escape any plain text in it first.
TValues OutputValues(const TMediaValues& values, const QString& command)
{
    return {{"[[OUT_THUMBNAIL]]", values.Thumbnail},
            {"[[OUT_MODIFIED_DATE]]", HtmlEscape(values.Date)},
            {"[[OUT_SIZE]]", HtmlEscape(values.Size)},
            {"[[OUT_FORMAT]]", values.Format},
            {"[[OUT_FILENAME]]", values.FileName},
            {"[[FFMPEG_CMD]]", command}};
}

// A file of an output described as a report, audio or image file is.
TMediaValues FileValues(const QString& path, int icon, const QString& format)
{
    return {PngBase64(OutputKindPicture(icon)), FileDate(path), FileSize(path), HtmlEscape(format),
            HtmlEscape(NameOf(path))};
}

// Describes a video output that may consist of several files. The first file supplies thumbnail,
// format and date, while size and names cover them all. If probing fails, the video icon stays as
// the thumbnail and the format is empty.
TMediaValues VideoValues(const TOutputInfo& output)
{
    const QString file = output.OutputFiles.isEmpty() ? output.FilePath : output.OutputFiles.first();
    TMediaValues values;
    values.Thumbnail = PngBase64(OutputKindPicture(0));
    QString forced, info;
    QImage picture;
    if (ProbeMediaFile(file, forced, info, picture)) {
        // A picture no more than one pixel wide or high is treated as no picture, so the icon is
        // kept.
        if (picture.width() > 1 && picture.height() > 1)
            values.Thumbnail = ThumbnailBase64(picture);
        values.Format = HtmlEscape(VideoFormatText(info));
    }
    values.Date = FileDate(file);
    if (output.OutputFiles.isEmpty()) {
        values.Size = FileSize(file);
        values.FileName = HtmlEscape(NameOf(file));
    } else {
        int64_t total = 0;
        QStringList names;
        for (const QString& each : output.OutputFiles) {
            // A file whose size cannot be read counts as zero instead of lowering the sum.
            total += std::max<int64_t>(0, GetFileSize64(each));
            names << NameOf(each);
        }
        values.Size = FormatByteSize(total);
        values.FileName = HtmlEscape(names.join(QStringLiteral(", ")));
    }
    return values;
}

// For a pattern, the date comes from the lowest-numbered file and the size is the sum of all
// matches; the name stays the pattern itself. If nothing matches, the date is empty and the size
// is that of zero bytes.
TMediaValues ImageValues(const TOutputInfo& output)
{
    TMediaValues values = FileValues(output.FilePath, 2, QStringLiteral("Images"));
    if (!IsPattern(output.FilePath))
        return values;
    const QStringList files = PatternFiles(output.FilePath);
    int64_t total = 0;
    for (const QString& file : files)
        total += std::max<int64_t>(0, GetFileSize64(file));
    values.Date = files.isEmpty() ? QString() : FileDate(files.first());
    values.Size = FormatByteSize(total);
    return values;
}

QString MacroblockLegendHtml()
{
    QString html = QStringLiteral(
        "<table style=\"font-size: 10px; background-color: white;\"><tr><th></th><th>Macroblock Type "
        "Condition</th><th>Explanation</th></tr>");
    // The colour is cut to 24 bits and padded to six hex digits, so 0x0000FF becomes "0000ff";
    // both "%1" marks receive it. The two texts go into one arg call, which fills "%2" and "%3"
    // together, so a "%3" inside a condition is not taken for a mark.
    for (const TMacroblockLegendRow& row : kMacroblockLegend)
        html += QStringLiteral("<tr><td bgcolor=\"#%1\" style=\"background-color: #%1;\">&nbsp;&nbsp;&nbsp;&nbsp;</td>"
                               "<td><tt>%2</tt></td><td>%3</td></tr>")
                    .arg(row.Colour & 0xFFFFFF, 6, 16, QLatin1Char('0'))
                    .arg(HtmlEscape(QString::fromUtf8(row.Condition)), HtmlEscape(QString::fromUtf8(row.Explanation)));
    return html + QStringLiteral("</table>");
}

// Spells out the magnify settings as HTML sentences. The numbers need no escaping; the colour
// texts and the interpolation name are escaped because they arrive as text.
QString MagnifySentences(const TMagnifyParam& m)
{
    const auto n = [](int32_t value) { return QString::number(value); };
    const auto c = [](int32_t value) { return HtmlEscape(ColorToHex(uint32_t(value))); };
    return "<b>Canvas</b> - Instructs the encoder to set the output resolution to be " + n(m.CanvasWidth) + "x" +
           n(m.CanvasHeight) + " with the color " + c(m.CanvasColor) + "<br>" +
           "<b>Region</b> - Sets the crop and scale region at coordinates (" + n(m.FullX) + "," + n(m.FullY) +
           ") with the dimension of " + n(m.FullW) + "x" + n(m.FullH) + " with the color " + c(m.RegionColor) +
           " having " + n(m.RegionThickness) + " thickness<br>" +
           "<b>Thumbnail</b> - Sets the reference frame thumbnail position at (" + n(m.ThumbnailX) + "," +
           n(m.ThumbnailY) + ") with the dimension of " + n(m.ThumbnailWidth) + "x" + n(m.ThumbnailHeight) +
           " with the color " + c(m.ThumbnailColor) + " with non selected region darkness of " +
           n(m.ThumbnailDarkness) + "<br>" + "<b>Magnify</b> - Set the magnified region position at (" +
           n(m.MagnifyX) + "," + n(m.MagnifyY) + ") with the dimension of " + n(m.MagnifyWidth) + "x" +
           n(m.MagnifyHeight) + " having the brightness adjusted to " + n(m.MagnifyBrightness) +
           " and contrast adjusted to " + n(m.MagnifyContrast) + "<br> employing " +
           HtmlEscape(m.MagnifyInterpolation) + ".";
}

}  // namespace

QString TdlgReport::FilterCommand(const TFilterInfo& filter, bool IncludeCommands) const
{
    // With commands left out, the filter keeps its name and description in the report and only its
    // footer cell is empty.
    if (!IncludeCommands)
        return QString();
    const QString params = HtmlEscape(filter.Params);
    if (filter.ListName.contains(QLatin1String("Macroblock")))
        return params + MacroblockLegendHtml() + "<br><br>" + filter.CmdInfo;
    // A Magnify filter is explained from its saved settings in Internal, unless its parameters
    // contain "[0:v]crop=", in which case they are printed like those of other filters. An
    // exception from String2Class ends this one report in GenerateReport.
    if (filter.ListName.contains(QLatin1String("Magnify")) && !filter.Params.contains(QLatin1String("[0:v]crop="))) {
        TMagnifyParam magnify;
        magnify.String2Class(filter.Internal);
        return HtmlEscape(magnify.Class2Report()).replace(u';', QStringLiteral("<br>")) + "<br><br>" +
               MagnifySentences(magnify);
    }
    // Params is plain text and was escaped above; CmdInfo is added as it stands, so it has to be
    // HTML already.
    return params + "<br><br>" + filter.CmdInfo;
}

// A joining or image-to-video filter draws on the whole project, so each of its sources gets a
// block; image-to-video sources are described as folders. In other cases, or without a project,
// only the given source is listed.
QString TdlgReport::FillSources(const TSourceFile& source) const
{
    QString html;
    if ((JoinsSources(source) || IsImage2Video(source)) && m_oSources) {
        const bool folders = IsImage2Video(source);
        for (int i = 0; i < m_oSources->SourceCount(); ++i)
            if (const TSourceFile* each = m_oSources->GetSource(i))
                html += InputBlock(folders ? FolderSourceValues(*each) : PlainSourceValues(*each)) + "<br>";
        return html;
    }
    return InputBlock(PlainSourceValues(source)) + "<br>";
}

QString TdlgReport::FillFilters(const TSourceFile& source, bool IncludeCommands) const
{
    QString html = QString::fromUtf8(kFilterHeader);
    for (int i = 0; i < source.Filters().Count(); ++i) {
        const TFilterInfo* filter = source.Filters().Get(i);
        if (!filter)
            continue;
        // User-visible texts are escaped here, while FilterCommand already returns HTML. The
        // finished block is later inserted as a value, so bracketed names inside it are not
        // replaced again.
        html += FillTemplate(QString::fromUtf8(kFilterItem),
                             {{"[[FILTER_NAME]]", HtmlEscape(filter->ListName)},
                              {"[[FILTER_DESCRIPTION]]", HtmlEscape(filter->Description)},
                              {"[[FFMPEG_CMD]]", FilterCommand(*filter, IncludeCommands)}});
    }
    return html;
}

// Gathers the values for the document template in two steps: first those that depend on the
// output's type, then those common to all reports. A placeholder missing from the map would stay
// visible on the page.
QString TdlgReport::ReportHtml(const TSourceFile& source, const TOutputInfo& output, bool filterChain,
                               const QString& ProjectName, const TReportOwner& Owner, bool IncludeCommands)
{
    const QString command = IncludeCommands ? HtmlEscape(output.Params) + "<br><br>" + output.CmdInfo : QString();
    TValues values;
    const QStringList paths = output.FilePath.split(u'|');
    if (output.FileType == QLatin1String("Video")) {
        values = OutputValues(VideoValues(output), command);
    } else if (output.FileType == QLatin1String("Audio") && paths.size() > 1) {
        // Two audio files share one table. The first uses the table's own rows, and the rows for
        // paths[1] are appended to the first one's command cell; both show the same command.
        const QString further = FillTemplate(QString::fromUtf8(kFurtherOutputRows),
                                             OutputValues(FileValues(paths[1], 1, QStringLiteral("Audio")), command));
        values = OutputValues(FileValues(paths[0], 1, QStringLiteral("Audio")), command + further);
    } else if (output.FileType == QLatin1String("Audio")) {
        values = OutputValues(FileValues(output.FilePath, 1, QStringLiteral("Audio")), command);
    } else if (output.FileType == QLatin1String("Image")) {
        values = OutputValues(ImageValues(output), command);
    } else {
        // Any type not named above is described as a report file.
        values = OutputValues(FileValues(output.FilePath, 3, QStringLiteral("Report")), command);
    }
    values["[[PROJECT_NAME]]"] = HtmlEscape(ProjectName);
    values["[[OWNER_NAME]]"] = HtmlEscape(Owner.Name);
    values["[[REPORT_DATE]]"] = HtmlEscape(QLocale().toString(QDate::currentDate(), QLocale::LongFormat));
    values["[[SOFTWARE_VERSION]]"] = HtmlEscape(QString::fromLatin1(kNodewickVersion));
    values["[[FFMPEG_VERSION]]"] = HtmlEscape(m_FFmpegVersion);
    values["[[FFPROBE_VERSION]]"] = HtmlEscape(m_FFprobeVersion);
    // The picture keeps its pixels; on the page it is drawn narrower than the A4 text column.
    const QImage diagram = DataflowPicture(source, output, filterChain);
    values["[[DFD]]"] = PngBase64(diagram);
    values["[[DFD_WIDTH]]"] = QString::number(kDiagramShownWidth);
    // Scales the height with the width: 210 * 660 / 690 gives 200. The multiplication must come
    // first, because 660 / 690 is 0 in integer arithmetic.
    values["[[DFD_HEIGHT]]"] = QString::number(diagram.height() * kDiagramShownWidth / diagram.width());
    values["[[SOURCES]]"] = FillSources(source);
    // A direct output did not pass through the filters, so its report has no filter section, not
    // even the heading.
    values["[[FILTERS]]"] = filterChain ? FillFilters(source, IncludeCommands) : QString();
    return FillTemplate(QString::fromUtf8(kDocumentTemplate), values);
}

// Prepares the stamp with logo, address, project name and date, has the PDF written, and records
// the outcome. The space for the stamp is worked out before the page is laid out, so it uses an
// estimated line height.
void TdlgReport::WriteReport(const QString& path, const QString& html, const TReportOwner& Owner,
                             const QString& ProjectName)
{
    const QStringList address = ReportAddressLines(Owner.Address);
    const QString date = StampDateText(QDate::currentDate());
    const bool logo = !Owner.Logo.isNull();
    // Each logo pixel counts as 0.2 mm, so a logo of 200x100 pixels is drawn 40x20 mm large.
    const double logoWidth = logo ? Owner.Logo.width() * 0.2 : 0;
    const double logoHeight = logo ? Owner.Logo.height() * 0.2 : 0;

    QFont regular(kSerifFont);
    regular.setPointSizeF(6);
    // No ligatures: the stamp reads back as the letters written.
    regular.setStyleStrategy(QFont::PreferNoShaping);
    QFont bold = regular;
    bold.setBold(true);

    TPdfOptions options;
    // Room for the stamp's header below the top margin: the logo or the address, whichever
    // reaches lower, and a little air.
    {
        // Six points in millimetres with 20 percent line spacing: 6 / 72 * 25.4 * 1.2 = 2.54.
        const double lineMm = 6.0 / 72.0 * 25.4 * 1.2;
        const double addressBottom = 5 + address.size() * (lineMm + (logo ? 1 : 0));
        // The third entry stands for the project name and date on the right. With a logo 20 mm
        // high and three address lines the bottoms are 23, 5 + 3 * 3.54 = 15.62 and 10.08, so the
        // header ends at 26 mm. A top margin of 10 mm would then leave 16 mm to reserve; a margin
        // that is large enough reserves nothing.
        const double headerBottom = std::max({3 + logoHeight, addressBottom, 5 + 2 * lineMm}) + 3;
        options.HeaderMm = std::max(0.0, headerBottom - options.MarginsMm.top());
    }
    // Captures the fonts, texts and owner by reference, so it is valid only until this function
    // returns and must not be kept beyond the HtmlToPdf call. Positions are in millimetres and
    // mm() turns them into dots.
    options.Stamp = [&](QPainter& painter, const TPdfPage& page) {
        const double k = page.DotsPerMm;
        const auto mm = [k](double value) { return value * k; };
        painter.setPen(Qt::black);
        painter.setFont(regular);
        const double textHeight = painter.fontMetrics().height() / k;
        double x = 5;
        if (logo) {
            painter.drawImage(QRectF(mm(5), mm(3), mm(logoWidth), mm(logoHeight)), Owner.Logo);
            // The address starts 2 mm to the right of the logo: 5 + 40 + 2 = 47 mm for one 40 mm
            // wide. Without a logo it starts at 5.
            x = 5 + logoWidth + 2;
        }
        double y = 5;
        for (const QString& line : address) {
            // The rectangle is as wide as the page and two lines high, so that a line is not
            // clipped; y still advances by one line.
            painter.drawText(QRectF(mm(x), mm(y), mm(page.Page.width()), mm(textHeight * 2)),
                             Qt::AlignLeft | Qt::AlignTop, line);
            y += textHeight + (logo ? 1 : 0);
        }
        const double right = page.Page.width() - 5;
        painter.setFont(bold);
        // The rectangle starts at the left page edge and is right wide, so right-aligned text ends
        // 5 mm before the page's right edge. The date goes one line below in the same way.
        painter.drawText(QRectF(0, mm(5), mm(right), mm(textHeight * 2)), Qt::AlignRight | Qt::AlignTop, ProjectName);
        painter.setFont(regular);
        painter.drawText(QRectF(0, mm(5 + textHeight), mm(right), mm(textHeight * 2)), Qt::AlignRight | Qt::AlignTop,
                         date);
        // Only the stamp without a logo has this grey rule near the foot of the page. It is 0.2 mm
        // thick and lies one text line plus 5 mm above the lower edge.
        if (!logo) {
            const double f = page.Page.height() - textHeight;
            QPen pen(QColor::fromRgbF(0.3, 0.3, 0.3));
            pen.setWidthF(mm(0.2));
            painter.setPen(pen);
            painter.drawLine(QPointF(mm(5), mm(f - 5)), QPointF(mm(page.Page.width() - 10), mm(f - 5)));
        }
    };
    const THtmlPdfResult written = HtmlToPdf(html, path, options);
    // Successes are recorded as well as failures; FailureSummary filters on the flag.
    m_Results.push_back({path, written.Success, written.PageCount, written.Reason});
}

void TdlgReport::GenerateReport(const TProject* oList, TSourceFile& oSource, const QString& ProjectName,
                                const TReportOwner& Owner, bool IncludeCommands)
{
    // Must come first, since the diagram and the source list read the project through this member.
    // It stays set after the return, so the project has to outlive later calls that draw.
    m_oSources = oList;
    const auto report = [&](TOutputInfos& outputs, bool filterChain) {
        for (int i = 0; i < outputs.Count(); ++i) {
            const TOutputInfo* output = outputs.Get(i);
            if (!output)
                continue;
            // No path means there is nothing to report on, such as an output file that was never
            // written. It is skipped without an entry in m_Results, so it does not appear as a
            // failure.
            const QString path = ReportFileName(oSource, *output);
            if (path.isEmpty())
                continue;
            // The older report is removed before the new one is built, so a failed run cannot
            // leave an outdated PDF that looks current. If it cannot be removed, only this output
            // is given up and the loop goes on.
            if (QFileInfo::exists(path) && !QFile::remove(path)) {
                m_Results.push_back({path, false, 0, "the older report could not be deleted"});
                continue;
            }
            try {
                WriteReport(path, ReportHtml(oSource, *output, filterChain, ProjectName, Owner, IncludeCommands),
                            Owner, ProjectName);
            } catch (const std::exception& error) {
                // A filter text that cannot be read ends this report; the others are still written.
                m_Results.push_back({path, false, 0, QString::fromUtf8(error.what())});
            }
        }
    };
    // The source's own outputs are drawn without the filters box and carry no filter section;
    // those of the filter chain, handled next, have both.
    report(oSource.Outputs(), false);
    // A chain without an output list gives null and adds no reports.
    if (TOutputInfos* chain = oSource.Filters().Outputs())
        report(*chain, true);
}

// Lists one line per failed report, such as "clip_mp4.pdf: " followed by the reason. An empty
// string means that no recorded report failed, so callers can test for it before showing a
// message. GenerateReport only appends results, so failures from earlier calls can be included.
QString TdlgReport::FailureSummary() const
{
    QStringList lines;
    for (const TReportResult& result : m_Results)
        if (!result.Success)
            lines << NameOf(result.Path) + ": " + result.Reason;
    if (lines.isEmpty())
        return QString();
    return "These workflow reports could not be written:\n" + lines.join(u'\n');
}
