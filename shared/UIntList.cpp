/*
 * Keeps integers, with their tags and object pointers, in one array that grows in steps, and finds
 * them by binary search when they are in ascending order. Changes made through Add, Insert,
 * Delete, Put and the sorts call Changing before they touch the array and Changed after it. The
 * FSorted flag ties the parts together: it makes Add search for its place, makes Insert and Put
 * refuse, and makes sorting a no-op. The searches do not check the order themselves, so a caller
 * who appends with AddEx or sets FAlreadySorted answers for it.
 */
#include "UIntList.h"

#include "TStream.h"

#include <QtEndian>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace {

const char kIndexError[] = "List index Error";
const char kSortedError[] = "Cannont insert to sorted list";
const char kDuplicateError[] = "Cannot add integer because it already exists";

// |a - b| without the signed overflow a plain difference has near the int64 limits.
uint64_t Distance(int64_t a, int64_t b)
{
    // Unsigned subtraction wraps, and the wrapped result is the true distance: for 3 and -2 it is
    // 5, and for the two int64 limits it is 2^64 - 1, which still fits.
    return a >= b ? uint64_t(a) - uint64_t(b) : uint64_t(b) - uint64_t(a);
}

// The search of Find and FindEx: the entries' values are compared in the searched type.
template <typename T>
bool BinarySearch(const TIntItem* items, int count, T value, bool firstOfRun, int& index)
{
    // On a miss, low ends at the first entry above the value, which is where it would be inserted.
    // In 10, 20, 20, 30 a search for 25 ends at 3. With firstOfRun a match does not stop the
    // search, which goes on to the left, so 20 gives 1.
    bool found = false;
    int low = 0, high = count - 1;
    while (low <= high) {
        const int mid = int((unsigned(low) + unsigned(high)) >> 1);
        // With T double, entries beyond 2^53 are rounded, so neighbouring integers may compare as
        // equal.
        const T entry = static_cast<T>(items[mid].FInt);
        if (entry < value)
            low = mid + 1;
        else {
            high = mid - 1;
            // Setting low to mid while high is already mid - 1 ends the loop at this match.
            if (entry == value) {
                found = true;
                if (!firstOfRun)
                    low = mid;
            }
        }
    }
    index = low;
    return found;
}

}  // namespace

int CompareIntItems(TIntList& list, int index1, int index2)
{
    const int64_t a = list.Get(index1), b = list.Get(index2);
    return a > b ? 1 : a < b ? -1 : 0;
}

TIntList::~TIntList()
{
    // The array is freed without any notification, and the objects the entries point to are left
    // to their owners.
    OnChange = nullptr;
    OnChanging = nullptr;
}

void TIntList::Error(const char* message)
{
    throw EStringListError(QString::fromLatin1(message));
}

void TIntList::CheckIndex(int index) const
{
    if (index < 0 || index >= FCount)
        Error(kIndexError);
}

void TIntList::Changed()
{
    if (FUpDateCount == 0 && OnChange)
        OnChange(*this);
}

void TIntList::Changing()
{
    // Callers come here before they alter anything, so a handler that throws leaves the list as it
    // was.
    if (FUpDateCount == 0 && OnChanging)
        OnChanging(*this);
}

void TIntList::Grow()
{
    // Capacities run 0, 4, 8, 12, 28, 44, 60, 76, 95 and then grow by a quarter. The sum is made
    // in 64 bits and capped at INT_MAX; at that cap the capacity stays the same, which is why
    // callers compare it with the count again.
    int64_t delta = FCapacity > 64 ? FCapacity / 4 : FCapacity > 8 ? 16 : 4;
    SetCapacity(int(std::min<int64_t>(int64_t(FCapacity) + delta, INT_MAX)));
}

