// Frame handler: bitmaps, flips, rotations, packing, scene scores and clones, each compared with
// ffmpeg's own filters on the same raw bytes.
#include "uYUVHandler.h"

#include "TStream.h"
#include "YUVTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

using namespace yuvtest;

namespace {

constexpr AVPixelFormat kYUV420 = AV_PIX_FMT_YUV420P;

// Ties one in-place change of the handler to the ffmpeg filter that must give the same bytes. The
// packed call gets the buffer, its byte count, and the width and height before the change, which a
// quarter turn then exchanges.
struct Adjustment {
    const char* name;
    const char* filter;  // ffmpeg's filter for the same change
    bool swapsSides;
    std::function<void(TYUVHandler&, uint8_t*, int64_t, int, int)> packed;
    std::function<void(TYUVHandler&, AVFrame*)> frame;  // empty: the packed form only
};

// The table is built on the first call and then shared. Filter chains run left to right, and a
// half turn is written as both flips because mirroring columns and then rows sends each pixel to
// the opposite corner.
const std::vector<Adjustment>& Adjustments()
{
    static const std::vector<Adjustment> table = {
        {"HFlip", "hflip", false, [](TYUVHandler& h, uint8_t* p, int64_t n, int w, int ht) { h.HFlip(p, n, w, ht); },
         [](TYUVHandler& h, AVFrame* f) { h.HFlip(f); }},
        {"VFlip", "vflip", false, [](TYUVHandler& h, uint8_t* p, int64_t n, int w, int ht) { h.VFlip(p, n, w, ht); },
         [](TYUVHandler& h, AVFrame* f) { h.VFlip(f); }},
        {"DoGrayscale", "hue=s=0", false,
         [](TYUVHandler& h, uint8_t* p, int64_t n, int w, int ht) { h.DoGrayscale(p, n, w, ht); },
         [](TYUVHandler& h, AVFrame* f) { h.DoGrayscale(f); }},
        {"Rotate90", "transpose=clock", true,
         [](TYUVHandler& h, uint8_t* p, int64_t n, int w, int ht) { h.RotateYUV(p, n, 90, w, ht); }, {}},
        {"Rotate270", "transpose=cclock", true,
         [](TYUVHandler& h, uint8_t* p, int64_t n, int w, int ht) { h.RotateYUV(p, n, 270, w, ht); }, {}},
        {"Rotate180", "hflip,vflip", false,
         [](TYUVHandler& h, uint8_t* p, int64_t n, int w, int ht) { h.RotateYUV(p, n, 180, w, ht); }, {}},
    };
    return table;
}

}  // namespace

TEST(YUVHandlerAdjust, PackedBuffersAndPaddedFramesMatchFFmpegFilters)
{
    // The odd size checks that chroma sides are rounded up: 641 x 361 has 321 x 181 chroma
    // samples, so the packed picture takes 231401 + 2 * 58101 = 347603 bytes.
    for (const auto& [w, h] : {std::pair{640, 360}, std::pair{641, 361}}) {
        const QByteArray source = SourcePictures(w, h, kYUV420);
        ASSERT_EQ(source.size(), TYUVHandler::GetYUVSize(w, h, kYUV420));
        for (const Adjustment& a : Adjustments()) {
            SCOPED_TRACE(QString("%1 %2").arg(a.name, Size(w, h)).toStdString());
            const QByteArray expected = FFmpegFilter(source, kYUV420, w, h, a.filter);
            TYUVHandler handler;
            // The handler works in place, so each entry gets its own copy and the source stays
            // intact for the next one.
            QByteArray packed = source;
            a.packed(handler, Bytes(packed), packed.size(), w, h);
            EXPECT_TRUE(packed == expected);
            // An empty std::function tests as false, and calling it would throw, so the rotations
            // stop after the packed form.
            if (a.frame) {
                ff::Frame frame = PaddedFrame(source, kYUV420, w, h);
                // Checks that the lines really carry padding. With a line size equal to the width,
                // code that stepped by the width would pass unnoticed.
                ASSERT_GT(frame->linesize[0], w);
                a.frame(handler, frame.get());
                EXPECT_TRUE(PackedOf(frame.get()) == expected);
            }
        }
    }
}

TEST(YUVHandlerAdjust, ShortBufferIsLeftUntouched)
{
    // 64 x 36 needs 2304 luma and 2 * 576 chroma bytes, 3456 in all; the buffer below holds 3455.
    // One missing byte must be enough to refuse the whole change.
    const int w = 64, h = 36;
    const QByteArray source = SourcePictures(w, h, kYUV420);
    for (const Adjustment& a : Adjustments()) {
        SCOPED_TRACE(a.name);
        // Exactly the short size on the heap, so a write past it is caught by the sanitizer.
        std::vector<uint8_t> shortBuffer(source.begin(), source.end() - 1);
        const std::vector<uint8_t> before = shortBuffer;
        TYUVHandler handler;
        a.packed(handler, shortBuffer.data(), int64_t(shortBuffer.size()), w, h);
        // The whole buffer is compared, so a change that handles the luma plane and only then
        // notices the short chroma also fails.
        EXPECT_EQ(shortBuffer, before);
    }
}

