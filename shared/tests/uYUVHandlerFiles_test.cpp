/*
 * Tests how TYUVHandler saves, compresses and reads pictures, mostly against references made by
 * ffmpeg and python3 rather than by the handler itself. A typical test takes a packed picture,
 * turns it into a frame with PaddedFrame, passes it through one save form and compares the bytes,
 * or reads them back and compares the bitmap rows. Headered files start with four 32-bit
 * little-endian integers: rotation, pixel format number, width and height. The frame streams carry
 * a 12-byte header instead, and plain files none. The last tests feed the readers damaged files
 * and pin the format numbers.
 */
#include "uYUVHandler.h"

#include "StreamLE.h"
#include "TStream.h"
#include "uKvMemStream.h"
#include "uPixelFormatNumbers.h"
#include "uUclCompress.h"

#include "YUVTestSupport.h"

#include <QFile>

#include <cstring>
#include <random>

using namespace yuvtest;

namespace {

constexpr AVPixelFormat kYUV420 = AV_PIX_FMT_YUV420P;

class YUVFilesTest : public vtest::TempDirTest {
protected:
    static QByteArray Contents(TMemoryStream& ms)
    {
        // The bytes are copied, so the result stays valid when the stream is rewritten afterwards,
        // as several tests do.
        return QByteArray(reinterpret_cast<const char*>(ms.Memory()), int(ms.Size()));
    }
    // Copies the plane pointers, not the pixels: the frame must outlive the picture made from it.
    static TAVPicture PictureOf(const AVFrame* frame)
    {
        TAVPicture picture;
        for (int i = 0; i < 4; ++i) {
            picture.data[i] = frame->data[i];
            picture.linesize[i] = frame->linesize[i];
        }
        return picture;
    }
    static QByteArray UclInflate(const QByteArray& packed)
    {
        TKvMemStream in;
        in.SetPointer(packed.constData(), packed.size());
        TMemoryStream out;
        // A failure is recorded but doesn't stop the test; the caller then compares whatever was
        // written.
        EXPECT_TRUE(UclDecompressStream(in, out));
        return Contents(out);
    }
    // ffmpeg's own bitmap of a packed picture at its own size, as the plain conversion path makes it.
    static QByteArray FFmpegBgr(const QByteArray& raw, int w, int h)
    {
        return FFmpegRaw(raw, kYUV420, w, h, {}, "bgr24");
    }
};

TEST_F(YUVFilesTest, HeaderFileOfA4x2Picture)
{
    QByteArray packed;
    // A 4x2 picture in 4:2:0 takes 8 luma bytes and two chroma planes of 2 bytes each, 12 in all,
    // with distinct values from 16 to 126 so that a misplaced byte shows.
    for (int i = 0; i < 12; ++i)
        packed.append(char(16 + i * 10));
    ff::Frame frame = PaddedFrame(packed, kYUV420, 4, 2);
    TYUVHandler handler;
    const QString path = TempPath("p.yuv");
    ASSERT_TRUE(handler.SaveYUVWHeader(path, frame.get(), 90));

    // Python builds the expected header, so field order and byte order are checked without the
    // handler's own writer. The second field is 0, the stored number of yuv420p.
    const auto header = vtest::RunProcess("python3", {"-c", "import struct,sys; sys.stdout.buffer.write(struct.pack('<4i', 90, 0, 4, 2))"});
    ASSERT_EQ(header.standardOutput.size(), 16);
    // The picture follows the header directly, without row padding.
    EXPECT_EQ(vtest::ReadFile(path), header.standardOutput + packed);

    TYUVHandler reader;
    QImage bitmap;
    ASSERT_TRUE(reader.ReadYUVWHeader(path, bitmap));
    EXPECT_EQ(bitmap.size(), QSize(4, 2));  // the rotation is recorded, not applied
    EXPECT_EQ(reader.Header().iRotate, 90);
    EXPECT_EQ(reader.Header().iWidth, 4);
    EXPECT_FALSE(reader.ReadYUVWHeader(TempPath("missing.yuv"), bitmap));
}

TEST_F(YUVFilesTest, PlainFilesEqualFFmpegsRawPictures)
{
    const QByteArray large = SourcePictures(640, 480, kYUV420);
    const QByteArray small = SourcePictures(160, 120, kYUV420);
    ff::Frame largeFrame = PaddedFrame(large, kYUV420, 640, 480);
    ff::Frame smallFrame = PaddedFrame(small, kYUV420, 160, 120);
    TYUVHandler handler;
    const QString path = TempPath("plain.yuv");
    ASSERT_TRUE(handler.SaveYUV(path, largeFrame.get()));
    // A plain file is the picture and nothing else, so a reader has to be told its size and
    // format.
    EXPECT_EQ(vtest::ReadFile(path), large);
    // The work buffer grew for the large picture; the small file holds the small picture alone.
    ASSERT_TRUE(handler.SaveYUV(path, smallFrame.get()));
    EXPECT_EQ(vtest::ReadFile(path), small);

    QImage bitmap;
    ASSERT_TRUE(handler.ReadYUV(path, bitmap, 160, 120, kYUV420));
    EXPECT_EQ(BitmapRows(bitmap), FFmpegBgr(small, 160, 120));
    // At 161x120 the picture needs 19320 luma bytes and two chroma planes of 81x60, 29040 in all,
    // while the file holds 28800.
    EXPECT_FALSE(handler.ReadYUV(path, bitmap, 161, 120, kYUV420));  // the file is too short
    // This overload throws when the file can't be opened; the header readers return false instead.
    EXPECT_THROW(handler.ReadYUV(TempPath("missing.yuv"), bitmap, 160, 120, kYUV420), EFOpenError);
}

TEST_F(YUVFilesTest, ScaledSaveFitsWithLanczos)
{
    const QByteArray full = SourcePictures(1920, 1080, kYUV420);
    ff::Frame frame = PaddedFrame(full, kYUV420, 1920, 1080);
    TYUVHandler handler;
    const QString path = TempPath("scaled.yuv");
    // At 16:9 a width of 641 calls for a height of about 360.6. The saved picture is 642x362: both
    // sides are even, and the width ends up one pixel beyond the one asked for.
    ASSERT_TRUE(handler.SaveYUV(path, frame.get(), 641, 480));
    const QByteArray saved = vtest::ReadFile(path);
    EXPECT_EQ(saved.size(), TYUVHandler::GetYUVSize(642, 362, kYUV420));
    EXPECT_TRUE(saved == FFmpegFilter(full, kYUV420, 1920, 1080, "scale=642:362:flags=lanczos"));
    // A null frame and a zero side are refused with false.
    EXPECT_FALSE(handler.SaveYUV(path, nullptr, 641, 480));
    EXPECT_FALSE(handler.SaveYUV(path, frame.get(), 0, 480));
}

TEST_F(YUVFilesTest, FrameStreamsCarryA12ByteHeader)
{
    const QByteArray picture = SourcePictures(160, 120, kYUV420);
    ff::Frame frame = PaddedFrame(picture, kYUV420, 160, 120);
    TYUVHandler handler;
    // Three little-endian integers: 0, 160 (a0) and 120 (78). This header is 4 bytes shorter than
    // the one in the files.
    const QByteArray header = QByteArray::fromHex("00000000a000000078000000");

    TMemoryStream ms;
    // Old content must be replaced, not appended to, and the position must end up behind the last
    // byte written.
    ms.WriteBuffer("stale", 5);
    ASSERT_TRUE(handler.Frame2YUVMS(frame.get(), ms));
    EXPECT_EQ(Contents(ms), header + picture);
    EXPECT_EQ(ms.Position(), ms.Size());

    ASSERT_TRUE(handler.Frame2YUVCompressedMS(frame.get(), ms));
    EXPECT_EQ(Contents(ms).left(12), header);
    EXPECT_EQ(ms.Position(), ms.Size());
    // The header itself stays uncompressed, so inflating starts after its 12 bytes.
    EXPECT_EQ(UclInflate(Contents(ms).mid(12)), picture);
}

// python3's zlib (the same library, default level) on the bytes given.
QByteArray PythonZlib(const char* code, const QByteArray& input)
{
    // The picture goes in through standard input; the code argument is an expression spliced into
    // the script, where d holds those bytes.
    const auto run = vtest::RunProcess(
        "python3", {"-c", QString("import sys, zlib; d = sys.stdin.buffer.read(); sys.stdout.buffer.write(%1)").arg(code)},
        60000, input);
    EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    return run.standardOutput;
}

TEST_F(YUVFilesTest, ZlibFilesEqualPythonsZlib)
{
    const QByteArray picture = SourcePictures(160, 120, kYUV420);
    ff::Frame frame = PaddedFrame(picture, kYUV420, 160, 120);
    // Same layout as the file header, with the format number fixed at 0 for yuv420p.
    const auto header = [](int32_t rotate, int32_t w, int32_t h) {
        TMemoryStream ms;
        for (int32_t v : {rotate, 0, w, h})
            WriteLE<int32_t>(ms, v);
        return QByteArray(reinterpret_cast<const char*>(ms.Memory()), 16);
    };

    TYUVHandler handler;
    const QString path = TempPath("picture.yuvz");
    ASSERT_TRUE(handler.SaveYUV_Corvane(path, frame.get()));
    const QByteArray saved = vtest::ReadFile(path);
    // 78 9c is how a zlib stream begins at the default level with a 32 KB window.
    EXPECT_EQ(saved.left(2), QByteArray::fromHex("789c"));
    // Header and picture are compressed together as one stream. Comparing packed bytes holds only
    // while both sides use the same zlib and level; the checks further down decompress first and
    // don't depend on that.
    EXPECT_TRUE(saved == PythonZlib("zlib.compress(d)", header(0, 160, 120) + picture));

    // The buffer form keeps the rotation of the last file read; a new handler writes 0.
    const QString rotated = TempPath("rotated.yuv");
    ASSERT_TRUE(handler.SaveYUVWHeader(rotated, frame.get(), 90));
    TYUVHandler reader;
    QImage bitmap;
    // Reading leaves the rotation of 90 in the handler's header, and the save below picks it up
    // from there; size and format come from the arguments.
    ASSERT_TRUE(reader.ReadYUVWHeader(rotated, bitmap));
    ASSERT_TRUE(reader.SaveYUV_Corvane(path, reinterpret_cast<const uint8_t*>(picture.constData()), picture.size(),
                                       kYUV420, 160, 120));
    EXPECT_EQ(PythonZlib("zlib.decompress(d)", vtest::ReadFile(path)), header(90, 160, 120) + picture);
    ASSERT_TRUE(TYUVHandler().SaveYUV_Corvane(path, reinterpret_cast<const uint8_t*>(picture.constData()),
                                              picture.size(), kYUV420, 160, 120));
    EXPECT_EQ(PythonZlib("zlib.decompress(d)", vtest::ReadFile(path)), header(0, 160, 120) + picture);
    // One byte less than the picture needs is refused.
    EXPECT_FALSE(handler.SaveYUV_Corvane(path, reinterpret_cast<const uint8_t*>(picture.constData()),
                                         picture.size() - 1, kYUV420, 160, 120));

    // Scaled: the fitted picture, with the same Lanczos result as the plain scaled save.
    const QByteArray large = SourcePictures(640, 480, kYUV420);
    ff::Frame largeFrame = PaddedFrame(large, kYUV420, 640, 480);
    TYUVHandler scaler;
    ASSERT_TRUE(scaler.SaveYUV_Corvane(path, largeFrame.get(), 321, 240));
    ASSERT_TRUE(scaler.SaveYUV(TempPath("scaled.yuv"), largeFrame.get(), 321, 240));
    // A 4:3 picture in a 321x240 box is limited by the height and becomes 320x240. The header must
    // record these fitted sides, not the box that was asked for.
    EXPECT_EQ(PythonZlib("zlib.decompress(d)", vtest::ReadFile(path)),
              header(0, 320, 240) + vtest::ReadFile(TempPath("scaled.yuv")));
}

TEST_F(YUVFilesTest, ZlibStreamsAndBuffersInflateToThePicture)
{
    const QByteArray picture = SourcePictures(160, 120, kYUV420);
    ff::Frame frame = PaddedFrame(picture, kYUV420, 160, 120);
    TYUVHandler handler;
    TMemoryStream ms;
    ASSERT_TRUE(handler.Frame2YUVCompressed2Ms(frame.get(), ms));
    EXPECT_EQ(ms.Position(), ms.Size());
    const QByteArray stream = Contents(ms);
    EXPECT_EQ(stream.left(12), QByteArray::fromHex("00000000a000000078000000"));
    EXPECT_EQ(PythonZlib("zlib.decompress(d)", stream.mid(12)), picture);

    // Starts with 3 bytes that must not survive: the vector is resized to the packed data exactly.
    std::vector<uint8_t> buffer(3, 0);
    ASSERT_TRUE(handler.Frame2YUVCompressed(frame.get(), buffer));
    const QByteArray packed(reinterpret_cast<const char*>(buffer.data()), int(buffer.size()));
    // The buffer form gives the stream form's packed bytes without the 12-byte header.
    EXPECT_EQ(packed, stream.mid(12));
    EXPECT_FALSE(handler.Frame2YUVCompressed(nullptr, buffer));
}

TEST_F(YUVFilesTest, UclBuffersRoundTrip)
{
    const QByteArray picture = SourcePictures(160, 120, kYUV420);
    ff::Frame frame = PaddedFrame(picture, kYUV420, 160, 120);
    TYUVHandler handler;

    // This form also sets the vector to the exact packed size, whatever it held before.
    std::vector<uint8_t> exact(5, 0);
    ASSERT_TRUE(handler.Frame2YUVCompressed2(frame.get(), exact));
    const QByteArray packed(reinterpret_cast<const char*>(exact.data()), int(exact.size()));
    EXPECT_EQ(UclInflate(packed), picture);

    // The fast forms only grow the caller's buffer and say how much they wrote.
    std::vector<uint8_t> roomy(1 << 20, 0xEE);
    int64_t written = 0;
    ASSERT_TRUE(handler.Frame2YUVCompressedFast(frame.get(), roomy, written));
    // The roomy vector keeps its size of 1048576, so its size says nothing about the data; what
    // lies beyond written is not part of the result.
    EXPECT_EQ(roomy.size(), size_t(1 << 20));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(roomy.data()), int(written)), packed);
    std::vector<uint8_t> tight;
    ASSERT_TRUE(handler.Frame2YUVCompressedFast(PictureOf(frame.get()), kYUV420, 160, 120, tight, written));
    // An empty vector is grown to just what was written.
    EXPECT_EQ(int64_t(tight.size()), written);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(tight.data()), int(written)), packed);
}

