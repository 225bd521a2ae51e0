#pragma once
// The suite's one way from HTML to PDF: the HTML with its style sheet laid out by Qt's document
// engine, cut into pages by hand, each page stamped (headers, footers, page numbers) while it is
// open, and the file written atomically. Qt Gui only: it needs a QGuiApplication, no widgets.
//
// Style rules the document engine does not know (box-shadow, overflow, display, most of
// vertical-align) are ignored; "data:" image addresses are drawn.

#include <QMarginsF>
#include <QPageSize>
#include <QRectF>
#include <QString>

#include <functional>

class QPainter;

// One page as the stamp hook sees it. Rectangles are in millimetres from the page's top-left
// corner; DotsPerMm turns them into the painter's units (its origin is the page's top-left).
struct TPdfPage {
    int Index = 0;    // from 0
    int Count = 0;    // pages of the document
    QRectF Page;      // the whole page
    QRectF Body;      // where the document's slice is drawn: inside the margins, below the header
                      // space and above the footer space
    double DotsPerMm = 0;
};

struct TPdfOptions {
    QPageSize PageSize{QPageSize::A4};
    QMarginsF MarginsMm{15, 15, 15, 15};
    double HeaderMm = 0;  // space kept below the top margin for the stamp's header
    double FooterMm = 0;  // space kept above the bottom margin for the stamp's footer
    // Runs once per page, after the page's slice is drawn and before the next page begins.
    std::function<void(QPainter&, const TPdfPage&)> Stamp;
};

struct THtmlPdfResult {
    bool Success = false;
    int PageCount = 0;
    QString Reason;  // why no file was written; '' on success
};

// Writes the HTML (a whole document, with its <style> block) as a PDF at path. The file is
// replaced only when the whole PDF was written: on failure no file is left (a path that names a
// device is written to directly, as there is nothing to replace).
THtmlPdfResult HtmlToPdf(const QString& html, const QString& path, const TPdfOptions& options = {});

// Outside text for HTML: "<", ">", "&" and '"' as entities; apostrophes stay. Each text passes
// this exactly once, on its way into the markup.
QString HtmlEscape(const QString& text);
