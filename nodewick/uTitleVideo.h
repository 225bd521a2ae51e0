#pragma once
// Title cards of a concatenation: a card (a still picture of one colour with a centred text,
// shown for a few seconds), the keyed list of the cards of one concatenation, and the title list,
// the list's text form that travels inside the concatenation text.

#include <QDateTime>
#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// The folder where title videos and the concatenation's work files are made: "Nodewick" below
// the suite's own per-user Temp folder, created with mode 0700 when missing. Other accounts can
// neither plant files in it nor have theirs deleted when a run empties it.
QString TitleWorkFolder();

// One title card. Colours are 0x00BBGGRR values, as the texts carry them.
class TTitleVideo {
public:
    TTitleVideo();

    // Draws the card at w x h when its bitmap no longer matches (text, colours, font size or
    // size changed); True when it drew. Sizes not above 0 draw nothing and give False.
    bool Render(int w, int h);
    // The same from a size text "WIDTHxHEIGHT" (lower-case x); False for any other text.
    bool Render(const QString& sSize);
    // The title, or "No Text" when it is empty.
    QString GetTitle() const;
    // "1 second", "2 seconds", ... "4 seconds"; "5 seconds" for every other duration.
    QString GetDuration() const;

    const QString& sKey() const { return m_sKey; }
    void SetsKey(const QString& value) { m_sKey = value; }
    const QString& Title() const { return m_Title; }
    void SetTitle(const QString& value);
    int32_t BkColor() const { return m_bkColor; }
    void SetBkColor(int32_t value);
    int32_t FntColor() const { return m_fntColor; }
    void SetFntColor(int32_t value);
    int32_t FntSize() const { return m_fntSize; }
    void SetFntSize(int32_t value);
    int32_t Duration() const { return m_duration; }
    void SetDuration(int32_t value) { m_duration = value; }
    // The card as last rendered (24-bit, B,G,R bytes); null (0 x 0) before the first render.
    const QImage& bmp() const { return m_bmp; }

    // The card's video, set when the title videos are made.
    QString Path;

private:
    bool m_NeedRender = false;
    int m_Width = 0;
    int m_Height = 0;
    QImage m_bmp;
    QString m_sKey;
    QString m_Title;
    int32_t m_bkColor = 0;
    int32_t m_fntColor = 0;
    int32_t m_fntSize = 0;
    int32_t m_duration = 0;
};

// The cards of one concatenation, in insertion order, owned by the list.
class TTitleVideos {
public:
    TTitleVideos() = default;
    TTitleVideos(const TTitleVideos&) = delete;
    TTitleVideos& operator=(const TTitleVideos&) = delete;

    int Count() const { return int(m_Pages.size()); }
    // A new card under sKeyValue; an empty key becomes the local date and time, to the second, in
    // the user's format, with " (2)", " (3)", ... appended while a card already has that key.
    TTitleVideo* Add(const QString& sKeyValue);
    // nullptr for an index outside the list.
    TTitleVideo* GetTitleVideo(int idx) const;
    // The first card with that key; nullptr when there is none.
    TTitleVideo* GetTitleVideo(const QString& sKey) const;
    // Frees and removes the first card with that key.
    void Delete(const QString& sKey);

    // The title list: one item per card (key, title, background colour, text colour, font size,
    // duration joined by character 3), the items joined by character 2; an item holding a double
    // quote or a character 2 is quoted, its quotes doubled.
    QString GetItemsAsList() const;
    // Adds the cards of a title list and renders each at w x h. Fields an item lacks, and number
    // fields that are no whole number, take the defaults 0, 0xFFFFFF, 50 and 5.
    void AddItems(const QString& str, int w, int h);

    // The time that names cards added without a key; tests fix it.
    std::function<QDateTime()> Clock = [] { return QDateTime::currentDateTime(); };

private:
    std::vector<std::pair<QString, std::unique_ptr<TTitleVideo>>> m_Pages;
};
