/*
 * Converts the settings of the audio picture, overlay, stack and concatenation filters between
 * records and single-line texts, and looks up the description of a filter by its name. Reading
 * splits a text at its separators and takes each field by position, so writers and parsers must
 * agree on the field order. Paths in overlay and stack texts are escaped before joining and
 * decoded only after splitting, which keeps separators inside a path from cutting it. Numbers,
 * colours and decimals go through shared helpers that supply a fallback instead of reporting an
 * error.
 */
#include "uCommonVars.h"

#include "uCommonLibs.h"
#include "uNumberText.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// 32-bit sums as the texts' numbers wrap, without the undefined overflow of int32_t arithmetic.
int32_t Wrapped(int64_t value)
{
    // The sum is taken in 64 bits and cut to its low 32: 2147483647 + 1 becomes -2147483648.
    return int32_t(uint32_t(uint64_t(value)));
}

int64_t ReadInt64(const QString& text, int64_t fallback)
{
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    return ok ? value : fallback;
}

// Colours are written as signed 32-bit values; an unsigned text of the same bits reads as well.
uint32_t ReadColor(const QString& text, uint32_t fallback)
{
    // "-1" reads as signed and gives 0xFFFFFFFF; "4294967295" is out of range for toInt, so the
    // unsigned attempt below gives the same bits.
    bool ok = false;
    const int value = text.toInt(&ok);
    if (ok)
        return uint32_t(value);
    const uint unsignedValue = text.toUInt(&ok);
    return ok ? unsignedValue : fallback;
}

QString WriteColor(uint32_t color)
{
    return QString::number(int32_t(color));
}

QLocale DecimalLocale()
{
    // The decimal sign is that of the default locale, for writing as well as reading, so a text
    // reads back only under a locale with the same sign.
    QLocale locale;
    // Group separators are neither written nor read: "29.97" is no number in a German text.
    locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    return locale;
}

double ReadDecimal(const QString& text, double fallback)
{
    bool ok = false;
    const double value = DecimalLocale().toDouble(text, &ok);
    // A text that converts to an infinity or NaN counts as unreadable too, so callers get a finite
    // number as long as their fallback is one.
    return ok && std::isfinite(value) ? value : fallback;
}

// The field's value: the field without its key. A field written without its key (the audio
// layout's "0") is its own value; a key inside a value (a path holding "Audio=") stays.
QString FieldValue(const QString& field, const QString& key)
{
    // The key is removed only at the very start and only in the same letter case: "vX=10" gives
    // "10", while "vx=10" stays whole.
    return field.startsWith(key) ? field.mid(key.size()) : field;
}

// The field at a position, without its key; nothing when the text is shorter.
std::optional<QString> Field(const QStringList& fields, qsizetype index, const char* key)
{
    // No value means the field is absent; a field that is present but blank gives an empty string.
    // Callers rely on the difference to keep a current value only for absent fields.
    if (index >= fields.size())
        return std::nullopt;
    return FieldValue(fields[index], QString::fromLatin1(key));
}

// Every separator counts and empty items are kept; an empty text holds no items.
QStringList SplitStrict(const QString& text, QChar separator)
{
    // QString::split would return one empty item for an empty text, which would count as a
    // nameless source or a header field.
    return text.isEmpty() ? QStringList() : text.split(separator, Qt::KeepEmptyParts);
}

// A character that may not stand as itself in a layout path, with the two upper-case hex digits
// written after '%' in its place.
struct TPathEscape {
    QChar Character;
    const char* Code;
};

// '%' must be in the table because it starts an escape; '|' and '~' separate items and parts, and
// '*' stands for ':' in the overlay's audio path.
const TPathEscape kPathEscapes[] = {{u'%', "25"}, {u'|', "7C"}, {u'~', "7E"}, {u'*', "2A"}};

}  // namespace

// ---- TRect

TRect TRect::FromSize(int32_t left, int32_t top, int32_t width, int32_t height)
{
    // Right and Bottom are the first coordinates outside the rectangle: left 10 and width 100 give
    // right 110.
    return {left, top, Wrapped(int64_t(left) + width), Wrapped(int64_t(top) + height)};
}

