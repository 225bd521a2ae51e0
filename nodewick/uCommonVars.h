#pragma once
// Values the main window shares with the preview players, and the parameter texts that the
// filter dialogs write into a node and the renderers read back.

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

class TParentVars {
public:
    // The output folder joined with the project title: players keep "Snapshots" and
    // "Recordings" below it.
    QString OutputPath;
    // The output folder as the user chose it, so a player can tell that no folder was chosen
    // (OutputPath then still names a folder at the root of the file system).
    QString OutputFolder;
};

// ---- Parameter texts
//
// Whole numbers are plain decimal digits with a minus sign (no locale grouping, which would put
// separators inside "Canvas=1920x1080"); decimal fractions use the default locale's decimal
// separator both ways; colours are the decimal value with red in the lowest byte. A number that
// does not read gives the field's default.

// A rectangle as the texts store it: Right and Bottom lie one past the last pixel, so Right - Left
// is the width (QRect's right() is one less).
struct TRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;

    // Sums and differences wrap as 32-bit numbers, so any text reads without overflow.
    static TRect FromSize(int32_t left, int32_t top, int32_t width, int32_t height);
    int32_t Width() const;
    int32_t Height() const;
    bool Contains(const TRect& inner) const;
    bool operator==(const TRect&) const = default;
};

// Where a path may sit between the layout texts' separators ("|", "~", and in "Audio=" ":"), it
// is written with "%", "|", "~" and "*" as "%25", "%7C", "%7E" and "%2A"; every other character
// stays as it is. Decoding undoes exactly these four.
QString EncodeLayoutPath(const QString& path);
QString DecodeLayoutPath(const QString& text);

// Audio layout of a waveform or spectrum filter (its Params2).
struct TAudioParam2 {
    bool Overlay = true;     // read from the text; the renderer does not use it
    TRect rVideo;            // the video picture on the canvas
    TRect rAudio;            // the waveform or spectrum picture on the canvas
    int32_t iCanvasWidth = 0;
    int32_t iCanvasHeight = 0;
    uint32_t iCanvasColor = 0;
    uint32_t iCursorColor = 255;
    QString Interpolation = "bilinear";  // scaler flag name
    int32_t Channel = 2;     // not part of the text
    int64_t Freq = 22050;    // highest frequency of the spectrum, Hz
    QString Scope = "Stream";  // "Stream" or "Frame"
};

void DefaultAudioParam2(TAudioParam2& param);
// Reads the text into the record, which the caller has set to its defaults: fields the text does
// not hold keep them. An empty text lays the source's width x height picture above a 200-pixel
// strip.
void ParseAudioParam2(const QString& text, int32_t width, int32_t height, TAudioParam2& param);
QString AudioParam2ToString(const TAudioParam2& param);

// Overlay layout of an Overlay filter (its Internal).
class TOverlayParam2 {
public:
    int32_t wCanvas = 100;
    int32_t hCanvas = 100;
    uint32_t BkClr = 0;
    double FrameRate = 25;
    QString AudioFile;       // the source whose audio the output gets; '' for none
    int32_t SourceCount = 0;  // never more than the names the text holds
    int32_t Rows = 0;
    int32_t Columns = 0;
    QString Interpolation;

    // Replaces everything the object held. Names beyond "Sources=" and placements beyond the
    // names are ignored; missing placements are (0, 0) sized 100 x 100.
    void Parse(const QString& text);
    // '' outside the names.
    QString GetSourceName(int idx) const;
    // Leaves rect as it was for an index outside the names.
    void GetSourceRect(int idx, TRect& rect) const;
    // AudioFile's place counted from the last name (the last is 0), as the renderer numbers its
    // inputs; -1 when it is none of the names.
    int GetAudioIndex() const;

    // Appends a source name with its placement; the writer's counterpart of the names Parse reads.
    void AddSource(const QString& name, const TRect& rect);
    // The overlay layout text that Parse reads back: the header, the names and the placements.
    // Names and the audio path go through EncodeLayoutPath, then the audio path's ":" become "*";
    // the rate is written in the user's number format.
    QString AsString() const;

private:
    QStringList m_Sources;
    QList<TRect> m_Recs;
};

// Stack layout of a Horizontal or Vertical stack filter (its Internal): the renderer and the
// stack dialogs read it with ParseStackLayout.
struct TStackSize {
    int32_t Width = 100;
    int32_t Height = 100;
};

struct TStackLayout {
    QString Canvas;             // the canvas part as written ("640x720")
    int32_t CanvasWidth = 720;  // each only set from a whole number
    int32_t CanvasHeight = 480;
    QStringList Sources;        // file paths in stacking order
    QList<TStackSize> Sizes;    // as the text holds them, each part defaulting to Width/Height above
    QString AudioFile;          // '' for none
    int PartCount = 0;          // "~"-parts of the text; written texts have four
};

// Reads the text into the layout, whose canvas values the caller has set to its defaults;
// missing parts keep them.
void ParseStackLayout(const QString& text, TStackLayout& layout);
QString StackLayoutToString(const TStackLayout& layout);

// Stack options (the stack filter's Params2): "shortest=1,color=" or "shortest=0,color=" and
// the pad colour as six hex digits, red first.
struct TStackOptions {
    bool Shortest = false;   // the output ends with the shortest source
    uint32_t PadColor = 0;
};

TStackOptions ParseStackOptions(const QString& text);
QString StackOptionsToString(const TStackOptions& options);

// Concatenation of a Concatenate filter (its Internal): fields separated by character 1, both
// lists by character 2, empty items kept.
class TConcatParam2 {
public:
    bool bAudioStream = false;
    bool bVideoStream = false;
    int32_t iWidth = 320;
    int32_t iHeight = 240;
    bool bScale = false;        // "Resize": entries of another size are scaled, else padded
    uint32_t iPadColor = 0;
    QString sInterpolation;     // the dialog's choice as shown
    double dFrameRate = 25;
    QStringList oTitles;        // title card items
    QStringList oList;          // "Source=" path or "Title=" key, in playing order

    // Replaces everything the object held; fields the text does not hold keep their defaults.
    void Parse(const QString& text);
    // The text Parse reads: the ten fields in their order, the rate in the locale's format.
    QString AsString() const;
};

// The one-line description of a filter by its list name; '' for names it does not know.
QString GetFilterDescription(const QString& ListName);
