/*
 * Loads thumbnails on a small thread pool and serves them to a list view. SetFiles starts a new
 * generation, fills the queue and starts workers; each worker takes jobs from Next, decodes them
 * and posts the pictures to Deliver on the model's thread. Painting a cell asks for its picture
 * through data(), which moves a missing row to the front of the queue. Evict drops the pictures
 * longest unused and releases their rows so that they can be asked for again. Only the queue has a
 * lock; the model's own vectors belong to the model's thread.
 */
#include "uImageThumbnails.h"

#include "uPictureFiles.h"

#include <QFileInfo>
#include <QImageReader>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <deque>

// What the workers and the model share: the rows asked for, the next row of the pass over all,
// and which rows are taken. Reached only under the lock.
class TThumbnailQueue {
public:
    // Carries all a worker needs, so it never reads the model; the generation lets Deliver
    // recognise a picture of an older list.
    struct TJob {
        quint64 generation = 0;
        int row = -1;
        QString path;
    };

    // Starts a new list; rows of an older one are no longer handed out. Thread-safe.
    void Reset(quint64 generation, const QStringList& paths)
    {
        QMutexLocker lock(&m_mutex);
        // m_running is left alone: workers busy with the old list go on with rows of the new one
        // and still count.
        m_generation = generation;
        m_paths = paths;
        m_taken.assign(size_t(paths.size()), 0);
        m_urgent.clear();
        m_nextInOrder = 0;
    }
    // Makes the row the next to load; false when it is already taken. Thread-safe.
    bool Ask(int row)
    {
        QMutexLocker lock(&m_mutex);
        if (row < 0 || row >= int(m_taken.size()) || m_taken[size_t(row)])
            return false;
        // Removed first so that a row waits only once: asking for 3, 7 and 3 again leaves 3, 7.
        m_urgent.erase(std::remove(m_urgent.begin(), m_urgent.end(), row), m_urgent.end());
        m_urgent.push_front(row);
        return true;
    }
    // A row may be loaded again (its thumbnail was dropped from the cache). Thread-safe.
    void Release(int row)
    {
        QMutexLocker lock(&m_mutex);
        // The pass over all does not step back for the row: once it has gone by, only Ask brings
        // the row up again. Otherwise a list larger than the cache would load and drop pictures
        // without end.
        if (row >= 0 && row < int(m_taken.size()))
            m_taken[size_t(row)] = 0;
    }
    // The next job: the row asked for last, else the next of the pass over all; false when none
    // is left. The pass stops while `passAllowed` is false. Thread-safe.
    bool Next(TJob& job)
    {
        QMutexLocker lock(&m_mutex);
        int row = -1;
        while (!m_urgent.empty() && row < 0) {
            const int asked = m_urgent.front();
            m_urgent.pop_front();
            if (!m_taken[size_t(asked)])
                row = asked;
        }
        while (row < 0 && m_nextInOrder < int(m_taken.size())) {
            const int next = m_nextInOrder++;
            if (!m_taken[size_t(next)])
                row = next;
        }
        if (row < 0) {
            // The worker signs off under the same lock that found no row. A row asked for later
            // therefore meets the lower count, and StartWorker can admit a new worker for it.
            --m_running;
            return false;
        }
        m_taken[size_t(row)] = 1;
        // Generation and path are read under one lock, so they belong to the same list.
        job = {m_generation, row, m_paths.at(row)};
        return true;
    }
    // Counts a worker about to start; false when enough run already. Thread-safe.
    bool StartWorker(int most)
    {
        QMutexLocker lock(&m_mutex);
        if (m_running >= most)
            return false;
        // The place is taken here and given back when Next returns false; a caller that got true
        // must start a worker that calls Next until then.
        ++m_running;
        return true;
    }

private:
    QMutex m_mutex;
    quint64 m_generation = 0;
    QStringList m_paths;
    // 1 from the moment Next hands the row out until Release, so also while its thumbnail is
    // cached.
    std::vector<char> m_taken;
    std::deque<int> m_urgent;
    int m_nextInOrder = 0;
    int m_running = 0;
};