int32_t TRect::Width() const
{
    // Wraps the same way as FromSize, so a size survives an edge that wrapped: left 2147483647
    // with width 1 stores right -2147483648, and the difference is 1 again.
    return Wrapped(int64_t(Right) - Left);
}

int32_t TRect::Height() const
{
    return Wrapped(int64_t(Bottom) - Top);
}

bool TRect::Contains(const TRect& inner) const
{
    // Shared edges count as inside, so a rectangle contains itself.
    return Left <= inner.Left && Top <= inner.Top && Right >= inner.Right && Bottom >= inner.Bottom;
}

// ---- Paths inside layout texts

QString EncodeLayoutPath(const QString& path)
{
    QString text;
    text.reserve(path.size());
    for (const QChar c : path) {
        // Each source character is looked up once and the written codes are not scanned again:
        // "a|50%" becomes "a%7C50%25".
        const auto escape = std::find_if(std::begin(kPathEscapes), std::end(kPathEscapes),
                                         [c](const TPathEscape& e) { return e.Character == c; });
        if (escape == std::end(kPathEscapes)) {
            text += c;
        } else {
            text += u'%';
            text += QLatin1String(escape->Code);
        }
    }
    return text;
}

QString DecodeLayoutPath(const QString& text)
{
    QString path;
    path.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'%') {
            // Upper-casing lets "%7c" read like "%7C". Near the end of the text mid returns fewer
            // than two characters, which match no code, so the '%' is kept as it stands.
            const QString code = text.mid(i + 1, 2).toUpper();
            const auto escape = std::find_if(std::begin(kPathEscapes), std::end(kPathEscapes),
                                             [&code](const TPathEscape& e) { return code == QLatin1String(e.Code); });
            if (escape != std::end(kPathEscapes)) {
                path += escape->Character;
                // Skips the two digits; the loop's own step passes the '%'. As decoding resumes
                // after them, "%257C" gives "%7C" and not "|". An unknown code such as "%20" stays
                // unchanged.
                i += 2;
                continue;
            }
        }
        path += text[i];
    }
    return path;
}

// ---- Audio layout

void DefaultAudioParam2(TAudioParam2& param)
{
    param = TAudioParam2();
}

// An empty text resets the whole record, using width and height. Any other text ignores both and
// changes the record in place, so what the caller put in it remains for fields the text is too
// short to hold.
void ParseAudioParam2(const QString& text, int32_t width, int32_t height, TAudioParam2& param)
{
    if (text.isEmpty()) {
        // The picture below the video, as a new waveform or spectrum filter starts.
        DefaultAudioParam2(param);
        param.rVideo = TRect::FromSize(0, 0, width, height);
        // For a 640x360 video the picture takes x 0 to 640 and y 360 to 560, and the canvas
        // becomes 640x560.
        param.rAudio = TRect::FromSize(0, height, width, 200);
        param.iCanvasWidth = width;
        param.iCanvasHeight = Wrapped(int64_t(height) + 200);
        return;
    }
    // Positions count from 0 to 15 and the keys do not steer the lookup, so no value may hold a
    // ':' or the fields after it shift.
    const QStringList fields = text.split(u':');
    // An absent field returns current; a present one is read with 0 as its default, not with
    // current.
    const auto number = [&fields](qsizetype index, const char* key, int32_t current) {
        const std::optional<QString> value = Field(fields, index, key);
        return value ? IntFromText(*value, 0) : current;
    };
    // Four fields in a row give left, top, width and height. An absent width keeps the current
    // width rather than the right edge: left moved from 0 to 10 with a width of 100 gives right
    // 110.
    const auto rect = [&number](qsizetype first, const char* keys[4], const TRect& current) {
        return TRect::FromSize(number(first, keys[0], current.Left), number(first + 1, keys[1], current.Top),
                               number(first + 2, keys[2], current.Width()),
                               number(first + 3, keys[3], current.Height()));
    };
    if (const std::optional<QString> overlay = Field(fields, 0, "Overlay="))
        param.Overlay = IntFromText(*overlay, 0) == 1;
    const char* videoKeys[4] = {"vX=", "vY=", "vW=", "vH="};
    const char* audioKeys[4] = {"aX=", "aY=", "aW=", "aH="};
    param.rVideo = rect(1, videoKeys, param.rVideo);
    param.rAudio = rect(5, audioKeys, param.rAudio);
    param.iCanvasWidth = number(9, "cW=", param.iCanvasWidth);
    param.iCanvasHeight = number(10, "cH=", param.iCanvasHeight);
    if (const std::optional<QString> color = Field(fields, 11, "canvasClr="))
        param.iCanvasColor = ReadColor(*color, 0);
    if (const std::optional<QString> color = Field(fields, 12, "cursorClr="))
        param.iCursorColor = ReadColor(*color, 0);
    // An empty "Interp=" does clear the value; only an absent field leaves the record's own. Scope
    // below follows the same rule.
    param.Interpolation = Field(fields, 13, "Interp=").value_or(param.Interpolation);
    if (const std::optional<QString> freq = Field(fields, 14, "Freq="))
        param.Freq = ReadInt64(*freq, 22050);
    param.Scope = Field(fields, 15, "Scope=").value_or(param.Scope);
}

