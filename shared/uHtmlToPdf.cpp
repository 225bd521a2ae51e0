#include "uHtmlToPdf.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextDocument>
#include <QTextOption>

#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace {

// The document is laid out at the resolution CSS means: a "px" is 1/96 inch, a "pt" 1/72 inch.
const int kDotsPerInch = 96;
const double kMmPerInch = 25.4;

// True when the path (links followed) names something that is neither a regular file nor a
// folder: a device, a pipe or a socket.
bool IsSpecialFile(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    return !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

// Where the PDF goes: a temporary file renamed over the path once complete, or, for a path that
// names a device or a pipe (which a rename would replace), the path itself.
class TPdfTarget {
public:
    explicit TPdfTarget(const QString& path)
    {
        if (IsSpecialFile(path)) {
            m_Direct = std::make_unique<QFile>(path);
            m_Device = m_Direct.get();
        } else {
            m_Save = std::make_unique<QSaveFile>(path);
            m_Device = m_Save.get();
        }
    }

    QFileDevice* Device() const { return m_Device; }

    bool Open(QString& reason)
    {
        if (m_Device->open(QIODevice::WriteOnly))
            return true;
        reason = m_Device->errorString();
        return false;
    }

    // After the last byte: True when everything reached the file.
    bool Finish(QString& reason)
    {
        if (m_Save) {
            if (m_Save->error() == QFileDevice::NoError && m_Save->commit())
                return true;
            reason = m_Save->errorString();
            m_Save->cancelWriting();
            return false;
        }
        const bool flushed = m_Direct->flush();
        if (flushed && m_Direct->error() == QFileDevice::NoError) {
            m_Direct->close();
            return true;
        }
        reason = m_Direct->errorString();
        m_Direct->close();
        return false;
    }

    // Nothing of a failed PDF stays behind (a temporary file is removed when it goes).
    void Abandon()
    {
        if (m_Save)
            m_Save->cancelWriting();
    }

private:
    std::unique_ptr<QSaveFile> m_Save;
    std::unique_ptr<QFile> m_Direct;
    QFileDevice* m_Device = nullptr;
};

}  // namespace

QString HtmlEscape(const QString& text)
{
    return text.toHtmlEscaped();
}

THtmlPdfResult HtmlToPdf(const QString& html, const QString& path, const TPdfOptions& options)
{
    THtmlPdfResult result;
    const auto fail = [&](const QString& why) {
        result.Success = false;
        result.PageCount = 0;
        result.Reason = "the PDF \"" + path + "\" could not be written: " + why;
        return result;
    };

    const QSizeF pageMm = options.PageSize.size(QPageSize::Millimeter);
    const QMarginsF& margins = options.MarginsMm;
    const QRectF page(QPointF(0, 0), pageMm);
    const QRectF body(margins.left(), margins.top() + options.HeaderMm,
                      pageMm.width() - margins.left() - margins.right(),
                      pageMm.height() - margins.top() - margins.bottom() - options.HeaderMm - options.FooterMm);
    if (!options.PageSize.isValid() || body.width() <= 1 || body.height() <= 1)
        return fail("the margins leave no room on the page");

    TPdfTarget target(path);
    QString reason;
    if (!target.Open(reason))
        return fail(reason);

    // The writer goes before the file it writes into.
    bool drawn = false;
    {
        QPdfWriter writer(target.Device());
        writer.setResolution(kDotsPerInch);
        writer.setPageLayout(QPageLayout(options.PageSize, QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                                         QPageLayout::Millimeter));
        writer.setCreator(QStringLiteral("Varnholt"));
        const double dotsPerMm = kDotsPerInch / kMmPerInch;

        QTextDocument document;
        document.documentLayout()->setPaintDevice(&writer);
        QTextOption textOption = document.defaultTextOption();
        textOption.setUseDesignMetrics(true);
        // A word longer than its cell (a digest, a path) breaks where it must instead of running
        // off the page.
        textOption.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        document.setDefaultTextOption(textOption);
        // No ligatures: "ff" in a digest or "fi" in a word must read back as the letters written.
        QFont font = document.defaultFont();
        font.setStyleStrategy(QFont::PreferNoShaping);
        document.setDefaultFont(font);
        document.setHtml(html);
        // Laid out in pages of the body's size: no line is cut at a page's edge.
        const QSizeF slice(body.width() * dotsPerMm, body.height() * dotsPerMm);
        document.setPageSize(slice);
        const int count = std::max(1, document.pageCount());

        QPainter painter;
        if (painter.begin(&writer)) {
            drawn = true;
            for (int index = 0; index < count && drawn; ++index) {
                if (index > 0 && !writer.newPage()) {
                    drawn = false;
                    break;
                }
                painter.save();
                const QRectF part(0, index * slice.height(), slice.width(), slice.height());
                painter.translate(body.left() * dotsPerMm, body.top() * dotsPerMm - part.top());
                painter.setClipRect(part);
                document.drawContents(&painter, part);
                painter.restore();
                if (options.Stamp) {
                    painter.save();
                    options.Stamp(painter, TPdfPage{index, count, page, body, dotsPerMm});
                    painter.restore();
                }
            }
            drawn = painter.end() && drawn;
            result.PageCount = count;
        }
    }
    if (!drawn) {
        target.Abandon();
        return fail(target.Device()->errorString().isEmpty() ? QStringLiteral("the pages could not be drawn")
                                                              : target.Device()->errorString());
    }
    if (!target.Finish(reason))
        return fail(reason);
    result.Success = true;
    return result;
}
