#pragma once
// What poppler's command-line programs read from a PDF: its page count, its text (of all pages
// or of one), the words with their boxes and font heights, and its images.

#include <QString>
#include <QStringList>

#include <vector>

namespace vtest {

// The "Pages:" of pdfinfo; -1 when it cannot read the file.
int PdfPageCount(const QString& path);

// pdftotext's text in reading order ("-layout" off); page 0 means every page.
QString PdfText(const QString& path, int page = 0);

// The pages of pdftotext's text of every page (PdfText(path)), cut at the form feed that ends each.
QStringList PdfPages(const QString& text);

// One word of `pdftotext -bbox`, in points from the page's top-left corner.
struct PdfWord {
    QString Text;
    double XMin = 0, YMin = 0, XMax = 0, YMax = 0;
    int Page = 0;  // from 1
};
std::vector<PdfWord> PdfWords(const QString& path);

// The rows of `pdfimages -list` below its two heading lines.
QStringList PdfImages(const QString& path);

}  // namespace vtest
