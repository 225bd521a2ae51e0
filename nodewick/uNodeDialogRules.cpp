/*
 * Holds the decisions behind a node's dialog as constant tables and plain functions. A list name
 * leads to a table row, and that row's bits tell WriteFilterDialogResult which results to store in
 * the node. Other functions build FFmpeg option texts from control values or read such texts back,
 * with a default where a number is missing. For the preview, the filters before a node are joined
 * to one text, turned into a graph and run on the frame, which is replaced only on success.
 */
#include "uNodeDialogRules.h"

#include "uCommandText.h"
#include "uFilterGraph.h"
#include "uNumberText.h"

#include <algorithm>
#include <iterator>

namespace {

using K = TFilterDialogKind;

// Tested in this order: the first four compare the whole name, the others look for a part of it.
const TFilterDialogRow kFilterDialogRows[] = {
    {"Average blur", true, "TdlgAvgBlur", K::Frame, ffParams},
    {"Deinterlace", true, "TdlgDeinterlace", K::FrameWithFPS, ffParams},
    {"Crop", true, "TdlgCrop", K::Frame, ffParams},
    {"Draw grid", true, "TdlgDrawgrid", K::Frame, ffParams},
    {"Draw text", false, "TdlgDrawText", K::Frame, ffParams},
    {"Hue", false, "TdlgHue", K::Frame, ffParams},
    {"Rotate", false, "TdlgRotate", K::Frame, ffParams},
    {"Scale", false, "TdlgScale", K::Frame, ffParams},
    {"Unsharp", false, "TdlgUnsharp", K::Frame, ffParams},
    {"Replace audio", false, "TdlgReplaceAudio", K::ReplaceAudio, ffParams | ffInternal},
    {"Horizontal stack", false, "TdlgHStack", K::Layout, ffInternal | ffParams2 | ffBmp},
    {"Vertical stack", false, "TdlgVStack", K::Layout, ffInternal | ffParams2 | ffBmp},
    {"Image2Video", false, "TdlgImage2Video", K::Image2Video, ffInternal | ffParams2},
    {"Concat", false, "TdlgConfigureConcatenate", K::Layout, ffInternal},
    {"Overlay", false, "TdlgConfigureOverlay", K::Overlay, ffInternal | ffBmp},
    {"Magnify", false, "TdlgConfigureMagnifier", K::Magnifier, ffInternal | ffParams | ffBmp},
    {"Macroblock", false, "TdlgMacroblock", K::Macroblock, ffParams},
    {"Split audio", false, "TdlgConfigureSplitAudio", K::SplitAudio, ffParams},
    {"Waveform", false, "TdlgWaveform", K::AudioPicture, ffParams | ffParams2 | ffDuration | ffCursorColor | ffBmp},
    {"Spectrum", false, "TdlgSpectrum", K::AudioPicture,
     ffParams | ffParams2 | ffInternal | ffDuration | ffCursorColor | ffBmp},
};

// The whole number that follows `key` in the text up to the next blank; `fallback` when the key
// is missing or what follows is no number.
int NumberAfter(const QString& text, const QString& key, int fallback, bool dropK)
{
    // The first occurrence counts. For "-b:a 192k -ac 2" and the key "-b:a " the number runs from
    // 5 up to the blank at 9, giving "192k", or "192" with dropK. The key brings its own blank, so
    // a second blank after it leaves an empty number and the fallback applies.
    const qsizetype at = text.indexOf(key);
    if (at < 0)
        return fallback;
    const qsizetype start = at + key.size();
    qsizetype end = text.indexOf(QLatin1Char(' '), start);
    if (end < 0)
        end = text.size();
    QString number = text.mid(start, end - start);
    if (dropK)
        number.remove(QLatin1Char('k'));
    return IntFromText(number, fallback);
}

// Both graphs read the audio of the first input and end in different labels, which lets
// SplitAudioParams join them into one graph.
const QString kLeftChannel = QStringLiteral("[0:a]channelsplit=channel_layout=stereo:channels=FL[left]");
const QString kRightChannel = QStringLiteral("[0:a]channelsplit=channel_layout=stereo:channels=FR[right]");

}  // namespace

