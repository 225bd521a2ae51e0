/*
 * Draws title cards into bitmaps and keeps them in a keyed list that can be written to text and
 * read back. A card's setters for text, colours and font size mark its bitmap as outdated, and
 * rendering redraws only when that mark is set or the size differs. Reading a list splits it into
 * items and fields, adds a card for each item, applies the fields and renders last, so one drawing
 * covers all the settings. Writing and reading rely on the same field order and the same quoting
 * rules.
 */
#include "uTitleVideo.h"

#include "uCommonLibs.h"
#include "uNumberText.h"

#include <QColor>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QLocale>
#include <QPainter>
#include <QRegularExpression>
#include <QStringList>

namespace {

const QChar kItemSeparator(0x0002);
const QChar kFieldSeparator(0x0003);
const QChar kQuote(u'"');

// 96 dots per inch, the resolution at which a Windows bitmap canvas turns points into pixels.
constexpr int kDotsPerMeter96Dpi = 3780;

QColor ColorOf(int32_t value)
{
    // The lowest byte is red and the highest of the three is blue: 0x00FF8000 gives red 0, green
    // 128, blue 255. The conversion to unsigned keeps the shifts well defined for negative values.
    const auto v = uint32_t(value);
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

// The local date and time to the second as the user writes them: the short date and the long
// time format, without a time zone.
QString DateTimeText(const QDateTime& when)
{
    const QLocale locale = QLocale::system();
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    // Removes the time zone letters together with the blanks before them, so "HH:mm:ss t" becomes
    // "HH:mm:ss".
    timeFormat.remove(QRegularExpression(QStringLiteral("\\s*\\bt+\\b")));
    return locale.toString(when.date(), QLocale::ShortFormat) + u' ' + locale.toString(when.time(), timeFormat.trimmed());
}

QString QuotedItem(const QString& item)
{
    // A quote anywhere in the item forces quoting, since SplitItems treats a leading quote as an
    // opening one. The item a"b is written as "a""b".
    if (!item.contains(kQuote) && !item.contains(kItemSeparator))
        return item;
    QString quoted = item;
    quoted.replace(kQuote, QStringLiteral("\"\""));
    return kQuote + quoted + kQuote;
}

// Splits at every character 2 outside double quotes and removes the quoting GetItemsAsList adds.
QStringList SplitItems(const QString& str)
{
    QStringList items;
    if (str.isEmpty())
        return items;
    qsizetype i = 0;
    const qsizetype n = str.size();
    while (true) {
        QString item;
        // Here i is always below n: an empty text returned earlier, and a separator at the very
        // end is handled at the bottom of the loop.
        if (str[i] == kQuote) {
            ++i;
            while (i < n) {
                if (str[i] == kQuote) {
                    // A doubled quote stands for one literal quote; a single one closes the quoted
                    // part.
                    if (i + 1 < n && str[i + 1] == kQuote) {
                        item += kQuote;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += str[i++];
            }
        }
        // Takes a whole unquoted item, or whatever follows a closing quote up to the next
        // separator.
        while (i < n && str[i] != kItemSeparator)
            item += str[i++];
        items << item;
        if (i >= n)
            break;
        ++i;  // the separator; one at the very end still ends an (empty) item
        if (i == n) {
            items << QString();
            break;
        }
    }
    return items;
}

}  // namespace

QString TitleWorkFolder()
{
    if (AppTempPath.isEmpty())
        ResolveAppFolders();
    const QString folder = JoinPath(AppTempPath, QStringLiteral("Nodewick"));
    // The permissions are set on every successful call, so a folder that already existed gets them
    // too. The path is returned even when the folder could not be made.
    if (ForceFolder(folder))
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return folder;
}

TTitleVideo::TTitleVideo()
{
    // The setters below switch this on again, so a new card is due for drawing at its first
    // render.
    m_NeedRender = false;
    SetBkColor(0);
    SetFntColor(0xFFFFFF);
    SetFntSize(12);
    SetDuration(5);
}

void TTitleVideo::SetTitle(const QString& value)
{
    // The mark is set even when the value is unchanged, which costs at most one extra drawing.
    m_Title = value;
    m_NeedRender = true;
}

void TTitleVideo::SetBkColor(int32_t value)
{
    m_bkColor = value;
    m_NeedRender = true;
}

void TTitleVideo::SetFntColor(int32_t value)
{
    m_fntColor = value;
    m_NeedRender = true;
}

void TTitleVideo::SetFntSize(int32_t value)
{
    m_fntSize = value;
    m_NeedRender = true;
}

bool TTitleVideo::Render(int w, int h)
{
    if (w <= 0 || h <= 0)
        return false;
    if (m_bmp.width() != w || m_bmp.height() != h) {
        // A new image starts without defined pixels, so it must be marked for drawing. The
        // resolution is fixed because the font size is in points: at 96 dots per inch, 12 points
        // are 16 pixels on any screen.
        m_bmp = QImage(w, h, QImage::Format_BGR888);
        m_bmp.setDotsPerMeterX(kDotsPerMeter96Dpi);
        m_bmp.setDotsPerMeterY(kDotsPerMeter96Dpi);
        m_NeedRender = true;
    }
    // False here means the bitmap is already up to date, not that drawing failed.
    if (!m_NeedRender)
        return false;
    m_bmp.fill(ColorOf(m_bkColor));
    m_Width = m_bmp.width();
    m_Height = m_bmp.height();
    if (!m_Title.isEmpty()) {
        QString text = m_Title;
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        QPainter painter(&m_bmp);
        QFont font(QGuiApplication::font().family());
        // QFont accepts only point sizes above 0; for other values the font keeps its default
        // size.
        if (m_fntSize > 0)
            font.setPointSize(m_fntSize);
        painter.setFont(font);
        painter.setPen(ColorOf(m_fntColor));
        const int flags = Qt::TextWordWrap | Qt::AlignHCenter;
        // Measured with the same flags and width limit as the drawing, so the lines wrap alike in
        // both. A block 131 high on a card 100 high starts at -31 / 2 = -15, cutting off the top
        // and the bottom about equally.
        const QRect measured = painter.boundingRect(QRect(0, 0, w, h), flags, text);
        const int d = measured.height();
        const int tw = measured.width();
        // Integer divisions truncating toward zero: a block taller than the card starts above it.
        const int top = (m_bmp.height() - d) / 2;
        const int left = (m_bmp.width() - tw) / 2;
        painter.drawText(QRect(left, top, tw, d), flags, text);
    }
    m_NeedRender = false;
    return true;
}

bool TTitleVideo::Render(const QString& sSize)
{
    if (!sSize.contains(u'x'))
        return false;
    // The test above guarantees at least two parts, so both indexes exist. A part without a number
    // becomes 0 and is refused below; negative sizes are refused by the other overload.
    const QStringList parts = sSize.split(u'x');
    const int w = IntFromText(parts[0], 0);
    const int h = IntFromText(parts[1], 0);
    if (w == 0 || h == 0)
        return false;
    return Render(w, h);
}

QString TTitleVideo::GetTitle() const
{
    // The substitute is for display only: Render draws no text for an empty title, and the title
    // list carries the empty string.
    return m_Title.isEmpty() ? QStringLiteral("No Text") : m_Title;
}

QString TTitleVideo::GetDuration() const
{
    // Only the wording falls back to five seconds; the stored duration is unchanged and is written
    // to the title list as it is.
    switch (m_duration) {
    case 1:
        return QStringLiteral("1 second");
    case 2:
    case 3:
    case 4:
        return QStringLiteral("%1 seconds").arg(m_duration);
    default:
        return QStringLiteral("5 seconds");
    }
}

TTitleVideo* TTitleVideos::Add(const QString& sKeyValue)
{
    // A given key is taken as it is, even if another card has it; lookups then find the earlier
    // card.
    QString key = sKeyValue;
    if (key.isEmpty()) {
        // Cards added within one second would share a key, and the concatenation's entries,
        // which name cards by key, would then reach only the first of them.
        const QString stamp = DateTimeText(Clock());
        key = stamp;
        // Counting starts at 2 because the card with the plain stamp is the first; a third card
        // within the same second gets " (3)".
        for (int n = 2; GetTitleVideo(key); ++n)
            key = QStringLiteral("%1 (%2)").arg(stamp).arg(n);
    }
    auto card = std::make_unique<TTitleVideo>();
    card->SetsKey(key);
    m_Pages.emplace_back(key, std::move(card));
    // The card lives on the heap, so the returned pointer stays valid while the list grows, until
    // the card is deleted or the list destroyed.
    return m_Pages.back().second.get();
}

TTitleVideo* TTitleVideos::GetTitleVideo(int idx) const
{
    if (idx < 0 || idx >= Count())
        return nullptr;
    return m_Pages[size_t(idx)].second.get();
}

TTitleVideo* TTitleVideos::GetTitleVideo(const QString& sKey) const
{
    // Compares the key stored beside the card, so a later SetsKey on the card does not change how
    // it is found.
    for (const auto& [key, card] : m_Pages)
        if (key == sKey)
            return card.get();
    return nullptr;
}

void TTitleVideos::Delete(const QString& sKey)
{
    for (auto it = m_Pages.begin(); it != m_Pages.end(); ++it)
        if (it->first == sKey) {
            // Erasing destroys the card, so pointers to it become invalid. The loop must end here
            // because the iterator is invalid as well.
            m_Pages.erase(it);
            return;
        }
}

QString TTitleVideos::GetItemsAsList() const
{
    QStringList items;
    for (const auto& [key, card] : m_Pages) {
        // AddItems reads these fields by index, so their order must match there. Colours are
        // written as decimal numbers: white is 16777215.
        const QStringList fields{key,
                                 card->Title(),
                                 QString::number(card->BkColor()),
                                 QString::number(card->FntColor()),
                                 QString::number(card->FntSize()),
                                 QString::number(card->Duration())};
        items << QuotedItem(fields.join(kFieldSeparator));
    }
    return items.join(kItemSeparator);
}

void TTitleVideos::AddItems(const QString& str, int w, int h)
{
    for (const QString& item : SplitItems(str)) {
        const QStringList fields = item.split(kFieldSeparator);
        // New cards are appended to those already present. value() gives an empty string for a
        // missing field, so a missing key becomes a time stamp and missing numbers take the
        // defaults.
        TTitleVideo* card = Add(fields.value(0));
        card->SetTitle(fields.value(1));
        card->SetBkColor(IntFromText(fields.value(2), 0));
        card->SetFntColor(IntFromText(fields.value(3), 0xFFFFFF));
        card->SetFntSize(IntFromText(fields.value(4), 50));
        card->SetDuration(IntFromText(fields.value(5), 5));
        card->Render(w, h);
    }
}
