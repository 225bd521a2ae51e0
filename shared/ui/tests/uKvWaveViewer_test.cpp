/*
 * Draws raw PCM with KvWaveViewer and compares the pixels with rows worked out from the same
 * samples by another route. ffmpeg makes the audio through Pcm, python finds its peaks through
 * Peaks, and Row turns a peak into the row where the wave should end. Viewer draws the file, then
 * Extents and Overall reduce the picture to the rows that the wave colour covers. The PCM files
 * stay in a cache folder between tests, so a test that needs other bytes must write its own copy.
 */
#include "uKvWaveViewer.h"

#include "TStream.h"
#include "TestMedia.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QUuid>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>

namespace {

// Extents looks for exactly this colour, so a blended wave pixel, such as one under the cursor,
// does not count as wave.
const QColor kLime(0, 255, 0);

// 10 s of a 441 Hz sine (peaks near 1/8 of full scale, 100 samples a period) as raw PCM of the
// given ffmpeg sample format, made once per build folder. "pan" gives a stereo file whose right
// channel has half the left's amplitude.
QString Pcm(const QString& format, int channels, bool pan = false)
{
    const QString folder = vtest::MediaCacheFolder();
    // The name is the cache key. It holds format, channels and pan only, so a change to the ffmpeg
    // arguments below needs a new name or an emptied folder to take effect.
    const QString path =
        QDir(folder).filePath(QString("sine441-%1-%2%3.pcm").arg(format).arg(channels).arg(pan ? "-pan" : ""));
    // A missing file has size 0 as well, so missing and empty files are both made anew.
    if (QFileInfo(path).size() > 0)
        return path;
    EXPECT_TRUE(QDir().mkpath(folder));
    // Each run writes under a name of its own and renames at the end, so test processes running
    // side by side never read a half-written file.
    const QString partial = path + "." + QUuid::createUuid().toString(QUuid::Id128) + ".part";
    QStringList args{"-y", "-f", "lavfi", "-i", "sine=frequency=441:duration=10", "-ac", QString::number(channels)};
    if (pan)
        args << "-af" << "pan=stereo|c0=c0|c1=0.5*c0";
    args << "-f" << format << partial;
    const vtest::ProcessResult made = vtest::RunFFmpeg(args);
    // ASSERT cannot be used in a function that returns a value. A failure is recorded here and the
    // path is returned all the same.
    EXPECT_EQ(made.exitCode, 0) << made.standardError.toStdString();
    EXPECT_EQ(::rename(QFile::encodeName(partial).constData(), QFile::encodeName(path).constData()), 0);
    return path;
}

// Highest and lowest sample of each channel of an s16le file, read by python.
std::vector<std::pair<int, int>> Peaks(const QString& path, int channels)
{
    // The samples are interleaved, so a[c::n] picks every n-th value from c on, which is one
    // channel. Array type 'h' is a 16-bit integer in the machine's byte order, which fits s16le on
    // a little-endian machine.
    const vtest::ProcessResult r = vtest::RunProcess(
        "python3", {"-c",
                    "import sys, array\n"
                    "a = array.array('h', open(sys.argv[1], 'rb').read())\n"
                    "n = int(sys.argv[2])\n"
                    "print(' '.join('%d %d' % (max(a[c::n]), min(a[c::n])) for c in range(n)))\n",
                    path, QString::number(channels)});
    EXPECT_EQ(r.exitCode, 0) << r.standardError.toStdString();
    const QStringList f = QString::fromUtf8(r.standardOutput).split(' ', Qt::SkipEmptyParts);
    std::vector<std::pair<int, int>> peaks;
    // The numbers come in pairs, highest then lowest, one pair for each channel. Empty output
    // gives an empty vector.
    for (int c = 0; c + 1 < f.size(); c += 2)
        peaks.emplace_back(f[c].toInt(), f[c + 1].toInt());
    return peaks;
}

// The viewer of the preview recorder: 747 x 74, no cursor.
struct Viewer {
    KvWaveViewer viewer;
    Viewer(int w = 747, int h = 74)
    {
        viewer.resize(w, h);
        viewer.SetShowCursor(false);
    }
    bool DrawFile(const QString& path, int offset = 0) { return viewer.DrawFile(path, offset); }
    // One pixel format for all comparisons, whatever format the drawing itself is kept in.
    QImage Image() const { return viewer.Bitmap().convertToFormat(QImage::Format_RGB32); }
};

// Top and bottom rows of wave-coloured pixels in each column between rows from and to.
struct Extent {
    // These defaults mean "no wave found": any real row replaces both, and bottom stays -1 in a
    // column without wave.
    int top = INT_MAX, bottom = -1;
};
std::vector<Extent> Extents(const QImage& img, int from, int to, QColor colour = kLime)
{
    std::vector<Extent> cols(img.width());
    for (int x = 0; x < img.width(); ++x)
        for (int y = from; y <= to; ++y)
            if (img.pixelColor(x, y) == colour) {
                cols[x].top = std::min(cols[x].top, y);
                cols[x].bottom = std::max(cols[x].bottom, y);
            }
    return cols;
}

// Columns without wave do not disturb the result, because INT_MAX and -1 lose against any real
// row.
Extent Overall(const std::vector<Extent>& cols)
{
    Extent e;
    for (const Extent& c : cols) {
        e.top = std::min(e.top, c.top);
        e.bottom = std::max(e.bottom, c.bottom);
    }
    return e;
}

// The row a sample is drawn at. Rows count downwards, so positive samples lie above the base, and
// the cut is towards zero. With base 18, range 37 and divisor 32767, a sample of 4096 is 4.6 rows
// away: 13.4 gives row 13, and -4096 gives 22.6, row 22.
int Row(int base, int value, double range, double divisor)
{
    return int(std::trunc(base - value * range / divisor));
}

bool HasColour(const QImage& img, QColor c)
{
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixelColor(x, y) == c)
                return true;
    return false;
}

}  // namespace

