// The texts of the frame-hash and stream-hash reports from what the FFmpeg programs print: rows
// typed by their whole stream index, the hash lines, and the stream-hash table with every value
// escaped and whole.
#include "TDiagramExecution.h"

#include "PdfProbe.h"
#include "TestSupport.h"
#include "uSourceFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Index 10 stands beside index 1 on purpose: a lookup by the first digit or by a text prefix would
// mix the two up.
const QString kStreams = "  Stream #0:0[0x1](und): Video: h264 (High), yuv420p, 160x120, 25 fps\r\n"
                         "  Stream #0:1[0x2](und): Audio: aac (LC), 48000 Hz, mono, fltp\r\n"
                         "  Stream #0:10[0xb](und): Audio: pcm_s16le, 8000 Hz, mono, s16\r\n";

TEST(FrameHashReport, RowsAreTypedByTheWholeStreamIndex)
{
    TSourceFile source;
    source.SetFileInfo(kStreams);
    // The capture mixes what must be kept with what must be dropped: comment lines, a progress
    // line that ends in a bare carriage return right before a row, a doubled carriage return, a
    // row with five fields instead of six, a lone hex string, and a last row without a line end.
    const QString captured =
        "#format: frame checksums\n#version: 2\n#hash: MD5\n"
        "#stream#, dts,        pts, duration,     size, hash\n"
        "0,          0,          0,        1,     3110, 0a1b\n"
        "10,       -1024,      -1024,     1024,     4096, 2c3d\r\n"
        "frame=    2 fps=0.0 q=-0.0 size=N/A time=00:00:00.08 bitrate=N/A speed=1x    \r"
        "1,          0,          0,     1024,      100, 4e5f\r\r\n"
        "2,          0,          0,        1,       10, 6a7b\n"
        "0,1,2,3,45\n"
        "0123456789abcdef\n"
        "3,          0,          0,        1,       10, 8c9d";
    // Six-field rows keep their order and inner spacing and get the stream's type in front.
    // Streams 2 and 3 are not in the description, so their type is empty, but the rows are kept.
    const QString expected = "media_type,stream_index,dts,pts,duration,size,RIPEMD160\r\n"
                             "video,0,          0,          0,        1,     3110, 0a1b\r\n"
                             "audio,10,       -1024,      -1024,     1024,     4096, 2c3d\r\n"
                             "audio,1,          0,          0,     1024,      100, 4e5f\r\n"
                             ",2,          0,          0,        1,       10, 6a7b\r\n"
                             ",3,          0,          0,        1,       10, 8c9d\r\n";
    EXPECT_EQ(FrameHashesCsv(captured, "RIPEMD160", source), expected);
    // An empty capture still gives the heading line, with the hash name spelled as the caller
    // passed it.
    EXPECT_EQ(FrameHashesCsv("", "md5", source), "media_type,stream_index,dts,pts,duration,size,md5\r\n");
}

TEST(StreamHashReport, HashLinesAreTakenAfterTheKeyPrompt)
{
    const QString lines = "0,v,MD5=aa01\n1,a,MD5=bb02\n";
    struct Case {
        QString captured, hash, expected;
    };
    // The first case has a hash line before the key prompt, which must not be taken; the second
    // has no prompt at all. The name is matched without regard to case, a hash of another kind
    // gives nothing, and a capture of five characters must not break the cutting. The trailing x
    // characters stand for text after the hashes.
    const Case cases[] = {
        {"Input #0 ...\n0,v,MD5=stale\nPress [q] to stop, [?] for help\n" + lines + QString(31, u'x'), "md5",
         "\n0,v,MD5=aa01\n1,a,MD5=bb02"},
        {"Output #0, streamhash\n" + lines + QString(30, u'x'), "MD5", "\n0,v,MD5=aa01\n1,a,MD5=bb02"},
        {"Press [q] to stop, [?] for help\r0,v,RIPEMD160=cc\r" + QString(31, u'x'), "RIPEMD160",
         "\n0,v,RIPEMD160=cc"},
        {"Press [q] to stop, [?] for help\n" + lines + QString(31, u'x'), "sha256", ""},
        {"short", "md5", ""},
    };
    // Each line found is preceded by a line feed, whatever separated the lines in the capture, so
    // a result that is not empty starts with one.
    for (const Case& c : cases)
        EXPECT_EQ(StreamHashLines(c.captured, c.hash), c.expected) << c.captured.toStdString();
}