QString AudioParam2ToString(const TAudioParam2& param)
{
    // The list below must keep the order of the positions ParseAudioParam2 reads, Overlay at 0 to
    // Scope at 15. Rectangles are written as position and size, not as edges.
    const TRect& v = param.rVideo;
    const TRect& a = param.rAudio;
    // "0" says that the picture encloses the video; the record's own flag is not consulted.
    const QStringList fields = {
        a.Contains(v) ? QStringLiteral("0") : QStringLiteral("Overlay=1"),
        "vX=" + QString::number(v.Left),
        "vY=" + QString::number(v.Top),
        "vW=" + QString::number(v.Width()),
        "vH=" + QString::number(v.Height()),
        "aX=" + QString::number(a.Left),
        "aY=" + QString::number(a.Top),
        "aW=" + QString::number(a.Width()),
        "aH=" + QString::number(a.Height()),
        "cW=" + QString::number(param.iCanvasWidth),
        "cH=" + QString::number(param.iCanvasHeight),
        "canvasClr=" + WriteColor(param.iCanvasColor),
        "cursorClr=" + WriteColor(param.iCursorColor),
        "Interp=" + param.Interpolation,
        "Freq=" + QString::number(param.Freq),
        "Scope=" + param.Scope,
    };
    return fields.join(u':');
}

// ---- Overlay layout