TEST_F(YUVFilesTest, UclFileAndHeaderStreamRoundTrip)
{
    const QByteArray picture = SourcePictures(160, 120, kYUV420);
    ff::Frame frame = PaddedFrame(picture, kYUV420, 160, 120);
    const QByteArray expected = FFmpegBgr(picture, 160, 120);
    TYUVHandler handler;

    const QString path = TempPath("picture.ucl");
    ASSERT_TRUE(handler.Picture2FileCompressedYUVUlc(PictureOf(frame.get()), kYUV420, 160, 120, path));
    QImage bitmap;
    ASSERT_TRUE(handler.CompressedYUVUlc2BitmapEx(path, bitmap));
    EXPECT_EQ(BitmapRows(bitmap), expected);
    EXPECT_FALSE(handler.CompressedYUVUlc2BitmapEx(TempPath("missing.ucl"), bitmap));
    // The first four bytes read as a little-endian length of 16, and exactly 16 bytes follow, so
    // the payload itself has to be found bad. The explicit 20 is needed because the literal
    // contains zero bytes.
    vtest::WriteFile(TempPath("garbage.ucl"), QByteArray("\x10\0\0\0garbage garbage!", 20));
    EXPECT_FALSE(handler.CompressedYUVUlc2BitmapEx(TempPath("garbage.ucl"), bitmap));

    TMemoryStream ms;
    ASSERT_TRUE(handler.Picture2YUVMS(PictureOf(frame.get()), kYUV420, 160, 120, ms));
    // 16 header bytes and 28800 picture bytes.
    EXPECT_EQ(ms.Size(), 16 + picture.size());
    // The stream reader starts from the beginning wherever the position stands: at the end as the
    // writer leaves it, at the start, or inside the header.
    for (int64_t position : {ms.Size(), int64_t(0), int64_t(5)}) {
        ms.SetPosition(position);
        QImage back;
        ASSERT_TRUE(TYUVHandler().ReadYUV(ms, back)) << position;
        EXPECT_EQ(BitmapRows(back), expected);
    }
    ms.SaveToFile(TempPath("stream.yuv"));
    QImage fromFile;
    ASSERT_TRUE(handler.ReadYUV(TempPath("stream.yuv"), fromFile));
    EXPECT_EQ(BitmapRows(fromFile), expected);
    EXPECT_FALSE(handler.ReadYUV(TempPath("missing.yuv"), fromFile));
}