namespace {

// Enough workers to decode in parallel without taking over a shared machine.
int WorkerCount()
{
    // 16 cores give 4 workers, 2 cores give 2.
    return std::clamp(QThread::idealThreadCount(), 1, 4);
}

QSize FitInside(const QSize& size, const QSize& box)
{
    // 4000x3000 in a box of 312x240 gives 312x234. 10000x10 would give a height of 0, which the
    // lower bound raises to 1.
    if (size.width() <= box.width() && size.height() <= box.height())
        return size;
    return size.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

}  // namespace

TImageThumbnailModel::TImageThumbnailModel(QObject* parent)
    : QAbstractListModel(parent), m_queue(std::make_shared<TThumbnailQueue>())
{
    m_pool.setMaxThreadCount(WorkerCount());
}

TImageThumbnailModel::~TImageThumbnailModel()
{
    // With an empty list each worker ends after the picture in hand. The wait keeps the model
    // alive while a worker posts to it.
    m_queue->Reset(0, {});
    m_pool.waitForDone();
}

void TImageThumbnailModel::SetFiles(const QStringList& paths)
{
    beginResetModel();
    ++m_generation;
    m_paths = paths;
    m_thumbnails.assign(size_t(paths.size()), QImage());
    m_loaded.assign(size_t(paths.size()), 0);
    m_everLoaded.assign(size_t(paths.size()), 0);
    m_lastUsed.assign(size_t(paths.size()), 0);
    m_cached = 0;
    m_loadedOnce = 0;
    m_queue->Reset(m_generation, paths);
    endResetModel();
    StartWorkers();
    // Without rows Deliver never runs, so the signal has to come from here.
    if (paths.isEmpty())
        emit AllLoaded();
}

void TImageThumbnailModel::StartWorkers() const
{
    while (m_queue->StartWorker(m_pool.maxThreadCount())) {
        // The worker shares ownership of the queue and holds the model only weakly.
        const std::shared_ptr<TThumbnailQueue> queue = m_queue;
        QPointer<TImageThumbnailModel> model(const_cast<TImageThumbnailModel*>(this));
        const_cast<QThreadPool&>(m_pool).start([queue, model] {
            TThumbnailQueue::TJob job;
            while (queue->Next(job)) {
                const QImage thumbnail = LoadThumbnail(job.path, kThumbnailBox);
                // Queued to the model's thread; dropped with the model when it is gone.
                QMetaObject::invokeMethod(
                    model.data(),
                    [model, job, thumbnail] {
                        if (model)
                            model->Deliver(job.generation, job.row, thumbnail);
                    },
                    Qt::QueuedConnection);
            }
        });
    }
}

int TImageThumbnailModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_paths.size());
}

QVariant TImageThumbnailModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_paths.size()))
        return {};
    const int row = index.row();
    switch (role) {
    case Qt::DisplayRole:
        return QFileInfo(m_paths.at(row)).fileName();
    case PathRole:
        return m_paths.at(row);
    case NumberRole:
        return row + 1;
    case Qt::DecorationRole:
        // A counter rather than a clock: a later request has a larger number. Requests for rows
        // not loaded yet count too.
        m_lastUsed[size_t(row)] = ++m_useTick;
        if (m_loaded[size_t(row)])
            return m_thumbnails[size_t(row)];
        // False means that a worker has the row already; its dataChanged will repaint the cell.
        // Otherwise workers are started, as all may have ended.
        if (m_queue->Ask(row))
            StartWorkers();
        return {};
    default:
        return {};
    }
}

bool TImageThumbnailModel::IsLoaded(int row) const
{
    return row >= 0 && row < int(m_loaded.size()) && m_loaded[size_t(row)];
}

void TImageThumbnailModel::Deliver(quint64 generation, int row, const QImage& thumbnail)
{
    // Drops pictures of an earlier list, whose row numbers may now mean other files.
    if (generation != m_generation || row < 0 || row >= int(m_paths.size()) || m_loaded[size_t(row)])
        return;
    // A row of the pass over all that was never shown keeps its use 0: it goes first when the
    // cache is full, before any cell that was on screen.
    m_thumbnails[size_t(row)] = thumbnail;
    m_loaded[size_t(row)] = 1;
    ++m_cached;
    // Counts rows, not loads: a row loaded again after eviction does not raise m_loadedOnce.
    if (!m_everLoaded[size_t(row)]) {
        m_everLoaded[size_t(row)] = 1;
        ++m_loadedOnce;
    }
    Evict();
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed, {Qt::DecorationRole});
    if (m_loadedOnce == int(m_paths.size()))
        emit AllLoaded();
}