void TOverlayParam2::Parse(const QString& text)
{
    *this = TOverlayParam2();
    // Three parts: the header, the source names and their placements. The record has been reset
    // before this, so numeric header fields that are absent keep the defaults of a new record.
    const QStringList parts = SplitStrict(text, u'~');
    const QStringList header = SplitStrict(parts.value(0), u':');
    if (const std::optional<QString> canvas = Field(header, 0, "Canvas=")) {
        // Lower-casing accepts "1280X720" as well. With "1280" alone the height becomes 100.
        const QStringList size = canvas->toLower().split(u'x');
        wCanvas = IntFromText(size.value(0), 100);
        hCanvas = IntFromText(size.value(1), 100);
    }
    if (const std::optional<QString> color = Field(header, 1, "Color="))
        BkClr = ReadColor(*color, 0);
    if (const std::optional<QString> rate = Field(header, 2, "Rate="))
        FrameRate = ReadDecimal(*rate, 25);
    if (std::optional<QString> audio = Field(header, 3, "Audio="))
        AudioFile = DecodeLayoutPath(audio->replace(u'*', u':'));
    // Clamped at zero because the count later sets the size of both lists.
    if (const std::optional<QString> count = Field(header, 4, "Sources="))
        SourceCount = std::max(0, IntFromText(*count, 0));
    if (const std::optional<QString> rows = Field(header, 5, "Rows="))
        Rows = IntFromText(*rows, 0);
    if (const std::optional<QString> columns = Field(header, 6, "Columns="))
        Columns = IntFromText(*columns, 0);
    Interpolation = Field(header, 7, "Interpolation=").value_or(QString());

    // The split comes before decoding, so an escaped '|' within a name does not separate sources.
    // Blank items are dropped.
    for (const QString& item : SplitStrict(parts.value(1), u'|')) {
        const QString name = item.trimmed();
        if (!name.isEmpty())
            m_Sources << DecodeLayoutPath(name);
    }
    // The renderer names one input per counted source: never more than there are names, and
    // names beyond the count are no sources.
    SourceCount = int32_t(std::min<qsizetype>(SourceCount, m_Sources.size()));
    // With "Sources=1" and the names "a|b" only "a" stays; with "Sources=3" the count above has
    // already fallen to 2.
    m_Sources.resize(SourceCount);

    const QStringList placements = SplitStrict(parts.value(2), u'|');
    // Every source gets a rectangle, even when the text has fewer placements, so both lists end up
    // with equal length. Placements beyond the count are not read.
    m_Recs.fill(TRect::FromSize(0, 0, 100, 100), SourceCount);
    for (qsizetype i = 0; i < std::min<qsizetype>(SourceCount, placements.size()); ++i) {
        // Absent values fall back one by one: "10:20" places a 100x100 rectangle at left 10, top
        // 20.
        const QStringList values = placements[i].split(u':');
        m_Recs[i] = TRect::FromSize(IntFromText(values.value(0), 0), IntFromText(values.value(1), 0),
                                    IntFromText(values.value(2), 100), IntFromText(values.value(3), 100));
    }
}

QString TOverlayParam2::GetSourceName(int idx) const
{
    // An index out of range gives an empty name instead of failing.
    return idx >= 0 && idx < m_Sources.size() ? m_Sources[idx] : QString();
}

void TOverlayParam2::GetSourceRect(int idx, TRect& rect) const
{
    // For an index out of range rect is left as it was, so the caller should give it a value
    // first.
    if (idx >= 0 && idx < m_Sources.size() && idx < m_Recs.size())
        rect = m_Recs[idx];
}

// Counts from the end of the list: among three sources the first gives 2 and the last 0. The
// comparison is exact, the earliest of equal names is used, and -1 means that the audio file is
// not a source.
int TOverlayParam2::GetAudioIndex() const
{
    const qsizetype position = m_Sources.indexOf(AudioFile);
    return position < 0 ? -1 : int(m_Sources.size() - 1 - position);
}

// Leaves SourceCount alone. AsString writes that field and Parse drops the names beyond it, so
// whoever adds sources must also set the count.
void TOverlayParam2::AddSource(const QString& name, const TRect& rect)
{
    m_Sources << name;
    m_Recs << rect;
}

QString TOverlayParam2::AsString() const
{
    // Mirrors the positions in Parse. For the audio path, escaping runs first, turning a real '*'
    // into "%2A", so that each '*' put in for ':' afterwards is unambiguous.
    const QStringList header = {
        "Canvas=" + QString::number(wCanvas) + u'x' + QString::number(hCanvas),
        "Color=" + WriteColor(BkClr),
        "Rate=" + DecimalLocale().toString(FrameRate, 'f', QLocale::FloatingPointShortest),
        "Audio=" + EncodeLayoutPath(AudioFile).replace(u':', u'*'),
        "Sources=" + QString::number(SourceCount),
        "Rows=" + QString::number(Rows),
        "Columns=" + QString::number(Columns),
        "Interpolation=" + Interpolation,
    };
    QStringList names, placements;
    for (qsizetype i = 0; i < m_Sources.size(); ++i) {
        names << EncodeLayoutPath(m_Sources[i]);
        // A source without a rectangle gets the same default that Parse would assume.
        const TRect rect = m_Recs.value(i, TRect::FromSize(0, 0, 100, 100));
        placements << QStringList{QString::number(rect.Left), QString::number(rect.Top),
                                  QString::number(rect.Width()), QString::number(rect.Height())}
                          .join(u':');
    }
    return QStringList{header.join(u':'), names.join(u'|'), placements.join(u'|')}.join(u'~');
}