TEST(YUVHandlerAdjust, RotationDegrees)
{
    TYUVHandler handler;
    QByteArray picture = SourcePictures(64, 36, kYUV420);
    const QByteArray before = picture;
    // The message is part of what callers see, so the exception is caught by hand here instead of
    // with EXPECT_THROW, which checks only the type.
    try {
        handler.RotateYUV(Bytes(picture), picture.size(), 45, 64, 36);
        ADD_FAILURE() << "no exception for 45 degrees";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "Rotation must be 0, 90, 180, or 270 degrees");
    }
    // A bad degree is reported even for a buffer too short to rotate.
    EXPECT_THROW(handler.RotateYUV(Bytes(picture), 10, 45, 64, 36), Exception);
    // Multiples of 90 outside the three real turns are accepted but do nothing in the packed form:
    // 450 is not reduced to 90, and -90 is not taken as 270. SetRotate treats -90 differently, as
    // the bitmap cases show.
    for (int degree : {450, -90, 0, 360}) {
        handler.RotateYUV(Bytes(picture), picture.size(), degree, 64, 36);
        EXPECT_TRUE(picture == before) << degree;
    }
    // 4 x 2: the chroma sample of each plane moves from a row into a column; bytes kept behind
    // the picture stay.
    QByteArray tiny("\x01\x02\x03\x04\x05\x06\x07\x08\x10\x11\x20\x21\xEE", 13);
    // The size passed is 12, one less than the array, so 0xEE lies outside the picture. Luma rows
    // 1 2 3 4 and 5 6 7 8 become four rows of two, 5 1, 6 2, 7 3, 8 4. Each chroma plane goes from
    // 2 x 1 to 1 x 2, which leaves its byte order as it was.
    handler.RotateYUV(Bytes(tiny), 12, 90, 4, 2);
    EXPECT_EQ(tiny, QByteArray("\x05\x01\x06\x02\x07\x03\x08\x04\x10\x11\x20\x21\xEE", 13));
}

// ---------------------------------------------------------------------------------------------
// Bitmaps

namespace {

// At the picture's own size: ffmpeg's exact converter, or its accurate path for an odd height.
int AddFFmpegBitmap(FFmpegJobs& jobs, const QByteArray& raw, AVPixelFormat format, int w, int h,
                    const QString& filter = {})
{
    QStringList options;
    // An empty filter text must leave out -vf altogether. The number returned is the job's handle,
    // to be passed to Result of the same FFmpegJobs object.
    if (!filter.isEmpty())
        options << "-vf" << filter;
    return jobs.AddRaw(raw, format, w, h, options, "bgr24");
}

// The form for a single picture: it adds one job and reads its result at once. Tests with many
// pictures keep their own FFmpegJobs instead.
QByteArray FFmpegBitmap(const QByteArray& raw, AVPixelFormat format, int w, int h, const QString& filter = {})
{
    FFmpegJobs jobs;
    return jobs.Result(AddFFmpegBitmap(jobs, raw, format, w, h, filter));
}

}  // namespace

// Sends the same pixels through five entry points, as a padded frame, a packed buffer and a bare
// set of plane pointers, and expects one and the same bitmap from all of them.
TEST(YUVHandlerBitmap, PlainPathMatchesFFmpegForEveryEntry)
{
    struct Case {
        AVPixelFormat format;
        int w, h;
    };
    for (const Case& c : {Case{kYUV420, 640, 360}, Case{kYUV420, 641, 361}, Case{AV_PIX_FMT_NV12, 640, 360},
                          Case{AV_PIX_FMT_YUYV422, 640, 360}}) {
        SCOPED_TRACE(QString("%1 %2").arg(Name(c.format), Size(c.w, c.h)).toStdString());
        const QByteArray raw = SourcePictures(c.w, c.h, c.format, 1, "smptebars");
        const QByteArray expected = FFmpegBitmap(raw, c.format, c.w, c.h);
        // bgr24 takes three bytes a pixel with no line padding, 691200 bytes for 640 x 360. A
        // failed or cut-off ffmpeg run stops here rather than showing up as a pixel mismatch.
        ASSERT_EQ(expected.size(), c.w * c.h * 3);
        ff::Frame frame = PaddedFrame(raw, c.format, c.w, c.h);
        TAVPicture picture;
        // Only pointers and line sizes are copied, so the picture borrows the frame's pixels and
        // must not be used after the frame is gone.
        std::memcpy(picture.data, frame->data, sizeof picture.data);
        std::memcpy(picture.linesize, frame->linesize, sizeof picture.linesize);
        const auto* bytes = reinterpret_cast<const uint8_t*>(raw.constData());

        // One handler serves all five entries, so the later ones also show that state left by an
        // earlier conversion does no harm.
        TYUVHandler handler;
        const std::vector<std::pair<const char*, std::function<bool(QImage&)>>> entries = {
            {"DecodeYUV frame", [&](QImage& b) { return handler.DecodeYUV(frame.get(), b); }},
            {"DecodeYUV buffer", [&](QImage& b) { return handler.DecodeYUV(bytes, raw.size(), c.w, c.h, c.format, b); }},
            {"ReadYUV", [&](QImage& b) { return handler.ReadYUV(bytes, raw.size(), c.w, c.h, c.format, b); }},
            {"Frame2Bitmap", [&](QImage& b) { return handler.Frame2Bitmap(frame.get(), b); }},
            {"Picture2Bitmap", [&](QImage& b) { return handler.Picture2Bitmap(picture, c.format, c.w, c.h, b); }},
        };
        for (const auto& [name, convert] : entries) {
            // Each entry starts from a null image, so it has to create the bitmap itself and
            // cannot pass on the previous entry's pixels.
            QImage bitmap;
            ASSERT_TRUE(convert(bitmap)) << name;
            EXPECT_EQ(bitmap.format(), QImage::Format_BGR888) << name;
            EXPECT_EQ(bitmap.size(), QSize(c.w, c.h)) << name;
            // A QImage normally aligns its lines to four bytes, for example 641 * 3 = 1923 bytes
            // stored as 1924, so the rows are compared without that padding.
            EXPECT_TRUE(BitmapRows(bitmap) == expected) << name;
        }
    }
}

