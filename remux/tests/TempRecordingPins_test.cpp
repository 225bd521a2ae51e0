// The preview recording's FFV1 and raw RGB forms pinned by digest on fixed testsrc2 records: the
// FFV1 stream stays the same bytes (level 3, the same slices, slice CRCs) however many threads
// encode it, and the records decoded ahead on other threads give the same pictures in order.
#include "uTFFmpegRemuxer.h"

#include "StreamLE.h"
#include "TestSupport.h"
#include "uRecordingFile.h"

#include <gtest/gtest.h>

#include <QImage>

using namespace vtest;

namespace {

class TempRecordingPins : public TempDirTest {};

// A ".video" file of testsrc2 pictures, 40 ms apart.
QString WriteTestsrcRecording(const QString& path, int width, int height, int count)
{
    // testsrc2 draws at even sizes; odd ones are scaled from the next even size.
    const ProcessResult made = RunFFmpeg(
        {"-f", "lavfi", "-i", QString("testsrc2=size=%1x%2:rate=25").arg(width + (width & 1)).arg(height + (height & 1)),
         "-frames:v", QString::number(count), "-vf", QString("scale=%1:%2").arg(width).arg(height), "-pix_fmt", "bgr24",
         "-f", "rawvideo", "-"});
    EXPECT_EQ(made.exitCode, 0);
    const qsizetype frameBytes = qsizetype(width) * height * 3;
    EXPECT_EQ(made.standardOutput.size(), frameBytes * count);
    TFileStream file(path, fmCreate);
    for (int k = 0; k < count; ++k) {
        TRecordFrame record;
        record.pts = 5000 + 40 * k;
        record.bmpEx = QImage(reinterpret_cast<const uchar*>(made.standardOutput.constData()) + k * frameBytes, width,
                              height, width * 3, QImage::Format_BGR888)
                           .copy();
        record.Write(file);
    }
    WriteLE(file, int64_t(count));
    WriteLE(file, int64_t(5000));
    WriteLE(file, int64_t(5000 + 40 * count));
    return path;
}

// The MD5 of every packet's bytes of the first video stream, in order.
QString PacketsMd5(const QString& path)
{
    const ProcessResult r = RunFFmpeg({"-i", path, "-map", "0:v:0", "-c", "copy", "-f", "md5", "-"});
    EXPECT_EQ(r.exitCode, 0) << r.standardError.toStdString();
    return QString::fromLatin1(r.standardOutput).trimmed();
}

QString DecodedMd5(const QString& path, const char* pixFmt)
{
    const ProcessResult r = RunFFmpeg({"-i", path, "-map", "0:v:0", "-f", "md5", "-pix_fmt", pixFmt, "-"});
    EXPECT_EQ(r.exitCode, 0) << r.standardError.toStdString();
    return QString::fromLatin1(r.standardOutput).trimmed();
}

}  // namespace

TEST_F(TempRecordingPins, FFV1AndRawFormsKeepTheirBytes)
{
    struct Case {
        int width, height, count;
        const char* slices;
        const char* ffv1Packets;
        const char* ffv1Pictures;
        const char* rawPictures;
    };
    const Case cases[] = {
        {640, 360, 12, "2x2", "dc86b7d910fe75363e6c2755f9c83f52", "57f7ce758668d31009b31c97fa845c12",
         "5fbd48d2fbf1192edb8944b427c8681e"},
        {161, 121, 7, "2x2", "579ed70b4c01b68c93e3a9f4969c249d", "19176ed17997fb942f5e5e4470217723",
         "7c2ab5b9d3f2522e39a9dd97e68adc59"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("%1x%2").arg(c.width).arg(c.height).toStdString());
        const QString in = WriteTestsrcRecording(TempPath("t.video"), c.width, c.height, c.count);
        TFFmpegRemuxer remuxer;
        ASSERT_TRUE(remuxer.TempVideoFile2MKV(TempPath("t.mkv"), in, ""));
        ASSERT_TRUE(remuxer.TempVideoFile2MOV(TempPath("t.nut"), in, ""));
        EXPECT_EQ(PacketsMd5(TempPath("t.mkv")), QString("MD5=") + c.ffv1Packets);
        EXPECT_EQ(DecodedMd5(TempPath("t.mkv"), "yuv420p"), QString("MD5=") + c.ffv1Pictures);
        EXPECT_EQ(DecodedMd5(TempPath("t.nut"), "rgb24"), QString("MD5=") + c.rawPictures);
        const ProcessResult probe = RunFFprobe({"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                "stream=codec_name,pix_fmt", "-of", "csv=p=0", TempPath("t.mkv")});
        EXPECT_EQ(QString::fromLatin1(probe.standardOutput).trimmed(), "ffv1,yuv420p");
        // The decoder's account of the global header: version 3, range coder with its own states,
        // slice CRCs (ec:1), and the slices the command line's encoder makes at this size.
        const ProcessResult header =
            RunProcess("ffmpeg", {"-hide_banner", "-nostdin", "-debug", "pict", "-v", "debug", "-i", TempPath("t.mkv"),
                                  "-frames:v", "1", "-f", "null", "-"});
        const QString global = QString::fromLatin1(header.standardError).section("global: ", 1, 1).section('\n', 0, 0);
        EXPECT_TRUE(global.startsWith("ver:3.")) << global.toStdString();
        EXPECT_TRUE(global.contains(QString(" coder:2, "))) << global.toStdString();
        EXPECT_TRUE(global.contains(QString(" slices:%1 ").arg(c.slices))) << global.toStdString();
        EXPECT_TRUE(global.contains(" ec:1 ")) << global.toStdString();
    }
}