// ---- Stack layout and options

void ParseStackLayout(const QString& text, TStackLayout& layout)
{
    const QStringList parts = SplitStrict(text, u'~');
    // Number of '~' parts found, 0 for an empty text. It lets a caller tell an absent part from an
    // empty one, which the value() reads below treat alike.
    layout.PartCount = int(parts.size());
    layout.Canvas = parts.value(0);
    // An empty text keeps the caller's canvas size, although the sources, sizes and audio file are
    // still emptied below.
    if (!parts.isEmpty()) {
        const QStringList canvas = layout.Canvas.split(u'x');
        layout.CanvasWidth = IntFromText(canvas.value(0), layout.CanvasWidth);
        layout.CanvasHeight = IntFromText(canvas.value(1), layout.CanvasHeight);
    }
    layout.Sources.clear();
    // Unlike the overlay's names, these are neither trimmed nor skipped when blank, so names and
    // sizes keep matching by index.
    for (const QString& name : SplitStrict(parts.value(1), u'|'))
        layout.Sources << DecodeLayoutPath(name);
    layout.Sizes.clear();
    for (const QString& item : SplitStrict(parts.value(2), u'|')) {
        const QStringList size = item.split(u'x');
        // A dimension that is absent keeps the default of a new TStackSize.
        TStackSize stackSize;
        stackSize.Width = IntFromText(size.value(0), stackSize.Width);
        stackSize.Height = IntFromText(size.value(1), stackSize.Height);
        layout.Sizes << stackSize;
    }
    // ':' separates nothing in this text, so the path needs no '*' exchange. Without a fourth part
    // the audio file becomes empty.
    layout.AudioFile = DecodeLayoutPath(parts.value(3));
}

// The canvas is written from its two numbers; the Canvas text kept by ParseStackLayout is not
// used, so changes belong in CanvasWidth and CanvasHeight.
QString StackLayoutToString(const TStackLayout& layout)
{
    QStringList names;
    for (const QString& name : layout.Sources)
        names << EncodeLayoutPath(name);
    QStringList sizes;
    for (const TStackSize& size : layout.Sizes)
        sizes << QString::number(size.Width) + u'x' + QString::number(size.Height);
    return QStringList{QString::number(layout.CanvasWidth) + u'x' + QString::number(layout.CanvasHeight),
                       names.join(u'|'), sizes.join(u'|'), EncodeLayoutPath(layout.AudioFile)}
        .join(u'~');
}

TStackOptions ParseStackOptions(const QString& text)
{
    TStackOptions options;
    options.Shortest = text.contains(QLatin1String("shortest=1"));
    // The "0x" prefix is removed so that HexToColor receives the digits alone. An absent colour
    // yields an empty text, which skips the conversion and keeps the default.
    const QString color = ExtractParamValue(text, QStringLiteral("color="), QString()).remove(QLatin1String("0x"));
    try {
        if (!color.isEmpty())
            options.PadColor = HexToColor(color);
    } catch (const EConvertError&) {
        // not a colour: the pad stays black
    }
    return options;
}

QString StackOptionsToString(const TStackOptions& options)
{
    // The keys must stay as ParseStackOptions searches for them, "shortest=1" and "color=".
    return (options.Shortest ? QStringLiteral("shortest=1,color=") : QStringLiteral("shortest=0,color="))
        + ColorToHex(options.PadColor);
}

// ---- Concatenation

void TConcatParam2::Parse(const QString& text)
{
    *this = TConcatParam2();
    // A missing field reads as an empty one, which gives each field its default.
    const QStringList fields = SplitStrict(text, QChar(1));
    // Only an exact "1" switches a stream on. Since the record was just reset, the members passed
    // as fallbacks here hold their defaults.
    bVideoStream = fields.value(0) == QLatin1String("1");
    bAudioStream = fields.value(1) == QLatin1String("1");
    iWidth = IntFromText(fields.value(2), iWidth);
    iHeight = IntFromText(fields.value(3), iHeight);
    // Any other text, a missing field included, means padding.
    bScale = fields.value(4) == QLatin1String("Resize");
    iPadColor = ReadColor(fields.value(5), iPadColor);
    sInterpolation = fields.value(6);
    dFrameRate = ReadDecimal(fields.value(7), dFrameRate);
    // Fields are separated by character 1 and list items by character 2, so paths holding ':' or
    // '|' need no escaping here.
    oTitles = SplitStrict(fields.value(8), QChar(2));
    oList = SplitStrict(fields.value(9), QChar(2));
}