TEST(YUVHandlerBitmap, DecodeYUVFitsInsideTargetSize)
{
    const QByteArray raw = SourcePictures(1920, 1080, kYUV420);
    ff::Frame frame = PaddedFrame(raw, kYUV420, 1920, 1080);
    TYUVHandler handler;
    QImage bitmap;
    // The smaller ratio decides the size: 320 / 1920 is 1/6 and 320 / 1080 is about 0.3, so the
    // picture becomes 320 x 180 and the box is not filled in height.
    ASSERT_TRUE(handler.DecodeYUV(frame.get(), bitmap, 320, 320));
    EXPECT_EQ(bitmap.size(), QSize(320, 180));
    // Pixels match only with the same scaler, so ffmpeg is told to use fast_bilinear, the one the
    // handler's reduced bitmaps agree with.
    EXPECT_TRUE(BitmapRows(bitmap)
                == FFmpegRaw(raw, kYUV420, 1920, 1080, {"-vf", "scale=320:180:flags=fast_bilinear,format=bgr24"},
                             "bgr24"));
    // A target side of zero is refused with false and does not mean "keep the source size".
    EXPECT_FALSE(handler.DecodeYUV(frame.get(), bitmap, 0, 320));
}

TEST(YUVHandlerBitmap, SidesUpTo10000)
{
    TYUVHandler handler;
    QImage bitmap;
    for (const auto& [w, ok] : {std::pair{10000, true}, std::pair{10001, false}}) {
        // A height of 2 keeps the buffer small while the width reaches the limit: 10000 x 2 takes
        // 20000 luma and 2 * 5000 chroma bytes. The buffer always fits its size, so only the side
        // length can cause a refusal.
        std::vector<uint8_t> raw(size_t(TYUVHandler::GetYUVSize(w, 2, kYUV420)), 100);
        EXPECT_EQ(handler.DecodeYUV(raw.data(), int64_t(raw.size()), w, 2, kYUV420, bitmap), ok) << w;
        EXPECT_EQ(handler.ReadYUV(raw.data(), int64_t(raw.size()), w, 2, kYUV420, bitmap), ok) << w;
        // A flip takes ReadYUV off its plain path, so the limit has to hold on the adjustment path
        // too.
        handler.SetHorizontalFlip(true);
        EXPECT_EQ(handler.ReadYUV(raw.data(), int64_t(raw.size()), w, 2, kYUV420, bitmap), ok) << w;
        handler.SetHorizontalFlip(false);
    }
}

