/*
 * Keeps one set of image records that can be read in three orders: by name, by creation time and
 * by modification time. AddFiles fills all three views together, and the getters read a position
 * from the view they stand for. Only m_Records owns the records; the two time lists hold bare
 * pointers to them, so no record may go while a time list still names it.
 */
#include "uSourceFile.h"

#include "uCommonLibs.h"

#include <utility>

TImageFiles::TImageFiles()
{
    // Images taken in the same instant all stay in the time orders.
    m_RecordByCreate.SetDuplicates(dupAccept);
    m_RecordByModified.SetDuplicates(dupAccept);
}

void TImageFiles::AddFiles(const QStringList& lstFiles, const TIntList& lstSizes, const TIntList& lstCreated,
                           const TIntList& lstModified)
{
    // Entry k of each list belongs to file k: lists of other lengths would pair the wrong facts.
    const int count = int(lstFiles.size());
    if (lstSizes.Count() != count || lstCreated.Count() != count || lstModified.Count() != count)
        throw EStringListError(QStringLiteral("List index Error"));
    // Entries are appended unsorted and put in time order once, after the loop.
    m_RecordByCreate.SetSorted(false);
    m_RecordByModified.SetSorted(false);
    for (int i = 0; i < count; ++i) {
        auto record = std::make_unique<TImageFile>();
        const QString& path = lstFiles.at(i);
        record->FileName = path;
        record->Size = lstSizes.Get(i);
        record->Created = lstCreated.Get(i);
        record->Modified = lstModified.Get(i);
        // Append takes over the record and hands back the plain pointer that both time lists
        // store.
        TImageFile* added = m_Records.Append(path, std::move(record));
        m_RecordByCreate.AddObject(added->Created, added);
        m_RecordByModified.AddObject(added->Modified, added);
    }
    m_Records.SortByKey([](const QString& a, const QString& b) { return CompareLogical(a, b) < 0; });
    m_RecordByCreate.SetSorted(true);
    m_RecordByModified.SetSorted(true);
}

TImageFile* TImageFiles::GetByNameEx(int idx) const
{
    if (!m_Records.InRange(idx))
        throw EStringListError(QStringLiteral("List index Error"));
    return m_Records.Get(idx);
}

TImageFile* TImageFiles::GetByCreatedEx(int idx) const
{
    return static_cast<TImageFile*>(m_RecordByCreate.GetObject(idx));
}

TImageFile* TImageFiles::GetByModifiedEx(int idx) const
{
    return static_cast<TImageFile*>(m_RecordByModified.GetObject(idx));
}

void TImageFiles::Clear()
{
    // The time lists go first, because clearing m_Records destroys the records they point at.
    m_RecordByCreate.Clear();
    m_RecordByModified.Clear();
    m_Records.Clear();
}

int64_t TImageFiles::TotalSize() const
{
    // An empty list gives 0.
    int64_t total = 0;
    for (int i = 0; i < m_Records.Count(); ++i)
        total += m_Records.Get(i)->Size;
    return total;
}
