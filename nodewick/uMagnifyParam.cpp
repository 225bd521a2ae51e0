/*
 * Turns the magnify settings into one line of text and back: seven parts joined by "|", with the
 * fields of a part joined by ":". Reading hands each part, by its position, to a setter that
 * overwrites only the fields it finds, so whatever a short text leaves out keeps the value from
 * the constructor, Init or an earlier read. The text overlays are the exception: each read that
 * gets as far as them replaces the whole list, whose objects this class owns.
 */
#include "uMagnifyParam.h"

#include "uCommonLibs.h"
#include "uNumberText.h"

#include <QRegularExpression>
#include <QStringList>

#include <array>
#include <memory>
#include <utility>

namespace {

const QChar kTextSeparator(0x0001);

// A decimal whole number of 32 bits, blanks around it allowed; anything else raises.
int32_t StrToInt(const QString& text)
{
    static const QRegularExpression whole(QStringLiteral("^\\s*[+-]?[0-9]+\\s*$"));
    bool ok = false;
    // ok stays false when the pattern fails, and toInt clears it on overflow, so "2147483648"
    // raises just as "abc" or an empty field does.
    const int32_t value = whole.match(text).hasMatch() ? text.trimmed().toInt(&ok) : 0;
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return value;
}

// Reads fields[0..] into the targets in order, as far as both go: a short part leaves the later
// targets as they are and is never read past its end.
void ReadFields(const QStringList& fields, std::initializer_list<int32_t*> targets)
{
    // Targets are assigned one at a time, so when a field raises, those before it have already
    // changed: "5:x:7" sets the first target to 5 and then throws.
    qsizetype i = 0;
    for (int32_t* target : targets) {
        if (i >= fields.size())
            return;
        *target = StrToInt(fields[i++]);
    }
}

// The characters that delimit the magnify text (and "%" itself) are kept out of a free text as
// "%" and two hex digits, so that whatever the user typed reads back whole: a "|" would cut the
// parts, a U+0001 the text list, "=" could form a part's key, and a tab reads back as ":".
const std::array<std::pair<QChar, QLatin1StringView>, 5> kEscapes{{
    {QChar(u'%'), QLatin1StringView("%25")},
    {QChar(u'|'), QLatin1StringView("%7C")},
    {QChar(u'='), QLatin1StringView("%3D")},
    {QChar(0x0001), QLatin1StringView("%01")},
    {QChar(u'\t'), QLatin1StringView("%09")},
}};

// Works in one pass over the source, so the "%" of an inserted code is not escaped again: "50%|x"
// becomes "50%25%7Cx".
QString EscapeText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        bool escaped = false;
        for (const auto& [plain, code] : kEscapes)
            if (c == plain) {
                out += code;
                escaped = true;
                break;
            }
        // A colon would split the record's fields, so it travels as a tab. A tab the user typed
        // has already become "%09" above, which keeps the two apart.
        if (!escaped)
            out += c == u':' ? QChar(u'\t') : c;
    }
    return out;
}

// Undoes EscapeText; a "%" not followed by one of the five codes stays as it is (texts written
// before the codes existed).
QString UnescapeText(const QString& field)
{
    QString text = field;
    // Must come before the codes are decoded; afterwards, a tab restored from "%09" would turn
    // into a colon as well.
    text.replace(u'\t', u':');
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        bool decoded = false;
        if (text[i] == u'%')
            for (const auto& [plain, code] : kEscapes)
                if (QStringView(text).mid(i, 3).compare(code, Qt::CaseInsensitive) == 0) {
                    out += plain;
                    // With the loop's own step this skips the three characters of the code.
                    // Decoded output is not scanned again, so "%257C" gives "%7C" and not "|".
                    i += 2;
                    decoded = true;
                    break;
                }
        if (!decoded)
            out += text[i];
    }
    return out;
}

