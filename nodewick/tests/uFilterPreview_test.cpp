// The filter dialogs' preview of a node's text on a frame, compared byte for byte with what the
// ffmpeg program makes of the same frame saved as BMP.
#include "uNodeDialogRules.h"

#include "TestSupport.h"

#include <QImage>

#include <cstring>

namespace {

struct PreviewCase {
    const char* text;     // as the node stores it
    const char* argument; // what ffmpeg gets after "-vf" (the shell removes the quotes); null: text
};

const PreviewCase kCases[] = {
    {"avgblur=sizeX=15:sizeY=15:planes=15", nullptr},
    {"crop=w=100:h=100:x=0:y=0:keep_aspect=1:exact=1", nullptr},
    {"drawgrid=width=10:height=10:thickness=1:color=0xff0000@1.0", nullptr},
    {"drawtext=text=%{n}:x=w-tw:y=h-th:fontsize=12:fontcolor=0xffffff:box=1:boxcolor=0x000000:boxborderw=5:"
     "start_number=0",
     nullptr},
    {"hue=h=0:s=1:b=0", nullptr},
    {"hflip", nullptr},
    {"rotate=a=1*PI/180:bilinear=1:c=0x000000", nullptr},
    {"scale=w=160:h=90:flags=bilinear", nullptr},
    {"unsharp=5:5:1.0:5:5:0.0", nullptr},
    {"vflip", nullptr},
    {"split[noblur][blur];[blur]avgblur=sizeX=5:sizeY=5:planes=15,crop=w=200:h=100:x=40:y=30[blurred];"
     "[noblur][blurred]overlay=40:30",
     nullptr},
    {"split[blur][noblur];[blur]avgblur=sizeX=5:sizeY=5:planes=15[blurred];[noblur]crop=w=200:h=100:x=40:y=30["
     "noblurred];[blurred][noblurred]overlay=40:30",
     nullptr},
    {"\"separatefields,scale=iw:ih*2:flags=neighbor\"", "separatefields,scale=iw:ih*2:flags=neighbor"},
    {"setfield=tff,separatefields,tblend=all_mode=average,select='not(mod(n,2))',scale=iw:ih*2", nullptr},
    {"crop=w=200:h=100:x=40:y=30:keep_aspect=0:exact=1,hflip", nullptr},
};

class FilterPreviewTest : public vtest::TempDirTest {
protected:
    // A testsrc2 frame of that size saved as BMP, and read back.
    QString MakeFrame(int width, int height, QImage& frame)
    {
        const QString path = TempPath(QString("frame_%1x%2.bmp").arg(width).arg(height));
        const auto made = vtest::RunFFmpeg({"-f", "lavfi", "-i", QString("testsrc2=size=%1x%2,format=rgb24").arg(width).arg(height),
                                            "-frames:v", "1", "-pix_fmt", "bgr24", "-y", path});
        EXPECT_EQ(made.exitCode, 0) << made.standardError.toStdString();
        frame = QImage(path);
        EXPECT_EQ(frame.size(), QSize(width, height));
        return path;
    }
};

// The picture's rows without padding, as ffmpeg's rawvideo writes BGR24.
QByteArray Packed(const QImage& picture)
{
    QByteArray bytes;
    for (int y = 0; y < picture.height(); ++y)
        bytes.append(reinterpret_cast<const char*>(picture.constScanLine(y)), picture.width() * 3);
    return bytes;
}

TEST_F(FilterPreviewTest, ThePreviewEqualsFFmpegByteForByte)
{
    for (const QSize size : {QSize(320, 240), QSize(225, 301)}) {
        QImage frame;
        const QString path = MakeFrame(size.width(), size.height(), frame);
        for (const PreviewCase& c : kCases) {
            SCOPED_TRACE(QString("%1x%2 %3").arg(size.width()).arg(size.height()).arg(c.text).toStdString());
            // One filter thread, as the preview runs: with many, ffmpeg's own overlay output varies
            // with the machine's core count at the edges of its slices.
            const auto expected =
                vtest::RunFFmpeg({"-i", path, "-filter_threads", "1", "-vf", c.argument ? c.argument : c.text,
                                  "-frames:v", "1", "-pix_fmt", "bgr24", "-f", "rawvideo", "-"});
            QImage out;
            const bool filtered = PreviewFilterText(frame, c.text, out);
            // ffmpeg refuses some texts on some sizes (separatefields on an odd height): no
            // picture from the preview either.
            ASSERT_EQ(filtered, expected.exitCode == 0) << expected.standardError.toStdString();
            if (!filtered)
                continue;
            ASSERT_EQ(out.format(), QImage::Format_BGR888);
            ASSERT_EQ(Packed(out).size(), expected.standardOutput.size());
            EXPECT_TRUE(Packed(out) == expected.standardOutput);
        }
    }
}

TEST_F(FilterPreviewTest, ATextThatGivesNoPictureLeavesTheOutputAlone)
{
    QImage frame;
    MakeFrame(64, 48, frame);
    // A filter that drops the picture, an unknown filter, a graph refused while being configured
    // (a crop larger than the frame), an option list, nothing.
    for (const char* text : {"select=0", "nosuchfilter", "crop=w=9999:h=10", "-vf hflip", ""}) {
        SCOPED_TRACE(text);
        QImage out(2, 2, QImage::Format_BGR888);
        out.fill(Qt::red);
        const QImage before = out.copy();
        EXPECT_FALSE(PreviewFilterText(frame, text, out));
        EXPECT_EQ(out, before);
    }
    QImage out;
    EXPECT_FALSE(PreviewFilterText(QImage(), "hflip", out));
    // An out-of-range saturation is clipped by FFmpeg, not refused: a picture comes.
    EXPECT_TRUE(PreviewFilterText(frame, "hue=s=99", out));
}

}  // namespace
