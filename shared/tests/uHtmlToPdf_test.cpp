// The HTML-to-PDF service, read back with poppler's programs: pages and their stamps, embedded
// pictures, escaped text, the margins, and failed writes that leave no file.
#include "uHtmlToPdf.h"

#include "PdfProbe.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>

#include <sys/stat.h>

#include <algorithm>

namespace {

class HtmlToPdfTest : public vtest::TempDirTest {};

// Pads to four digits, as in Row0007, so that no name is the start of another and counting a name
// in the text finds only its own row.
QString RowName(int row)
{
    return QString("Row%1").arg(row, 4, 10, QLatin1Char('0'));
}

TEST_F(HtmlToPdfTest, LongTableIsCutIntoStampedPagesWithoutLosingARow)
{
    QString rows;
    for (int row = 1; row <= 300; ++row)
        rows += "<tr><th>" + RowName(row) + ":</th><td>value " + QString::number(row) + "</td></tr>\n";
    const QString html = "<html><head><style>table { font-size: 12px } th { text-align: right }</style></head>"
                         "<body><table>" + rows + "</table></body></html>";
    // Collects the index and count of each Stamp call, to be compared with the finished file
    // afterwards.
    std::vector<std::pair<int, int>> calls;
    TPdfOptions options;
    options.HeaderMm = 8;
    options.FooterMm = 8;
    options.Stamp = [&](QPainter& painter, const TPdfPage& page) {
        // Index starts at 0, and Count must already be the final total on the first page, so the
        // page breaks have to be known before anything is stamped.
        calls.emplace_back(page.Index, page.Count);
        EXPECT_EQ(page.Page.topLeft(), QPointF(0, 0));
        EXPECT_NEAR(page.Page.width(), 210, 0.5);
        EXPECT_NEAR(page.Page.height(), 297, 0.5);
        // The body starts 15 mm from the left and 15 + 8 = 23 mm from the top, the margin plus the
        // header strip. Both sides together take 30 mm off the width and 46 mm off the height.
        EXPECT_EQ(page.Body, QRectF(15, 23, page.Page.width() - 30, page.Page.height() - 46));
        QFont font("DejaVu Sans");
        font.setPointSizeF(8);
        painter.setFont(font);
        // The page rectangles are in millimetres but the painter works in dots, hence the factor.
        // The footer strip begins where the body ends and is as high as FooterMm.
        const QRectF footer(page.Body.left() * page.DotsPerMm, page.Body.bottom() * page.DotsPerMm,
                            page.Body.width() * page.DotsPerMm, 8 * page.DotsPerMm);
        painter.drawText(footer, Qt::AlignCenter,
                         QString("Stamp%1of%2").arg(page.Index + 1).arg(page.Count));
    };
    const QString path = TempPath("rows.pdf");
    const THtmlPdfResult result = HtmlToPdf(html, path, options);
    ASSERT_TRUE(result.Success) << result.Reason.toStdString();
    EXPECT_TRUE(result.Reason.isEmpty());
    // At least three pages, so that a middle page with a break at both ends is covered.
    ASSERT_GT(result.PageCount, 2);
    EXPECT_EQ(vtest::PdfPageCount(path), result.PageCount);
    ASSERT_EQ(int(calls.size()), result.PageCount);
    for (int i = 0; i < result.PageCount; ++i) {
        EXPECT_EQ(calls[size_t(i)], std::make_pair(i, result.PageCount));
        const QString text = vtest::PdfText(path, i + 1);
        EXPECT_TRUE(text.contains(QString("Stamp%1of%2").arg(i + 1).arg(result.PageCount))) << i;
        for (int other = 0; other < result.PageCount; ++other) {
            if (other != i) {
                // The "of" behind the number matters: without it, looking for Stamp1 would also
                // find Stamp10.
                EXPECT_FALSE(text.contains(QString("Stamp%1of").arg(other + 1))) << i;
            }
        }
    }
    // Each row once: none lost or drawn twice where a page ends.
    const QString all = vtest::PdfText(path);
    for (int row = 1; row <= 300; ++row)
        ASSERT_EQ(all.count(RowName(row) + ":"), 1) << row;
    EXPECT_TRUE(vtest::PdfText(path, 1).contains(RowName(1)));
    EXPECT_TRUE(vtest::PdfText(path, result.PageCount).contains(RowName(300)));

    // The body stays inside its rectangle on every page (1 mm = 72 / 25.4 points).
    const double pt = 72 / 25.4;
    for (const vtest::PdfWord& word : vtest::PdfWords(path)) {
        // Stamps are drawn in the footer strip, outside the body, so the limits below do not apply
        // to them.
        if (word.Text.startsWith("Stamp"))
            continue;
        // Poppler reports points: 15 mm is about 42.5 and 23 mm about 65.2. Half a point is
        // allowed for rounding.
        EXPECT_GE(word.XMin, 15 * pt - 0.5) << word.Text.toStdString();
        EXPECT_LE(word.XMax, (210 - 15) * pt + 0.5) << word.Text.toStdString();
        EXPECT_GE(word.YMin, 23 * pt - 0.5) << word.Text.toStdString();
        EXPECT_LE(word.YMax, (297 - 23) * pt + 0.5) << word.Text.toStdString();
    }
}

TEST_F(HtmlToPdfTest, DefaultMarginsAreFifteenMillimetres)
{
    const QString path = TempPath("one.pdf");
    const THtmlPdfResult result = HtmlToPdf("<html><body><p>Corner</p></body></html>", path);
    ASSERT_TRUE(result.Success) << result.Reason.toStdString();
    EXPECT_EQ(result.PageCount, 1);
    const std::vector<vtest::PdfWord> words = vtest::PdfWords(path);
    ASSERT_EQ(words.size(), 1u);
    // Without options there is no header or footer strip, so the text begins right at the 15 mm
    // margin, about 42.5 points from the left and the top.
    const double pt = 72 / 25.4;
    // The document's own margin of a few pixels lies inside the page margin.
    EXPECT_GE(words[0].XMin, 15 * pt);
    EXPECT_LT(words[0].XMin, 15 * pt + 6);
    EXPECT_GE(words[0].YMin, 15 * pt);
    EXPECT_LT(words[0].YMin, 15 * pt + 10);
}

TEST_F(HtmlToPdfTest, DataAddressPicturesAreEmbedded)
{
    // Width and height differ, so swapped dimensions would show. The size is also unusual enough
    // to recognise in the listing.
    QImage picture(37, 21, QImage::Format_RGB32);
    picture.fill(QColor(200, 30, 60));
    QByteArray png;
    QBuffer buffer(&png);
    // The buffer has to be open for writing before the picture is saved into it.
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
    const QString html = "<html><body><p>Picture:</p><img src=\"data:image/png;base64," +
                         QString::fromLatin1(png.toBase64()) + "\"></body></html>";
    const QString path = TempPath("picture.pdf");
    const THtmlPdfResult result = HtmlToPdf(html, path);
    ASSERT_TRUE(result.Success) << result.Reason.toStdString();
    const QStringList images = vtest::PdfImages(path);
    ASSERT_EQ(images.size(), 1) << images.join('\n').toStdString();
    // The listing is a table split at blanks; the fourth and fifth columns hold the size in
    // pixels. Finding 37 by 21 shows that the picture was embedded at its own resolution.
    const QStringList columns = images[0].split(' ', Qt::SkipEmptyParts);
    ASSERT_GE(columns.size(), 5);
    EXPECT_EQ(columns[3], "37");  // width
    EXPECT_EQ(columns[4], "21");  // height
}

TEST_F(HtmlToPdfTest, EscapedTextReadsAsWritten)
{
    struct Case {
        QString text, escaped;
    };
    // An ampersand in the input is escaped too, so "&lt;" becomes "&amp;lt;" and still reads as
    // "&lt;" in the PDF. Ampersands added by the escaping must not be escaped again. Apostrophes
    // stay as they are.
    const Case cases[] = {
        {"<b>", "&lt;b&gt;"},
        {"A <b>Bob's</b>, take: 2", "A &lt;b&gt;Bob's&lt;/b&gt;, take: 2"},
        {"x & y \"z\"", "x &amp; y &quot;z&quot;"},
        {"&lt;", "&amp;lt;"},
        {"Modified office 2aff0dee", "Modified office 2aff0dee"},
        {"</td></tr></table>after", "&lt;/td&gt;&lt;/tr&gt;&lt;/table&gt;after"},
    };
    QString rows;
    for (const Case& c : cases) {
        EXPECT_EQ(HtmlEscape(c.text), c.escaped);
        rows += "<tr><th>Value:</th><td>" + HtmlEscape(c.text) + "</td></tr>";
    }
    const QString path = TempPath("escaped.pdf");
    ASSERT_TRUE(HtmlToPdf("<html><body><table>" + rows + "</table></body></html>", path).Success);
    const QString text = vtest::PdfText(path);
    for (const Case& c : cases)
        EXPECT_TRUE(text.contains(c.text)) << c.text.toStdString() << "\n" << text.toStdString();
    // One label is expected for each case. The last case tries to close the table, which would
    // disturb the layout if its markup took effect.
    EXPECT_EQ(text.count("Value:"), int(std::size(cases))) << "the markup of a value opened no cell";
}

TEST_F(HtmlToPdfTest, FailedWritesGiveAReasonAndLeaveNoFile)
{
    const QString html = "<html><body><p>Nothing</p></body></html>";
    const QString missing = TempPath("missing/folder/out.pdf");
    THtmlPdfResult result = HtmlToPdf(html, missing);
    EXPECT_FALSE(result.Success);
    EXPECT_EQ(result.PageCount, 0);
    // The missing folders are not created, and the reason names the path so that it can be shown
    // to the user.
    EXPECT_TRUE(result.Reason.contains(missing)) << result.Reason.toStdString();
    EXPECT_FALSE(QFileInfo::exists(missing));

    // A full disk: the PDF's bytes go to the device and fail; the device stays a device.
    struct stat before {};
    // On Linux this device can be opened for writing, but each write fails as if the disk were
    // full. Its type and number are kept for comparison after the attempt.
    ASSERT_EQ(stat("/dev/full", &before), 0);
    ASSERT_TRUE(S_ISCHR(before.st_mode));
    const QString full = TempPath("full.pdf");
    // The link gives the device an ordinary file name inside the test's folder.
    ASSERT_TRUE(QFile::link("/dev/full", full));
    result = HtmlToPdf(html, full);
    EXPECT_FALSE(result.Success);
    EXPECT_FALSE(result.Reason.isEmpty());
    struct stat after {};
    ASSERT_EQ(stat("/dev/full", &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    // Cleaning up after a failed write must not delete or replace the link's target. A process
    // with root rights could really do that to a device.
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    // Only the link may remain: no partial or temporary file beside it here, nor next to the
    // device as checked below.
    EXPECT_EQ(QDir(TempPath()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"full.pdf"});
    EXPECT_TRUE(QDir("/dev").entryList({"full.*"}, QDir::AllEntries | QDir::System).isEmpty());

    // A folder in the way, and no room left by the margins.
    QDir().mkpath(TempPath("folder.pdf"));
    EXPECT_FALSE(HtmlToPdf(html, TempPath("folder.pdf")).Success);
    EXPECT_TRUE(QFileInfo(TempPath("folder.pdf")).isDir());
    TPdfOptions squeezed;
    // Side margins of 110 mm each add up to 220 mm on a page 210 mm wide, which leaves the body no
    // width.
    squeezed.MarginsMm = QMarginsF(110, 15, 110, 15);
    result = HtmlToPdf(html, TempPath("squeezed.pdf"), squeezed);
    EXPECT_FALSE(result.Success);
    EXPECT_FALSE(QFileInfo::exists(TempPath("squeezed.pdf")));

    // A PDF that is written replaces the old file whole.
    const QString old = TempPath("old.pdf");
    // The old content is there so that a file merely left in place would fail the check for the
    // PDF signature.
    vtest::WriteFile(old, "old contents");
    ASSERT_TRUE(HtmlToPdf(html, old).Success);
    EXPECT_TRUE(vtest::ReadFile(old).startsWith("%PDF-"));
}

}  // namespace