TEST(KvWaveViewer, DecimationStepIsAboutFifteenthOfAPixelInWholeFrames)
{
    struct Case {
        // Sample values for each pixel, with both channels of a stereo file counted.
        double p;
        // The step must be a multiple of this, or reading would start in the middle of a frame and
        // swap channels or bytes. It is also the smallest step, as the rows with p of 2, 0.3 and 0
        // show.
        int frame;
        int64_t step;
    };
    const Case cases[] = {
        {1180.72, 4, 76},  // 1180 / 15 = 78, lowered to a multiple of 4
        {1180.72, 2, 78}, {1180.72, 6, 78}, {1180.72, 8, 72},
        {15.9, 4, 12},    // 15 is not above 15: kept, then lowered
        {16, 4, 1 * 4},   // 16 / 15 = 1, lowered to 0: a frame
        {2, 4, 4},        {0.3, 4, 4}, {0, 6, 6},
        {425060.2, 4, 28336},  // an hour drawn 747 wide
    };
    for (const Case& c : cases)
        EXPECT_EQ(KvWaveViewer::DecimationStep(c.p, c.frame), c.step) << c.p << " / " << c.frame;
}

TEST(KvWaveViewer, StereoDrawsTwoBandsWhosePeaksMatchTheFile)
{
    const QString path = Pcm("s16le", 2, true);
    const auto peaks = Peaks(path, 2);
    ASSERT_EQ(peaks.size(), 2u);
    EXPECT_NEAR(peaks[0].first, 32767 / 8, 64) << "the sine's peak";

    Viewer v;
    ASSERT_TRUE(v.DrawFile(path));
    EXPECT_EQ(v.viewer.SampleCount(), 441000);
    // 441000 frames of two values spread over 747 columns: 882000 / 747 = 1180.72.
    EXPECT_NEAR(v.viewer.Pixel2Sample(), 1180.72, 0.01);
    EXPECT_EQ(KvWaveViewer::DecimationStep(v.viewer.Pixel2Sample(), 4), 76);
    // Ten seconds in microseconds.
    EXPECT_EQ(v.viewer.Duration(), 10000000);
    EXPECT_EQ(v.viewer.DurationString(), "00:00:10:00");
    EXPECT_DOUBLE_EQ(v.viewer.Pixel2Duration(), 10000000.0 / 747);
    EXPECT_EQ(v.viewer.LowDB(), 1000);
    EXPECT_EQ(v.viewer.HighDB(), -1000);

    const QImage img = v.Image();
    const int H = 74, R = H / 2;
    // Row 37 carries the base line and belongs to neither band: the first is rows 0 to 36, the
    // second 38 to 73.
    const Extent first = Overall(Extents(img, 0, H / 2 - 1));
    const Extent second = Overall(Extents(img, H / 2 + 1, H - 1));
    EXPECT_EQ(first.top, Row(H / 4, peaks[0].first, R, 32767));
    EXPECT_EQ(first.bottom, Row(H / 4, peaks[0].second, R, 32767));
    // The order of the integer division matters: 74 / 4 * 3 is 18 * 3 = 54, while 74 * 3 / 4 would
    // give 55.
    EXPECT_EQ(second.top, Row(H / 4 * 3, peaks[1].first, R, 32767));
    EXPECT_EQ(second.bottom, Row(H / 4 * 3, peaks[1].second, R, 32767));

    // The base line in the middle, over the whole width; the wave reaches the right edge.
    for (int x : {0, 100, 746})
        EXPECT_EQ(img.pixelColor(x, H / 2), QColor(128, 128, 128)) << x;
    EXPECT_EQ(v.viewer.BaseLineY(), H / 2);
    EXPECT_EQ(v.viewer.BaseLineEndX(), 747);
    // Bottom is -1 in a column without lime, so this proves there is wave in column 745.
    EXPECT_GE(Extents(img, 0, H / 2 - 1)[745].bottom, 0);

    // What the control shows is the drawing.
    EXPECT_EQ(v.viewer.grab().toImage().convertToFormat(QImage::Format_RGB32), img);
}

