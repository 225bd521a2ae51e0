/*
 * Checks how one recorded frame becomes bytes and comes back. Add takes the picture and stamps it,
 * Write puts a record into a stream as an 8-byte stamp, a 4-byte PNG length and the PNG, and Read
 * takes a record from the stream's current position into pts and bmpEx. Filling a stream leaves
 * its position at the end, so the tests go back to 0 before they read. Damaged records are built
 * by hand, because Write would not produce them.
 */
#include "uRecordedFrame.h"

#include "StreamLE.h"

#include "TestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>

#include <climits>

namespace {

// Copies the whole stream whatever its position, so the result stays valid after the stream is
// gone, as the header lambda below needs.
QByteArray Bytes(TMemoryStream& stream)
{
    return QByteArray(reinterpret_cast<const char*>(stream.Memory()), int(stream.Size()));
}

TEST(TRecordFrame, WritesAndReadsAPngRecord)
{
    QImage black(2, 2, QImage::Format_BGR888);
    black.fill(Qt::black);
    TRecordFrame frame;
    frame.Add(black);
    // Set after Add, which stamps pts itself. Eight different bytes make a wrong byte order
    // visible.
    frame.pts = 0x0102030405060708;
    TMemoryStream file;
    frame.Write(file);
    EXPECT_EQ(frame.ms.Size(), 0);

    const QByteArray bytes = Bytes(file);
    ASSERT_GT(bytes.size(), 12 + 8);
    EXPECT_EQ(bytes.left(8), QByteArray::fromHex("0807060504030201"));
    // The length counts the PNG alone, without the 12 bytes of stamp and length in front of it.
    EXPECT_EQ(FromLE<int32_t>(bytes.constData() + 8), bytes.size() - 12);
    EXPECT_EQ(bytes.mid(12, 8), QByteArray::fromHex("89504e470d0a1a0a"));

    file.SetPosition(0);
    TRecordFrame back;
    ASSERT_TRUE(back.Read(file));
    EXPECT_EQ(back.pts, frame.pts);
    EXPECT_EQ(back.bmpEx.size(), QSize(2, 2));
    EXPECT_EQ(back.bmpEx.format(), QImage::Format_BGR888);
    EXPECT_EQ(back.bmpEx.pixelColor(1, 1), QColor(Qt::black));
    EXPECT_EQ(file.Position(), file.Size());
}

TEST(TRecordFrame, ReadsPngsOfOtherColourTypesAsBgr)
{
    // A record someone else wrote with an alpha channel still gives a 24-bit picture.
    QImage rgba(3, 2, QImage::Format_ARGB32);
    rgba.fill(QColor(10, 200, 30, 128));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(QImageWriter(&buffer, "PNG").write(rgba));
    TMemoryStream file;
    WriteLE<int64_t>(file, 77);
    WriteLE<int32_t>(file, int32_t(png.size()));
    file.WriteBuffer(png.constData(), png.size());
    file.SetPosition(0);
    TRecordFrame frame;
    ASSERT_TRUE(frame.Read(file));
    EXPECT_EQ(frame.bmpEx.format(), QImage::Format_BGR888);
    EXPECT_EQ(frame.bmpEx.size(), QSize(3, 2));
}

TEST(TRecordFrame, ReadRefusesDamagedRecords)
{
    const auto header = [](int32_t size, const QByteArray& payload) {
        TMemoryStream s;
        WriteLE<int64_t>(s, 1234);
        WriteLE<int32_t>(s, size);
        s.WriteBuffer(payload.constData(), payload.size());
        return Bytes(s);
    };
    struct Case {
        const char* name;
        QByteArray file;
        int64_t positionAfter;
    };
    // The position tells how far Read got: fewer than 12 bytes are left untouched, a refused
    // length leaves the stream behind the header at 12, and a PNG that fails to decode is consumed
    // whole, 12 + 20 = 32.
    const Case cases[] = {
        {"end of the file", QByteArray(), 0},
        {"11 bytes left", QByteArray(11, '\0'), 0},
        {"size 0", header(0, QByteArray(20, 'x')), 12},
        {"size -1", header(-1, QByteArray(20, 'x')), 12},
        {"size 2147483647", header(INT32_MAX, QByteArray(20, 'x')), 12},
        {"size above the bytes left", header(21, QByteArray(20, 'x')), 12},
        {"undecodable PNG", header(20, QByteArray::fromHex("89504e470d0a1a0a") + QByteArray(12, 'x')), 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoryStream file;
        file.WriteBuffer(c.file.constData(), c.file.size());
        file.SetPosition(0);
        TRecordFrame frame;
        EXPECT_FALSE(frame.Read(file));
        EXPECT_EQ(file.Position(), c.positionAfter);
        EXPECT_EQ(frame.ms.Size(), 0);
    }
}

TEST(TRecordFrame, WriteToAFullDiskRaises)
{
    QImage picture(16, 16, QImage::Format_BGR888);
    picture.fill(Qt::red);
    TRecordFrame frame;
    frame.Add(picture);
    // Linux's /dev/full opens normally and fails writes as a full disk does, so the error has to
    // come from Write.
    TFileStream full("/dev/full", fmOpenWrite);
    EXPECT_THROW(frame.Write(full), EWriteError);
}

TEST(TRecordFrame, AddStacksTheTwoPicturesOverABlackRow)
{
    QImage video(640, 360, QImage::Format_RGB32);
    video.fill(QColor(200, 0, 0));
    QImage strip(640, 101, QImage::Format_RGB888);
    strip.fill(QColor(0, 0, 200));
    TRecordFrame frame;
    frame.Add(video, strip);
    const QImage& out = frame.bmpEx;
    // 360 video rows, 101 strip rows and one black row make 462, so row 461 is the black one.
    ASSERT_EQ(out.size(), QSize(640, 462));
    EXPECT_EQ(out.format(), QImage::Format_BGR888);
    for (int x : {0, 639}) {
        EXPECT_EQ(out.pixelColor(x, 0), QColor(200, 0, 0));
        EXPECT_EQ(out.pixelColor(x, 359), QColor(200, 0, 0));
        EXPECT_EQ(out.pixelColor(x, 360), QColor(0, 0, 200));
        EXPECT_EQ(out.pixelColor(x, 460), QColor(0, 0, 200));
        EXPECT_EQ(out.pixelColor(x, 461), QColor(Qt::black));
    }
}

TEST(TRecordFrame, PtsIsMillisecondsSinceBoot)
{
    TRecordFrame frame;
    frame.Add(QImage(2, 2, QImage::Format_BGR888));
    QFile uptime("/proc/uptime");
    ASSERT_TRUE(uptime.open(QIODevice::ReadOnly));
    const double seconds = uptime.readAll().split(' ').first().toDouble();
    // The uptime file has steps of 10 ms and is read after Add, hence the tolerance of 50 ms.
    EXPECT_NEAR(double(frame.pts), seconds * 1000.0, 50.0);
}

}  // namespace
