// Length-prefixed strings and integers in streams, UTF-8 text files, byte-size, parameter and
// colour texts, and the system routines.

#include "uCommonLibs.h"

#include "GpuNames.h"
#include "ProcessList.h"
#include "ShowInFolder.h"
#include "TStream.h"

#include <QLocale>
#include <QtEndian>

#include <algorithm>
#include <cmath>

// The prefix is the number of UTF-8 bytes, not of characters, as 8 little-endian bytes: "é" gives
// the count 2 and then two bytes. An empty text is eight zero bytes and nothing more.
// ReadStringFromStream with fixedLength 0 reads this form back.
void WriteStringToStream(TStream& stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    uint8_t count[8];
    qToLittleEndian<int64_t>(bytes.size(), count);
    stream.WriteBuffer(count, 8);
    if (!bytes.isEmpty())
        stream.WriteBuffer(bytes.constData(), bytes.size());
}

// A fixedLength other than 0 means that the text has no count in front of it and is that many
// bytes long. A count that is negative or above limit gives an empty text, but its 8 bytes have
// been read by then, so the stream stands after them.
QString ReadStringFromStream(TStream& stream, int64_t fixedLength, int64_t limit)
{
    const int64_t size = stream.Size();
    const int64_t needed = fixedLength != 0 ? fixedLength : 8;
    if (stream.Position() + needed > size)
        return {};
    int64_t count = fixedLength;
    if (fixedLength == 0) {
        uint8_t bytes[8];
        if (stream.Read(bytes, 8) != 8)
            return {};
        count = qFromLittleEndian<int64_t>(bytes);
    }
    if (count < 0 || count > limit)
        return {};
    // The count comes from a file: allocate no more than the stream still holds.
    const int64_t take = std::min(count, std::max<int64_t>(size - stream.Position(), 0));
    QByteArray text(qsizetype(take), Qt::Uninitialized);
    // Keeps just the bytes that arrived, so a count of 10 with 4 bytes left gives the text of
    // those 4 bytes.
    text.resize(qsizetype(stream.Read(text.data(), take)));
    return QString::fromUtf8(text);
}

void WriteIntegerToStream(TStream& stream, int32_t value)
{
    uint8_t bytes[4];
    qToLittleEndian(value, bytes);
    stream.WriteBuffer(bytes, 4);
}

// At the end of the stream the result is 0, which a caller cannot tell from a stored 0.
int32_t ReadIntegerFromStream(TStream& stream)
{
    if (stream.Position() >= stream.Size())
        return 0;
    // Zeroed first, so bytes a short read leaves unfilled count as 0: 01 02 alone gives 513.
    uint8_t bytes[4] = {};
    stream.Read(bytes, 4);
    return qFromLittleEndian<int32_t>(bytes);
}

void SaveTextFileUTF8(const QString& fileName, const QString& text)
{
    TFileStream file(fileName, fmCreate);
    // The three bytes in front are the UTF-8 byte order mark.
    const QByteArray bytes = QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    file.WriteBuffer(bytes.constData(), bytes.size());
}

namespace {

float RoundedUnits(int64_t bytes, double unit)
{
    return float(std::nearbyint(double(bytes) / unit * 100.0) / 100.0);
}

// The decimal sign is the system locale's, but thousands are not grouped, which matters for values
// that round up to 1024.00.
QString UnitText(float value, const char* unit)
{
    QLocale locale = QLocale::system();
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(double(value), 'f', 2) + u' ' + QLatin1String(unit);
}

int HexDigit(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - '0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - 'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - 'A' + 10;
    return -1;
}

}  // namespace

float BytesToKB(int64_t bytes) { return RoundedUnits(bytes, 1024.0); }
float BytesToMB(int64_t bytes) { return RoundedUnits(bytes, 1048576.0); }
float BytesToGB(int64_t bytes) { return RoundedUnits(bytes, 1073741824.0); }
float BytesToTB(int64_t bytes) { return RoundedUnits(bytes, 1099511627776.0); }

