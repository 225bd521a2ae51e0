/*
 * Checks the byte layout of strings and integers in streams, the text file writer, and the helpers
 * that format, parse and compare texts. The stream tests write values or hand-made bytes, rewind,
 * and check both the result and the position left behind, because callers read several values in a
 * row. Size texts depend on the locale of the process, so one test starts this same program again
 * with another environment and lets the child run the table. The remaining tests are tables that
 * mark the borders between accepted and refused input.
 */
#include "uCommonLibs.h"

#include "TStream.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QtEndian>

#include <algorithm>

namespace {

// Returns a copy of the whole content, whatever the current position. The cast is there because
// Size() is called on a const stream.
QByteArray Bytes(const TMemoryStream& stream)
{
    return QByteArray(reinterpret_cast<const char*>(stream.Memory()), qsizetype(const_cast<TMemoryStream&>(stream).Size()));
}

// Writes only the eight-byte little-endian count that precedes a string, so that a test can claim
// a length that does not match the data. A count of 10 becomes 0A followed by seven zero bytes.
void WriteCount(TMemoryStream& stream, int64_t count)
{
    uint8_t bytes[8];
    qToLittleEndian(count, bytes);
    stream.WriteBuffer(bytes, 8);
}

TEST(StreamStrings, RoundTripEmptyAndNonAsciiTexts)
{
    TMemoryStream stream;
    WriteStringToStream(stream, "");
    EXPECT_EQ(Bytes(stream), QByteArray(8, '\0'));
    const QString text = QString::fromUtf8("Beweis Ärger 証拠 🎥");
    WriteStringToStream(stream, text);
    // The sixteen bytes are two counts, one for the empty text and one for this text. The count is
    // in UTF-8 bytes, not characters: the text has 18 UTF-16 units but takes 25 bytes, so the
    // stream holds 41.
    EXPECT_EQ(stream.Size(), 16 + text.toUtf8().size());
    stream.SetPosition(0);
    EXPECT_EQ(ReadStringFromStream(stream), "");
    EXPECT_EQ(ReadStringFromStream(stream), text);
    EXPECT_EQ(stream.Position(), stream.Size());

    // Position 16 lies just behind the second count, at the first byte of the text.
    stream.SetPosition(16);
    EXPECT_EQ(ReadStringFromStream(stream, 6), "Beweis");  // a fixed length reads no count
    EXPECT_EQ(stream.Position(), 22);
}

TEST(StreamStrings, ShortStreamsBadCountsAndTheLimit)
{
    EXPECT_EQ(kStreamStringLimit, 0x40000000);
    EXPECT_EQ(kStreamStringLimitSmall, 0x100000);

    TMemoryStream stream;
    stream.WriteBuffer("0123456789", 10);
    stream.SetPosition(3);  // seven bytes before the end
    // Seven bytes cannot hold a count, so nothing is consumed. The same goes for a fixed length of
    // 8 below, unlike a count read from the stream, which may exceed the data and then yields what
    // is left.
    EXPECT_EQ(ReadStringFromStream(stream), "");
    EXPECT_EQ(stream.Position(), 3);
    EXPECT_EQ(ReadStringFromStream(stream, 8), "");
    EXPECT_EQ(stream.Position(), 3);

    // Each stream holds 8 bytes of count and 12 of text. A position of 8 means that the count was
    // read and refused, 18 that ten characters followed, and 20 that the stream was read to its
    // end.
    const struct { int64_t count; int64_t limit; QString expected; int64_t position; } rows[] = {
        {-1, kStreamStringLimit, "", 8},
        {INT64_MIN, kStreamStringLimit, "", 8},
        {10, 10, "abcdefghij", 18},       // at the limit: read
        {11, 10, "", 8},                  // above: '' with the count consumed
        {kStreamStringLimit, kStreamStringLimit, "abcdefghijkl", 20},  // beyond the data: the rest
        {kStreamStringLimit + 1, kStreamStringLimit, "", 8},
        {kStreamStringLimitSmall + 1, kStreamStringLimitSmall, "", 8},
        {INT64_MAX, INT64_MAX, "abcdefghijkl", 20},  // nothing allocated from the count
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.count);
        TMemoryStream s;
        WriteCount(s, r.count);
        s.WriteBuffer("abcdefghijkl", 12);
        s.SetPosition(0);
        // A length of 0 means that the count is taken from the stream.
        EXPECT_EQ(ReadStringFromStream(s, 0, r.limit), r.expected);
        EXPECT_EQ(s.Position(), r.position);
    }
}