void TImageThumbnailModel::Evict()
{
    while (m_cached > kCacheLimit) {
        int oldest = -1;
        // The strict comparison lets the lowest row win a tie: with uses 0, 0 and 12 in rows 7, 9
        // and 2, row 7 goes first. A picture just delivered for a row never shown can itself be
        // the one dropped.
        for (int row = 0; row < int(m_loaded.size()); ++row)
            if (m_loaded[size_t(row)] && (oldest < 0 || m_lastUsed[size_t(row)] < m_lastUsed[size_t(oldest)]))
                oldest = row;
        if (oldest < 0)
            return;
        m_thumbnails[size_t(oldest)] = QImage();
        m_loaded[size_t(oldest)] = 0;
        m_lastUsed[size_t(oldest)] = 0;
        --m_cached;
        m_queue->Release(oldest);
    }
}

QImage TImageThumbnailModel::LoadThumbnail(const QString& path, const QSize& box)
{
    QImageReader reader(path);
    reader.setAutoTransform(false);
    reader.setAllocationLimit(kPictureAllocationLimitMiB);
    // Asks the reader for the size before decoding, so that a reduced size can be set ahead of
    // read().
    const QSize size = reader.size();
    if (reader.canRead() && size.isValid()) {
        const QSize scaled = FitInside(size, box);
        if (scaled != size)
            reader.setScaledSize(scaled);
        QImage image = reader.read();
        if (!image.isNull())
            return image.convertToFormat(QImage::Format_RGB32);
    }
    // Reached when Qt's reader cannot read or decode the file; here the whole picture is loaded
    // first and then scaled.
    QImage picture;
    if (!LoadPictureFile(path, picture))
        return {};
    return picture.scaled(FitInside(picture.size(), box), Qt::KeepAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_RGB32);
}

// ---- The cells

void TImageThumbnailDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const
{
    painter->save();
    const QRect cell = option.rect.adjusted(2, 2, -2, -2);
    const QPalette& palette = option.palette;
    const bool selected = option.state & QStyle::State_Selected;
    if (selected)
        painter->fillRect(cell, palette.highlight());
    painter->setPen(selected ? palette.highlightedText().color() : palette.text().color());
    const QFontMetrics metrics = option.fontMetrics;
    const int line = metrics.height();
    // For a cell of 320x300 at the origin and a line of 16, the number fills rows 2 to 17, the
    // name 281 to 296, and 316x260 is left between, enough for the 312x240 thumbnail.
    const QRect numberRect(cell.left(), cell.top(), cell.width(), line);
    const QRect nameRect(cell.left(), cell.bottom() - line, cell.width(), line);
    painter->drawText(numberRect, Qt::AlignCenter, QString::number(index.data(TImageThumbnailModel::NumberRole).toInt()));
    painter->drawText(nameRect, Qt::AlignCenter,
                      metrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, cell.width()));
    const QRect pictureRect(cell.left(), numberRect.bottom() + 2, cell.width(), nameRect.top() - numberRect.bottom() - 4);
    // This read drives the loading: it marks the row as used and asks for its picture if that is
    // missing.
    const QImage thumbnail = index.data(Qt::DecorationRole).value<QImage>();
    if (!thumbnail.isNull()) {
        // Limited by the thumbnail's own size, so it is never enlarged: 312x234 in an area of
        // 316x200 is drawn at 266x200.
        const QSize shown = thumbnail.size().boundedTo(pictureRect.size());
        const QSize fitted = thumbnail.size().scaled(shown, Qt::KeepAspectRatio);
        QRect target(QPoint(0, 0), fitted);
        target.moveCenter(pictureRect.center());
        painter->drawImage(target, thumbnail);
    } else {
        // An empty frame stands for a picture still loading and also for one that could not be
        // loaded.
        painter->setPen(palette.mid().color());
        painter->drawRect(pictureRect.adjusted(8, 8, -8, -8));
    }
    painter->restore();
}

QSize TImageThumbnailDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // The same for every row, so laying out the grid needs no picture.
    return TImageThumbnailModel::kCellSize;
}