// The unit is chosen from the exact byte count before rounding, so 1048575 bytes are still below
// the MB step and show as 1024.00 KB. A negative count ends in the plain "Bytes" branch.
QString FormatByteSize(int64_t bytes)
{
    if (bytes >= 1099511627776)
        return UnitText(BytesToTB(bytes), "TB");
    if (bytes >= 1073741824)
        return UnitText(BytesToGB(bytes), "GB");
    if (bytes >= 1048576)
        return UnitText(BytesToMB(bytes), "MB");
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" Bytes");
    return UnitText(BytesToKB(bytes), "KB");
}

// Takes what follows the first, case-sensitive occurrence of key, up to the delimiter or else to
// the end of the text. The key must include its own separator: "a=1;b=2" with key "b=" and
// delimiter ";" gives "2".
QString ExtractParamValue(const QString& text, const QString& key, const QString& delimiter)
{
    // all_of is true for an empty range, so this also covers an empty text.
    if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0x20; }) || key.isEmpty())
        return {};
    const qsizetype at = text.indexOf(key);
    if (at < 0)
        return {};
    const QString rest = text.mid(at + key.size());
    const qsizetype end = delimiter.isEmpty() ? -1 : rest.indexOf(delimiter);
    return end < 0 ? rest : rest.left(end);
}

// Accepts leading spaces, one sign, an optional hex prefix ("$", "x" or "0x") and then digits to
// the very end; a trailing space makes it false.
bool IsNumeric(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    int base = 10;
    if (i < text.size() && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    // A sign or prefix with no digit after it is not a number.
    if (i == text.size())
        return false;
    // Hex gives a 32-bit pattern ($FFFFFFFF is -1); decimal must fit the signed range.
    const uint64_t max = base == 16 ? 0xFFFFFFFFu : negative ? 0x80000000u : 0x7FFFFFFFu;
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const int digit = HexDigit(text[i]);
        // HexDigit also knows a to f, so the comparison with base is what refuses them in a
        // decimal number.
        if (digit < 0 || digit >= base)
            return false;
        value = value * uint64_t(base) + uint64_t(digit);
        // Checked after each digit, so value stays within 32 bits between rounds and the 64-bit
        // product cannot overflow, however long the text is.
        if (value > max)
            return false;
    }
    return true;
}

// The lowest byte is written first and the top byte is dropped: 0x0080FF gives "FF8000", which
// HexToColor turns back into 0x0080FF.
QString ColorToHex(uint32_t color)
{
    return QString::asprintf("%02X%02X%02X", color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

uint32_t HexToColor(const QString& text)
{
    QString digits = text;
    digits.remove(u'#');
    uint32_t color = 0;
    for (int k = 0; k < 3; ++k) {
        const QString pair = digits.mid(k * 2, 2);
        const int high = pair.size() == 2 ? HexDigit(pair[0]) : -1;
        const int low = pair.size() == 2 ? HexDigit(pair[1]) : -1;
        // A text with fewer than six digits ends here too, as its missing pair is shorter than two
        // characters. Characters after the sixth are not looked at.
        if (high < 0 || low < 0)
            throw EConvertError(QStringLiteral("'$%1' is not a valid integer value").arg(pair));
        color |= uint32_t(high * 16 + low) << (8 * k);
    }
    return color;
}

uint32_t InvertColor(uint32_t color)
{
    // The mask keeps the top byte 0, so inverting twice gives back the lower 24 bits.
    return ~color & 0xFFFFFF;
}

bool OpenFolderAndSelectFile(const QString& path)
{
    QString local = path;
    local.remove(QStringLiteral("\\\\?\\"));
    return platform::ShowInFolder(local);
}

bool RevealInExplorer(const QString& path)
{
    return OpenFolderAndSelectFile(path);
}

bool IsProcessRunning(const QString& exeName)
{
    return platform::IsProcessRunning(exeName);
}

QString GetVideoControllerNames()
{
    return platform::VideoControllerNames().join(u',');
}
