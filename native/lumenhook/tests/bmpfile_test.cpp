// The BMP writer byte for byte, built here from the library's own source because it is not
// exported.
#include "BmpFile.h"
#include "LastError.h"
#include "TestSupport.h"

#include <QFile>

#include <array>
#include <vector>

namespace {

using lumenhook::LastErrorText;
using lumenhook::SetLastErrorText;
using lumenhook::WriteBmp;

class BmpFileTest : public vtest::TempDirTest {};

TEST_F(BmpFileTest, ThreeByTwoIsTheDocumentedLayout)
{
    // Rows 16 bytes apart, of which 12 are pixels: the writer advances by the stride.
    std::vector<uint8_t> bits(32, 0xEE);
    for (int row = 0; row < 2; ++row)
        for (int byte = 0; byte < 12; ++byte)
            bits[static_cast<size_t>(row) * 16 + byte] = static_cast<uint8_t>(row * 0x40 + byte);
    const QString path = TempPath("three.bmp");
    SetLastErrorText("earlier");
    ASSERT_EQ(WriteBmp(path.toUtf8().constData(), bits.data(), 3, 2, 16), 1);
    EXPECT_STREQ(LastErrorText(), "earlier");

    const std::array<uint8_t, 54> header{
        'B', 'M', 78, 0, 0, 0,  // file size
        0, 0, 0, 0,             // reserved
        54, 0, 0, 0,            // offset of the pixels
        40, 0, 0, 0,            // information header size
        3, 0, 0, 0,             // width
        0xFE, 0xFF, 0xFF, 0xFF, // height -2: rows top-down
        1, 0, 32, 0,            // planes, bits per pixel
        0, 0, 0, 0,             // uncompressed
        24, 0, 0, 0,            // image size
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    QByteArray expected(reinterpret_cast<const char*>(header.data()), header.size());
    for (int row = 0; row < 2; ++row)
        for (int byte = 0; byte < 12; ++byte)
            expected.append(static_cast<char>(row * 0x40 + byte));
    const QByteArray written = vtest::ReadFile(path);
    EXPECT_EQ(written.size(), 78);
    EXPECT_EQ(written.toHex().toStdString(), expected.toHex().toStdString());
}

TEST_F(BmpFileTest, RefusalsWithoutAText)
{
    const std::vector<uint8_t> bits(64, 1);
    const QByteArray path = TempPath("refused.bmp").toUtf8();
    struct Case {
        const char* what;
        const char* path;
        const uint8_t* bits;
        int32_t width, height;
    };
    const Case cases[] = {
        {"null pixels", path.constData(), nullptr, 2, 2},
        {"null path", nullptr, bits.data(), 2, 2},
        {"width 0", path.constData(), bits.data(), 0, 2},
        {"height -1", path.constData(), bits.data(), 2, -1},
        {"larger than the 32-bit size field", path.constData(), bits.data(), 40000, 30000},
    };
    for (const Case& c : cases) {
        SetLastErrorText("");
        EXPECT_EQ(WriteBmp(c.path, c.bits, c.width, c.height, c.width * 4), 0) << c.what;
        EXPECT_STREQ(LastErrorText(), "") << c.what;
    }
    EXPECT_FALSE(QFile::exists(TempPath("refused.bmp")));
}

}  // namespace