// The rows are static and read-only: the caller neither frees them nor has to copy them.
const TFilterDialogRow* FilterDialogRows(int& count)
{
    count = int(std::size(kFilterDialogRows));
    return kFilterDialogRows;
}

// The order of the table decides when several tests fit: a name holding both "Scale" and "Overlay"
// opens the Scale dialog. Matching is case-sensitive, and a whole-name row such as "Crop" does not
// accept "Crop 2".
const TFilterDialogRow* FindFilterDialogRow(const QString& ListName)
{
    for (const TFilterDialogRow& row : kFilterDialogRows) {
        const QString test = QString::fromLatin1(row.Test);
        if (row.Whole ? ListName == test : ListName.contains(test))
            return &row;
    }
    return nullptr;
}

// A named field is overwritten even when the result holds an empty text or picture, so the mask
// must name only what the dialog really fills. Configured is set for any mask, 0 included.
void WriteFilterDialogResult(unsigned writes, const TFilterDialogResult& result, TFilterInfo& filter)
{
    if (writes & ffParams)
        filter.Params = result.Params;
    if (writes & ffParams2)
        filter.Params2 = result.Params2;
    if (writes & ffInternal)
        filter.Internal = result.Internal;
    if (writes & ffBmp)
        filter.bmp = result.bmp;
    // A length measured once stays: the waveform's picture was laid out for it.
    if ((writes & ffDuration) && filter.Duration == 0)
        filter.Duration = result.Duration;
    if (writes & ffCursorColor)
        filter.CursorColor = result.CursorColor;
    filter.Configured = true;
}

// Configured is set to true rather than copied, so the target counts as configured whatever the
// source's flag says.
void CopyFilterTexts(const TFilterInfo& from, TFilterInfo& to)
{
    to.Internal = from.Internal;
    to.Params = from.Params;
    to.Params2 = from.Params2;
    to.Configured = true;
}

// With the types shown and "pf" the text is "-debug vis_mb_type -flags2 +export_mvs -vf
// codecview=mv=pf"; with neither it is empty.
QString MacroblockParams(bool showTypes, const QString& motionVectors)
{
    QString text = showTypes ? QStringLiteral("-debug vis_mb_type") : QString();
    if (!motionVectors.isEmpty()) {
        if (!text.isEmpty())
            text += QLatin1Char(' ');
        text += QStringLiteral("-flags2 +export_mvs -vf codecview=mv=") + motionVectors;
    }
    return text;
}

QString SplitAudioParams(bool left, bool right)
{
    QStringList parts;
    if (left)
        parts << kLeftChannel;
    if (right)
        parts << kRightChannel;
    return parts.join(QLatin1Char(';'));
}

// "A=1|B=2|FC=3|D=4" gives "A=1;B=2". The replacement works on the copy that left() returns, so
// Internal keeps its bars.
QString MagnifyParams(const QString& Internal)
{
    const qsizetype at = Internal.indexOf(QStringLiteral("|FC="));
    if (at < 0)
        return {};
    return Internal.left(at).replace(QLatin1Char('|'), QLatin1Char(';'));
}

// Wider than Mp4GpuEncoder, which knows four full names: "hevc_qsv" is true here but None there.
bool Mp4UsesGpu(const QString& Params)
{
    return Params.contains(QStringLiteral("_nvenc")) || Params.contains(QStringLiteral("_qsv")) ||
           Params.contains(QStringLiteral("_amf"));
}

TMp4Gpu Mp4GpuEncoder(const QString& Params)
{
    // The index of a name is cast to TMp4Gpu, so this order must stay that of the enum's values.
    static const char* const names[] = {"h264_nvenc", "hevc_nvenc", "h264_qsv", "h264_amf"};
    for (int i = 0; i < int(std::size(names)); ++i)
        if (Params.contains(QLatin1String(names[i])))
            return TMp4Gpu(i);
    return TMp4Gpu::None;
}

int Mp4Quality(const QString& Params)
{
    return NumberAfter(Params, QStringLiteral("-q:v "), 1, false);
}

// "-b:a 128k" is read as 128 and gets its "k" back; a rate that is no whole number, such as
// "1.5M", gives "192k".
QString Mp4AudioRate(const QString& Params)
{
    return QString::number(NumberAfter(Params, QStringLiteral("-b:a "), 192, true)) + QLatin1Char('k');
}

