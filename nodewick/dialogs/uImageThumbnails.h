#pragma once
// The thumbnail grid of an image folder: a list model of the images in a given order whose
// thumbnails load on worker threads, the cells on screen first, then the rest in order, and the
// delegate that paints each cell with the image's number above and its file name below. The
// window never waits for a picture to load.

#include <QAbstractListModel>
#include <QImage>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QThreadPool>

#include <memory>
#include <vector>

class TThumbnailQueue;

class TImageThumbnailModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum TRole { PathRole = Qt::UserRole + 1, NumberRole };
    // A cell of the grid and the largest thumbnail inside it.
    static constexpr QSize kCellSize{320, 300};
    static constexpr QSize kThumbnailBox{312, 240};
    // Thumbnails kept at once; the least recently shown go first and load again when shown.
    static constexpr int kCacheLimit = 300;

    explicit TImageThumbnailModel(QObject* parent = nullptr);
    // Stops the workers and waits for the pictures they are reading.
    ~TImageThumbnailModel() override;

    // Shows these images in this order; thumbnails of the previous list still loading are dropped.
    void SetFiles(const QStringList& paths);
    const QStringList& Files() const { return m_paths; }

    int rowCount(const QModelIndex& parent = {}) const override;
    // DisplayRole: the file name; DecorationRole: the thumbnail once loaded (asking for it makes
    // that row the next to load); PathRole: the full path; NumberRole: the position from 1.
    QVariant data(const QModelIndex& index, int role) const override;

    // Whether the row's thumbnail is at hand (a picture that does not load counts once tried).
    bool IsLoaded(int row) const;
    // Rows whose thumbnail was made at least once since SetFiles.
    int LoadedOnce() const { return m_loadedOnce; }

    // The picture at path scaled to fit the box, never enlarged; JPEG and PNG are decoded at the
    // reduced size, HEIC through the shared picture loader. Null when it does not load.
    // Thread-safe.
    static QImage LoadThumbnail(const QString& path, const QSize& box);

signals:
    // Every row's thumbnail was made once since SetFiles.
    void AllLoaded();

private:
    // Starts workers up to the pool's size while rows wait.
    void StartWorkers() const;
    void Deliver(quint64 generation, int row, const QImage& thumbnail);
    // Drops the least recently shown thumbnails beyond the cache's size.
    void Evict();

    QStringList m_paths;
    std::vector<QImage> m_thumbnails;
    std::vector<char> m_loaded;
    std::vector<char> m_everLoaded;
    quint64 m_generation = 0;
    mutable std::vector<quint64> m_lastUsed;
    mutable quint64 m_useTick = 0;
    int m_cached = 0;
    int m_loadedOnce = 0;
    std::shared_ptr<TThumbnailQueue> m_queue;
    QThreadPool m_pool;
};

// Paints a cell: the number on top, the thumbnail centred, the file name below.
class TImageThumbnailDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
