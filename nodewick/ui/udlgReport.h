#pragma once
// The workflow report: after a run with "Reports" ticked, one PDF "Workflow Report" beside every
// output that produced its file, naming the project, its owner, the date and the tool versions,
// with the dataflow diagram of that output, the input and output media (thumbnail, date, size,
// format), the filters of a filter-chain output, and, when asked, the FFmpeg options with their
// help. The generator is never shown; it draws its diagram with the diagram's connector line.

#include <QFontMetrics>
#include <QImage>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class TFilterInfo;
class TKvLine;
class TOutputInfo;
class TProject;
class TSourceFile;

// Who the reports are written for: "ReportOwner.ini" in the settings folder, group [Owner], keys
// Name, Address (lines separated by "~") and Logo (a picture file). Anything missing stays empty.
struct TReportOwner {
    QString Name;
    QString Address;
    QImage Logo;  // null: no logo
};
inline constexpr char kReportOwnerFile[] = "ReportOwner.ini";
TReportOwner ReadReportOwner(const QString& settingsFolder);

// The address's lines: split at "~" when it holds one, else at line breaks (CR LF counts as one).
QStringList ReportAddressLines(const QString& address);

// What a diagram label shows of text in a strip w pixels wide: the whole text when it fits in
// w - 8; else the characters before the first one that overflows, less five, followed by "...";
// when only the whole text overflows, the text less its last character.
QString CutLabel(const QString& text, int width, const QFontMetrics& metrics);

// The report's file for an output of the source: the output's base name with every "." of its
// file-name part turned into "_", and ".pdf". '' when the output has produced no file: a "|"-joined
// output needs every file; an image pattern ("%d" in the name) needs at least one file that the
// pattern names. Written images (OutputFiles) and patterns are named after the source's file name
// with "_1-" and their number, in their folder.
QString ReportFileName(const TSourceFile& source, const TOutputInfo& output);

// The files an image pattern ("Frame%d.png") names in its folder, sorted by their number.
QStringList PatternFiles(const QString& pattern);

// The codec part of the first "Stream #...Video:" line of a media description ("h264 (High)");
// '' without such a line or without a comma after "Video:".
QString VideoFormatText(const QString& info);

// The version on the first line that `program -version` prints ("ffmpeg version 5.1.6 ..." gives
// "5.1.6"); '' when the program does not run or prints no such line.
QString ProgramVersion(const QString& program);

// The date of the page stamp: month, day (two digits each) and the four-digit year, joined by the
// locale's date separator.
QString StampDateText(const QDate& date);
// A file date as the report shows it: the locale's short date and long time, the time left out at
// exactly midnight; '' for an invalid time.
QString ReportFileDate(const QDateTime& time);

class TdlgReport {
public:
    // The tool versions are read once, from the programs in programFolder.
    explicit TdlgReport(const QString& programFolder);
    ~TdlgReport();
    TdlgReport(const TdlgReport&) = delete;
    TdlgReport& operator=(const TdlgReport&) = delete;

    // Writes the reports of one source: its source-level outputs in list order, then those of its
    // filter chain. oList is the project with every source.
    void GenerateReport(const TProject* oList, TSourceFile& oSource, const QString& ProjectName,
                        const TReportOwner& Owner, bool IncludeCommands);

    // The diagram of the output as PNG in base64, and the picture itself.
    QString DrawDataflowDiagram(const TSourceFile& source, const TOutputInfo& output, bool filterChain);
    QImage DataflowPicture(const TSourceFile& source, const TOutputInfo& output, bool filterChain);

    // The HTML of an output's report (before it becomes a PDF).
    QString ReportHtml(const TSourceFile& source, const TOutputInfo& output, bool filterChain,
                       const QString& ProjectName, const TReportOwner& Owner, bool IncludeCommands);

    // A report written, or one that could not be.
    struct TReportResult {
        QString Path;
        bool Success = false;
        int PageCount = 0;
        QString Reason;
    };
    const std::vector<TReportResult>& Results() const { return m_Results; }
    // The reports that could not be written, one line each; '' when all were.
    QString FailureSummary() const;

    const QString& FFmpegVersion() const { return m_FFmpegVersion; }
    const QString& FFprobeVersion() const { return m_FFprobeVersion; }
    // The diagram's connector line.
    const TKvLine& Connector() const { return *m_Line; }

    void SetSources(const TProject* sources) { m_oSources = sources; }

private:
    QString FillSources(const TSourceFile& source) const;
    QString FillFilters(const TSourceFile& source, bool IncludeCommands) const;
    QString FilterCommand(const TFilterInfo& filter, bool IncludeCommands) const;
    void WriteReport(const QString& path, const QString& html, const TReportOwner& Owner, const QString& ProjectName);

    const TProject* m_oSources = nullptr;
    std::unique_ptr<TKvLine> m_Line;
    QString m_FFmpegVersion;
    QString m_FFprobeVersion;
    std::vector<TReportResult> m_Results;
};

// The two 16 x 16 glyphs of the diagram's filter rows, black on transparent: 0 a line down into
// an arrowhead (more filters follow), 1 a line that bends right into an arrowhead (the last).
QImage DataflowGlyph(int index);
// The pictures of the four output kinds, shown where no frame is: 0 video, 1 audio, 2 images,
// 3 report; 120 x 60.
QImage OutputKindPicture(int index);