TEST(KvWaveViewer, MonoAndSingleChannelsDrawOneBandAroundTheMiddle)
{
    const int H = 74;
    {
        const QString path = Pcm("s16le", 1);
        const auto peaks = Peaks(path, 1);
        Viewer v;
        // Raw PCM has no header to tell its format, so it must be set before drawing. The tests
        // that skip this call rely on the viewer starting with two channels, 44100 Hz and 16 bits.
        v.viewer.SetAudioProperties(1, 44100, 16);
        ASSERT_TRUE(v.DrawFile(path));
        const Extent e = Overall(Extents(v.Image(), 0, H - 1));
        // A single band swings over the whole height, twice the range of a stereo band: a sample
        // of 4096 lies 9.25 rows from the middle, at row 27.
        EXPECT_EQ(e.top, Row(H / 2, peaks[0].first, H, 32767));
        EXPECT_EQ(e.bottom, Row(H / 2, peaks[0].second, H, 32767));
    }
    const QString path = Pcm("s16le", 2, true);
    const auto peaks = Peaks(path, 2);
    for (TChannelType channel : {chntLeft, chntRight}) {
        Viewer v;
        v.viewer.SetChannel(channel);
        ASSERT_TRUE(v.DrawFile(path));
        const QImage img = v.Image();
        // The right channel has half the amplitude, so drawing the wrong channel would miss these
        // rows.
        const auto& peak = peaks[channel == chntLeft ? 0 : 1];
        const Extent e = Overall(Extents(img, 0, H - 1));
        EXPECT_EQ(e.top, Row(H / 2, peak.first, H, 32767)) << channel;
        EXPECT_EQ(e.bottom, Row(H / 2, peak.second, H, 32767)) << channel;
        EXPECT_FALSE(HasColour(img, QColor(128, 128, 128))) << "no base line for one channel of two";
    }
}

