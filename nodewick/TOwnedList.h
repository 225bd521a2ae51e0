#pragma once
// A list of owned objects under text keys, in the order they were added, whose keys match without
// regard to letter case: the string list with owned objects that the diagram's node lists are.

#include <QString>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

template <typename T>
class TOwnedList {
public:
    struct TEntry {
        QString Key;
        std::unique_ptr<T> Object;
    };

    TOwnedList() = default;
    TOwnedList(const TOwnedList&) = delete;
    TOwnedList& operator=(const TOwnedList&) = delete;
    ~TOwnedList() { Clear(); }

    int Count() const { return int(m_entries.size()); }
    bool InRange(int index) const { return index >= 0 && index < Count(); }

    // The position of the first entry whose key equals the text, letter case ignored; -1 when none.
    int IndexOf(const QString& key) const
    {
        for (int i = 0; i < Count(); ++i)
            if (m_entries[size_t(i)].Key.compare(key, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    }

    // Null outside 0..Count-1.
    T* Get(int index) const { return InRange(index) ? m_entries[size_t(index)].Object.get() : nullptr; }
    T* Get(const QString& key) const { return Get(IndexOf(key)); }
    const QString& Key(int index) const { return m_entries[size_t(index)].Key; }

    T* Append(const QString& key, std::unique_ptr<T> object)
    {
        T* added = object.get();
        m_entries.push_back(TEntry{key, std::move(object)});
        return added;
    }

    // Hands the entry's object to the caller; null (and nothing removed) outside 0..Count-1.
    std::unique_ptr<T> Take(int index)
    {
        if (!InRange(index))
            return nullptr;
        std::unique_ptr<T> taken = std::move(m_entries[size_t(index)].Object);
        m_entries.erase(m_entries.begin() + index);
        return taken;
    }

    // Frees the entry's object; nothing outside 0..Count-1.
    void Delete(int index) { Take(index).reset(); }

    // Frees the objects first to last, then empties the list.
    void Clear()
    {
        for (TEntry& entry : m_entries)
            entry.Object.reset();
        m_entries.clear();
    }

    // Orders the entries by their keys; `less` must be a strict weak order of the keys.
    template <typename Less>
    void SortByKey(Less less)
    {
        std::stable_sort(m_entries.begin(), m_entries.end(),
                         [&](const TEntry& a, const TEntry& b) { return less(a.Key, b.Key); });
    }

private:
    std::vector<TEntry> m_entries;
};