// QString::number ignores the locale and writes no group separators, so StrToInt can read every
// value back.
QString Join(std::initializer_list<int64_t> values)
{
    QStringList texts;
    for (const int64_t v : values)
        texts << QString::number(v);
    return texts.join(u':');
}

}  // namespace

QString TMagnifyText::Class2String() const
{
    return Join({PosX, PosY, Width, Height, FontSize, FontColor, BkColor}) + u':' + EscapeText(Text);
}

void TMagnifyText::String2Class(const QString& sRecord)
{
    if (TrimBlanks(sRecord).isEmpty())
        return;
    const QStringList fields = sRecord.split(u':');
    ReadFields(fields, {&PosX, &PosY, &Width, &Height, &FontSize, &FontColor, &BkColor});
    // Seven numbers come first, so the text is at index 7. Escaping left no colon in it, so it
    // fills exactly one field.
    if (fields.size() >= 8)
        Text = UnescapeText(fields[7]);
}

// Init does not touch FrameCounter, so its starting values are set here and a later Init keeps
// whatever it holds by then.
TMagnifyParam::TMagnifyParam()
{
    FrameCounter.Width = 100;
    FrameCounter.Height = 100;
    FrameCounter.FontSize = 26;
    FrameCounter.FontColor = 16777215;
    FrameCounter.BkColor = 0;
    FrameCounter.Text = QStringLiteral("0");
}

TMagnifyParam::~TMagnifyParam()
{
    ClearTexts();
}

// Both thumbnail sizes must be nonzero, since they are divisors below. For a 1920x1080 canvas and
// a 480x270 thumbnail, ThumbnailY is 810, both factors are 4, and the magnified area is 400x400 at
// X 1520.
void TMagnifyParam::Init(int wCanvas, int hCanvas, int wThumbnail, int hThumbnail)
{
    CanvasWidth = wCanvas;
    CanvasHeight = hCanvas;
    CanvasColor = 0;

    ThumbnailX = 0;
    ThumbnailY = hCanvas - hThumbnail;
    ThumbnailWidth = wThumbnail;
    ThumbnailHeight = hThumbnail;
    ThumbnailColor = 12632256;
    ThumbnailDarkness = 80;
    ThumbnailIncludeFrameCounter = 0;
    ThumbnailFrameCounterStart = 0;
    ThumbnailVisible = 1;

    RegionX = 0;
    RegionY = 0;
    RegionWidth = 100;
    RegionHeight = 100;
    RegionColor = 255;
    RegionThickness = 4;

    // The cast keeps the fraction: 1920 over 500 gives 3.84 and a MagnifyWidth of 384, where
    // integer division would give 3 and 300.
    m_xBmp2Thumb = double(wCanvas) / wThumbnail;
    m_yBmp2Thumb = double(hCanvas) / hThumbnail;

    // The 100 is the RegionWidth and RegionHeight set above, so the magnified area starts as the
    // region enlarged by the canvas to thumbnail ratio.
    MagnifyWidth = int32_t(RoundHalfEven(m_xBmp2Thumb * 100));
    MagnifyHeight = int32_t(RoundHalfEven(m_yBmp2Thumb * 100));
    MagnifyX = wCanvas - MagnifyWidth;
    MagnifyY = 0;
    MagnifyBrightness = 0;
    MagnifyContrast = 0;
    MagnifyInterpolation = QStringLiteral("Nearest Neighbor");
}

void TMagnifyParam::SetCanvas(const QString& part)
{
    // A part with a colon splits into at least two fields, which is what makes the reads of
    // fields[0] and fields[1] valid.
    if (!part.contains(u':'))
        return;
    QStringList fields = part.split(u':');
    for (QString& field : fields)
        field = TrimBlanks(field);
    CanvasWidth = IntFromText(fields[0], 0);
    CanvasHeight = IntFromText(fields[1], 0);
    if (fields.size() >= 3)
        CanvasColor = StrToInt(fields[2]);
}