// Mp4Quality and Mp4AudioRate find their values by "-q:v " and "-b:a ", so these spellings and the
// blank after each value must stay for the dialog to read its own text back. audioRate brings its
// "k" with it.
QString Mp4LossyParams(int quality, const QString& audioRate)
{
    return QStringLiteral("-c:v mpeg4 -q:v ") + QString::number(quality) +
           QStringLiteral(" -pix_fmt yuv420p -c:a libmp3lame -b:a ") + audioRate;
}

// Both choices store full RGB and encode the sound as AAC; qtrle compresses the picture by run
// lengths, rawvideo not at all.
QString MovParams(bool qtrle)
{
    return qtrle ? QStringLiteral("-c:v qtrle -pix_fmt rgb24 -c:a aac")
                 : QStringLiteral("-c:v rawvideo -pix_fmt rgb24 -c:a aac");
}

int FlacLevel(const QString& Internal)
{
    return IntFromText(Internal, 5);
}

// The -vn option leaves out video, cover pictures included, so that only sound is encoded.
QString FlacParams(const QString& level)
{
    return QStringLiteral("-vn -c:a flac -compression_level ") + level;
}

QString Mp3Params(const QString& rate)
{
    return QStringLiteral("-vn -c:a libmp3lame -b:a ") + rate;
}

// No codec is named, so by FFmpeg's defaults the hashes are taken over decoded frames, one line
// for each.
QString FrameHashParams(const QString& HashType)
{
    return QStringLiteral("-hide_banner -f framehash -hash ") + HashType;
}

// Here -map 0 takes in every stream of the input and -c copy passes the packets on undecoded, so
// each hash covers the stored data of a whole stream.
QString StreamHashParams(const QString& HashType)
{
    return QStringLiteral("-hide_banner -map 0 -c copy -f streamhash -hash ") + HashType;
}

namespace {

// The index is the position on the bar, from the highest rate to the lowest. Inserting or moving
// an entry shifts the positions, including the 3 that AudioBitRatePosition falls back to.
const char* const kAudioBitRates[kAudioBitRateCount] = {"320k", "256k", "224k", "192k", "160k", "128k",
                                                        "112k", "96k",  "80k",  "64k",  "48k",  "40k",
                                                        "32k",  "24k",  "16k",  "8k"};

}  // namespace

QString AudioBitRateText(int position)
{
    // The clamp keeps the index inside the table: -2 gives "320k" and 20 gives "8k".
    return QLatin1String(kAudioBitRates[std::clamp(position, 0, kAudioBitRateCount - 1)]);
}

int AudioBitRatePosition(const QString& rate)
{
    for (int position = 0; position < kAudioBitRateCount; ++position)
        if (rate == QLatin1String(kAudioBitRates[position]))
            return position;
    return 3;
}

// The device type must equal a whole list entry, while the card name may stand anywhere in the
// joined names. Intel and NVIDIA need both, so "cuda" in the list without such a card leaves
// Nvidia false.
TMp4GpuSupport Mp4GpuSupport(const QStringList& hardware, const QString& cardNames)
{
    TMp4GpuSupport support;
    support.Intel = hardware.contains(QStringLiteral("qsv")) && cardNames.contains(QStringLiteral("Inte"));
    support.Nvidia = hardware.contains(QStringLiteral("cuda")) && cardNames.contains(QStringLiteral("NVIDIA"));
    support.AMD = cardNames.contains(QStringLiteral("AMD"));
    return support;
}

// The result goes into a picture of its own and is assigned only after success, so the caller can
// go on with the unfiltered frame when this returns false.
bool ApplyPrecedingFilters(const TSourceFile& source, QImage& frame, const TFilterInfo* filter)
{
    const QString chain = source.GetFilterString(filter);
    if (chain.isEmpty())
        return false;
    QImage filtered;
    if (!PreviewFilterText(frame, chain, filtered))
        return false;
    frame = filtered;
    return true;
}

bool PreviewFilterText(const QImage& frame, const QString& text, QImage& out)
{
    // The text is command-line text ("-vf" and its argument): libavfilter reads the argument.
    QString graph;
    if (!VideoFiltersToGraph(text, graph))
        return false;
    return FilterPicture(frame, graph, out);
}
