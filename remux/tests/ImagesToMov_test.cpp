// Still images into videos of PNG frames: the frames decode to exactly the images, in name order
// (case-blind), one tick per frame; images that do not fit are refused or skipped.
#include "uTFFmpegRemuxer.h"

#include "MediaProbe.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

extern "C" {
#include <libavutil/log.h>
}

using namespace vtest;

namespace {

class ImagesToMov : public TempDirTest {
protected:
    // One 160x120 picture of a lavfi source as a PNG (rgb24 unless told).
    QString MakePng(const QString& path, const QString& source, const QString& size = "160x120",
                    const QString& pixFmt = "rgb24")
    {
        const auto r = RunFFmpeg({"-v", "error", "-y", "-f", "lavfi", "-i", source + "=s=" + size + ":r=1", "-frames:v",
                                  "1", "-pix_fmt", pixFmt, path});
        EXPECT_EQ(r.exitCode, 0) << path.toStdString();
        return path;
    }
};

// ffmpeg's MD5 of every frame of a file converted to rgb24.
QStringList Rgb24Md5s(const QString& path)
{
    const auto r = RunFFmpeg({"-v", "error", "-i", path, "-map", "0:v:0", "-pix_fmt", "rgb24", "-f", "framemd5", "-"});
    QStringList md5s;
    for (const QByteArray& line : r.standardOutput.split('\n'))
        if (!line.startsWith('#') && line.contains(','))
            md5s << QString::fromLatin1(line.split(',').last().trimmed());
    return md5s;
}

QByteArray FirstFrameRgb(const QString& path)
{
    return RunFFmpeg({"-v", "error", "-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"})
        .standardOutput;
}

std::vector<int64_t> Pts(const QString& path)
{
    std::vector<int64_t> pts;
    for (const ProbedPacket& p : ProbeFile(path).PacketsOf(0))
        pts.push_back(p.pts);
    return pts;
}

struct TPngList {
    QStringList files;
};

void ServePngs(int64_t FrameNumber, void* pParam, bool& bValid, TMemoryStream& ms)
{
    const auto* list = static_cast<const TPngList*>(pParam);
    if (FrameNumber >= list->files.size())
        return;
    const QByteArray bytes = ReadFile(list->files[int(FrameNumber)]);
    ms.WriteBuffer(bytes.constData(), bytes.size());
    bValid = true;
}

TEST_F(ImagesToMov, FolderInCaseBlindNameOrderWithExactFrames)
{
    const QString folder = TempPath("pngs");
    QDir().mkpath(folder + "/sub.png");
    const QString a = MakePng(folder + "/a.png", "testsrc2");
    const QString B = MakePng(folder + "/B.png", "smptebars");
    const QString c = MakePng(folder + "/c.png", "rgbtestsrc");
    const QString D = MakePng(folder + "/D.PNG", "mandelbrot");
    MakePng(folder + "/sub.png/x.png", "testsrc");
    WriteFile(folder + "/notes.txt", "not an image");

    const QStringList expected = Rgb24Md5s(a) + Rgb24Md5s(B) + Rgb24Md5s(c) + Rgb24Md5s(D);
    ASSERT_EQ(expected.size(), 4);
    TFFmpegRemuxer remuxer;
    const struct {
        double rate;
        AVRational timeBase;
    } rates[] = {{29.97, {1, 30}}, {12.5, {1, 12}}, {25, {1, 25}}};
    for (const auto& r : rates) {
        const QString out = TempPath(QString("out%1.mov").arg(r.rate));
        ASSERT_TRUE(remuxer.RewrapPNG2MOV(out, folder, r.rate, 160, 120)) << r.rate;
        const ProbedFile probed = ProbeFile(out);
        ASSERT_EQ(probed.streams.size(), 1u);
        EXPECT_EQ(probed.streams[0].codec, "png");
        EXPECT_EQ(probed.streams[0].width, 160);
        EXPECT_EQ(probed.streams[0].height, 120);
        EXPECT_EQ(probed.streams[0].timeBase.num, r.timeBase.num) << r.rate;
        EXPECT_EQ(probed.streams[0].timeBase.den, r.timeBase.den) << r.rate;
        EXPECT_EQ(Pts(out), (std::vector<int64_t>{0, 1, 2, 3}));
        if (r.rate == 25) {
            EXPECT_EQ(Rgb24Md5s(out), expected);
        }
    }
}

TEST_F(ImagesToMov, FolderConvertsOtherFormatsAndSkipsOtherSizes)
{
    const QString folder = TempPath("mixed");
    QDir().mkpath(folder);
    const QString a = MakePng(folder + "/a.png", "testsrc2");
    MakePng(folder + "/b.png", "testsrc2", "320x240");
    const QString c = MakePng(folder + "/c.png", "smptebars", "160x120", "rgba");
    WriteFile(folder + "/d.png", "broken");
    const QString e = MakePng(folder + "/e.png", "rgbtestsrc", "160x120", "gray");

    TFFmpegRemuxer remuxer;
    const QString out = TempPath("mixed.mov");
    ASSERT_TRUE(remuxer.RewrapPNG2MOV(out, folder, 25, 160, 120));
    // The skipped images keep their frame numbers: the gap shows where they were.
    EXPECT_EQ(Pts(out), (std::vector<int64_t>{0, 2, 4}));
    EXPECT_EQ(Rgb24Md5s(out), Rgb24Md5s(a) + Rgb24Md5s(c) + Rgb24Md5s(e));
}

TEST_F(ImagesToMov, EmptyFolderGivesAnEmptyVideo)
{
    QDir().mkpath(TempPath("empty"));
    TFFmpegRemuxer remuxer;
    ASSERT_TRUE(remuxer.RewrapPNG2MOV(TempPath("empty.mov"), TempPath("empty"), 25, 160, 120));
    // MOV leaves a track without samples out: a valid movie without frames.
    const ProbedFile probed = ProbeFile(TempPath("empty.mov"));
    EXPECT_TRUE(probed.formatName.startsWith("mov"));
    EXPECT_TRUE(probed.packets.empty());

    EXPECT_FALSE(remuxer.RewrapPNG2MOV(TempPath("bad.mov"), TempPath("empty"), 0, 160, 120));
    EXPECT_FALSE(remuxer.RewrapPNG2MOV(TempPath("bad.mov"), TempPath("empty"), 25, 0, 120));
    EXPECT_FALSE(remuxer.RewrapPNG2MOV(TempPath("no/such/folder/x.mov"), TempPath("empty"), 25, 160, 120));
}

TEST_F(ImagesToMov, CallbackImagesInOrderAndMisfitsRefused)
{
    TPngList good{{MakePng(TempPath("1.png"), "testsrc2"), MakePng(TempPath("2.png"), "smptebars")}};
    TFFmpegRemuxer remuxer;
    const int level = av_log_get_level();
    ASSERT_TRUE(remuxer.RewrapPNG2MOVEx(TempPath("cb.mov"), 29.97, 160, 120, &good, ServePngs));
    EXPECT_EQ(av_log_get_level(), level);
    EXPECT_EQ(Pts(TempPath("cb.mov")), (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(ProbeFile(TempPath("cb.mov")).streams[0].timeBase.den, 30);
    EXPECT_EQ(Rgb24Md5s(TempPath("cb.mov")), Rgb24Md5s(good.files[0]) + Rgb24Md5s(good.files[1]));

    TPngList none;
    ASSERT_TRUE(remuxer.RewrapPNG2MOVEx(TempPath("none.mov"), 25, 160, 120, &none, ServePngs));
    EXPECT_TRUE(ProbeFile(TempPath("none.mov")).packets.empty());

    const struct {
        const char* name;
        QString file;
    } misfits[] = {
        {"larger", MakePng(TempPath("big.png"), "testsrc2", "320x240")},
        {"smaller", MakePng(TempPath("small.png"), "testsrc2", "80x60")},
        {"rgba", MakePng(TempPath("rgba.png"), "testsrc2", "160x120", "rgba")},
    };
    for (const auto& m : misfits) {
        TPngList list{{good.files[0], m.file}};
        EXPECT_FALSE(remuxer.RewrapPNG2MOVEx(TempPath("misfit.mov"), 25, 160, 120, &list, ServePngs)) << m.name;
    }
    TPngList junk{{TempPath("nothing.png")}};
    WriteFile(TempPath("nothing.png"), "not a png");
    EXPECT_FALSE(remuxer.RewrapPNG2MOVEx(TempPath("junk.mov"), 25, 160, 120, &junk, ServePngs));
}

void DrawBars(int64_t FrameNumber, void* pParam, int Width, int Height, bool& bValid, QImage& bmp)
{
    if (FrameNumber >= *static_cast<int*>(pParam))
        return;
    EXPECT_EQ(bmp.format(), QImage::Format_BGR888);
    EXPECT_EQ(bmp.bytesPerLine(), (Width * 3 + 3) / 4 * 4);
    bmp.fill(Qt::green);
    for (int x = 0; x < Width; ++x) {
        bmp.setPixelColor(x, 0, Qt::red);
        bmp.setPixelColor(x, Height - 1, Qt::blue);
    }
    bValid = true;
}

TEST_F(ImagesToMov, BitmapsTopRowFirstInTheNamedContainer)
{
    TFFmpegRemuxer remuxer;
    int frames = 3;
    // 157 pixels: rows of 471 bytes padded to 472 in the bitmap.
    for (const QString name : {"bars.mov", "bars.mkv"}) {
        const QString out = TempPath(name);
        ASSERT_TRUE(remuxer.RewrapBGR24ToMOVEx(out, 25, 157, 120, &frames, DrawBars)) << name.toStdString();
        const ProbedFile probed = ProbeFile(out);
        EXPECT_EQ(probed.formatName.contains("matroska"), name.endsWith(".mkv"));
        EXPECT_EQ(probed.packets.size(), 3u);
        const QByteArray rgb = FirstFrameRgb(out);
        ASSERT_EQ(rgb.size(), 157 * 120 * 3);
        for (int x : {0, 78, 156}) {
            EXPECT_EQ(rgb.mid(x * 3, 3), QByteArray("\xff\x00\x00", 3)) << x;
            EXPECT_EQ(rgb.mid((119 * 157 + x) * 3, 3), QByteArray("\x00\x00\xff", 3)) << x;
            EXPECT_EQ(rgb.mid((60 * 157 + x) * 3, 3), QByteArray("\x00\xff\x00", 3)) << x;
        }
    }
    frames = 0;
    ASSERT_TRUE(remuxer.RewrapBGR24ToMOVEx(TempPath("nobars.mov"), 25, 160, 120, &frames, DrawBars));
    EXPECT_TRUE(ProbeFile(TempPath("nobars.mov")).packets.empty());
}

}  // namespace
