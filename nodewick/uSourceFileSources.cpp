/*
 * Holds what is known about one source file and what is to be made from it, and the project that
 * owns such sources. SetFilePath reads the facts of the file itself, while SetFileInfo parses
 * FFmpeg's text dump into the duration, codecs, rates and stream lines that later getters answer
 * from. Outputs live in two places, the source's own list and the list of its filter chain;
 * counting them, finding one by name and looking for audio cover both. A project keeps its sources
 * by path, one for each path.
 */
#include "uSourceFile.h"

#include "uCommonLibs.h"
#include "uNumberText.h"

#include <QLocale>

#include <cmath>
#include <limits>

namespace {

QImage BlankFrame()
{
    QImage blank(10, 10, QImage::Format_BGR888);
    blank.fill(Qt::black);
    return blank;
}

// Numbers in FFmpeg's dump are written with "." whatever the user's locale.
double ReadDecimal(const QString& text, bool* ok)
{
    return QLocale::c().toDouble(text, ok);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TSourceFile

TSourceFile::TSourceFile()
    : m_FileModified(QDateTime::currentDateTime())
    , m_bmpBlankFrame(BlankFrame())
{
}

TSourceFile::~TSourceFile() = default;

void TSourceFile::SetFilePath(const QString& FilePath)
{
    m_FilePath = FilePath;
    m_QuickHash = GetQuickFileHash(FilePath);
    // Without a slash lastIndexOf gives -1, and the +1 makes the whole path the name. "C:/a/b.mp4"
    // gives "b.mp4".
    m_FileName = FilePath.mid(FilePath.lastIndexOf(QLatin1Char('/')) + 1);
    m_FileSize = GetFileSize64(FilePath);
    m_FileModified = GetFileModifiedDate(FilePath);
}

void TSourceFile::SetFileInfo(const QString& text)
{
    // An empty text is stored but not parsed, so the values read from an earlier text stay.
    m_FileInfo = text;
    if (!text.isEmpty())
        ParseFileInfo(text);
}

void TSourceFile::ParseFileInfo(const QString& text)
{
    // Tested on the whole text first: one "Duration: N/A" settles the duration, and no line is
    // then searched for another value.
    const bool durationUnknown = text.contains(QStringLiteral("Duration: N/A"));
    if (durationUnknown)
        m_DurationString = QStringLiteral("N/A");
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        // GetMediaFileInfo ends its lines with "\r\n"; the split leaves the "\r", which would
        // otherwise stay in the stored stream lines and codec texts.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (!durationUnknown) {
            const qsizetype at = line.indexOf(QStringLiteral("Duration:"));
            if (at >= 0) {
                // 9 is the length of "Duration:". From "Duration: 00:01:02.50, start: 0.000000"
                // the text up to the comma is kept and trimmed to "00:01:02.50"; a line without a
                // comma gives an empty string.
                const qsizetype start = at + 9;
                const qsizetype comma = line.indexOf(QLatin1Char(','), start);
                m_DurationString = comma >= 0 ? line.mid(start, comma - start).trimmed() : QString();
            }
        }
        if (!line.contains(QStringLiteral("Stream #")))
            continue;
        // Kept whole, because GetStreamType and HasAudioStream search these lines again.
        m_Streams.append(line);
        const QStringList parts = line.split(QLatin1Char(','));
        if (line.contains(QStringLiteral("Video:"))) {
            m_VideoCodec = line;
            // A later video line's rate replaces an earlier one; a line without one keeps it.
            for (const QString& part : parts) {
                if (!part.contains(QStringLiteral("fps")))
                    continue;
                bool ok = false;
                const double rate = ReadDecimal(QString(part).remove(QStringLiteral("fps")).trimmed(), &ok);
                // The part " 29.97 fps" gives 29.97. A number that cannot be read gives 0, which
                // GetFrameRate treats as no rate.
                m_FrameRate = ok ? rate : 0;
                break;
            }
        } else if (line.contains(QStringLiteral("Audio:"))) {
            m_AudioCodec = line;
            for (const QString& part : parts) {
                if (part.contains(QStringLiteral("Hz"))) {
                    // Takes the first word left after "Hz" is removed, so " 48000 Hz" gives
                    // "48000". If that is no whole number, the rate becomes 44100.
                    const QString number = QString(part).remove(QStringLiteral("Hz")).trimmed().section(
                        QLatin1Char(' '), 0, 0).trimmed();
                    bool ok = false;
                    const qlonglong rate = QLocale::c().toLongLong(number, &ok);
                    m_SampleRate = ok ? rate : 44100;
                } else if (part.contains(QStringLiteral("stereo")) || part.contains(QStringLiteral("2 channels"))) {
                    m_Channels = 2;
                } else if (part.contains(QStringLiteral("u8"))) {
                    m_AudioBitDepth = 8;
                } else if (part.contains(QStringLiteral("s16"))) {
                    // A substring test, so the planar format "s16p" counts as 16 bits too.
                    m_AudioBitDepth = 16;
                } else if (part.contains(QStringLiteral("s64")) || part.contains(QStringLiteral("dbl"))) {
                    m_AudioBitDepth = 64;
                }
            }
        }
    }
    m_StreamCount = int(m_Streams.size());
}

