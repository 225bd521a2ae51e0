// File names that are not UTF-8: the byte mapping round-trips every name, and the foundation
// lists, opens, sizes, times and digests such files as md5sum sees them.
#include "FileNameBytes.h"

#include "TStream.h"
#include "UIntList.h"
#include "uCommonLibs.h"
#include "uPictureFiles.h"
#include "uYUVHandler.h"

#include "TestSupport.h"

#include <QBuffer>
#include <QMap>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>

namespace {

QByteArray Bytes(std::initializer_list<unsigned char> values)
{
    QByteArray out;
    for (unsigned char v : values)
        out.append(char(v));
    return out;
}

QString Text(std::initializer_list<char16_t> units)
{
    QString out;
    for (char16_t u : units)
        out.append(QChar(u));
    return out;
}

}  // namespace

TEST(FileNameBytes, EveryByteSequenceRoundTrips)
{
    struct Case {
        QByteArray bytes;
        QString name;  // the expected text
    };
    const Case cases[] = {
        {"plain.mp4", "plain.mp4"},
        {QString("caf\u00e9 \u00fc\u20ac.mp4").toUtf8(), QString("caf\u00e9 \u00fc\u20ac.mp4")},
        {Bytes({0xF0, 0x9F, 0x8E, 0xA5}), QString::fromUtf8("\xF0\x9F\x8E\xA5")},  // a pair of surrogates
        {Bytes({0xFF, 0xFE, 0x80}), Text({0xDCFF, 0xDCFE, 0xDC80})},
        {Bytes({'c', 'a', 'f', 0xE9, '.', 'b'}), Text({'c', 'a', 'f', 0xDCE9, '.', 'b'})},  // Latin-1
        {Bytes({0xC0, 0xAF}), Text({0xDCC0, 0xDCAF})},                      // overlong "/"
        {Bytes({0xED, 0xA0, 0x80}), Text({0xDCED, 0xDCA0, 0xDC80})},        // an encoded surrogate
        {Bytes({0xF4, 0x90, 0x80, 0x80}), Text({0xDCF4, 0xDC90, 0xDC80, 0xDC80})},  // past U+10FFFF
        {Bytes({0xE2, 0x82}), Text({0xDCE2, 0xDC82})},                      // cut short
        {Bytes({0xC3, 0xA9, 0xC3}), Text({0xE9, 0xDCC3})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        EXPECT_EQ(FileNameFromBytes(c.bytes), c.name);
        EXPECT_EQ(FileNameToBytes(c.name), c.bytes);
    }
    // Any bytes at all.
    std::mt19937 random(6);
    for (int round = 0; round < 20000; ++round) {
        QByteArray bytes(1 + int(random() % 12), '\0');
        for (char& b : bytes)
            b = char(random() % 4 ? 0x80 + random() % 0x80 : random() % 0x100);
        const QString name = FileNameFromBytes(bytes);
        ASSERT_EQ(FileNameToBytes(name), bytes) << bytes.toHex().toStdString();
        ASSERT_EQ(FileNameFromBytes(FileNameToBytes(name)), name);
    }
    // Valid UTF-8 reads as Qt reads it; text typed by a person is UTF-8.
    const QString typed = QString::fromUtf8("Fall 17 \xC3\xA4\xE2\x82\xAC \xF0\x9F\x8E\xA5");
    EXPECT_EQ(FileNameToBytes(typed), typed.toUtf8());
    EXPECT_EQ(FileNameFromBytes(typed.toUtf8()), typed);
    EXPECT_EQ(FileNameToBytes(QString(QChar(0xD800))), QByteArray("\xEF\xBF\xBD"));
    // Shown to a person: one replacement character per foreign byte.
    EXPECT_EQ(FileNameForDisplay(FileNameFromBytes(Bytes({'a', 0xFF, 0xFE, 'b'}))), QString("a\uFFFD\uFFFDb"));
    EXPECT_EQ(FileNameForDisplay(typed), typed);
}

class FileNamesOnDisk : public vtest::TempDirTest {
protected:
    // QTemporaryDir removes through Qt's own (lossy) names: the foreign ones go first.
    void TearDown() override { vtest::RunProcess("rm", {"-rf", TempPath("names")}); }
};

TEST_F(FileNamesOnDisk, ListedOpenedSizedTimedAndDigestedAsMd5sumSeesThem)
{
    const QByteArray folder = FileNameToBytes(TempPath("names"));
    ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    struct Entry {
        QByteArray name;
        QByteArray contents;
    };
    const Entry entries[] = {
        {Bytes({'c', 'l', 'i', 'p', 0xFF, 0xFE, 0x80, '.', 'b', 'i', 'n'}), QByteArray(70001, 'x') + "ff"},
        {Bytes({'f', 'a', 'l', 'l', 0xE9, '.', 'b', 'i', 'n'}), "latin-1"},
        {QString::fromUtf8("f\xC3\xA4ll \xE2\x82\xAC.bin").toUtf8(), "utf-8"},
        {"plain.bin", QByteArray(5000, '\x07')},
    };
    // Written through the system calls with the raw bytes, not through the mapping under test.
    for (const Entry& e : entries) {
        const int fd = ::open((folder + '/' + e.name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0) << e.name.toHex().toStdString();
        ASSERT_EQ(::write(fd, e.contents.constData(), size_t(e.contents.size())), e.contents.size());
        ::close(fd);
    }
    // md5sum's digests by path bytes, the names found by find.
    QMap<QByteArray, QString> md5sum;
    const vtest::ProcessResult run =
        vtest::RunProcess("find", {TempPath("names"), "-type", "f", "-exec", "md5sum", "{}", "+"});
    ASSERT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    for (const QByteArray& line : run.standardOutput.split('\n'))
        if (line.size() > 34)
            md5sum.insert(line.mid(34), QString::fromLatin1(line.left(32)));
    ASSERT_EQ(md5sum.size(), int(std::size(entries)));

    QStringList listed;
    ASSERT_TRUE(GetFolderFileList(FileNameFromBytes(folder), listed, false));
    QStringList found, folderNames;
    TIntList sizes, created, modified;
    FindFilesRecursiveEx(found, folderNames, sizes, created, modified, FileNameFromBytes(folder), "*.bin");
    EXPECT_EQ(found, listed);
    ASSERT_EQ(listed.size(), int(std::size(entries)));
    for (int i = 0; i < listed.size(); ++i) {
        const QString& path = listed[i];
        const QByteArray bytes = FileNameToBytes(path);
        SCOPED_TRACE(bytes.toHex().toStdString());
        ASSERT_TRUE(md5sum.contains(bytes)) << "listed under a name that is not on disk";
        const Entry* entry = nullptr;
        for (const Entry& e : entries)
            if (folder + '/' + e.name == bytes)
                entry = &e;
        ASSERT_TRUE(entry);

        EXPECT_TRUE(RegularFileExists(path));
        EXPECT_EQ(GetFileSize64(path), entry->contents.size());
        EXPECT_EQ(sizes[i], entry->contents.size());
        QDateTime c, a, w;
        EXPECT_TRUE(GetFileTimes(path, c, a, w));
        TMemoryStream loaded;
        loaded.LoadFromFile(path);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(loaded.Memory()), qsizetype(loaded.Size())),
                  entry->contents);
        EXPECT_EQ(MD5FromFile(path), md5sum[bytes]);
        EXPECT_EQ(GetFileMD5(path), md5sum[bytes].toUpper());
        const TFileDigests all = FileDigests(path, dkMD5 | dkSHA256);
        EXPECT_TRUE(all.Success) << all.Reason.toStdString();
        EXPECT_EQ(all.MD5, md5sum[bytes]);
        EXPECT_TRUE(CheckedQuickFileHash(path).Success);
        QByteArray bytesRead;
        EXPECT_TRUE(ReadFileBytes(path, bytesRead));
        EXPECT_EQ(bytesRead, entry->contents);
        EXPECT_TRUE(ReadFileBytes(path, bytesRead, 4));
        EXPECT_EQ(bytesRead, entry->contents.left(4));
    }
    // A copy written under such a name lands under exactly those bytes.
    const QString copy = FileNameFromBytes(folder + "/copy" + Bytes({0xA0, 0xFF}) + ".yuv");
    TMemoryStream ms;
    ms.WriteBuffer("12345678", 8);
    ms.SaveToFile(copy);
    struct stat info {};
    EXPECT_EQ(::stat((folder + "/copy" + Bytes({0xA0, 0xFF}) + ".yuv").constData(), &info), 0);
    EXPECT_EQ(info.st_size, 8);
    // The YUV file readers find and read a picture saved under such a name.
    const QString picture = FileNameFromBytes(folder + "/frame" + Bytes({0xE9, 0x80}) + ".yuv");
    ff::Frame frame = ff::MakeFrame();
    frame->width = 6;
    frame->height = 4;
    frame->format = AV_PIX_FMT_YUV420P;
    ASSERT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    for (int plane = 0; plane < 3; ++plane)
        std::memset(frame->data[plane], 90 + plane, size_t(frame->linesize[plane]) * (plane ? 2 : 4));
    TYUVHandler handler;
    ASSERT_TRUE(handler.SaveYUVWHeader(picture, frame.get(), 0));
    QImage bitmap;
    EXPECT_TRUE(handler.ReadYUV(picture, bitmap));
    EXPECT_EQ(bitmap.size(), QSize(6, 4));
    // The picture loader reads a picture file under such a name.
    QImage drawn(5, 3, QImage::Format_BGR888);
    drawn.fill(QColor(10, 200, 30));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(drawn.save(&buffer, "PNG"));
    const QByteArray pictureBytes = folder + "/still" + Bytes({0xFF, 0xE9}) + ".png";
    const int fd = ::open(pictureBytes.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, png.constData(), size_t(png.size())), png.size());
    ::close(fd);
    QImage loaded;
    ASSERT_TRUE(LoadPictureFile(FileNameFromBytes(pictureBytes), loaded));
    EXPECT_EQ(loaded, drawn);
    // And such a file is removed by its own name.
    EXPECT_TRUE(DeleteFile(FileNameFromBytes(pictureBytes)));
    EXPECT_NE(::stat(pictureBytes.constData(), &info), 0);
    EXPECT_FALSE(DeleteFile(FileNameFromBytes(pictureBytes)));
    // Errors name the file as a person reads it.
    try {
        TFileStream missing(FileNameFromBytes(folder + "/gone" + Bytes({0xFF})), fmOpenRead);
        ADD_FAILURE() << "a missing file opened";
    } catch (const EFOpenError& e) {
        EXPECT_TRUE(e.Message.contains(QString("gone\uFFFD"))) << e.Message.toStdString();
    }
}
