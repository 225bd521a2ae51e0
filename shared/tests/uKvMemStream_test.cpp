/*
 * Checks TKvMemStream, a read-only stream over memory that stays the caller's. SetPointer gives it
 * an address and a size; reads copy from the current position, saves write the whole block, and
 * writes are refused. Most tests fill the block with 0, 1, 2 and so on, so that a byte's value
 * tells the position it came from.
 */
#include "uKvMemStream.h"

#include "TestSupport.h"

#include <numeric>
#include <vector>

namespace {

// Values wrap to 0 after 255; with the 100 bytes used here each one is unique.
std::vector<uint8_t> Block(size_t size)
{
    std::vector<uint8_t> block(size);
    std::iota(block.begin(), block.end(), uint8_t(0));
    return block;
}

TEST(TKvMemStream, ReadsClampedAndSeeksWithoutClamping)
{
    const std::vector<uint8_t> block = Block(100);
    TKvMemStream stream;
    stream.SetPointer(block.data(), int64_t(block.size()));
    EXPECT_EQ(stream.Size(), 100);
    EXPECT_EQ(stream.DataSize(), 100);

    struct Case {
        int64_t offset;
        TSeekOrigin origin;
        int64_t position;  // after the seek
        int64_t read;      // bytes a read of 10 returns there
    };
    // The cases share one stream, so their order counts: the soCurrent case starts from the -5
    // left by the case before and ends at -8.
    const Case cases[] = {
        {95, TSeekOrigin::soBeginning, 95, 5},
        {100, TSeekOrigin::soBeginning, 100, 0},
        {-10, TSeekOrigin::soEnd, 90, 10},
        {200, TSeekOrigin::soBeginning, 200, 0},  // past the end: no clamping, nothing to read
        {-5, TSeekOrigin::soBeginning, -5, 0},    // a negative position reads nothing
        {-3, TSeekOrigin::soCurrent, -8, 0},
        {0, TSeekOrigin::soBeginning, 0, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(stream.Seek(c.offset, c.origin), c.position);
        uint8_t out[10] = {};
        EXPECT_EQ(stream.Read(out, 10), c.read);
        if (c.read > 0) {
            EXPECT_EQ(out[0], block[size_t(c.position)]);
        }
        EXPECT_EQ(stream.Position(), c.position + c.read);
    }

    // The array form: copies to buffer[offset], never beyond the buffer's end.
    std::vector<uint8_t> buffer(8, 0xEE);
    stream.SetPosition(50);
    // Of the 100 bytes asked for, 8 - 3 = 5 fit. Bytes 50 to 54 land in buffer[3] to buffer[7].
    EXPECT_EQ(stream.Read(buffer, 3, 100), 5);
    EXPECT_EQ(buffer[2], 0xEE);
    EXPECT_EQ(buffer[3], 50);
    EXPECT_EQ(buffer[7], 54);
    EXPECT_EQ(stream.Read(buffer, 8, 1), 0);
    EXPECT_EQ(stream.Read(buffer, -1, 1), 0);
}

TEST(TKvMemStream, SavesTheWholeBlockAndIsReadOnly)
{
    std::vector<uint8_t> block = Block(100);
    {
        TKvMemStream stream;
        stream.SetPointer(block.data(), int64_t(block.size()));
        int tag = 0;
        stream.SetobjPtr(&tag);
        EXPECT_EQ(stream.objPtr(), &tag);
        uint8_t out[30];
        // Moves the position to 30, so the save below shows that it starts at the beginning of the
        // block. Neither the save nor the refused writes may move it again.
        stream.ReadBuffer(out, 30);

        TMemoryStream saved;
        stream.SaveToStream(saved);
        EXPECT_EQ(saved.Size(), 100);
        EXPECT_EQ(std::vector<uint8_t>(saved.Memory(), saved.Memory() + 100), block);

        EXPECT_EQ(stream.Write(out, 1), 0);
        EXPECT_THROW(stream.WriteBuffer(out, 1), EWriteError);
        EXPECT_EQ(stream.Position(), 30);
    }
    // The stream never owned the block: it is intact after the stream went.
    EXPECT_EQ(block, Block(100));

    TKvMemStream empty;
    TMemoryStream none;
    // A stream that never got a pointer behaves as an empty one.
    empty.SaveToStream(none);
    EXPECT_EQ(none.Size(), 0);
    uint8_t byte;
    EXPECT_EQ(empty.Read(&byte, 1), 0);
}

class TKvMemStreamFile : public vtest::TempDirTest {};

TEST_F(TKvMemStreamFile, SaveToFileReplacesTheFile)
{
    const QString path = TempPath("block.bin");
    // The old file is longer than the new data, so a save that did not truncate would leave a tail
    // of "x".
    vtest::WriteFile(path, QByteArray(500, 'x'));
    const QByteArray data("picture bytes");
    TKvMemStream stream;
    stream.SetPointer(data.constData(), data.size());
    stream.SaveToFile(path);
    EXPECT_EQ(vtest::ReadFile(path), data);
}

}  // namespace
