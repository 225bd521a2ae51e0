// Frame handler: the adjusted and letterboxed pictures pinned by digest on fixed testsrc2 input, so
// that work on how they are made (buffers, cached scaler contexts) cannot change a byte of them,
// and letterboxing from several threads at once.
#include "uYUVHandler.h"

#include "YUVTestSupport.h"

#include <gtest/gtest.h>

#include <thread>
#include <tuple>

using namespace yuvtest;

namespace {

constexpr AVPixelFormat kYUV420 = AV_PIX_FMT_YUV420P;

// Copies the bytes, so the returned array stays valid after the vector goes out of scope.
QByteArray Bytes(const std::vector<uint8_t>& v)
{
    return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()));
}

// One letterbox job: a source of sw x sh fitted into an output of dw x dh. Two tests walk the same
// table, so a new row is both pinned by its digest and run through the threads.
struct LetterBoxCase {
    AVPixelFormat format;
    int sw, sh, dw, dh;
    int colour;
    bool wholeStep;
    TScaleInterpolation interpolation;
    const char* md5;  // of the packed output
};

const LetterBoxCase kLetterBoxCases[] = {
    {kYUV420, 176, 144, 320, 180, 0x000000, false, TScaleInterpolation::siLanczos4, "2add573eec2fc4bce82d0a84852a2075"},
    {kYUV420, 160, 90, 101, 90, 0xFF0000, false, TScaleInterpolation::siLanczos4, "4d768c9ed7a4db6ac35d1fc4c21afa74"},
    {kYUV420, 90, 160, 90, 101, 0x00FF00, false, TScaleInterpolation::siBilinear, "bc051b0663995e8a0eaa77875f088af7"},
    {AV_PIX_FMT_NV12, 320, 240, 327, 240, 0x0000FF, false, TScaleInterpolation::siBicubic, "ece41a0d1e1b96761d0724ea02605d90"},
    {AV_PIX_FMT_YUV422P, 90, 160, 93, 99, 0x808080, false, TScaleInterpolation::siArea, "1860956682af66cd217e86196d68ab09"},
    {AV_PIX_FMT_YUV444P, 64, 48, 200, 100, 0x102030, true, TScaleInterpolation::siNearest, "f2503a623f44b3859d13f75b62012a81"},
    {AV_PIX_FMT_YUYV422, 100, 60, 120, 120, 0x445566, false, TScaleInterpolation::siLanczos4, "aa456ce5a329124939c90d6396707ab8"},
    {kYUV420, 720, 576, 640, 360, 0x000000, false, TScaleInterpolation::siLanczos4, "e128c3b6c05ddd95d9028b6d99624824"},
};

// The check is EXPECT_TRUE because gtest's ASSERT macros return without a value and only fit void
// functions. After a failed scale the function still returns whatever is in out, so callers
// compare size or digest afterwards.
QByteArray LetterBox(const QByteArray& source, const LetterBoxCase& c)
{
    std::vector<uint8_t> out;
    EXPECT_TRUE(TYUVHandler::LetterBoxScale(reinterpret_cast<const uint8_t*>(source.constData()), int(source.size()),
                                            c.sw, c.sh, c.format, c.dw, c.dh, c.colour, c.wholeStep, c.interpolation,
                                            out));
    return Bytes(out);
}

QString Describe(const LetterBoxCase& c)
{
    return QString("%1 %2 into %3").arg(Name(c.format), Size(c.sw, c.sh), Size(c.dw, c.dh));
}

}  // namespace