void TIntList::SetCapacity(int capacity)
{
    if (capacity == FCapacity)
        return;
    std::unique_ptr<TIntItem[]> list;
    if (capacity > 0) {
        // The new array is complete before the old one is released, so a failed allocation leaves
        // the list intact.
        list = std::make_unique<TIntItem[]>(size_t(capacity));
        std::copy(FList.get(), FList.get() + std::min(FCount, capacity), list.get());
    }
    FList = std::move(list);
    FCapacity = capacity;
}

void TIntList::SetSize(int size)
{
    // This reserves room only: the count stays as it is, and a size that would cut off entries is
    // refused.
    if (size < FCount)
        Error(kIndexError);
    SetCapacity(size);
}

void TIntList::InsertItem(int index, int64_t value, void* object)
{
    Changing();
    if (FCount == FCapacity)
        Grow();
    if (FCount == FCapacity)  // the 32-bit count is exhausted
        Error(kIndexError);
    // The tail moves one place to the right onto itself, so it has to be copied from its end. The
    // caller has already checked the index.
    std::copy_backward(FList.get() + index, FList.get() + FCount, FList.get() + FCount + 1);
    FList[index] = TIntItem{value, 0, object};
    ++FCount;
    Changed();
}

int TIntList::Add(int64_t value)
{
    // Without a search the value goes to the end. In sorted mode Find replaces the index: adding
    // 15 to 10, 20 gives 1. Under dupAccept an equal value goes in front of its run; under
    // dupIgnore the existing entry's index comes back and nothing is notified. FAlreadySorted
    // skips both the search and the duplicate policy.
    int index = FCount;
    if (FSorted && !FAlreadySorted && Find(value, index)) {
        if (FDuplicates == dupIgnore)
            return index;
        if (FDuplicates == dupError)
            Error(kDuplicateError);
    }
    InsertItem(index, value, nullptr);
    return index;
}

int TIntList::AddEx(int64_t value, int64_t tag)
{
    if (FCount == FCapacity)
        Grow();
    if (FCount == FCapacity)
        Error(kIndexError);
    FList[FCount] = TIntItem{value, tag, nullptr};
    return FCount++;
}

int TIntList::AddObject(int64_t value, void* object)
{
    const int index = Add(value);
    // Under dupIgnore the index may belong to an older entry, whose object is then replaced.
    PutObject(index, object);
    return index;
}

void TIntList::Clear()
{
    if (FCount == 0)
        return;
    Changing();
    // The count goes to zero first so that SetCapacity has nothing to copy.
    FCount = 0;
    SetCapacity(0);
    Changed();
}

void TIntList::Delete(int index)
{
    CheckIndex(index);
    Changing();
    std::copy(FList.get() + index + 1, FList.get() + FCount, FList.get() + index);
    --FCount;
    Changed();
}

void TIntList::Exchange(int index1, int index2)
{
    CheckIndex(index1);
    CheckIndex(index2);
    Changing();
    ExchangeItems(index1, index2);
    Changed();
}

void TIntList::ExchangeItems(int index1, int index2)
{
    // No check and no notification, because QuickSort calls this for each swap and CustomSort
    // notifies once for the whole sort.
    std::swap(FList[index1], FList[index2]);
}

bool TIntList::Find(int64_t value, int& index)
{
    return BinarySearch(FList.get(), FCount, value, FDuplicates == dupAccept, index);
}

bool TIntList::FindEx(double value, int& index)
{
    return BinarySearch(FList.get(), FCount, value, FDuplicates == dupAccept, index);
}

bool TIntList::FindNearestValue(int64_t value, int64_t& index)
{
    int low = 0, high = FCount - 1;
    while (low <= high) {
        const int mid = int((unsigned(low) + unsigned(high)) >> 1);
        if (FList[mid].FInt == value) {
            index = mid;
            return true;
        }
        if (FList[mid].FInt < value)
            low = mid + 1;
        else
            high = mid - 1;
    }
    // After a miss, low equals the number of entries below the value, so low - 1 is the last of
    // them. For 25 in 10, 20, 30 low is 2 and the index 1; for 5 low is 0 and the index is raised
    // to 0.
    index = FCount == 0 ? -1 : std::max(low - 1, 0);
    return false;
}

