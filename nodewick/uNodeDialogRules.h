#pragma once
// The rules of a node's configuration that need no window: which dialog a filter node opens,
// which of the node's fields a confirmed dialog writes back, the texts the main window builds
// itself from a dialog's controls, the readers of a node's stored texts that set those controls,
// and the preview frame prepared by the filters that come before a node in its chain.

#include "uSourceFile.h"

#include <QImage>
#include <QString>

#include <cstdint>

// What a filter dialog is given before it shows, by the interface it offers.
enum class TFilterDialogKind {
    Frame,         // the preview frame after the preceding filters, and Params
    FrameWithFPS,  // as Frame, and the source's frame rate first
    ReplaceAudio,  // the source and the node
    Layout,        // the project's sources, Internal and Params2
    Overlay,       // the project's sources, Params and Internal
    Image2Video,   // the source, Internal and Params2
    Magnifier,     // the preview frame as shown, Params and Internal
    Macroblock,    // check boxes set from Params
    SplitAudio,    // check boxes set from Params
    AudioPicture,  // the source and the node
};

// The node fields a confirmed dialog writes, as bits.
enum TFilterField : unsigned {
    ffParams = 1u << 0,
    ffParams2 = 1u << 1,
    ffInternal = 1u << 2,
    ffBmp = 1u << 3,
    ffDuration = 1u << 4,  // only while the node's Duration is 0
    ffCursorColor = 1u << 5,
};

// One row of the filter dialog table: the test on the node's ListName (the whole name, or a part
// of it), the dialog's class name, what it is given and what it writes back.
struct TFilterDialogRow {
    const char* Test;
    bool Whole;
    const char* ClassName;
    TFilterDialogKind Kind;
    unsigned Writes;  // TFilterField bits
};

// The first row whose test the list name passes; null for filters without a dialog ("Horizontal
// flip", "Strip audio", ...).
const TFilterDialogRow* FindFilterDialogRow(const QString& ListName);
// Every row in the order they are tested.
const TFilterDialogRow* FilterDialogRows(int& count);

// What a confirmed filter dialog gave; a row's Writes say which of it goes into the node.
struct TFilterDialogResult {
    QString Params;
    QString Params2;
    QString Internal;
    QImage bmp;
    int64_t Duration = 0;
    uint32_t CursorColor = 0;
};

// Writes the fields the row names into the filter and marks it configured.
void WriteFilterDialogResult(unsigned writes, const TFilterDialogResult& result, TFilterInfo& filter);

// Copies a configured filter's texts into the target (Internal, Params, Params2, Configured);
// pictures, Duration and CursorColor stay the target's own.
void CopyFilterTexts(const TFilterInfo& from, TFilterInfo& to);

// ---- Texts built from a dialog's controls

// "-debug vis_mb_type" when the types are shown, then " -flags2 +export_mvs -vf codecview=mv="
// and the motion-vector kinds when there are any (no leading blank on an empty text).
QString MacroblockParams(bool showTypes, const QString& motionVectors);
// The channelsplit graph of the left, the right or both channels joined by ";"; '' for none.
QString SplitAudioParams(bool left, bool right);
// The part of the magnifier's Internal before its first "|FC=", each "|" turned into ";"; ''
// when the text holds no "|FC=".
QString MagnifyParams(const QString& Internal);

// ---- Output options

// The GPU encoders of the MP4 dialog, in the order its buttons are tested.
enum class TMp4Gpu { None = -1, NvidiaH264 = 0, NvidiaH265 = 1, IntelQSV = 2, AMD = 3 };
// True when the options name a GPU encoder ("_nvenc", "_qsv", "_amf").
bool Mp4UsesGpu(const QString& Params);
// The first encoder of the four the options name; None when they name none of them.
TMp4Gpu Mp4GpuEncoder(const QString& Params);
// The whole number after "-q:v " up to the next blank; 1 when there is none.
int Mp4Quality(const QString& Params);
// The whole number after "-b:a " up to the next blank, every "k" removed, followed by "k";
// "192k" when there is none.
QString Mp4AudioRate(const QString& Params);
QString Mp4LossyParams(int quality, const QString& audioRate);
QString MovParams(bool qtrle);
// The whole number in a FLAC node's Internal; 5 when it is empty or no number.
int FlacLevel(const QString& Internal);
QString FlacParams(const QString& level);
QString Mp3Params(const QString& rate);
QString FrameHashParams(const QString& HashType);
QString StreamHashParams(const QString& HashType);

// The audio bit-rate bar of the MP3 and MP4 dialogs: position 0 ("320k", "Best") to 15 ("8k",
// "Poor"). One table both ways.
constexpr int kAudioBitRateCount = 16;
// The rate text of a position; the nearest end's text outside 0 to 15.
QString AudioBitRateText(int position);
// The position of a rate text (exact, "192k"); 3 (192k) for a text not in the table.
int AudioBitRatePosition(const QString& rate);

// Which GPU choices of the MP4 dialog a machine offers: `hardware` is the list of hardware device
// types the FFmpeg libraries support, `cardNames` the ","-joined names of the graphics cards.
// Every test is case-sensitive; an AMD card counts whatever the list says.
struct TMp4GpuSupport {
    bool Nvidia = false;
    bool Intel = false;
    bool AMD = false;
    bool Any() const { return Nvidia || Intel || AMD; }
};
TMp4GpuSupport Mp4GpuSupport(const QStringList& hardware, const QString& cardNames);

// ---- The preview frame

// A node's filter text run on a frame, as the filter dialogs preview it: the text as the command
// line carries it (a quoted text's quotes removed) becomes one libavfilter description, and the
// frame goes through it with the end of the stream sent. True with the first picture that came
// out in `out` (Format_BGR888); false, `out` untouched, when the text is no single description,
// is refused or gives no picture.
bool PreviewFilterText(const QImage& frame, const QString& text, QImage& out);

// Runs the frame through the filters before `filter` in the source's chain, as one libavfilter
// description made from their texts (a quoted text's quotes removed). True, and the frame
// replaced, when they gave a picture; false, and the frame left as it is, when the chain is empty,
// is no single description or is refused.
bool ApplyPrecedingFilters(const TSourceFile& source, QImage& frame, const TFilterInfo* filter);
