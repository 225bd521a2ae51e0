#pragma once
// An ordered list of 64-bit integers, each with a tag and a non-owning object pointer: the
// suite's index from numbers (time stamps, packet positions, file times, frame numbers) to
// objects others own. It behaves like a string list keyed by integers: an optional sorted mode
// with a duplicate policy, binary, nearest and best-match searches, change notifications, a quick
// sort with the caller's compare, and saving and loading of the values.
//
// Errors raise EStringListError with "List index Error", "Cannont insert to sorted list" or
// "Cannot add integer because it already exists" (texts other programs' logs match on).

#include "SysUtils.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class TStream;

enum TDuplicates { dupIgnore, dupAccept, dupError };

struct TIntItem {
    int64_t FInt = 0;
    int64_t FTag = 0;
    void* FObject = nullptr;  // not owned
};

class TIntList;

// Negative when the entry at index1 sorts before the one at index2, 0 when equal, positive after.
using TIntListSortCompare = std::function<int(TIntList& list, int index1, int index2)>;

class TIntList {
public:
    using TNotifyEvent = std::function<void(TIntList& sender)>;

    TIntList() = default;
    TIntList(const TIntList&) = delete;
    TIntList& operator=(const TIntList&) = delete;
    virtual ~TIntList();

    int GetCount() const { return FCount; }
    int Count() const { return FCount; }
    int Capacity() const { return FCapacity; }

    int Add(int64_t value);
    // Appends at the end whatever Sorted says, without searching or notifying.
    int AddEx(int64_t value, int64_t tag);
    virtual int AddObject(int64_t value, void* object);
    void Clear();
    void Delete(int index);
    void Exchange(int index1, int index2);

    // Binary search over sorted values: True with the entry's index (the first of an equal run
    // under dupAccept), else False with the insertion point.
    virtual bool Find(int64_t value, int& index);
    virtual bool FindEx(double value, int& index);
    // True with the index of an equal entry; else False with the index of the last entry below
    // the value (0 when the value is below every entry, -1 for an empty list).
    virtual bool FindNearestValue(int64_t value, int64_t& index);
    // The index of the entry nearest to the value; on equal distances the earlier candidate.
    virtual int64_t FindBestIndex(int64_t value);

    QString GetList() const;
    QString GetListInChunks(int chunkSize, const QString& breakText) const;
    void SetSize(int size);

    int IndexOf(int64_t value);
    // BinarySearch false searches linearly (for a list whose values are not in order).
    int IndexOf(int64_t value, bool binarySearch);
    void Insert(int index, int64_t value);
    void InsertObject(int index, int64_t value, void* object);

    virtual void Sort();
    virtual void CustomSort(const TIntListSortCompare& compare);

    void SaveToStream(TStream& stream) const;
    virtual void SaveToFile(const QString& fileName) const;
    virtual void LoadFromStream(TStream& stream);
    virtual void LoadFromFile(const QString& fileName);

    void IncrementTag(int index);

    // Indexed properties: Integers (the default), Objects, Tags.
    int64_t Get(int index) const;
    void Put(int index, int64_t value);
    int64_t operator[](int index) const { return Get(index); }
    void* GetObject(int index) const;
    void PutObject(int index, void* object);
    int64_t GetTag(int64_t index) const;
    void SetTag(int64_t index, int64_t tag);

    TDuplicates Duplicates() const { return FDuplicates; }
    void SetDuplicates(TDuplicates duplicates) { FDuplicates = duplicates; }
    bool Sorted() const { return FSorted; }
    void SetSorted(bool value);
    bool AlreadySorted() const { return FAlreadySorted; }
    void SetAlreadySorted(bool value) { FAlreadySorted = value; }

    TNotifyEvent OnChange;
    TNotifyEvent OnChanging;

protected:
    virtual void Changed();
    virtual void Changing();

private:
    [[noreturn]] static void Error(const char* message);
    void CheckIndex(int index) const;
    void Grow();
    void SetCapacity(int capacity);
    void InsertItem(int index, int64_t value, void* object);
    void ExchangeItems(int index1, int index2);
    void QuickSort(int left, int right, const TIntListSortCompare& compare);

    int FUpDateCount = 0;
    std::unique_ptr<TIntItem[]> FList;
    int FCount = 0;
    int FCapacity = 0;
    bool FSorted = false;
    bool FAlreadySorted = false;
    TDuplicates FDuplicates = dupIgnore;
};

// The default compare of Sort: ascending by value.
int CompareIntItems(TIntList& list, int index1, int index2);