// Sets flips, grey and rotation together on one handler and compares the bitmap with an ffmpeg
// chain. The order in the chain matters: flips come first, then grey, then the turn.
TEST(YUVHandlerBitmap, AdjustmentPathMatchesFFmpeg)
{
    struct Case {
        const char* name;
        bool hflip, vflip, grey;
        int rotate;
        const char* filter;  // '' for the plain picture
        AVPixelFormat format = kYUV420;
    };
    // Order shows in a 2 x 2 picture with rows a b and c d: flipped and then turned clockwise it
    // gives d b and c a, but turned and then flipped it gives a c and b d. A 45 degree setting is
    // ignored here, whereas RotateYUV throws for it.
    const Case cases[] = {
        {"hflip+90", true, false, false, 90, "hflip,transpose=clock"},
        {"-90 turns clockwise", false, false, false, -90, "transpose=clock"},
        {"vflip+grey+270", false, true, true, 270, "vflip,hue=s=0,transpose=cclock"},
        {"180", false, false, false, 180, "hflip,vflip"},
        {"45 leaves it unrotated", false, false, false, 45, ""},
        {"360 is the plain path", false, false, false, 360, ""},
        {"nv12 comes out plain", true, true, true, 90, "", AV_PIX_FMT_NV12},
    };
    const std::pair<int, int> sizes[] = {{160, 120}, {161, 121}};
    // The ffmpeg work goes in stages: source pictures first, then the expected bitmaps made from
    // them, and only then the comparisons. The maps hold job numbers, not pictures.
    FFmpegJobs jobs;
    std::map<std::pair<int, int>, std::pair<int, int>> sources;  // yuv420p and nv12 of each size
    for (const auto& [w, h] : sizes)
        sources[{w, h}] = {jobs.AddSource(w, h, kYUV420), jobs.AddSource(w, h, AV_PIX_FMT_NV12)};
    // Looks up the source by size and format; at() throws for a pair that was never added, so a
    // wrong key cannot create an empty entry.
    const auto rawOf = [&](int w, int h, AVPixelFormat format) {
        const auto& [yuv420, nv12] = sources.at({w, h});
        return jobs.Result(format == kYUV420 ? yuv420 : nv12);
    };
    // The key is the width and the address of the case. That is enough because the two widths
    // differ and both loops walk the same array by reference; copying a case in either loop would
    // break the lookup.
    std::map<std::pair<int, const Case*>, int> expectations;
    for (const auto& [w, h] : sizes)
        for (const Case& c : cases)
            expectations[{w, &c}] = AddFFmpegBitmap(jobs, rawOf(w, h, c.format), c.format, w, h, c.filter);
    for (const auto& [w, h] : sizes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(QString("%1 %2").arg(c.name, Size(w, h)).toStdString());
            const QByteArray raw = rawOf(w, h, c.format);
            const QByteArray expected = jobs.Result(expectations.at({w, &c}));
            // Only quarter turns of yuv420p exchange the sides, so 161 x 121 becomes 121 x 161.
            // The abs covers -90, and nv12 keeps its shape because its adjustments are not
            // applied.
            const QSize size = (std::abs(c.rotate) == 90 || c.rotate == 270) && c.format == kYUV420
                ? QSize(h, w)
                : QSize(w, h);
            TYUVHandler handler;
            handler.SetHorizontalFlip(c.hflip);
            handler.SetVerticalFlip(c.vflip);
            handler.SetGrayScale(c.grey);
            handler.SetRotate(c.rotate);
            QImage fromBuffer, fromFrame;
            ASSERT_TRUE(handler.ReadYUV(reinterpret_cast<const uint8_t*>(raw.constData()), raw.size(), w, h,
                                        c.format, fromBuffer));
            ff::Frame frame = PaddedFrame(raw, c.format, w, h);
            ASSERT_TRUE(handler.Frame2Bitmap(frame.get(), fromFrame));
            // Both bitmaps come from the same handler with unchanged settings, so the second also
            // proves that the first conversion did not use up or alter them.
            for (const QImage& bitmap : {fromBuffer, fromFrame}) {
                EXPECT_EQ(bitmap.format(), QImage::Format_BGR888);
                EXPECT_EQ(bitmap.size(), size);
                EXPECT_TRUE(BitmapRows(bitmap) == expected);
            }
            // The frame itself is not adjusted.
            EXPECT_TRUE(PackedOf(frame.get()) == raw);
        }
    }
}

// The colour space is read when the converter is created, not for each picture. A caller that
// changes it between pictures of one size has to call ResetConverter before it shows.
TEST(YUVHandlerBitmap, ColourSpaceTakesEffectWhenTheContextIsRecreated)
{
    const int w = 160, h = 120;
    const QByteArray raw = SourcePictures(w, h, kYUV420, 1, "smptebars");
    const auto* bytes = reinterpret_cast<const uint8_t*>(raw.constData());
    const QByteArray plain = FFmpegBitmap(raw, kYUV420, w, h);
    const QByteArray bt709 = FFmpegRaw(
        raw, kYUV420, w, h, {"-vf", "scale=in_color_matrix=bt709:in_range=tv,format=bgr24"},
        "bgr24");
    // If both matrices gave the same bytes, none of the checks below could tell which one was
    // used; the colour bars make them differ.
    ASSERT_FALSE(plain == bt709);

    TYUVHandler handler;
    QImage bitmap;
    ASSERT_TRUE(handler.DecodeYUV(bytes, raw.size(), w, h, kYUV420, bitmap));
    EXPECT_TRUE(BitmapRows(bitmap) == plain);
    handler.SetColorSpace("bt709");
    ASSERT_TRUE(handler.DecodeYUV(bytes, raw.size(), w, h, kYUV420, bitmap));
    EXPECT_TRUE(BitmapRows(bitmap) == plain) << "the cached context keeps its colour space";
    handler.ResetConverter();
    ASSERT_TRUE(handler.DecodeYUV(bytes, raw.size(), w, h, kYUV420, bitmap));
    EXPECT_TRUE(BitmapRows(bitmap) == bt709);

    // A handler created with a colour value applies it from the first conversion, and again
    // after a size change.
    TYUVHandler forced(AVCOL_SPC_BT709);
    ASSERT_TRUE(forced.ReadYUV(bytes, raw.size(), w, h, kYUV420, bitmap));
    EXPECT_TRUE(BitmapRows(bitmap) == bt709);
    // The small picture has another size and so forces a new converter; its own pixels are not
    // compared. Going back to 160 x 120 forces another, which must again use the colour given to
    // the constructor.
    const QByteArray small = SourcePictures(80, 60, kYUV420, 1, "smptebars");
    ASSERT_TRUE(forced.ReadYUV(reinterpret_cast<const uint8_t*>(small.constData()), small.size(), 80, 60, kYUV420,
                               bitmap));
    ASSERT_TRUE(forced.ReadYUV(bytes, raw.size(), w, h, kYUV420, bitmap));
    EXPECT_TRUE(BitmapRows(bitmap) == bt709);
}