QString TConcatParam2::AsString() const
{
    // A stream that is off is written as an empty field, which Parse reads as false. The ten
    // fields must keep their order, because they carry no keys.
    const QString one = QStringLiteral("1");
    return QStringList{bVideoStream ? one : QString(),
                       bAudioStream ? one : QString(),
                       QString::number(iWidth),
                       QString::number(iHeight),
                       bScale ? QStringLiteral("Resize") : QStringLiteral("Pad"),
                       WriteColor(iPadColor),
                       sInterpolation,
                       DecimalLocale().toString(dFrameRate, 'g', QLocale::FloatingPointShortest),
                       oTitles.join(QChar(2)),
                       oList.join(QChar(2))}
        .join(QChar(1));
}

// ---- Filter descriptions

QString GetFilterDescription(const QString& ListName)
{
    struct TDescriptionRow {
        const char* Key;
        const char* Description;
        bool Contained;  // the name need only contain the key
    };
    // The first matching row wins, so a row that matches by containment also catches any longer
    // name that would equal a later key.
    static const TDescriptionRow rows[] = {
        {"average blur", "Apply average blur filter.", false},
        {"crop", "Crop the input video to given dimensions.", false},
        {"deinterlace", "Convert interlaced video to progressive videos.", false},
        {"draw grid", "Draw a grid on the input image.", false},
        {"draw text", "Draw a frame index on top of a video, using the libfreetype library.", true},
        {"hue", "Modify the hue and/or the saturation of the input.", false},
        {"horizontal flip", "Flip the input video horizontally.", false},
        {"rotate", "Rotate video by an arbitrary angle.", false},
        {"scale", "Scale (resize) the input video, using the libswscale library.", false},
        {"trim", "Trim the input so that the output contains one continuous subpart of the input.", false},
        {"unsharp", "Sharpen or blur the input video.", false},
        {"vertical flip", "Flip the input video vertically.", false},
        {"concatenate", "Concatenate audio and video streams, joining them together one after the other.", false},
        {"rewrap",
         "Changing the container format while omitting the decoding and encoding step for the specified stream.",
         false},
        {"strip audio", "Remove audio stream from container.", false},
        {"trim (lossless)",
         "Trim the input so that the output contains one continuous subpart of the input which starts at an "
         "index frame and ends at an index frame.",
         false},
        {"replace audio", "Replaces audio stream with new audio stream without re-encoding video stream.", false},
        {"horizontal stack", "Stack input videos horizontally.", false},
        {"Vertical stack", "Stack input videos vertically.", false},
        {"custom stack", "Stack video inputs into custom layout.", false},
        {"waveform", "Convert input audio to a single video frame, representing the samples waves.", false},
        {"waveform frame", "Convert input audio frame to a single video frame, representing the samples waves.",
         false},
        {"spectrum", "Convert input audio to a single video frame, representing the audio frequency spectrum.",
         false},
        {"image2video", "Convert a sequence of images to video file.", false},
        {"spectrum frame",
         "Convert input audio frame to a single video frame, representing the audio frequency spectrum.", false},
    };
    for (const TDescriptionRow& row : rows) {
        const QString key = QString::fromLatin1(row.Key);
        // "Draw Text 2" finds its row by containment, while "waveform frame" does not stop at
        // "waveform", since that row needs the whole name. Letter case is ignored in both.
        const bool matches = row.Contained ? ListName.contains(key, Qt::CaseInsensitive)
                                           : ListName.compare(key, Qt::CaseInsensitive) == 0;
        if (matches)
            return QString::fromLatin1(row.Description);
    }
    // An unknown name gives an empty description.
    return {};
}