TEST(StreamIntegers, FourBytesOrWhatRemains)
{
    TMemoryStream stream;
    WriteIntegerToStream(stream, -5);
    WriteIntegerToStream(stream, 0x7FFFFFFF);
    stream.WriteBuffer("\x34\x12", 2);
    EXPECT_EQ(Bytes(stream).left(8), QByteArray("\xFB\xFF\xFF\xFF\xFF\xFF\xFF\x7F", 8));
    stream.SetPosition(0);
    EXPECT_EQ(ReadIntegerFromStream(stream), -5);
    EXPECT_EQ(ReadIntegerFromStream(stream), 0x7FFFFFFF);
    // The bytes 34 12 fill the low half and the missing high bytes count as zero. A cut-off
    // integer therefore looks like a valid one, and the end of the stream looks like a stored 0.
    EXPECT_EQ(ReadIntegerFromStream(stream), 0x1234);  // two bytes left: the low bytes
    EXPECT_EQ(ReadIntegerFromStream(stream), 0);       // at the end
}

class TextFiles : public vtest::TempDirTest {};

TEST_F(TextFiles, SaveTextFileUTF8WritesTheByteOrderMark)
{
    const QString path = TempPath("notes.txt");
    SaveTextFileUTF8(path, QString::fromUtf8("Zeuge: Müller\n"));
    EXPECT_EQ(vtest::ReadFile(path), QByteArray("\xEF\xBB\xBF") + QString::fromUtf8("Zeuge: Müller\n").toUtf8());
    // Saving again replaces the old text, and even an empty text leaves the three bytes of the
    // mark.
    SaveTextFileUTF8(path, "");
    EXPECT_EQ(vtest::ReadFile(path), "\xEF\xBB\xBF");
    // The missing parent folder is not created; the caller gets an exception.
    EXPECT_THROW(SaveTextFileUTF8(TempPath("no/folder.txt"), "x"), EFCreateError);
}

// Runs in a child started with LC_ALL set (see ByteSizeTexts.FollowTheLocale).
TEST(ByteSizeTextsChildProcess, Table)
{
    const QByteArray separator = qgetenv("VARNHOLT_DECIMAL_POINT");
    if (separator.isEmpty())
        return;  // only meaningful inside the child the parent test starts
    // The unit is chosen before rounding: 1048575 bytes is still below 1 MB, so it shows as
    // 1024.00 KB. Negative sizes stay in bytes, and TB is the last unit however large the number
    // grows.
    const struct { int64_t bytes; const char* text; } rows[] = {
        {0, "0 Bytes"},
        {-5, "-5 Bytes"},
        {512, "512 Bytes"},
        {1023, "1023 Bytes"},
        {1024, "1.00 KB"},
        {1152, "1.12 KB"},  // 1.125: the half goes to the even neighbour
        {1536, "1.50 KB"},
        {1048575, "1024.00 KB"},
        {1048576, "1.00 MB"},
        {1073741824, "1.00 GB"},
        {1099511627776, "1.00 TB"},
        {2000 * 1099511627776, "2000.00 TB"},  // no group separator
    };
    for (const auto& r : rows) {
        QString expected = QString::fromLatin1(r.text);
        expected.replace(u'.', QChar::fromLatin1(separator[0]));
        EXPECT_EQ(FormatByteSize(r.bytes), expected) << r.bytes;
    }
    // The numeric helpers round to two decimals too, so 1152 / 1024 = 1.125 comes back as 1.12.
    EXPECT_FLOAT_EQ(BytesToKB(1152), 1.12f);
    EXPECT_FLOAT_EQ(BytesToMB(1048576 * 3 / 2), 1.5f);
    EXPECT_FLOAT_EQ(BytesToGB(1073741824LL * 5), 5.0f);
    EXPECT_FLOAT_EQ(BytesToTB(1099511627776LL / 8 * 3), 0.38f);  // 0.375 to the even 0.38
}

TEST(ByteSizeTexts, FollowTheLocale)
{
    for (const auto& [locale, point] : {std::pair{"C", "."}, std::pair{"de_DE.UTF-8", ","}}) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LC_ALL", locale);
        env.insert("VARNHOLT_DECIMAL_POINT", point);
        child.setProcessEnvironment(env);
        // The filter keeps the child to the table. Without it the child would run this test as
        // well and start further children.
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=ByteSizeTextsChildProcess.Table"});
        ASSERT_TRUE(child.waitForFinished(50000));
        const QByteArray output = child.readAllStandardOutput();
        EXPECT_EQ(child.exitCode(), 0) << locale << "\n" << output.toStdString();
        // An exit code of 0 is not enough, because a filter that matches no test also succeeds.
        // This line fails if the table test is ever renamed.
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    }
}