// yuv420p and yuvj420p share one memory layout and differ only in how the values are read, so a
// converter kept from the other format gives no error, just wrong brightness.
TEST(YUVHandlerBitmap, ConverterFollowsTheSourceFormatAndRange)
{
    // The same bytes read as full range (yuvj420p) and as limited range (yuv420p).
    const int w = 160, h = 120;
    const QByteArray raw = SourcePictures(w, h, kYUV420, 1, "smptebars");
    const auto* bytes = reinterpret_cast<const uint8_t*>(raw.constData());
    // A new handler for each call has no converter from an earlier format, which makes its result
    // a fair reference for the shared handler below.
    auto fresh = [&](AVPixelFormat format) {
        TYUVHandler handler;
        QImage bitmap;
        EXPECT_TRUE(handler.ReadYUV(bytes, raw.size(), w, h, format, bitmap));
        return BitmapRows(bitmap);
    };
    const QByteArray full = fresh(AV_PIX_FMT_YUVJ420P), limited = fresh(kYUV420);
    ASSERT_FALSE(full == limited);
    EXPECT_TRUE(limited == FFmpegBitmap(raw, kYUV420, w, h));
    EXPECT_TRUE(full == FFmpegBitmap(raw, AV_PIX_FMT_YUVJ420P, w, h));

    // One handler, formats and range tags in turn: each picture as a fresh handler converts it.
    TYUVHandler handler;
    ff::Frame frame = PaddedFrame(raw, kYUV420, w, h);
    // The steps alternate so that a converter kept from the step before would give the wrong
    // result. From the fourth to the fifth step only the range tag changes, limited to full, so
    // comparing formats alone is not enough. The expected member is a reference and needs full and
    // limited to stay alive.
    const struct { AVPixelFormat format; AVColorRange range; const QByteArray& expected; } steps[] = {
        {AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_UNSPECIFIED, full}, {kYUV420, AVCOL_RANGE_UNSPECIFIED, limited},
        {AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_UNSPECIFIED, full}, {kYUV420, AVCOL_RANGE_MPEG, limited},
        // A limited-range format whose frame says full range reads as ffmpeg's scale reads it.
        {kYUV420, AVCOL_RANGE_JPEG, full},                     {kYUV420, AVCOL_RANGE_UNSPECIFIED, limited},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        QImage fromBuffer, fromFrame;
        // ReadYUV takes a format but no range, so a step that depends on a range tag can only be
        // run through the frame.
        if (steps[i].range == AVCOL_RANGE_UNSPECIFIED) {
            ASSERT_TRUE(handler.ReadYUV(bytes, raw.size(), w, h, steps[i].format, fromBuffer));
            EXPECT_TRUE(BitmapRows(fromBuffer) == steps[i].expected);
        }
        // Just the tags change; the pixels stay as they are, which is valid because both formats
        // lay out their planes alike.
        frame->format = steps[i].format;
        frame->color_range = steps[i].range;
        ASSERT_TRUE(handler.Frame2Bitmap(frame.get(), fromFrame));
        EXPECT_TRUE(BitmapRows(fromFrame) == steps[i].expected);
    }
    // Links the two ways of asking for full range: yuv420p read with in_range=pc must equal
    // yuvj420p, which is what the step tagged AVCOL_RANGE_JPEG relies on.
    EXPECT_TRUE(full == FFmpegRaw(raw, kYUV420, w, h, {"-vf", "scale=in_range=pc,format=bgr24"},
                                  "bgr24"));
}