int64_t TIntList::FindBestIndex(int64_t value)
{
    if (FCount == 0)
        return -1;
    int64_t a = 0;
    FindNearestValue(value, a);
    // FindNearestValue is virtual, so its index is brought into range before use. The neighbours
    // must be strictly nearer to win: in 10, 20, 30 the value 25 stays at index 1, while 26 moves
    // to 2.
    a = std::clamp<int64_t>(a, 0, FCount - 1);
    int64_t best = a;
    uint64_t bestDistance = Distance(FList[a].FInt, value);
    if (a >= 1 && Distance(FList[a - 1].FInt, value) < bestDistance) {
        best = a - 1;
        bestDistance = Distance(FList[a - 1].FInt, value);
    }
    if (a < FCount - 1 && Distance(FList[a + 1].FInt, value) < bestDistance)
        best = a + 1;
    return best;
}

QString TIntList::GetList() const
{
    // An index cannot reach INT_MAX, so the break text does not appear and all separators are
    // commas.
    return GetListInChunks(INT_MAX, {});
}

QString TIntList::GetListInChunks(int chunkSize, const QString& breakText) const
{
    if (chunkSize < 1)
        Error(kIndexError);
    QString result;
    for (int i = 0; i < FCount; ++i) {
        // The separator is chosen before each entry but the first. With chunks of 2 and ";" as
        // break text, 1, 2, 3 becomes "1,2;3".
        if (i > 0)
            result += i % chunkSize == 0 ? breakText : QStringLiteral(",");
        result += QString::number(FList[i].FInt);
    }
    return result;
}

int TIntList::IndexOf(int64_t value)
{
    return IndexOf(value, FSorted);
}

int TIntList::IndexOf(int64_t value, bool binarySearch)
{
    if (binarySearch) {
        int index = -1;
        // On a miss Find leaves an insertion point in index, which must not be returned as a hit.
        return Find(value, index) ? index : -1;
    }
    for (int i = 0; i < FCount; ++i)
        if (FList[i].FInt == value)
            return i;
    return -1;
}

void TIntList::Insert(int index, int64_t value)
{
    if (FSorted)
        Error(kSortedError);
    if (index < 0 || index > FCount)
        Error(kIndexError);
    InsertItem(index, value, nullptr);
}

void TIntList::InsertObject(int index, int64_t value, void* object)
{
    if (index < 0 || index > FCount)
        Error(kIndexError);
    InsertItem(index, value, object);
}

void TIntList::Sort()
{
    CustomSort(CompareIntItems);
}

void TIntList::CustomSort(const TIntListSortCompare& compare)
{
    // A sorted list is left alone, since another order would break its binary searches.
    if (FSorted || FCount < 2)
        return;
    Changing();
    QuickSort(0, FCount - 1, compare);
    Changed();
}

void TIntList::QuickSort(int left, int right, const TIntListSortCompare& compare)
{
    // The pivot is an index that follows its entry through exchanges, so the compare function
    // always sees the pivot's current position.
    do {
        int i = left, j = right;
        int p = int((unsigned(left) + unsigned(right)) >> 1);
        do {
            // The scans have no bounds of their own and rely on compare being a consistent order
            // that gives 0 for an entry against itself. Equal entries may change their relative
            // order.
            while (compare(*this, i, p) < 0)
                ++i;
            while (compare(*this, j, p) > 0)
                --j;
            if (i <= j) {
                ExchangeItems(i, j);
                if (p == i)
                    p = j;
                else if (p == j)
                    p = i;
                ++i;
                --j;
            }
        } while (i <= j);
        // The left part is sorted by recursion and the right part by the next turn of the outer
        // loop.
        if (left < j)
            QuickSort(left, j, compare);
        left = i;
    } while (left < right);
}