TEST(YUVHandlerPins, AdjustedBitmapsKeepTheirDigests)
{
    // Flips, grey and rotation are combined in one row; md5 is indexed by the third member of the
    // size tuple below. The last two rows share their digests because a turn by 180 degrees and a
    // mirror on both axes put each pixel in the same place.
    struct Case {
        const char* name;
        bool hflip, vflip, grey;
        int rotate;
        const char* md5[2];  // of the bitmap's rows at 320x240 and 161x121
    };
    const Case cases[] = {
        {"hflip+90", true, false, false, 90, {"995d1d71d4808c637fb5e82beab2b726", "43cba5ba60e3e3529f396409b126c886"}},
        {"vflip+grey+270", false, true, true, 270,
         {"f88115ec5ddefa668cdee5b250dd060c", "bd6d074c16e98691bc042c546d47c867"}},
        {"180", false, false, false, 180, {"fcb1c8639317a5267346058eb14a70d5", "b679b2cfd11f5be3fbc8f55138d6f149"}},
        {"hflip+vflip", true, true, false, 0, {"fcb1c8639317a5267346058eb14a70d5", "b679b2cfd11f5be3fbc8f55138d6f149"}},
    };
    // The last tuple member picks the digest: 0 for 320x240, 1 for 161x121. The second size has
    // odd sides, so the halved chroma planes of 4:2:0 do not divide evenly there.
    for (const auto& [w, h, size] : {std::tuple{320, 240, 0}, std::tuple{161, 121, 1}}) {
        const QByteArray raw = SourcePictures(w, h, kYUV420);
        for (const Case& c : cases) {
            SCOPED_TRACE(QString("%1 %2").arg(c.name, Size(w, h)).toStdString());
            // A new handler for each case keeps the flips, grey and rotation of one row out of the
            // next.
            TYUVHandler handler;
            handler.SetHorizontalFlip(c.hflip);
            handler.SetVerticalFlip(c.vflip);
            handler.SetGrayScale(c.grey);
            handler.SetRotate(c.rotate);
            QImage bitmap;
            ASSERT_TRUE(handler.ReadYUV(reinterpret_cast<const uint8_t*>(raw.constData()), raw.size(), w, h, kYUV420,
                                        bitmap));
            // The digest covers raw bytes, so the same picture in another channel order would not
            // match it; this check tells the two causes apart.
            EXPECT_EQ(bitmap.format(), QImage::Format_BGR888);
            EXPECT_EQ(vtest::Md5Hex(BitmapRows(bitmap)), c.md5[size]);
        }
    }
}

TEST(YUVHandlerPins, LetterBoxedPicturesKeepTheirDigests)
{
    for (const LetterBoxCase& c : kLetterBoxCases) {
        SCOPED_TRACE(Describe(c).toStdString());
        const QByteArray out = LetterBox(SourcePictures(c.sw, c.sh, c.format), c);
        // ASSERT ends the test at a wrong size, so that it is reported as such and not as a
        // changed digest.
        ASSERT_EQ(out.size(), TYUVHandler::GetYUVSize(c.dw, c.dh, c.format));
        EXPECT_EQ(vtest::Md5Hex(out), c.md5);
    }
}

// Eight threads letterbox at once, each through its own geometries in turn and over again, and
// every result equals the one made on this thread alone.
TEST(YUVHandlerPins, LetterBoxFromEightThreadsEqualsOneThread)
{
    // Both vectors follow the order of kLetterBoxCases, so one index finds the source, the case
    // and the expected picture. They are complete before the first thread starts and are only read
    // after that.
    std::vector<QByteArray> sources, expected;
    for (const LetterBoxCase& c : kLetterBoxCases) {
        sources.push_back(SourcePictures(c.sw, c.sh, c.format));
        expected.push_back(LetterBox(sources.back(), c));
    }
    const size_t n = std::size(kLetterBoxCases);
    // The outer vector gets its final size here and each thread appends to its own element, so no
    // lock is needed.
    std::vector<std::vector<QByteArray>> results(8);
    std::vector<std::thread> threads;
    // The lambda takes t by value because the loop goes on changing it; the rest is taken by
    // reference and must outlive the joins.
    for (size_t t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // The repeated rounds bring a thread back to a geometry after it has worked on all the
            // others.
            for (int round = 0; round < 3; ++round)
                for (size_t k = 0; k < n; ++k) {
                    // With n = 8, thread 3 takes the cases 3, 4, 5, 6, 7, 0, 1, 2.
                    const size_t i = (t + k) % n;  // each thread starts on another geometry
                    std::vector<uint8_t> out;
                    const LetterBoxCase& c = kLetterBoxCases[i];
                    const bool ok = TYUVHandler::LetterBoxScale(
                        reinterpret_cast<const uint8_t*>(sources[i].constData()), int(sources[i].size()), c.sw, c.sh,
                        c.format, c.dw, c.dh, c.colour, c.wholeStep, c.interpolation, out);
                    // A failure is kept as an empty array, so it shows up in the comparison on the
                    // main thread and the workers run no gtest macro.
                    results[t].push_back(ok ? Bytes(out) : QByteArray());
                }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (size_t t = 0; t < 8; ++t) {
        ASSERT_EQ(results[t].size(), 3 * n);
        for (size_t j = 0; j < results[t].size(); ++j) {
            // Undoes the order used by the threads: for t = 3 and j = 10 the case is (3 + 2) % 8 =
            // 5.
            const size_t i = (t + j % n) % n;
            EXPECT_TRUE(results[t][j] == expected[i]) << "thread " << t << " " << Describe(kLetterBoxCases[i]).toStdString();
        }
    }
}