TEST(YUVHandlerColour, NamesFromTheTablesAndFromFFmpeg)
{
    TYUVHandler handler;
    // The range name matches in capitals as well. The numbers expected below are FFmpeg's enum
    // values: 2 is AVCOL_RANGE_JPEG, 1 is AVCOL_SPC_BT709 and 16 is AVCOL_TRC_SMPTE2084.
    handler.SetColorInformation("PC", "bt709", "smpte2084", "");
    EXPECT_EQ(handler.ColorRange(), 2);
    EXPECT_EQ(handler.ColorSpace(), 1);
    EXPECT_EQ(handler.ColorTransfer(), 16);

    struct Case {
        const char* range;
        const char* space;
        const char* transfer;
        int expectedRange, expectedSpace, expectedTransfer;
    };
    // Several spellings lead to one value, such as tv and mpeg for limited range or pc and jpeg
    // for full range. Some names do not resemble the constant at all, like log316 for
    // AVCOL_TRC_LOG_SQRT or gbr for AVCOL_SPC_RGB.
    const Case cases[] = {
        {"tv", "smpte170m", "log316", AVCOL_RANGE_MPEG, AVCOL_SPC_SMPTE170M, AVCOL_TRC_LOG_SQRT},
        {"jpeg", "chroma-derived-nc", "bt2020-10", AVCOL_RANGE_JPEG, AVCOL_SPC_CHROMA_DERIVED_NCL,
         AVCOL_TRC_BT2020_10},
        {"mpeg", "bt2020nc", "arib-std-b67", AVCOL_RANGE_MPEG, AVCOL_SPC_BT2020_NCL, AVCOL_TRC_ARIB_STD_B67},
        {"pc", "ycocg", "iec61966-2-1", AVCOL_RANGE_JPEG, AVCOL_SPC_YCOCG, AVCOL_TRC_IEC61966_2_1},
        {"tv", "gbr", "log", AVCOL_RANGE_MPEG, AVCOL_SPC_RGB, AVCOL_TRC_LOG},
        {"tv", "bt470bg", "smptest428_1", AVCOL_RANGE_MPEG, AVCOL_SPC_BT470BG, AVCOL_TRC_SMPTEST428_1},
    };
    for (const Case& c : cases) {
        // A new handler for each case, since an unmatched name leaves the old value in place and
        // could otherwise pass on the result of the case before.
        TYUVHandler h;
        h.SetColorInformation(c.range, c.space, c.transfer, "bt709");
        EXPECT_EQ(h.ColorRange(), c.expectedRange) << c.range;
        EXPECT_EQ(h.ColorSpace(), c.expectedSpace) << c.space;
        EXPECT_EQ(h.ColorTransfer(), c.expectedTransfer) << c.transfer;
    }
    // Empty, "unknown", "reserved" and unmatched texts change nothing.
    TYUVHandler h(5);
    h.SetColorInformation("unknown", "reserved", "", "");
    h.SetColorInformation("", "nothing", "UNKNOWN", "");
    // The constructor's value stands for both space and transfer, while the range starts at -1.
    // These are therefore the values to expect when no text matches.
    EXPECT_EQ(h.ColorRange(), -1);
    EXPECT_EQ(h.ColorSpace(), 5);
    EXPECT_EQ(h.ColorTransfer(), 5);
    h.SetColorSpace("BT709");  // case-sensitive
    EXPECT_EQ(h.ColorSpace(), 5);
    // Extra characters in front of a known name do not prevent the match.
    h.SetColorSpace("x-bt2020c");
    EXPECT_EQ(h.ColorSpace(), AVCOL_SPC_BT2020_CL);
}

// ---------------------------------------------------------------------------------------------
// Scene scores

TEST(YUVHandlerScene, ScoresMatchFFmpegSelect)
{
    const int w = 160, h = 120, frames = 8;
    // ffmpeg reads the very luma planes (format=gray would expand their range).
    const QByteArray yuv = SourcePictures(w, h, kYUV420, frames);
    // One 160 x 120 picture takes 28800 bytes, the first 19200 of them luma. The slices below rely
    // on the pictures lying one after another without gaps.
    const int pictureSize = TYUVHandler::GetYUVSize(w, h, kYUV420);
    QByteArray luma;
    for (int i = 0; i < frames; ++i)
        luma += yuv.mid(i * pictureSize, w * h);
    // Every score is at least 0, so the select passes each frame and the metadata filter prints
    // one score for each to standard output.
    const vtest::ProcessResult run = vtest::RunProcess(
        "ffmpeg",
        {"-hide_banner", "-nostdin", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "gray", "-s", Size(w, h),
         "-i", "-", "-vf", "select='gte(scene,0)',metadata=mode=print:file=-", "-f", "null", "-"},
        60000, luma);
    ASSERT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    QStringList expected;
    // The prefix is 18 characters long, so mid(18) leaves just the number as ffmpeg printed it.
    for (const QByteArray& line : run.standardOutput.split('\n'))
        if (line.startsWith("lavfi.scene_score="))
            expected << QString::fromLatin1(line.mid(18));
    ASSERT_EQ(expected.size(), frames);

    // The handler must live across the loop and see the pictures in order: a score also depends on
    // the difference stored by the call before, as in ffmpeg's select filter.
    TYUVHandler handler;
    bool anyCut = false;
    // Starts at 1 because a score needs a picture before it; expected[0] belongs to ffmpeg's first
    // frame, which has none.
    for (int i = 1; i < frames; ++i) {
        ff::Frame frame = PaddedFrame(yuv.mid(i * pictureSize, pictureSize), kYUV420, w, h);
        QByteArray previous = yuv.mid((i - 1) * pictureSize, pictureSize);
        TAVPicture picture;
        // Only the first plane is filled in, since the score looks at luma alone. The picture
        // borrows the bytes of previous, which must outlive the call.
        picture.data[0] = Bytes(previous);
        picture.linesize[0] = w;
        const double score = handler.SceneChangeScore(frame.get(), picture, w, h);
        anyCut = anyCut || score > 0;
        // ffmpeg prints six decimals, so the score is compared as text in that form and not as a
        // double.
        EXPECT_EQ(QString::number(score, 'f', 6), expected[i]) << i;
    }
    // Without this, eight pictures that never changed would let a function returning 0 pass.
    EXPECT_TRUE(anyCut);

    // Identical pictures: 0, and the difference becomes 0.
    QByteArray same = yuv.left(pictureSize);
    ff::Frame first = PaddedFrame(same, kYUV420, w, h);
    TAVPicture samePicture;
    samePicture.data[0] = Bytes(same);
    samePicture.linesize[0] = w;
    EXPECT_EQ(handler.SceneChangeScore(first.get(), samePicture, w, h), 0.0);
    EXPECT_EQ(handler.PrevMAFD(), 0.0);
    // Another size: 0, and the last difference stays.
    ff::Frame second = PaddedFrame(yuv.mid(pictureSize, pictureSize), kYUV420, w, h);
    // Called for its side effect: it stores the difference between the first two pictures, which
    // the checks below need to be above 0.
    handler.SceneChangeScore(second.get(), samePicture, w, h);
    const double kept = handler.PrevMAFD();
    ASSERT_GT(kept, 0.0);
    // The height given is two lines less than the frame's. The call returns before it stores
    // anything, so a size change does not disturb the next score.
    EXPECT_EQ(handler.SceneChangeScore(second.get(), samePicture, w, h - 2), 0.0);
    EXPECT_EQ(handler.PrevMAFD(), kept);

    // Two frames: the plain mean absolute difference, each read with its own line size.
    EXPECT_DOUBLE_EQ(handler.SceneChangeScore(first.get(), second.get()), kept);
    EXPECT_EQ(handler.PrevMAFD(), kept);
    ff::Frame other = PaddedFrame(SourcePictures(w, h - 2, kYUV420), kYUV420, w, h - 2);
    EXPECT_EQ(handler.SceneChangeScore(first.get(), other.get()), 0.0);
    // A missing second frame counts as no change and gives 0, not an error.
    EXPECT_EQ(handler.SceneChangeScore(first.get(), nullptr), 0.0);
}