TEST_F(YUVFilesTest, HostileHeadersAreRefused)
{
    // Builds a header with the given fields and follows it with pictureBytes bytes of filler, so
    // the two can disagree.
    const auto file = [](int32_t rotate, int32_t format, int32_t w, int32_t h, int pictureBytes) {
        TMemoryStream ms;
        for (int32_t v : {rotate, format, w, h})
            WriteLE<int32_t>(ms, v);
        const QByteArray picture(pictureBytes, '\x80');
        ms.WriteBuffer(picture.constData(), picture.size());
        return QByteArray(reinterpret_cast<const char*>(ms.Memory()), int(ms.Size()));
    };
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // Apart from the fault it names, a case is kept plausible. The 10001x2 picture needs 30004
    // bytes and gets 30006, so only its width can be the reason. The huge sides multiply to 4e18,
    // far beyond 32 bits, and must be refused before a wrapped size looks small. A 4000x4000
    // picture would need 24000000 bytes, not 12.
    const Case cases[] = {
        {"width 0", file(0, 0, 0, 2, 12)},
        {"width 10001", file(0, 0, 10001, 2, 30006)},
        {"huge sides", file(0, 0, 2000000000, 2000000000, 12)},
        {"unknown format 999", file(0, 999, 4, 2, 12)},
        {"picture larger than the file", file(0, 0, 4000, 4000, 12)},
        {"under 16 bytes", file(0, 0, 4, 2, 0).left(15)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = TempPath("hostile.yuv");
        vtest::WriteFile(path, c.bytes);
        TYUVHandler handler;
        QImage bitmap;
        // Both file readers and the stream reader must refuse the same bytes, as all three accept
        // this header layout.
        EXPECT_FALSE(handler.ReadYUVWHeader(path, bitmap));
        EXPECT_FALSE(handler.ReadYUV(path, bitmap));
        TMemoryStream ms;
        ms.WriteBuffer(c.bytes.constData(), c.bytes.size());
        EXPECT_FALSE(handler.ReadYUV(ms, bitmap));
    }
    // The same 4x2 header with its picture reads.
    vtest::WriteFile(TempPath("good.yuv"), file(0, 0, 4, 2, 12));
    // The control case: it shows that the refusals above come from the faults and not from the way
    // the files are built.
    QImage bitmap;
    EXPECT_TRUE(TYUVHandler().ReadYUVWHeader(TempPath("good.yuv"), bitmap));
}

// Corrupted header, plain and UCL files through every YUV file reader, with and without the
// adjustments: each is refused or read to a picture of the size its header gives.
TEST_F(YUVFilesTest, MutatedFilesAreRefusedOrRead)
{
    struct Seed {
        AVPixelFormat format;
        int w, h;
    };
    // Planar, semi-planar and packed layouts, several with odd sides, where the chroma planes have
    // to be rounded up.
    const Seed seeds[] = {{kYUV420, 17, 9}, {AV_PIX_FMT_NV12, 16, 8}, {AV_PIX_FMT_YUYV422, 10, 6},
                          {AV_PIX_FMT_BGRA, 5, 3}, {AV_PIX_FMT_YUV410P, 12, 8}, {AV_PIX_FMT_YUVJ422P, 7, 5}};
    std::vector<QByteArray> plainFiles, uclFiles;
    TYUVHandler writer;
    for (const Seed& seed : seeds) {
        const QByteArray picture = SourcePictures(seed.w, seed.h, seed.format);
        ff::Frame frame = PaddedFrame(picture, seed.format, seed.w, seed.h);
        TMemoryStream ms;
        ASSERT_TRUE(writer.Picture2YUVMS(PictureOf(frame.get()), seed.format, seed.w, seed.h, ms));
        plainFiles.push_back(Contents(ms));
        const QString ucl = TempPath("seed.ucl");
        ASSERT_TRUE(writer.Picture2FileCompressedYUVUlc(PictureOf(frame.get()), seed.format, seed.w, seed.h, ucl));
        uclFiles.push_back(vtest::ReadFile(ucl));
    }

    // A fixed seed gives the same build the same mutations on each run, so the round number in a
    // failure message is enough to find its file again.
    std::mt19937 random(20);
    // Gives 0 to n - 1; n must be above 0, which holds because the unmutated seed files are never
    // empty.
    auto pick = [&random](int n) { return int(random() % uint32_t(n)); };
    const int32_t extremes[] = {0, -1, 1, 2, 3, 10000, 10001, INT32_MAX, INT32_MIN, 65536, 28, 64};
    // Takes the bytes by value, so the seed file is left intact for later rounds.
    auto mutate = [&](QByteArray bytes) {
        switch (pick(5)) {
        case 0:  // a few bytes anywhere
            for (int n = 1 + pick(4); n > 0; --n)
                bytes[pick(int(bytes.size()))] = char(random());
            break;
        case 1: {  // a header field set to an edge value
            const int32_t value = extremes[pick(int(std::size(extremes)))];
            // Overwrites one of the first four 32-bit words, which in a plain file are rotation,
            // format, width and height.
            std::memcpy(bytes.data() + 4 * pick(4), &value, 4);
            break;
        }
        case 2:  // cut short
            // Leaves between 0 and size - 1 bytes, so the file may become empty or end inside the
            // header.
            bytes.truncate(pick(int(bytes.size())));
            break;
        case 3:  // grown by garbage
            for (int n = 1 + pick(64); n > 0; --n)
                bytes.append(char(random()));
            break;
        default:  // a run of bytes set to one value
            // The replaced run and its replacement have separately drawn lengths, so the bytes
            // behind them can shift as well.
            bytes.replace(pick(int(bytes.size())), 1 + pick(16), QByteArray(1 + pick(16), char(random())));
        }
        return bytes;
    };

    // Both handlers live through all rounds, so anything a bad file leaves behind in them would
    // show in the reads that follow.
    TYUVHandler plain, adjusted;
    adjusted.SetHorizontalFlip(true);
    adjusted.SetRotate(270);
    const QString path = TempPath("mutated.yuv");
    int converted = 0;
    for (int round = 0; round < 3000; ++round) {
        const size_t seed = size_t(round) % std::size(seeds);
        // Every third round takes the UCL form, 1000 of the 3000.
        const bool ucl = round % 3 == 2;
        const QByteArray bytes = mutate(ucl ? uclFiles[seed] : plainFiles[seed]);
        vtest::WriteFile(path, bytes);
        for (TYUVHandler* handler : {&plain, &adjusted}) {
            QImage bitmap;
            bool read = false;
            if (ucl) {
                read = handler->CompressedYUVUlc2BitmapEx(path, bitmap);
            } else {
                TMemoryStream ms;
                ms.WriteBuffer(bytes.constData(), bytes.size());
                read = handler->ReadYUV(ms, bitmap);
                QImage fromFile;
                // The stream and file readers get the same bytes and must agree on accepting them.
                EXPECT_EQ(handler->ReadYUVWHeader(path, fromFile), read) << round;
            }
            if (read) {
                ++converted;
                const TYUVHeaderData& header = handler->Header();
                const QSize sides(header.iWidth, header.iHeight);
                // The adjusted handler turns the picture by 270 degrees, which swaps the sides, so
                // both orientations are accepted.
                EXPECT_TRUE(bitmap.size() == sides || bitmap.size() == sides.transposed()) << round;
            }
        }
        // The header's own picture size as a bare file.
        QImage bare;
        const Seed& s = seeds[seed];
        // This reader doesn't interpret a header: the leading bytes are taken as pixels, and
        // success depends on the length alone. For 17x9 in yuv420p that is 153 + 2 * 45 = 243
        // bytes.
        const bool whole = bytes.size() >= TYUVHandler::GetYUVSize(s.w, s.h, s.format);
        EXPECT_EQ(plain.ReadYUV(path, bare, s.w, s.h, s.format), whole) << round;
    }
    // Many mutations leave a readable file: the loop reaches the conversions, not only the checks.
    EXPECT_GT(converted, 1000);
}

// These numbers are written into file headers, so a changed one would make saved files read as
// another format. Each listed number is checked in both directions.
TEST(StoredPixelFormats, NumbersGoThroughOneTable)
{
    struct Case {
        int32_t number;
        const char* name;
    };
    const Case cases[] = {{0, "yuv420p"}, {1, "yuyv422"}, {2, "rgb24"},    {3, "bgr24"},
                          {4, "yuv422p"}, {12, "yuvj420p"}, {23, "nv12"}, {28, "bgra"}};
    for (const Case& c : cases) {
        // Starts from a value outside the cases, so a lookup that succeeds without writing its
        // result is caught.
        AVPixelFormat format = AV_PIX_FMT_NONE;
        ASSERT_TRUE(PixelFormatFromNumber(c.number, format)) << c.number;
        EXPECT_STREQ(av_get_pix_fmt_name(format), c.name);
        EXPECT_EQ(PixelFormatNumber(format), c.number);
    }
    AVPixelFormat format = AV_PIX_FMT_NONE;
    EXPECT_FALSE(PixelFormatFromNumber(999, format));
    EXPECT_FALSE(PixelFormatFromNumber(-1, format));
    // A failed lookup leaves the output as it was.
    EXPECT_EQ(format, AV_PIX_FMT_NONE);
    // A format without a stored number gives -1, which the reverse lookup refuses.
    EXPECT_EQ(PixelFormatNumber(AV_PIX_FMT_P010LE), -1);
}

}  // namespace