TEST(KvWaveViewer, EveryBitDepthDrawsTheShapeOfSixteenBits)
{
    Viewer reference;
    ASSERT_TRUE(reference.DrawFile(Pcm("s16le", 2)));
    const QImage ref = reference.Image();
    const std::map<QString, int> depths{{"u8", 8}, {"s24le", 24}, {"s32le", 32}};
    for (const auto& [format, bits] : depths) {
        Viewer v;
        v.viewer.SetAudioProperties(2, 44100, bits);
        ASSERT_TRUE(v.DrawFile(Pcm(format, 2))) << format.toStdString();
        const QImage img = v.Image();
        for (auto [from, to] : {std::pair{0, 36}, std::pair{38, 73}}) {
            const auto want = Extents(ref, from, to);
            const auto got = Extents(img, from, to);
            // The drawings may differ by a row, since one step of 8 bits is already 0.29 of a row
            // here. The frame size changes the decimation step too (78, 76, 78 and 72 for frames
            // of 2, 4, 6 and 8 bytes), so other samples are picked.
            int off = 0;
            for (int x = 1; x < 746; ++x)
                if (std::abs(want[x].top - got[x].top) > 1 || std::abs(want[x].bottom - got[x].bottom) > 1)
                    ++off;
            EXPECT_EQ(off, 0) << format.toStdString() << " rows " << from << ".." << to;
        }
    }
}

TEST(KvWaveViewer, OffsetSkipsAHeaderAndPastTheEndShowsTheBackground)
{
    QTemporaryDir dir;
    const QString plain = Pcm("s16le", 2);
    const QByteArray data = vtest::ReadFile(plain);
    const QString withHeader = dir.filePath("header.pcm");
    // Two header bytes read as one sample give 0x7f7f = 32639, close to full scale, so a header
    // that was not skipped would show as a tall peak.
    vtest::WriteFile(withHeader, QByteArray(44, '\x7f') + data);

    Viewer a, b;
    ASSERT_TRUE(a.DrawFile(plain));
    ASSERT_TRUE(b.DrawFile(withHeader, 44));
    EXPECT_EQ(a.Image(), b.Image());
    // The size counts the sample data only, without the 44 bytes skipped.
    EXPECT_EQ(b.viewer.SampleDataSize(), data.size());
    // A stream in memory draws what its file draws.
    TMemoryStream memory;
    memory.LoadFromFile(withHeader);
    Viewer c;
    // The size 0 asks for everything from the offset to the end of the stream.
    ASSERT_TRUE(c.viewer.DrawWave(&memory, 44, 0));
    EXPECT_EQ(c.Image(), a.Image());

    // Past the end: the drawing is forgotten and the control shows its background.
    b.viewer.SetBackColor(QColor(0, 0, 120));
    // The file has data.size() + 44 bytes, so this offset lies one byte past its end.
    EXPECT_FALSE(b.viewer.DrawFile(withHeader, data.size() + 45));
    EXPECT_FALSE(b.viewer.GotBitmap());
    const QImage shown = b.viewer.grab().toImage();
    EXPECT_EQ(shown.pixelColor(0, 0), QColor(0, 0, 120));
    EXPECT_EQ(shown.pixelColor(400, 20), QColor(0, 0, 120));

    EXPECT_FALSE(b.viewer.DrawFile(dir.filePath("missing.pcm"), 0));
    EXPECT_FALSE(b.viewer.DrawWave(nullptr, 0, 0));
    KvWaveViewer empty;
    empty.resize(0, 74);
    TMemoryStream stream;
    EXPECT_FALSE(empty.DrawWave(&stream, 0, 0));
}

TEST(KvWaveViewer, FormatsThatCannotBeDrawnAreRefused)
{
    // The stream itself can be drawn, so each refusal below comes from the format alone.
    TMemoryStream stream;
    stream.LoadFromFile(Pcm("s16le", 2));
    struct Case {
        int channels, rate, bits;
    };
    for (const Case& c : {Case{2, 44100, 12}, Case{0, 44100, 16}, Case{2, 0, 16}, Case{-1, 44100, 16},
                          Case{2, 44100, 0}, Case{2, -5, 16}}) {
        Viewer v;
        // Bad values are stored as given, and the refusal comes only when something is to be
        // drawn.
        v.viewer.SetAudioProperties(c.channels, c.rate, c.bits);
        EXPECT_EQ(v.viewer.Channels(), c.channels);
        EXPECT_EQ(v.viewer.BitDepth(), c.bits);
        EXPECT_FALSE(v.viewer.DrawWave(&stream, 0, 0)) << c.channels << " " << c.rate << " " << c.bits;
        EXPECT_FALSE(v.viewer.GotBitmap());
        QImage bmp(100, 40, QImage::Format_RGB32);
        // The arguments are good here, yet the viewer's own bad properties are enough for a
        // refusal. The call on "fine" below is the reverse: good properties and bad arguments.
        EXPECT_FALSE(v.viewer.RenderWave2Bitmap(&bmp, &stream, stream.Size(), 16, 2, 44100));

        KvWaveViewer fine;
        EXPECT_FALSE(fine.RenderWave2Bitmap(&bmp, &stream, stream.Size(), c.bits, c.channels, c.rate));
    }
}