TEST(NumberTexts, IsNumeric)
{
    // Decimal numbers must fit a signed 32-bit integer, while hexadecimal ones may use all 32
    // bits: 2147483648 is refused but $FFFFFFFF passes. Leading blanks are accepted, trailing ones
    // are not.
    const std::pair<const char*, bool> rows[] = {
        {"123", true}, {"  -42", true}, {"+7", true}, {"0", true},
        {"2147483647", true}, {"2147483648", false}, {"-2147483648", true}, {"-2147483649", false},
        {"$FF", true}, {"$ff", true}, {"x1F", true}, {"X1f", true}, {"0x1F", true}, {"0X10", true},
        {"$FFFFFFFF", true},  // the 32-bit pattern of -1
        {"$100000000", false}, {"-$10", true}, {"00000000000000000001", true},
        {"", false}, {" ", false}, {"-", false}, {"$", false}, {"0x", false}, {"12a", false},
        {"12 ", false}, {"1.5", false}, {"$G1", false}, {"1e3", false}, {"--1", false},
    };
    for (const auto& [text, numeric] : rows)
        EXPECT_EQ(IsNumeric(QString::fromLatin1(text)), numeric) << text;
}

TEST(NumberTexts, ExtractParamValue)
{
    // The value runs from the first occurrence of the key to the next delimiter or the end of the
    // text. A missing key, an empty key and an empty value all give "", so callers cannot tell
    // them apart.
    const struct { const char* text; const char* key; const char* delimiter; const char* value; } rows[] = {
        {"gain=3", "gain=", ",", "3"},
        {"gain=,3", "gain=", ",", ""},
        {"volume=2:gain=7,x=1", "gain=", ",", "7"},
        {"gain=1.5:x", "gain=", ":", "1.5"},
        {"Gain=3", "gain=", ",", ""},  // the key's case matters
        {"level=3", "gain=", ",", ""},
        {"", "gain=", ",", ""},
        {"   ", "gain=", ",", ""},
        {"gain=3,4 gain=5", "gain=", ",", "3"},
        {"a=1", "", ",", ""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(ExtractParamValue(r.text, r.key, r.delimiter), QString::fromLatin1(r.value)) << r.text;
}

TEST(NumberTexts, Colours)
{
    EXPECT_EQ(ColorToHex(0x0000FF), "FF0000");
    // Red sits in the lowest byte of the number but comes first in the text: 0x563412 has red 12,
    // green 34 and blue 56.
    EXPECT_EQ(ColorToHex(0x563412), "123456");
    EXPECT_EQ(ColorToHex(0xFF0000), "0000FF");
    // Every # is dropped, wherever it stands, and only the first six digits left are used, so
    // "12345678" reads like "123456".
    const std::pair<const char*, uint32_t> good[] = {
        {"#FF0000", 0x0000FF}, {"FF0000", 0x0000FF}, {"#00ff00", 0x00FF00}, {"#0000FF", 0xFF0000},
        {"##12#3456", 0x563412}, {"12345678", 0x563412}};
    for (const auto& [text, color] : good)
        EXPECT_EQ(HexToColor(text), color) << text;
    for (const char* bad : {"#GG0000", "#FF000", "#FF00", "", "#", "12 456"})
        EXPECT_THROW(HexToColor(bad), EConvertError) << bad;
    EXPECT_EQ(InvertColor(0x0000FF), 0xFFFF00u);  // red to cyan
    EXPECT_EQ(InvertColor(0xAB123456), 0xEDCBA9u);  // top byte zero
}

TEST(NumberTexts, CompareStringsLogical)
{
    // Runs of digits compare by value and letters without regard to case. Only when that ends in a
    // tie does the exact text decide, which puts "A" before "a" and "x01" before "x1".
    const struct { const char* a; const char* b; int sign; } rows[] = {
        {"file2", "file10", -1},
        {"File10", "file9", 1},
        {"abc", "ABD", -1},
        {"a1b2", "a1b10", -1},
        {"99999999999999999999", "100000000000000000000", -1},  // beyond 64 bits
        {"x01", "x1", -1},  // equal by value: the exact text decides
        {"a", "A", 1},
        {"", "a", -1},
        {"img", "img1", -1},
        {"same", "same", 0},
    };
    for (const auto& r : rows) {
        const QStringList list{r.a, r.b};
        EXPECT_EQ(CompareStringsLogical(list, 0, 1), r.sign) << r.a << " " << r.b;
        // Swapping the arguments must flip the sign. Sorting relies on this, since std::sort needs
        // a consistent order.
        EXPECT_EQ(CompareStringsLogical(list, 1, 0), -r.sign) << r.a << " " << r.b;
    }
    QStringList names{"img10.png", "IMG2.png", "img1.png", "img02.png", "Img2.png", "clip.mp4"};
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return CompareLogical(a, b) < 0; });
    // Three names tie as "img" with the number 2. Their exact text settles the order, capitals
    // first: IMG2, Img2, img02.
    EXPECT_EQ(names, (QStringList{"clip.mp4", "img1.png", "IMG2.png", "Img2.png", "img02.png", "img10.png"}));
}

}  // namespace