void TSourceFile::SetFirstFrame(const QImage& bmp)
{
    m_bmpFirstFrame = bmp.convertToFormat(QImage::Format_BGR888);
    m_bGotFirstFrame = true;
}

bool TSourceFile::SetFirstFrame(TMemoryStream& ms)
{
    QImage bmp;
    // loadFromData takes its length as an int, so a larger stream is refused before the cast could
    // cut its size. On failure the frame held before stays.
    if (ms.Size() <= 0 || ms.Size() > std::numeric_limits<int>::max()
        || !bmp.loadFromData(ms.Memory(), int(ms.Size()), "BMP"))
        return false;
    SetFirstFrame(bmp);
    return true;
}

void TSourceFile::SetCurrentFrame(const QImage& bmp)
{
    m_bmpCurrentFrame = bmp.convertToFormat(QImage::Format_BGR888);
    m_bGotCurrentFrame = true;
}

// The reference is to a member: it lasts no longer than the source, and its picture changes with
// the next SetFirstFrame.
const QImage& TSourceFile::GetFirstFrame() const
{
    return m_bGotFirstFrame ? m_bmpFirstFrame : m_bmpBlankFrame;
}

const QImage& TSourceFile::GetCurrentFrame() const
{
    // Falls back in steps: the current frame, then the first frame, then the blank one.
    return m_bGotCurrentFrame ? m_bmpCurrentFrame : GetFirstFrame();
}

int TSourceFile::GetOutputCount() const
{
    return m_Outputs.Count() + m_Filters.Outputs()->Count();
}

// Looks only at the source's own outputs, not at those of the filter chain. With no PDF or CSV
// output among them the answer is true.
bool TSourceFile::ConfiguredReports() const
{
    for (int i = 0; i < m_Outputs.Count(); ++i) {
        const TOutputInfo* output = m_Outputs.Get(i);
        if ((output->ListName.contains(QStringLiteral("PDF")) || output->ListName.contains(QStringLiteral("CSV")))
            && !output->Configured)
            return false;
    }
    return true;
}

bool TSourceFile::OutputExists(const QString& ListName) const
{
    return GetOutput(ListName) != nullptr;
}

TOutputInfo* TSourceFile::GetOutput(const QString& ListName) const
{
    // The source's own outputs come first, so a name present in both lists gives the source's one.
    if (TOutputInfo* output = m_Outputs.Get(ListName))
        return output;
    return m_Filters.Outputs()->Get(ListName);
}

bool TSourceFile::HasAudioOutputs() const
{
    // The cast gives both pointers one type, without which the braced list could not be deduced.
    for (const TOutputInfos* outputs : {&m_Outputs, static_cast<const TOutputInfos*>(m_Filters.Outputs())})
        for (int i = 0; i < outputs->Count(); ++i)
            if (outputs->Get(i)->FileType == QStringLiteral("Audio"))
                return true;
    return false;
}

namespace {

// Compares the whole name, with case, unlike the substring matching of the output catalogue.
bool ChainHolds(const TFilterInfos& filters, const QString& name)
{
    for (int i = 0; i < filters.Count(); ++i)
        if (filters.Get(i)->ListName == name)
            return true;
    return false;
}

}  // namespace

bool TSourceFile::HasTrimFilter() const
{
    return ChainHolds(m_Filters, QStringLiteral("Trim"));
}

bool TSourceFile::HasSplitFilter() const
{
    return ChainHolds(m_Filters, QStringLiteral("Split audio"));
}