TEST(KvWaveViewer, SizeBeyondTheDataStopsWhereTheDataEnds)
{
    const QString path = Pcm("s16le", 2);
    TFileStream file(path, fmOpenRead);
    Viewer v;
    // Twice the real size makes the 747 columns stand for 20 s, so the data ends at column 373.5.
    ASSERT_TRUE(v.viewer.DrawWave(&file, 0, file.Size() * 2));
    const QImage img = v.Image();
    const auto first = Extents(img, 0, 36);
    const auto second = Extents(img, 38, 73);
    // The wave fills the left half; the right half carries on flat at each base.
    EXPECT_LT(first[200].top, 74 / 4 - 2);
    EXPECT_LT(second[200].top, 74 / 4 * 3 - 2);
    // Starts at column 375, which leaves a little room for the column where the data ends.
    for (int x = 747 / 2 + 2; x < 747; ++x) {
        EXPECT_EQ(first[x].top, 74 / 4) << x;
        EXPECT_EQ(first[x].bottom, 74 / 4) << x;
        EXPECT_EQ(second[x].top, 74 / 4 * 3) << x;
        EXPECT_EQ(second[x].bottom, 74 / 4 * 3) << x;
    }
}

TEST(KvWaveViewer, FormatTimeRoundsHalfToEvenWithCarries)
{
    // 58.5 goes down to 58 and 59.5 up to 60, which carries into the minutes. 3661.5 becomes 3662,
    // so 01:01:02. Hours do not wrap at 24, and a negative time loses its sign.
    const std::pair<double, const char*> cases[] = {
        {0, "00:00:00"},     {5, "00:00:05"},       {59.5, "00:01:00"},   {58.5, "00:00:58"},
        {61, "00:01:01"},    {3599.6, "01:00:00"},  {86400, "24:00:00"},  {3661.5, "01:01:02"},
        {-5, "00:00:05"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(KvWaveViewer::FormatTime(seconds), QString(text)) << seconds;
}

TEST(KvWaveViewer, HeaderLabelsSitAtTheLeftMiddleAndRight)
{
    Viewer v;
    v.viewer.SetHeader(true);
    ASSERT_TRUE(v.DrawFile(Pcm("s16le", 2)));
    const QImage img = v.Image();
    // The limits let the softened edges of yellow letters pass. The lime wave fails on red, the
    // grey base line on blue.
    const auto isText = [](QColor c) { return c.red() > 100 && c.green() > 100 && c.blue() < 80; };
    std::vector<int> columns;
    int lowest = -1;
    for (int x = 0; x < img.width(); ++x)
        for (int y = 0; y < 12; ++y)
            if (isText(img.pixelColor(x, y))) {
                if (columns.empty() || columns.back() != x)
                    columns.push_back(x);
                lowest = std::max(lowest, y);
            }
    ASSERT_FALSE(columns.empty());
    // Gaps between the letters of a label are narrower than 20 pixels, so a wider one starts the
    // next label.
    std::vector<int> starts{columns.front()};
    for (size_t i = 1; i < columns.size(); ++i)
        if (columns[i] - columns[i - 1] > 20)
            starts.push_back(columns[i]);
    ASSERT_EQ(starts.size(), 3u);
    const QFontMetrics own = v.viewer.fontMetrics();
    EXPECT_LE(starts[0], 2);
    // The middle label names half of the 10 s and is centred by its own width. The 2 pixels allow
    // for the empty margin a letter has beside its ink.
    EXPECT_NEAR(starts[1], (747 - own.horizontalAdvance("00:00:05")) / 2, 2);
    EXPECT_NEAR(starts[2], 747 - own.horizontalAdvance("00:00:10"), 2);
    EXPECT_LE(lowest, 10) << "labels hang from the top edge";
    EXPECT_GE(lowest, 4);
}

TEST(KvWaveViewer, BlankMakesABlackDrawingWithALimeMiddleLine)
{
    KvWaveViewer viewer;
    viewer.resize(120, 40);
    EXPECT_FALSE(viewer.GotBitmap());
    viewer.Blank();
    EXPECT_TRUE(viewer.GotBitmap());
    const QImage bmp = viewer.Bitmap();
    EXPECT_EQ(bmp.format(), QImage::Format_BGR888);
    ASSERT_EQ(bmp.size(), QSize(120, 40));
    for (int y = 0; y < 40; ++y)
        for (int x : {0, 60, 119})
            EXPECT_EQ(bmp.pixelColor(x, y), y == 20 ? kLime : QColor(Qt::black)) << x << "," << y;
}

TEST(KvWaveViewer, RenderingIntoACallersBitmapLeavesTheDrawingAlone)
{
    TMemoryStream stream;
    stream.LoadFromFile(Pcm("s16le", 2));
    Viewer v;
    v.viewer.Blank();
    const QImage before = v.viewer.Bitmap();

    QImage page(300, 60, QImage::Format_BGR888);
    page.fill(Qt::white);
    // The render takes a size but no offset, so the stream is put at its start first.
    stream.SetPosition(0);
    ASSERT_TRUE(v.viewer.RenderWave2Bitmap(&page, &stream, stream.Size(), 16, 2, 44100));
    EXPECT_EQ(v.viewer.Bitmap(), before);
    // The page was white, so black here shows that the render paints the background too.
    EXPECT_EQ(page.pixelColor(150, 2), QColor(Qt::black)) << "background without a border";
    EXPECT_EQ(page.pixelColor(0, 0), QColor(Qt::black));
    const QImage rendered = page.convertToFormat(QImage::Format_RGB32);
    EXPECT_LT(Overall(Extents(rendered, 0, 29)).top, 60 / 4 - 2) << "first band around 15";
    EXPECT_GT(Overall(Extents(rendered, 31, 59)).bottom, 45 + 1) << "second band around 45";
    EXPECT_EQ(page.pixelColor(200, 30), QColor(128, 128, 128)) << "base line";

    EXPECT_FALSE(v.viewer.RenderWave2Bitmap(&page, &stream, 0, 16, 2, 44100));
    EXPECT_FALSE(v.viewer.RenderWave2Bitmap(nullptr, &stream, stream.Size(), 16, 2, 44100));
    TMemoryStream none;
    EXPECT_FALSE(v.viewer.RenderWave2Bitmap(&page, &none, 100, 16, 2, 44100));
}

TEST(KvWaveViewer, CursorMergesIntoThePixelsBeneath)
{
    KvWaveViewer viewer;
    viewer.resize(747, 74);
    // The cursor is on without being asked for, which is why the Viewer helper turns it off.
    ASSERT_TRUE(viewer.ShowCursor());
    ASSERT_TRUE(viewer.DrawFile(Pcm("s16le", 2), 0));
    const QImage before = viewer.Bitmap().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < 74; ++y)
        EXPECT_EQ(before.pixelColor(0, y).red(), 255) << "the cursor's first column at " << y;

    // Half the data is column 373.5, to even 374.
    viewer.SetCursorPosition(viewer.SampleDataSize() / 2);
    EXPECT_EQ(viewer.CursorX(), 374);
    const QImage after = viewer.Bitmap().convertToFormat(QImage::Format_RGB32);
    bool yellow = false;
    for (int y = 0; y < 74; ++y) {
        // The cursor is ORed in as red: black turns red and lime (0, 255, 0) turns yellow (255,
        // 255, 0). The earlier picture can serve as the base because its cursor stood at column 0.
        EXPECT_EQ(after.pixel(374, y), before.pixel(374, y) | 0xFFFF0000u) << y;
        yellow |= after.pixelColor(374, y) == QColor(255, 255, 0);
    }
    EXPECT_TRUE(yellow) << "lime wave under the red cursor";
}