// Thickness comes before colour here, unlike in Init. The order has to match the one Class2String
// writes.
void TMagnifyParam::SetRegion(const QString& part)
{
    if (part.contains(u':'))
        ReadFields(part.split(u':'), {&RegionX, &RegionY, &RegionWidth, &RegionHeight, &RegionThickness, &RegionColor});
}

void TMagnifyParam::SetThumbnail(const QString& part)
{
    if (part.contains(u':'))
        ReadFields(part.split(u':'), {&ThumbnailX, &ThumbnailY, &ThumbnailWidth, &ThumbnailHeight, &ThumbnailDarkness,
                                      &ThumbnailIncludeFrameCounter, &ThumbnailFrameCounterStart, &ThumbnailVisible,
                                      &ThumbnailColor});
}

void TMagnifyParam::SetMagnify(const QString& part)
{
    if (!part.contains(u':'))
        return;
    const QStringList fields = part.split(u':');
    ReadFields(fields, {&MagnifyX, &MagnifyY, &MagnifyWidth, &MagnifyHeight, &MagnifyBrightness, &MagnifyContrast});
    // The interpolation name is written without escaping, so it must not contain ":" or "|" if it
    // is to read back whole.
    if (fields.size() >= 7)
        MagnifyInterpolation = TrimBlanks(fields[6]);
}

void TMagnifyParam::SetFrameCounter(const QString& part)
{
    if (!TrimBlanks(part).isEmpty())
        FrameCounter.String2Class(part);
}

// Unlike the region, a part without a colon is read too: "5" sets FullX and leaves the other
// three.
void TMagnifyParam::SetFull(const QString& part)
{
    if (!TrimBlanks(part).isEmpty())
        ReadFields(part.split(u':'), {&FullX, &FullY, &FullW, &FullH});
}

void TMagnifyParam::ReadTexts(const QString& part)
{
    ClearTexts();
    // Splitting an empty string yields one empty record, which would add a text nobody stored.
    if (part.isEmpty())
        return;
    for (const QString& record : part.split(kTextSeparator))
        AddText(record);
}

bool TMagnifyParam::String2Class(const QString& str)
{
    if (str.isEmpty())
        return false;
    const QStringList parts = str.split(u'|');
    // The first four parts are required, the last three optional. This refusal comes before any
    // field has changed.
    if (parts.size() < 4)
        return false;
    using TReader = void (TMagnifyParam::*)(const QString&);
    // The order must be that of Class2String, because a part is matched by its position; its key
    // is only stripped, not looked up.
    static const std::array<std::pair<QLatin1StringView, TReader>, 7> readers{{
        {QLatin1StringView("Canvas="), &TMagnifyParam::SetCanvas},
        {QLatin1StringView("Region="), &TMagnifyParam::SetRegion},
        {QLatin1StringView("Thumbnail="), &TMagnifyParam::SetThumbnail},
        {QLatin1StringView("Magnify="), &TMagnifyParam::SetMagnify},
        {QLatin1StringView("FC="), &TMagnifyParam::SetFrameCounter},
        {QLatin1StringView("Full="), &TMagnifyParam::SetFull},
        {QLatin1StringView("Text="), &TMagnifyParam::ReadTexts},
    }};
    for (size_t i = 0; i < readers.size(); ++i) {
        // A text written before the later parts existed: a missing part counts as empty.
        QString part = qsizetype(i) < parts.size() ? parts[qsizetype(i)] : QString();
        // This removes the key wherever it occurs in the part, not just at the front. The reader
        // then runs even for an empty part, so a missing "Text=" part still clears the texts.
        part.remove(readers[i].first);
        (this->*readers[i].second)(part);
    }
    // Has to follow the loop, as the start value may have just been read from the thumbnail part.
    Counter = ThumbnailFrameCounterStart;
    return true;
}

