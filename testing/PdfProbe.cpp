/*
 * Runs pdfinfo, pdftotext and pdfimages through RunProcess and turns their standard output into a
 * page count, text, word boxes or table rows. Each function that takes a path starts its own
 * process, while PdfPages only cuts text already fetched. When a tool fails, PdfPageCount returns
 * -1; the other callers record a test failure and still return what was printed.
 */
#include "PdfProbe.h"

#include "TestSupport.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

namespace vtest {

int PdfPageCount(const QString& path)
{
    const ProcessResult info = RunProcess("pdfinfo", {path});
    if (info.exitCode != 0)
        return -1;
    // Multiline mode lets ^ and $ match at each line, so "Pages:   12" is found among the other
    // fields and gives 12.
    const QRegularExpression pages("^Pages:\\s+(\\d+)\\s*$", QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = pages.match(QString::fromUtf8(info.standardOutput));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

QString PdfText(const QString& path, int page)
{
    QStringList arguments = {"-enc", "UTF-8"};
    if (page > 0)
        arguments << "-f" << QString::number(page) << "-l" << QString::number(page);
    arguments << path << "-";
    const ProcessResult text = RunProcess("pdftotext", arguments);
    EXPECT_EQ(text.exitCode, 0) << text.standardError.toStdString();
    return QString::fromUtf8(text.standardOutput);
}

QStringList PdfPages(const QString& text)
{
    QStringList pages = text.split('\f');
    // "a\fb\f" splits into a, b and an empty tail, which is dropped here; empty text leaves an
    // empty list.
    pages.removeLast();
    return pages;
}

std::vector<PdfWord> PdfWords(const QString& path)
{
    const ProcessResult boxes = RunProcess("pdftotext", {"-bbox", "-enc", "UTF-8", path, "-"});
    EXPECT_EQ(boxes.exitCode, 0) << boxes.standardError.toStdString();
    std::vector<PdfWord> words;
    QXmlStreamReader xml(boxes.standardOutput);
    int page = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("page")) {
            ++page;
        } else if (xml.name() == QLatin1String("word")) {
            PdfWord word;
            // Taken before readElementText, which moves the reader on to the word's end tag.
            const QXmlStreamAttributes a = xml.attributes();
            word.XMin = a.value("xMin").toDouble();
            word.YMin = a.value("yMin").toDouble();
            word.XMax = a.value("xMax").toDouble();
            word.YMax = a.value("yMax").toDouble();
            word.Page = page;
            word.Text = xml.readElementText();
            words.push_back(word);
        }
    }
    return words;
}

QStringList PdfImages(const QString& path)
{
    const ProcessResult list = RunProcess("pdfimages", {"-list", path});
    EXPECT_EQ(list.exitCode, 0) << list.standardError.toStdString();
    QStringList rows = QString::fromUtf8(list.standardOutput).split('\n', Qt::SkipEmptyParts);
    // With fewer than two rows, mid gives an empty list.
    return rows.mid(2);
}

}  // namespace vtest