// ---------------------------------------------------------------------------------------------
// Packing and cloning

TEST(YUVHandlerPack, PaddedFramesPackToFFmpegsRawBytes)
{
    // Covers separate planes, interleaved chroma, a single packed plane and chroma of full height,
    // all with odd sides. For yuv420p, 161 x 121 takes 19481 + 2 * 81 * 61 = 29363 bytes.
    for (AVPixelFormat format : {kYUV420, AV_PIX_FMT_NV12, AV_PIX_FMT_YUYV422, AV_PIX_FMT_YUV422P}) {
        SCOPED_TRACE(Name(format).toStdString());
        const int w = 161, h = 121;
        const QByteArray raw = SourcePictures(w, h, format);
        const int size = TYUVHandler::GetYUVSize(w, h, format);
        ASSERT_EQ(raw.size(), size);
        ff::Frame frame = PaddedFrame(raw, format, w, h);
        TAVPicture picture;
        std::memcpy(picture.data, frame->data, sizeof picture.data);
        std::memcpy(picture.linesize, frame->linesize, sizeof picture.linesize);
        // Takes the byte count separately, because a buffer that only grows can be longer than the
        // picture in it.
        auto asBytes = [](const std::vector<uint8_t>& v, size_t n) {
            return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(n));
        };
        TYUVHandler handler;

        // Caller buffer resized to the picture, whether it was smaller or larger.
        for (size_t start : {size_t(10), size_t(size) + 100}) {
            std::vector<uint8_t> buffer(start, 0xAA);
            ASSERT_TRUE(handler.Frame2YUV(frame.get(), buffer));
            EXPECT_EQ(buffer.size(), size_t(size));
            EXPECT_TRUE(asBytes(buffer, buffer.size()) == raw);
            // Starts at -1, which is no valid size, so a call that forgets to set it is noticed.
            int64_t written = -1;
            std::vector<uint8_t> again(start, 0xAA);
            ASSERT_TRUE(handler.Frame2YUV2(frame.get(), again, written));
            EXPECT_EQ(written, size);
            EXPECT_EQ(again.size(), size_t(size));
        }
        // Picture forms only grow the buffer.
        for (size_t start : {size_t(10), size_t(size) + 100}) {
            std::vector<uint8_t> buffer(start, 0xAA);
            int64_t written = -1;
            ASSERT_TRUE(handler.Frame2YUV2(picture, format, w, h, buffer, written));
            EXPECT_EQ(written, size);
            // Starting from 10 bytes the buffer grows to the picture; starting 100 bytes too large
            // it keeps that length. Callers must therefore go by written and not by the buffer's
            // size.
            EXPECT_EQ(buffer.size(), std::max(start, size_t(size)));
            EXPECT_TRUE(asBytes(buffer, size_t(size)) == raw);
            std::vector<uint8_t> other(start, 0xAA);
            ASSERT_TRUE(handler.Picture2YUV(picture, format, w, h, other));
            // Compares the whole buffer, including any bytes behind the picture, so both picture
            // forms have to leave the same tail.
            EXPECT_EQ(other, buffer);
        }
        // A caller buffer of fixed size must hold the picture.
        std::vector<uint8_t> fixed(size_t(size) - 1, 0x55);
        EXPECT_FALSE(handler.Frame2YUV(frame.get(), fixed.data(), int64_t(fixed.size())));
        // The size is checked before the first byte is written: a refused buffer stays at 0x55
        // throughout, not only in its last line.
        EXPECT_TRUE(std::all_of(fixed.begin(), fixed.end(), [](uint8_t b) { return b == 0x55; }));
        fixed.resize(size_t(size));
        ASSERT_TRUE(handler.Frame2YUV(frame.get(), fixed.data(), int64_t(fixed.size())));
        EXPECT_TRUE(asBytes(fixed, fixed.size()) == raw);
        EXPECT_FALSE(handler.Frame2YUV(nullptr, fixed.data(), int64_t(fixed.size())));

        // Streams: the frame form leaves the position behind the picture, the picture form
        // where it was; a larger stream keeps its size and tail.
        TMemoryStream ms;
        const QByteArray tail(50, 'T');
        ms.WriteBuffer(QByteArray(size, 'x').constData(), size);
        ms.WriteBuffer(tail.constData(), tail.size());
        // Neither the start nor the end, so the check below shows that the frame form writes from
        // the beginning whatever the position was.
        ms.SetPosition(7);
        ASSERT_TRUE(handler.Frame2YUV(frame.get(), &ms));
        EXPECT_EQ(ms.Position(), size);
        EXPECT_EQ(ms.Size(), size + tail.size());
        EXPECT_TRUE(QByteArray(reinterpret_cast<const char*>(ms.Memory()), size) == raw);
        EXPECT_TRUE(QByteArray(reinterpret_cast<const char*>(ms.Memory()) + size, tail.size()) == tail);
        // An empty stream has to be enlarged by the call; its position is 0 before and must still
        // be 0 afterwards.
        TMemoryStream fresh;
        ASSERT_TRUE(handler.Frame2YUV(picture, w, h, format, &fresh));
        EXPECT_EQ(fresh.Position(), 0);
        EXPECT_EQ(fresh.Size(), size);
        EXPECT_TRUE(QByteArray(reinterpret_cast<const char*>(fresh.Memory()), size) == raw);
        // The cast gives the null pointer a type, so that the stream overload is the one called.
        EXPECT_FALSE(handler.Frame2YUV(frame.get(), static_cast<TMemoryStream*>(nullptr)));
    }
    // A bad size or format comes back as zero or a negative number. Test the sign before turning
    // it into size_t, where a negative value would become a huge one.
    EXPECT_LE(TYUVHandler::GetYUVSize(0, 10, kYUV420), 0);
    EXPECT_LE(TYUVHandler::GetYUVSize(10, 10, AV_PIX_FMT_NONE), 0);
}