void TIntList::SaveToStream(TStream& stream) const
{
    // The format is a 4-byte count followed by 8 bytes for each value, so three values take 28
    // bytes. Tags, objects and the sorted flag are not stored.
    uint8_t head[4];
    qToLittleEndian<int32_t>(FCount, head);
    stream.WriteBuffer(head, 4);
    constexpr int kBlock = 4096;
    std::vector<uint8_t> block(size_t(std::min(FCount, kBlock)) * 8);
    for (int done = 0; done < FCount;) {
        const int n = std::min(FCount - done, kBlock);
        for (int k = 0; k < n; ++k)
            qToLittleEndian<int64_t>(FList[done + k].FInt, block.data() + size_t(k) * 8);
        stream.WriteBuffer(block.data(), int64_t(n) * 8);
        done += n;
    }
}

void TIntList::SaveToFile(const QString& fileName) const
{
    TFileStream file(fileName, fmCreate);
    SaveToStream(file);
}

void TIntList::LoadFromStream(TStream& stream)
{
    Clear();
    uint8_t head[4];
    stream.ReadBuffer(head, 4);
    const int32_t count = qFromLittleEndian<int32_t>(head);
    // The count comes from a file: nothing is reserved from it. Values are read until the
    // count or the end of the stream, whichever comes first.
    constexpr int kBlock = 4096;
    std::vector<uint8_t> block;
    for (int32_t done = 0; done < count;) {
        const int want = std::min(count - done, kBlock);
        block.resize(size_t(want) * 8);
        // Dividing by 8 drops an incomplete value at the end of the stream. A negative count skips
        // the loop and leaves the list empty.
        const int got = int(stream.Read(block.data(), int64_t(want) * 8) / 8);
        // Going through Add applies the sorted mode and duplicate policy, so the list may end up
        // shorter than the stored count, and dupError may raise with part of the values loaded.
        for (int k = 0; k < got; ++k)
            Add(qFromLittleEndian<int64_t>(block.data() + size_t(k) * 8));
        if (got < want)
            break;
        done += got;
    }
}

void TIntList::LoadFromFile(const QString& fileName)
{
    TFileStream file(fileName, fmOpenRead);
    LoadFromStream(file);
}

void TIntList::IncrementTag(int index)
{
    // GetTag gives -1 for an index out of range, so this one test also guards the access below. An
    // entry whose tag is -1 is not counted up.
    if (GetTag(index) != -1)
        FList[index].FTag++;
}

int64_t TIntList::Get(int index) const
{
    CheckIndex(index);
    return FList[index].FInt;
}

void TIntList::Put(int index, int64_t value)
{
    // A new value could break the order that the binary search needs.
    if (FSorted)
        Error(kSortedError);
    CheckIndex(index);
    Changing();
    FList[index].FInt = value;
    Changed();
}

void* TIntList::GetObject(int index) const
{
    CheckIndex(index);
    return FList[index].FObject;
}

void TIntList::PutObject(int index, void* object)
{
    CheckIndex(index);
    Changing();
    FList[index].FObject = object;
    Changed();
}

int64_t TIntList::GetTag(int64_t index) const
{
    return index < 0 || index >= FCount ? -1 : FList[index].FTag;
}

void TIntList::SetTag(int64_t index, int64_t tag)
{
    // An index out of range is ignored, and tags change without notification.
    if (index >= 0 && index < FCount)
        FList[index].FTag = tag;
}

void TIntList::SetSorted(bool value)
{
    // The caller vouches for the order here, so the flag is set without sorting, whatever the
    // argument.
    if (FAlreadySorted) {
        FSorted = true;
        return;
    }
    if (value == FSorted)
        return;
    // Sorting has to come before the flag is set, because CustomSort returns at once on a sorted
    // list.
    if (value)
        Sort();
    FSorted = value;
}
