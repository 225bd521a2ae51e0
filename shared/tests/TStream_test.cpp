/*
 * Checks the memory and file streams: how size and position move together, what a read at the end
 * gives, and which exception each failure raises. File contents are compared through the test
 * helpers, so a stream is not judged only by its own reading. Read and ReadAt report a short
 * count, while ReadBuffer throws when it cannot fill the request.
 */
#include "TStream.h"

#include "TestSupport.h"

#include <QFile>

namespace {

TEST(TMemoryStream, GrowsReadsAndSeeks)
{
    TMemoryStream stream;
    const char text[] = "evidence";
    stream.WriteBuffer(text, 8);
    EXPECT_EQ(stream.Size(), 8);
    EXPECT_EQ(stream.Position(), 8);
    // Three back from the end at 8 gives 5, which leaves "nce" to read although 10 bytes are asked
    // for.
    EXPECT_EQ(stream.Seek(-3, TSeekOrigin::soEnd), 5);
    char tail[4] = {};
    EXPECT_EQ(stream.Read(tail, 10), 3);
    EXPECT_STREQ(tail, "nce");
    EXPECT_EQ(stream.Read(tail, 1), 0);
    EXPECT_THROW(stream.ReadBuffer(tail, 1), EReadError);

    stream.SetPosition(12);  // writing past the end fills the gap
    stream.WriteBuffer("!", 1);
    EXPECT_EQ(stream.Size(), 13);
    // The position was 13, past the new end, so it is pulled back to 4.
    stream.SetSize(4);
    EXPECT_EQ(stream.Position(), 4);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(stream.Memory()), 4), "evid");
    stream.Clear();
    EXPECT_EQ(stream.Size(), 0);
}

class TFileStreamTest : public vtest::TempDirTest {};

TEST_F(TFileStreamTest, CreatesReadsAndReportsFailures)
{
    const QString path = TempPath("data.bin");
    {
        // The inner scope closes the file before its contents are compared.
        TFileStream file(path, fmCreate);
        file.WriteBuffer("0123456789", 10);
        file.SetSize(6);
        EXPECT_EQ(file.Size(), 6);
    }
    EXPECT_EQ(vtest::ReadFile(path), "012345");
    TFileStream reader(path, fmOpenRead);
    char buffer[6];
    reader.ReadBuffer(buffer, 6);
    EXPECT_THROW(reader.ReadBuffer(buffer, 1), EReadError);
    EXPECT_THROW(reader.WriteBuffer(buffer, 1), EWriteError);

    try {
        TFileStream missing(TempPath("missing.bin"), fmOpenRead);
        FAIL() << "opened a missing file";
    } catch (const EFOpenError& e) {
        EXPECT_TRUE(e.Message.contains("missing.bin"));
        EXPECT_STREQ(e.ClassName(), "EFOpenError");
    }
    EXPECT_THROW(TFileStream(TempPath(), fmOpenRead), EFOpenError);
    // Creating in a folder that does not exist raises a different class than a failed open for
    // reading.
    EXPECT_THROW(TFileStream(TempPath("no/such/folder.bin"), fmCreate), EFCreateError);
}

TEST_F(TFileStreamTest, MemoryStreamRoundTripsThroughAFile)
{
    TMemoryStream stream;
    QByteArray data(300000, '\0');
    // The pattern repeats only after 256 bytes, so a small shift or a lost byte shows.
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 7);
    stream.WriteBuffer(data.constData(), data.size());
    stream.SaveToFile(TempPath("copy.bin"));
    EXPECT_EQ(vtest::ReadFile(TempPath("copy.bin")), data);

    TMemoryStream loaded;
    loaded.LoadFromFile(TempPath("copy.bin"));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(loaded.Memory()), int(loaded.Size())), data);

    TMemoryStream copy;
    // A count of 0 means the whole source, here 300000 bytes.
    EXPECT_EQ(copy.CopyFrom(loaded, 0), data.size());
    EXPECT_EQ(copy.Size(), data.size());
}

}  // namespace

TEST_F(TFileStreamTest, ReadAtLeavesThePositionAlone)
{
    const QString path = TempPath("at.bin");
    vtest::WriteFile(path, "0123456789");
    TFileStream file(path, fmOpenRead);
    file.SetPosition(2);
    char buf[8] = {};
    EXPECT_EQ(file.ReadAt(5, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "567");
    // Only the bytes at offsets 8 and 9 remain; an offset past the end gives 0 and no exception.
    EXPECT_EQ(file.ReadAt(8, buf, 8), 2) << "short at the end";
    EXPECT_EQ(file.ReadAt(20, buf, 4), 0);
    EXPECT_EQ(file.Position(), 2);
}