// The handler owns the frame it clones into, and pFrame only lends it out. The pointer may be kept
// across clones of one size, but has to be fetched again after a clone of another.
TEST(YUVHandlerPack, CloneFrameCopiesPixelsAndProperties)
{
    const QByteArray raw = SourcePictures(161, 121, kYUV420);
    ff::Frame frame = PaddedFrame(raw, kYUV420, 161, 121);
    frame->pts = 1234;
    TYUVHandler handler;
    EXPECT_EQ(handler.pFrame(), nullptr);
    ASSERT_TRUE(handler.CloneFrame(frame.get()));
    AVFrame* kept = handler.pFrame();
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->pts, 1234);
    EXPECT_TRUE(PackedOf(kept) == raw);
    // Same size: the kept frame is reused.
    frame->pts = 1235;
    ASSERT_TRUE(handler.CloneFrame(frame.get()));
    EXPECT_EQ(handler.pFrame(), kept);
    EXPECT_EQ(kept->pts, 1235);
    // Another size: a new frame; a picture clone keeps no properties of its own.
    QByteArray small = SourcePictures(80, 60, kYUV420);
    uint8_t* planes[4] = {};
    int lines[4] = {};
    // With alignment 1 the planes follow each other directly: for 80 x 60 the chroma starts at
    // bytes 4800 and 6000, and the line sizes are 80, 40 and 40. No pixels are copied, so small
    // must outlive the picture.
    av_image_fill_arrays(planes, lines, Bytes(small), kYUV420, 80, 60, 1);
    TAVPicture picture;
    std::copy(planes, planes + 4, picture.data);
    std::copy(lines, lines + 4, picture.linesize);
    ASSERT_TRUE(handler.CloneFrame(picture, 80, 60, kYUV420));
    // Asks for the frame again instead of using kept, which belongs to the old size and may no
    // longer be valid.
    EXPECT_EQ(handler.pFrame()->width, 80);
    EXPECT_TRUE(PackedOf(handler.pFrame()) == small);
    EXPECT_FALSE(handler.CloneFrame(nullptr));
}