// Joins the options of the filters before oStopFilter with commas, which is how FFmpeg separates
// the filters of a chain. For filters a, b and c, stopping at c gives "a,b". Null, or a filter
// that is not in the chain, never stops the loop and gives the whole chain.
QString TSourceFile::GetFilterString(const TFilterInfo* oStopFilter) const
{
    QStringList texts;
    for (int i = 0; i < m_Filters.Count(); ++i) {
        const TFilterInfo* filter = m_Filters.Get(i);
        if (filter == oStopFilter)
            break;
        texts << filter->Params;
    }
    return texts.join(QLatin1Char(','));
}

QString TSourceFile::GetFilterString() const
{
    return GetFilterString(nullptr);
}

QString TSourceFile::GetFrameRate() const
{
    // 0 stands for no rate read from the file information.
    if (m_FrameRate == 0)
        return QStringLiteral("25");
    // "." whatever the user's locale, because the text goes into FFmpeg options.
    return DecimalText(m_FrameRate, 2);
}

QString TSourceFile::GetStreamType(int idx) const
{
    // FFmpeg names a stream "#0:1" (then "[0x2]", "(und)" or ":"): the index must end where the
    // digits end, so that stream 1 is not found in "#0:10".
    const QString specifier = QStringLiteral("#0:") + QString::number(idx);
    for (const QString& line : m_Streams) {
        for (qsizetype at = line.indexOf(specifier); at >= 0; at = line.indexOf(specifier, at + 1)) {
            const qsizetype after = at + specifier.size();
            // A digit here means a longer index, so the search goes on further along the same
            // line.
            if (after < line.size() && line.at(after).isDigit())
                continue;
            // The first line with the index decides. "Stream #0:1(und): Audio: aac" gives "audio"
            // for index 1; a line of another kind gives an empty string, and no later line is
            // tried.
            const QString lower = line.toLower();
            for (const char* kind : {"video", "audio", "subtitle"})
                if (lower.contains(QLatin1String(kind)))
                    return QLatin1String(kind);
            return {};
        }
    }
    return {};
}

bool TSourceFile::HasAudioStream() const
{
    for (const QString& line : m_Streams)
        if (line.toLower().contains(QStringLiteral("audio")))
            return true;
    return false;
}

// Reads the stored audio line again instead of using m_SampleRate, so a missing or unreadable rate
// shows up as 0 and not as 44100. "Audio: pcm_s16le, 48000 Hz, stereo" gives 48000.
int64_t TSourceFile::GetAudioFrequency() const
{
    for (const QString& part : m_AudioCodec.split(QLatin1Char(','))) {
        const QString trimmed = part.trimmed();
        if (!trimmed.contains(QStringLiteral("Hz")))
            continue;
        bool ok = false;
        const qlonglong rate = QLocale::c().toLongLong(QString(trimmed).remove(QStringLiteral(" Hz")), &ok);
        return ok ? rate : 0;
    }
    return 0;
}

void TSourceFile::AddFiles(const QStringList& lstFiles, const QStringList& lstFolders, const TIntList& lstSizes,
                           const TIntList& lstCreated, const TIntList& lstModified)
{
    // The folder list is replaced, while the images are added to those already held.
    m_Folders = lstFolders;
    m_Files.AddFiles(lstFiles, lstSizes, lstCreated, lstModified);
}

// ---------------------------------------------------------------------------------------------
// TProject

TProject::TProject()
    : m_CreatedDate(QDateTime::currentDateTime())
    , m_ModifiedDate(m_CreatedDate)
{
}

TProject::~TProject()
{
    ClearSources();
}

// Returns null when the path is already in the project. The project owns the new source, so the
// returned pointer is valid only until that source is deleted.
TSourceFile* TProject::AddSource(const QString& FilePath)
{
    if (m_Sources.IndexOf(FilePath) >= 0)
        return nullptr;
    auto source = std::make_unique<TSourceFile>();
    source->SetFilePath(FilePath);
    return m_Sources.Append(FilePath, std::move(source));
}

void TProject::DeleteSource(TSourceFile* source)
{
    // By the object itself: a source of another project under the same path frees nothing here.
    for (int i = 0; source && i < m_Sources.Count(); ++i)
        if (m_Sources.Get(i) == source)
            return m_Sources.Delete(i);
}

void TProject::DeleteSource(const QString& FilePath)
{
    m_Sources.Delete(m_Sources.IndexOf(FilePath));
}

void TProject::ClearSources()
{
    // Runs from the end, so that a deletion does not shift the entries still to be deleted.
    for (int i = m_Sources.Count() - 1; i >= 0; --i)
        m_Sources.Delete(i);
}

bool TProject::Load(const QString&)
{
    return false;
}

bool TProject::Save(const QString&)
{
    return false;
}