TEST(StreamHashReport, ValuesAreEscapedWholeAndNoLineIsLost)
{
    // Values are chosen to hold the characters the parser splits at: commas and colons in the
    // title, colons in the time, markup in two values, and a last line without a line end. Stream
    // 1 has no metadata of its own.
    const QString info = "File Name: /cases/7/Bob's clip.mp4\r\n"
                         "Format Name: mov,mp4,m4a,3gp,3g2,mj2\r\n"
                         "File Size: 61088\r\n"
                         "  Metadata:\r\n"
                         "    title           : A <b>Bob's</b>, take: 2\r\n"
                         "    creation_time   : 2012-02-27T18:51:32.000000Z\r\n"
                         "  Duration: 00:00:02.00, start: 0.000000, bitrate: 244 kb/s\r\n" +
                         kStreams.section("\r\n", 0, 0) + "\r\n"
                         "    Metadata:\r\n"
                         "      handler_name    : Video</td>Handler\r\n" +
                         kStreams.section("\r\n", 1, 2) + "\r\n"
                         "    Metadata:\r\n"
                         "      handler_name    : Last: line";
    // The hashes come in another order than the streams, with 10 before 1, so each has to be found
    // by its whole index and not by its position.
    const QString hashes = "\n0,v,SHA512=AA00\n10,a,SHA512=CC10\n1,a,SHA512=BB11";
    int fileRowCalls = 0;
    QStringList statuses;
    double share = 0;
    const QString rows = StreamHashRows(
        info, hashes,
        [&] {
            // The caller supplies the rows of file digests. They belong directly below the file
            // name and must be asked for once, since computing digests means reading the whole
            // file.
            ++fileRowCalls;
            return QString("<tr><th>MD5:</th><td>digest</td></tr>");
        },
        [&](const QString& status) { statuses << status; }, [&](double s) { share = s; });
    EXPECT_EQ(fileRowCalls, 1);
    // The callback keeps the last share reported, which has to be exactly 1 when the rows are
    // done.
    EXPECT_EQ(share, 1.0);
    EXPECT_EQ(statuses, QStringList(3, "Getting stream metadata..."));
    // The file name loses its folder, and a stream's heading ends at its first comma. Splitting at
    // commas applies to the timing line, not to the title, which stays whole with its angle
    // brackets escaped. Hash names and digests appear in lower case.
    const QStringList expected = {
        "<tr><th>File Name:</th><td>Bob's clip.mp4</td></tr>",
        "<tr><th>MD5:</th><td>digest</td></tr>",
        "<tr><th>Format Name</th><td>mov,mp4,m4a,3gp,3g2,mj2</td></tr>",
        "<tr><th>File Size</th><td>61088</td></tr>",
        "<tr><th>Metadata</th><td><ul><li>title: A &lt;b&gt;Bob's&lt;/b&gt;, take: 2"
        "<li>creation_time: 2012-02-27T18:51:32.000000Z</ul></td></tr>",
        "<tr><th>Timing</th><td><ul><li>Duration: 00:00:02.00<li>start: 0.000000<li>bitrate: 244 kb/s</ul></td></tr>",
        "<tr><th>Stream #0:0[0x1](und): Video: h264 (High)</th><td><ul>"
        "<li>handler_name: Video&lt;/td&gt;Handler<li style=\"font-size:9px\">sha512: aa00</ul></td></tr>",
        "<tr><th>Stream #0:1[0x2](und): Audio: aac (LC)</th><td><ul><li style=\"font-size:9px\">sha512: bb11</ul></td></tr>",
        "<tr><th>Stream #0:10[0xb](und): Audio: pcm_s16le</th><td><ul>"
        "<li>handler_name: Last: line<li style=\"font-size:9px\">sha512: cc10</ul></td></tr>",
    };
    EXPECT_EQ(rows.split('\n'), expected);
    EXPECT_TRUE(StreamHashDocument(rows).startsWith("<html><head><style>body {"));
    EXPECT_TRUE(StreamHashDocument(rows).endsWith("</style></head><body><table>" + rows + "</table></body></html>"));
}

TEST(StreamHashReport, NoDescriptionNoPdf)
{
    QTemporaryDir dir;
    TSourceFile source;
    // The file exists, so the missing description is what stops the report, and not an unreadable
    // source.
    vtest::WriteFile(dir.filePath("a.mp4"), "not described");
    source.SetFilePath(dir.filePath("a.mp4"));
    TOutputInfo output;
    output.ListName = "PDF (Stream Hashes)";
    output.FilePath = dir.filePath("a_mp4_StreamHashes.pdf");
    TDiagramExecution execution;
    EXPECT_FALSE(execution.BuildStreamHashPdf(source, output, "\n0,v,MD5=aa"));
    ASSERT_EQ(execution.Failures().size(), 1u);
    EXPECT_EQ(execution.Failures()[0].Reason, "the source has no media description");
    EXPECT_FALSE(QFileInfo::exists(output.FilePath));
}

TEST(StreamHashReport, AFileThatCannotBeReadSaysSoInPlaceOfItsDigests)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("gone.mp4");
    vtest::WriteFile(path, "soon gone");
    TSourceFile source;
    source.SetFilePath(path);
    // The description is set before the file is removed. The report can then be built, and just
    // the reading for the digests fails.
    source.SetFileInfo("File Name: " + path + "\r\nFormat Name: mov\r\n");
    ASSERT_TRUE(QFile::remove(path));
    TOutputInfo output;
    output.ListName = "PDF (Stream Hashes)";
    // Internal lists the file digests wanted; their order here must be the order in the report.
    output.Internal = "sha512,md5";
    output.FilePath = dir.filePath("gone_mp4_StreamHashes.pdf");
    TDiagramExecution execution;
    // An unreadable source does not fail the report: the PDF is made, and the reason stands where
    // each digest would be.
    ASSERT_TRUE(execution.BuildStreamHashPdf(source, output, ""));
    EXPECT_TRUE(execution.Failures().empty());
    // Read without line breaks: a long value wraps in its cell.
    const QString text = vtest::PdfText(output.FilePath).remove(QRegularExpression("\\s"));
    const qsizetype sha512 = text.indexOf("SHA512:couldnotberead:");
    const qsizetype md5 = text.indexOf("MD5:couldnotberead:");
    EXPECT_GE(sha512, 0) << text.toStdString();
    // A missing MD5 entry gives -1 and fails here too, because it cannot be greater than the other
    // position.
    EXPECT_GT(md5, sha512) << "in the order asked";
}

}  // namespace
