#include "uPictureFiles.h"

#include "PictureTestSupport.h"
#include "TestSupport.h"

#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QLoggingCategory>

#include <random>

namespace {

using picturetest::FFmpegPicture;
using picturetest::FFmpegPictures;
using picturetest::TFFmpegDecode;
using picturetest::PSNR;
using picturetest::TestPictureFile;

class PictureFiles : public vtest::TempDirTest {
protected:
    // A copy of the file in the private folder under another name.
    QString CopyAs(const QString& source, const QString& name)
    {
        const QString path = TempPath(name);
        vtest::WriteFile(path, vtest::ReadFile(source));
        return path;
    }
    // A HEIC made by libheif's own encoder from a PNG.
    QString Heic(const QString& png, const QString& name, const QStringList& options = {})
    {
        const QString path = TempPath(name);
        const vtest::ProcessResult made =
            vtest::RunProcess("heif-enc", QStringList{"-q", "90"} + options + QStringList{"-o", path, png});
        EXPECT_EQ(made.exitCode, 0) << made.standardError.toStdString() << made.standardOutput.toStdString();
        return path;
    }
};

// Sizes users bring: one pixel, odd widths below 16, rows whose BMP padding is not zero.
const QSize kSizes[] = {{1, 1}, {7, 5}, {15, 9}, {33, 17}, {320, 240}};

TEST_F(PictureFiles, PngAndBmpEqualFFmpegsDecodeExactly)
{
    std::vector<TFFmpegDecode> files;
    for (const QString container : {"png", "bmp"})
        for (const QSize size : kSizes)
            files.push_back({TestPictureFile(size.width(), size.height(), container), size.width(), size.height(), {}});
    const std::vector<QImage> decoded = FFmpegPictures(files);
    for (size_t k = 0; k < files.size(); ++k) {
        SCOPED_TRACE(files[k].path.toStdString());
        QImage picture;
        ASSERT_TRUE(LoadPictureFile(files[k].path, picture));
        EXPECT_EQ(picture.format(), QImage::Format_BGR888);
        EXPECT_EQ(picture, decoded[k]);
    }
}

TEST_F(PictureFiles, PngAndBmpKindsEqualFFmpegsDecode)
{
    // Grey, palette, 16-bit, 1-bit and translucent pictures: colours as stored, alpha dropped as
    // FFmpeg drops it.
    // Channels of 16 bits are rounded to 8, and of 5 or 6 bits widened to 8, by each side in its
    // own way; every other kind is equal.
    const struct {
        const char* container;
        const char* name;
        QStringList options;
        double psnr;
    } kinds[] = {
        {"png", "gray", {"-pix_fmt", "gray"}, INFINITY},
        {"png", "pal8", {"-pix_fmt", "pal8"}, INFINITY},
        {"png", "rgba", {"-vf", "format=rgba,geq=r='X*8':g='Y*8':b=128:a='X*16'", "-pix_fmt", "rgba"}, INFINITY},
        {"png", "rgb48", {"-pix_fmt", "rgb48be"}, 50},
        {"bmp", "bgra", {"-pix_fmt", "bgra"}, INFINITY},
        {"bmp", "rgb565", {"-pix_fmt", "rgb565le"}, 35},
        {"bmp", "pal8", {"-pix_fmt", "pal8"}, INFINITY},
        {"bmp", "monob", {"-pix_fmt", "monob"}, INFINITY},
    };
    std::vector<TFFmpegDecode> files;
    for (const auto& kind : kinds)
        files.push_back({TestPictureFile(17, 11, kind.container, kind.options), 17, 11, {}});
    const std::vector<QImage> decoded = FFmpegPictures(files);
    for (const auto& kind : kinds) {
        SCOPED_TRACE(QString("%1 %2").arg(kind.container, kind.name).toStdString());
        const size_t k = size_t(&kind - kinds);
        QImage picture;
        ASSERT_TRUE(LoadPictureFile(files[k].path, picture));
        EXPECT_EQ(picture.format(), QImage::Format_BGR888);
        EXPECT_GE(PSNR(picture, decoded[k]), kind.psnr);
    }
}

TEST_F(PictureFiles, JpegIsWithin40dBOfFFmpegsDecode)
{
    std::vector<TFFmpegDecode> files;
    for (const QSize size : kSizes)
        files.push_back({TestPictureFile(size.width(), size.height(), "jpg", {"-q:v", "2", "-pix_fmt", "yuvj444p"}),
                         size.width(), size.height(), {}});
    const std::vector<QImage> decoded = FFmpegPictures(files);
    for (size_t k = 0; k < files.size(); ++k) {
        SCOPED_TRACE(QString("%1x%2").arg(files[k].w).arg(files[k].h).toStdString());
        QImage picture;
        ASSERT_TRUE(LoadPictureFile(files[k].path, picture));
        EXPECT_EQ(picture.format(), QImage::Format_BGR888);
        EXPECT_GE(PSNR(picture, decoded[k]), 40.0);
    }
}

TEST_F(PictureFiles, SubsampledJpegIsCloseToFFmpegsDecode)
{
    // With 4:2:0 chroma the two decoders differ in how they enlarge the chroma (libjpeg's
    // triangular filter against swscale's), which testsrc2's sharp colour edges show plainly:
    // about 39.6 dB against swscale's accurate bicubic chroma, 27.7 dB against its default.
    const QString file = TestPictureFile(320, 240, "jpg", {"-q:v", "2", "-pix_fmt", "yuvj420p"});
    QImage picture;
    ASSERT_TRUE(LoadPictureFile(file, picture));
    EXPECT_GE(PSNR(picture, FFmpegPicture(file, 320, 240, {"-sws_flags", "bicubic+accurate_rnd+full_chroma_int"})),
              38.0);
}

TEST_F(PictureFiles, HeicIsWithin30dBOfItsPngAndEqualsLibheifsOwnDecode)
{
    // 4:2:0 as cameras write it; the odd size without chroma subsampling, which on so small a
    // picture would blur most of testsrc2's colour detail away.
    const struct {
        QSize size;
        QStringList options;
    } cases[] = {{{320, 240}, {}}, {{33, 17}, {"-p", "chroma=444"}}};
    for (const auto& c : cases) {
        const int w = c.size.width(), h = c.size.height();
        SCOPED_TRACE(QString("%1x%2").arg(w).arg(h).toStdString());
        const QString png = TestPictureFile(w, h, "png");
        const QString heic = Heic(png, QString("p%1.heic").arg(w), c.options);
        QImage picture;
        ASSERT_TRUE(LoadPictureFile(heic, picture));
        EXPECT_EQ(picture.format(), QImage::Format_BGR888);
        EXPECT_GE(PSNR(picture, FFmpegPicture(png, w, h)), 30.0);
        const QString converted = TempPath(QString("p%1-converted.png").arg(w));
        ASSERT_EQ(vtest::RunProcess("heif-convert", {heic, converted}).exitCode, 0);
        EXPECT_EQ(picture, FFmpegPicture(converted, w, h));
    }
}

TEST_F(PictureFiles, ProgressiveJpegAndBytesAfterTheEndLoad)
{
    // The completeness check walks every scan of a progressive JPEG, and ignores what follows the
    // end marker (some cameras append data there).
    QImage source;
    ASSERT_TRUE(LoadPictureFile(TestPictureFile(64, 48, "png"), source));
    const QString progressive = TempPath("progressive.jpg");
    QImageWriter writer(progressive);
    writer.setProgressiveScanWrite(true);
    ASSERT_TRUE(writer.write(source));
    QImage expected, picture;
    ASSERT_TRUE(QImageReader(progressive).read(&expected));
    ASSERT_TRUE(LoadPictureFile(progressive, picture));
    EXPECT_EQ(picture, expected.convertToFormat(QImage::Format_BGR888));

    const QByteArray bytes = vtest::ReadFile(progressive);
    vtest::WriteFile(TempPath("trailing.jpg"), bytes + QByteArray(100, '\x5a'));
    EXPECT_TRUE(LoadPictureFile(TempPath("trailing.jpg"), picture));
    vtest::WriteFile(TempPath("cut.jpg"), bytes.left(bytes.size() - 10));
    EXPECT_FALSE(LoadPictureFile(TempPath("cut.jpg"), picture));
}

TEST_F(PictureFiles, TheKindIsToldByContentNotName)
{
    const QString png = TestPictureFile(33, 17, "png");
    QImage expected, picture;
    ASSERT_TRUE(LoadPictureFile(png, expected));
    ASSERT_TRUE(LoadPictureFile(CopyAs(png, "named.jpg"), picture));
    EXPECT_EQ(picture, expected);
    ASSERT_TRUE(LoadPictureFile(Heic(png, "named.png"), picture));
    EXPECT_EQ(picture.size(), expected.size());
}

TEST_F(PictureFiles, BadFilesFailAndLeaveThePictureAsItWas)
{
    const auto half = [&](const QString& source, const QString& name) {
        const QByteArray bytes = vtest::ReadFile(source);
        const QString path = TempPath(name);
        vtest::WriteFile(path, bytes.left(bytes.size() / 2));
        return path;
    };
    const QString png = TestPictureFile(320, 240, "png");
    vtest::WriteFile(TempPath("text.jpg"), "This is not a picture.\n");
    vtest::WriteFile(TempPath("empty.png"), "");
    vtest::WriteFile(TempPath("movie.jpg"), vtest::ReadFile(vtest::MakeClip({})));
    vtest::WriteFile(TempPath("picture.gif"), vtest::ReadFile(TestPictureFile(16, 16, "gif")));
    const QString cases[] = {
        half(png, "half.png"),
        half(TestPictureFile(320, 240, "jpg", {"-q:v", "2"}), "half.jpg"),
        half(TestPictureFile(320, 240, "bmp"), "half.bmp"),
        half(Heic(png, "whole.heic"), "half.heic"),
        TempPath("text.jpg"),
        TempPath("empty.png"),
        TempPath("movie.jpg"),
        TempPath("picture.gif"),
        TempPath("missing.jpg"),
        TempPath(),
        QString(),
    };
    for (const QString& path : cases) {
        SCOPED_TRACE(path.toStdString());
        QImage picture(3, 2, QImage::Format_BGR888);
        picture.fill(Qt::red);
        const QImage before = picture;
        EXPECT_FALSE(LoadPictureFile(path, picture));
        EXPECT_EQ(picture, before);
    }
}

// The JPEG with an APP1 EXIF segment holding one IFD entry, Orientation (0x0112) = value, placed
// right after the start marker.
QByteArray WithExifOrientation(const QByteArray& jpeg, quint16 value)
{
    QByteArray tiff = QByteArray::fromHex("49492a0008000000"  // little-endian TIFF, IFD at 8
                                          "0100"              // one entry
                                          "120103000100000000000000"  // Orientation, SHORT, 1
                                          "00000000");        // no next IFD
    tiff[8 + 2 + 8] = char(value & 0xFF);
    tiff[8 + 2 + 9] = char(value >> 8);
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment = QByteArray::fromHex("ffe1");
    const int length = int(payload.size()) + 2;
    segment.append(char(length >> 8)).append(char(length & 0xFF)).append(payload);
    return jpeg.left(2) + segment + jpeg.mid(2);
}

TEST_F(PictureFiles, ExifOrientationIsNotApplied)
{
    const QString plain = TestPictureFile(64, 32, "jpg", {"-q:v", "2"});
    const QString rotated = TempPath("orientation6.jpg");
    vtest::WriteFile(rotated, WithExifOrientation(vtest::ReadFile(plain), 6));
    // The tag is real: a reader that applies it turns the picture.
    QImageReader turning(rotated);
    turning.setAutoTransform(true);
    EXPECT_EQ(turning.read().size(), QSize(32, 64));

    QImage expected, picture;
    ASSERT_TRUE(LoadPictureFile(plain, expected));
    ASSERT_TRUE(LoadPictureFile(rotated, picture));
    EXPECT_EQ(picture.size(), QSize(64, 32));
    EXPECT_EQ(picture, expected);
}

TEST_F(PictureFiles, OversizedPicturesAreRefused)
{
    // A PNG whose header claims 60000 x 60000 (10 GB of pixels), with a valid header checksum.
    const QString png = TempPath("huge.png");
    const vtest::ProcessResult patched = vtest::RunProcess(
        "python3", {"-c",
                    "import sys, struct, zlib\n"
                    "d = bytearray(open(sys.argv[1], 'rb').read())\n"
                    "d[16:24] = struct.pack('>II', 60000, 60000)\n"
                    "d[29:33] = struct.pack('>I', zlib.crc32(bytes(d[12:29])))\n"
                    "open(sys.argv[2], 'wb').write(d)\n",
                    TestPictureFile(16, 16, "png"), png});
    ASSERT_EQ(patched.exitCode, 0) << patched.standardError.toStdString();
    QImage picture;
    EXPECT_FALSE(LoadPictureFile(png, picture));
    EXPECT_TRUE(picture.isNull());
}

// Every reader of outside files meets damaged ones: cut anywhere, bytes overwritten. None may
// crash or hand back a picture that is not 24-bit.
TEST_F(PictureFiles, DamagedFilesNeverCrash)
{
    QLoggingCategory::setFilterRules("qt.gui.imageio.jpeg=false");
    const QString png = TestPictureFile(48, 32, "png");
    const QString sources[] = {png, TestPictureFile(48, 32, "jpg"), TestPictureFile(48, 32, "bmp"),
                               Heic(png, "mutate.heic")};
    std::mt19937 random(25);
    int loaded = 0, refused = 0;
    for (const QString& source : sources) {
        const QByteArray original = vtest::ReadFile(source);
        ASSERT_GT(original.size(), 64);
        for (int round = 0; round < 60; ++round) {
            QByteArray bytes = original;
            if (round < 20) {
                bytes.truncate(qsizetype(random() % bytes.size()));
            } else {
                const int changes = 1 + int(random() % 8);
                for (int i = 0; i < changes; ++i) {
                    // Mostly the headers, where sizes and offsets live.
                    const qsizetype at = round % 2 ? qsizetype(random() % std::min<qsizetype>(bytes.size(), 200))
                                                   : qsizetype(random() % bytes.size());
                    bytes[at] = char(random());
                }
            }
            const QString path = TempPath("mutated");
            vtest::WriteFile(path, bytes);
            QImage picture;
            if (LoadPictureFile(path, picture)) {
                ++loaded;
                EXPECT_EQ(picture.format(), QImage::Format_BGR888);
                EXPECT_FALSE(picture.isNull());
            } else {
                ++refused;
                EXPECT_TRUE(picture.isNull());
            }
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(loaded, 0);
}

}  // namespace