// Writes all seven parts even when there are no texts; the line then ends in "|Text=", which reads
// back as an empty list.
QString TMagnifyParam::Class2String() const
{
    QStringList texts;
    for (int i = 0; i < m_Texts.Count(); ++i)
        texts << static_cast<const TMagnifyText*>(m_Texts.GetObject(i))->Class2String();
    return QStringLiteral("Canvas=") + Join({CanvasWidth, CanvasHeight, CanvasColor}) +
           QStringLiteral("|Region=") +
           Join({RegionX, RegionY, RegionWidth, RegionHeight, RegionThickness, RegionColor}) +
           QStringLiteral("|Thumbnail=") +
           Join({ThumbnailX, ThumbnailY, ThumbnailWidth, ThumbnailHeight, ThumbnailDarkness,
                 ThumbnailIncludeFrameCounter, ThumbnailFrameCounterStart, ThumbnailVisible, ThumbnailColor}) +
           QStringLiteral("|Magnify=") +
           Join({MagnifyX, MagnifyY, MagnifyWidth, MagnifyHeight, MagnifyBrightness, MagnifyContrast}) + u':' +
           MagnifyInterpolation + QStringLiteral("|FC=") + FrameCounter.Class2String() + QStringLiteral("|Full=") +
           Join({FullX, FullY, FullW, FullH}) + QStringLiteral("|Text=") + texts.join(kTextSeparator);
}

// A report with named fields, separated by ";" and with colours passed through ColorToHex. It
// leaves out the frame counter's settings and the texts, and String2Class cannot read it.
QString TMagnifyParam::Class2Report() const
{
    const auto color = [](int32_t value) { return ColorToHex(uint32_t(value)); };
    return QStringLiteral("Canvas=Width=%1:Height=%2:Color=%3").arg(CanvasWidth).arg(CanvasHeight).arg(color(CanvasColor)) +
           QStringLiteral(";Region=X=%1:Y=%2:Width=%3:Height=%4:Thickness=%5:Color=%6")
               .arg(FullX).arg(FullY).arg(FullW).arg(FullH).arg(RegionThickness).arg(color(RegionColor)) +
           QStringLiteral(";Thumbnail=X=%1:Y=%2:Width=%3:Height=%4:Darken=%5:Counter=%6:Color=%7")
               .arg(ThumbnailX).arg(ThumbnailY).arg(ThumbnailWidth).arg(ThumbnailHeight).arg(ThumbnailDarkness)
               .arg(ThumbnailFrameCounterStart).arg(color(ThumbnailColor)) +
           QStringLiteral(";Magnify=X=%1:Y=%2:Width=%3:Height=%4:Brightness=%5:Contrast=%6:Interpolation=")
               .arg(MagnifyX).arg(MagnifyY).arg(MagnifyWidth).arg(MagnifyHeight).arg(MagnifyBrightness)
               .arg(MagnifyContrast) +
           MagnifyInterpolation;
}

void TMagnifyParam::ClearTexts()
{
    // The cast restores the real type, so that the destructor runs and releases the Text string.
    // The list is emptied afterwards so that it keeps no pointers to deleted objects.
    for (int i = m_Texts.Count() - 1; i >= 0; --i)
        delete static_cast<TMagnifyText*>(m_Texts.GetObject(i));
    m_Texts.Clear();
}

void TMagnifyParam::AddText(const QString& str)
{
    // The unique_ptr owns the object until the list has it: if a field of the record raises, the
    // object is freed and the list stays unchanged.
    auto text = std::make_unique<TMagnifyText>();
    text->String2Class(str);
    m_Texts.AddObject(m_Texts.Count(), text.get());
    text.release();
}

// The object stays owned by this class. The pointer is valid only until ClearTexts runs, which the
// next successful String2Class also brings about.
TMagnifyText* TMagnifyParam::GetText(int idx) const
{
    if (idx < 0)
        return nullptr;
    return static_cast<TMagnifyText*>(m_Texts.GetObject(idx));
}
