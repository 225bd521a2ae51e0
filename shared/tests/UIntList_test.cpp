/*
 * Pins down the behaviour of TIntList, a list of 64-bit integers whose entries also carry a tag
 * and an object pointer. A table of small cases covers searching, sorting, duplicates, tags and
 * growth; further tests cover error texts, change notifications, a large sort and the saved
 * format. Sorted state and the duplicates setting decide where Add puts a value and whether it is
 * ignored, accepted or refused. Fill, Values, NotifyCounter and ErrorText let a case state its
 * input and expected result in one line each.
 */
#include "UIntList.h"

#include "TStream.h"
#include "TestSupport.h"

#include <QtEndian>

#include <climits>
#include <functional>
#include <random>
#include <vector>

namespace {

std::vector<int64_t> Values(const TIntList& list)
{
    std::vector<int64_t> values;
    for (int i = 0; i < list.Count(); ++i)
        values.push_back(list[i]);
    return values;
}

// Goes through Add, so on a sorted list the values end up in order and duplicates follow the
// list's setting.
void Fill(TIntList& list, std::initializer_list<int64_t> values)
{
    for (int64_t v : values)
        list.Add(v);
}

// Counts notifications: changing/changed pairs.
struct NotifyCounter {
    int changing = 0;
    int changed = 0;
    // Replaces handlers already set on the list. The lambdas hold this, so the counter must not be
    // copied or moved and must live as long as the list can still change.
    explicit NotifyCounter(TIntList& list)
    {
        list.OnChanging = [this](TIntList&) { ++changing; };
        list.OnChange = [this](TIntList&) { ++changed; };
    }
};

// Catches EStringListError only; an exception of another type leaves this function and fails the
// test.
QString ErrorText(const std::function<void()>& action)
{
    try {
        action();
    } catch (const EStringListError& e) {
        return e.Message;
    }
    return "no error";
}

TEST(TIntList, EdgeCases)
{
    int marker = 0;
    const struct {
        const char* name;
        std::function<void()> check;
    } cases[] = {
        {"dupIgnore keeps the existing entry and takes the object",
         [&] {
             // No duplicates setting is made here, so this also fixes ignoring as the default. Add
             // returns the index of the existing 5 without notifying.
             TIntList list;
             list.SetSorted(true);
             Fill(list, {1, 5, 9});
             NotifyCounter n(list);
             EXPECT_EQ(list.Add(5), 1);
             EXPECT_EQ(n.changing + n.changed, 0);
             EXPECT_EQ(list.AddObject(5, &marker), 1);
             EXPECT_EQ(list.GetObject(1), &marker);
             EXPECT_EQ(list.Count(), 3);
         }},
        {"dupAccept inserts in front of the equal run",
         [&] {
             // The new 5 lands at index 2, where the old one was; the tag of 77 shows which of the
             // two equal values moved to index 3.
             TIntList list;
             list.SetSorted(true);
             list.SetDuplicates(dupAccept);
             Fill(list, {1, 3, 5});
             list.SetTag(2, 77);
             EXPECT_EQ(list.Add(5), 2);
             EXPECT_EQ(list.GetTag(3), 77);  // the old 5 moved up
             EXPECT_EQ(list.GetTag(2), 0);   // new entries carry tag 0
             EXPECT_EQ(Values(list), (std::vector<int64_t>{1, 3, 5, 5}));
         }},
        {"Find on an empty list",
         [&] {
             TIntList list;
             int index = 99;
             EXPECT_FALSE(list.Find(7, index));
             // On a miss the index is where the value would be inserted, which is 0 in an empty
             // list.
             EXPECT_EQ(index, 0);
         }},
        {"FindNearestValue",
         [&] {
             TIntList list;
             int64_t index = 99;
             EXPECT_FALSE(list.FindNearestValue(5, index));
             EXPECT_EQ(index, -1);
             Fill(list, {10, 20, 30});
             // The result is true only for an exact match, but the index is set either way: 25
             // gives the lower neighbour, while 5 and 35 are held to the first and last entry.
             const struct { int64_t value; int64_t index; bool found; } rows[] = {
                 {20, 1, true}, {25, 1, false}, {5, 0, false}, {35, 2, false}, {10, 0, true}};
             for (const auto& r : rows) {
                 EXPECT_EQ(list.FindNearestValue(r.value, index), r.found) << r.value;
                 EXPECT_EQ(index, r.index) << r.value;
             }
         }},
        {"FindBestIndex",
         [&] {
             TIntList list;
             EXPECT_EQ(list.FindBestIndex(3), -1);
             Fill(list, {10, 20, 30});
             // The closest entry wins: 24 is 4 from 20 and 6 from 30, so index 1. Ties go to the
             // lower index, as 25 and 15 show.
             const std::pair<int64_t, int64_t> rows[] = {{24, 1}, {26, 2}, {25, 1}, {0, 0}, {15, 0}, {99, 2}};
             for (const auto& [value, index] : rows)
                 EXPECT_EQ(list.FindBestIndex(value), index) << value;
         }},
        {"FindBestIndex at the int64 limits",
         [&] {
             TIntList list;
             // The distance between these ends does not fit in int64_t, so a plain signed
             // subtraction would overflow and pick the wrong entry.
             Fill(list, {INT64_MIN, 0, INT64_MAX});
             EXPECT_EQ(list.FindBestIndex(INT64_MAX), 2);
             EXPECT_EQ(list.FindBestIndex(INT64_MIN), 0);
             EXPECT_EQ(list.FindBestIndex(INT64_MAX - 5), 2);
             EXPECT_EQ(list.FindBestIndex(INT64_MIN + 5), 0);
             EXPECT_EQ(list.FindBestIndex(-3), 1);
             // This value is 2^62: it is 2^62 away from 0 but 2^62 - 1 away from INT64_MAX, so the
             // upper entry wins. One less and 0 is the closer one.
             EXPECT_EQ(list.FindBestIndex(INT64_MAX / 2 + 1), 2);
             EXPECT_EQ(list.FindBestIndex(INT64_MAX / 2), 1);  // tie: earlier candidate
         }},
        {"tags",
         [&] {
             TIntList list;
             list.AddEx(4, -1);
             list.AddEx(3, 6);
             // Tags do not raise on a bad index: reading gives -1, and setting or incrementing
             // does nothing. A stored -1 reads the same as a bad index.
             EXPECT_EQ(list.GetTag(-1), -1);
             EXPECT_EQ(list.GetTag(list.Count()), -1);
             // A tag of -1 is left alone by the increment, while the 6 at index 1 becomes 7.
             list.IncrementTag(0);
             list.IncrementTag(1);
             list.IncrementTag(5);
             list.SetTag(9, 1);
             EXPECT_EQ(list.GetTag(0), -1);
             EXPECT_EQ(list.GetTag(1), 7);
         }},
        {"Sorted switched on sorts once",
         [&] {
             TIntList list;
             Fill(list, {3, 1, 2});
             NotifyCounter n(list);
             list.SetSorted(true);
             // The list is already sorted, so the second call neither sorts nor notifies; one pair
             // is counted in all.
             list.SetSorted(true);
             EXPECT_EQ(Values(list), (std::vector<int64_t>{1, 2, 3}));
             EXPECT_EQ(n.changing, 1);
             EXPECT_EQ(n.changed, 1);
         }},
        {"AlreadySorted marks sorted without sorting, and Add appends",
         [&] {
             TIntList list;
             Fill(list, {3, 1});
             list.SetAlreadySorted(true);
             // Does not clear the mark set above, so Sorted stays true. Add then appends 0 at
             // index 2 instead of searching for its place.
             list.SetSorted(false);
             EXPECT_TRUE(list.Sorted());
             EXPECT_EQ(list.Add(0), 2);
             EXPECT_EQ(Values(list), (std::vector<int64_t>{3, 1, 0}));
         }},
        {"empty list saves and loads as a zero count",
         [&] {
             TIntList list;
             TMemoryStream stream;
             list.SaveToStream(stream);
             EXPECT_EQ(stream.Size(), 4);
             EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(stream.Memory()), 4), QByteArray(4, '\0'));
             stream.SetPosition(0);
             TIntList loaded;
             // Loading replaces the contents, so this 8 must be gone even though the stream holds
             // no values.
             loaded.Add(8);
             loaded.LoadFromStream(stream);
             EXPECT_EQ(loaded.Count(), 0);
         }},
        {"loading into a sorted list sorts",
         [&] {
             TIntList source;
             Fill(source, {3, 1, 2});
             TMemoryStream stream;
             source.SaveToStream(stream);
             stream.SetPosition(0);
             TIntList loaded;
             loaded.SetSorted(true);
             loaded.LoadFromStream(stream);
             EXPECT_EQ(Values(loaded), (std::vector<int64_t>{1, 2, 3}));
         }},
        {"IndexOf, linear and binary",
         [&] {
             TIntList list;
             Fill(list, {9, 4, 4, 7});
             // Unsorted, the search runs from the front and gives the first of the two 4s. After
             // sorting the list is 4, 4, 7, 9, so 7 moves from index 3 to 2.
             EXPECT_EQ(list.IndexOf(4), 1);
             EXPECT_EQ(list.IndexOf(5), -1);
             EXPECT_EQ(list.IndexOf(7, false), 3);
             list.SetSorted(true);
             EXPECT_EQ(list.IndexOf(7), 2);
             EXPECT_EQ(list.IndexOf(7, true), 2);
             EXPECT_EQ(list.IndexOf(8, true), -1);
         }},
        {"lists in chunks and growth",
         [&] {
             TIntList list;
             std::vector<int> capacities;
             // The 77th value is the first that does not fit in 76. The steps are 4 up to 12, then
             // 16 up to 76, then a quarter of the capacity: 76 + 19 = 95.
             for (int v = 1; v <= 77; ++v) {
                 list.Add(v);
                 if (capacities.empty() || capacities.back() != list.Capacity())
                     capacities.push_back(list.Capacity());
             }
             EXPECT_EQ(capacities, (std::vector<int>{4, 8, 12, 28, 44, 60, 76, 95}));
             TIntList five;
             Fill(five, {1, 2, 3, 4, 5});
             // The separator stands in place of the comma between chunks, and the short last chunk
             // gets none after it.
             EXPECT_EQ(five.GetListInChunks(2, "X"), "1,2X3,4X5");
             EXPECT_EQ(five.GetList(), "1,2,3,4,5");
             EXPECT_EQ(TIntList().GetList(), "");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.check();
    }
}

TEST(TIntList, ErrorTextsAndWhatRaisesThem)
{
    // Compared letter by letter with the list's messages, so the spelling here has to match them
    // exactly.
    const QString index = "List index Error", sorted = "Cannont insert to sorted list",
                  duplicate = "Cannot add integer because it already exists";
    TIntList list;
    Fill(list, {1, 2});
    EXPECT_EQ(ErrorText([&] { list.Get(2); }), index);
    EXPECT_EQ(ErrorText([&] { list.Get(-1); }), index);
    EXPECT_EQ(ErrorText([&] { list.Delete(2); }), index);
    EXPECT_EQ(ErrorText([&] { list.Exchange(0, 2); }), index);
    EXPECT_EQ(ErrorText([&] { list.Exchange(-1, 0); }), index);
    // Unlike GetTag, reading an object outside the list raises.
    EXPECT_EQ(ErrorText([&] { list.GetObject(5); }), index);
    EXPECT_EQ(ErrorText([&] { list.Put(2, 0); }), index);
    EXPECT_EQ(ErrorText([&] { list.PutObject(2, nullptr); }), index);
    EXPECT_EQ(ErrorText([&] { list.Insert(3, 0); }), index);
    EXPECT_EQ(ErrorText([&] { list.InsertObject(-1, 0, nullptr); }), index);
    // Shrinking a list of two entries to one raises the index error, as does a chunk size of 0.
    EXPECT_EQ(ErrorText([&] { list.SetSize(1); }), index);
    EXPECT_EQ(ErrorText([&] { list.GetListInChunks(0, ","); }), index);
    list.Insert(2, 3);  // at Count is allowed
    EXPECT_EQ(Values(list), (std::vector<int64_t>{1, 2, 3}));

    list.SetSorted(true);
    EXPECT_EQ(ErrorText([&] { list.Insert(0, 0); }), sorted);
    EXPECT_EQ(ErrorText([&] { list.Put(0, 0); }), sorted);
    list.SetDuplicates(dupError);
    EXPECT_EQ(ErrorText([&] { list.Add(2); }), duplicate);
    EXPECT_EQ(ErrorText([&] { list.AddObject(3, nullptr); }), duplicate);
    // The refused values were turned away before anything was inserted.
    EXPECT_EQ(list.Count(), 3);
}

TEST(TIntList, NotifiesOnlyAroundChanges)
{
    TIntList list;
    NotifyCounter n(list);
    // Clearing an empty list, AddEx and changes to tags are all silent.
    list.Clear();
    list.AddEx(5, 1);
    list.SetTag(0, 9);
    list.IncrementTag(0);
    EXPECT_EQ(n.changing + n.changed, 0);

    std::vector<std::pair<char, int>> order;  // Changing sees the old count, Changed the new
    list.OnChanging = [&](TIntList& l) { order.push_back({'-', l.Count()}); };
    list.OnChange = [&](TIntList& l) { order.push_back({'+', l.Count()}); };
    list.Add(7);
    EXPECT_EQ(order, (std::vector<std::pair<char, int>>{{'-', 1}, {'+', 2}}));

    list.SetSorted(true);
    // Takes over from the two recording lambdas, so the counts start at zero from here.
    NotifyCounter m(list);
    list.Add(7);  // ignored duplicate
    EXPECT_EQ(m.changing + m.changed, 0);
    // Delete and the first Clear each give one pair; the second Clear finds the list empty and
    // gives none.
    list.Delete(0);
    list.Clear();
    EXPECT_EQ(m.changing, 2);
    EXPECT_EQ(m.changed, 2);
    list.Clear();
    EXPECT_EQ(m.changed, 2);
}

TEST(TIntList, SortKeepsTagsAndObjectsWithTheirValues)
{
    // The fixed seed makes a failure repeatable.
    std::mt19937_64 random(42);
    std::vector<int> objects(10000);
    TIntList list;
    for (int i = 0; i < 10000; ++i) {
        const int64_t v = int64_t(random() % 5000) - 2500;  // plenty of duplicates
        // Inserting at i equals the current count, so this appends. The vector has its full size
        // from the start, so the stored pointers stay valid.
        list.InsertObject(i, v, &objects[i]);
        // The tag is computed from the value, so it can be checked at any position after sorting:
        // -2 carries -5 wherever it ends up.
        list.SetTag(i, v * 3 + 1);
        objects[i] = int(v);
    }
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 0)
            list.Sort();
        else {
            // a descending sort through the caller's compare
            list.CustomSort([](TIntList& l, int a, int b) { return -CompareIntItems(l, a, b); });
        }
        // Checks the order of neighbours and that each entry still has its own tag and object. The
        // order among equal values is not checked.
        for (int i = 0; i < list.Count(); ++i) {
            if (i > 0) {
                if (pass == 0)
                    ASSERT_LE(list[i - 1], list[i]);
                else
                    ASSERT_GE(list[i - 1], list[i]);
            }
            ASSERT_EQ(list.GetTag(i), list[i] * 3 + 1);
            ASSERT_EQ(*static_cast<int*>(list.GetObject(i)), list[i]);
        }
    }
    TIntList sorted;
    Fill(sorted, {3, 1, 2});
    sorted.SetSorted(true);
    // Turns 1, 2, 3 into 3, 2, 1. As the list still counts as sorted, the Sort below does nothing
    // and sends no notification.
    sorted.Exchange(0, 2);  // allowed, and the list stays marked sorted
    NotifyCounter n(sorted);
    sorted.Sort();
    EXPECT_EQ(Values(sorted), (std::vector<int64_t>{3, 2, 1}));
    EXPECT_EQ(n.changing, 0);
}

class TIntListFiles : public vtest::TempDirTest {};

TEST_F(TIntListFiles, SavedBytesMatchALittleEndianPack)
{
    TIntList list;
    // Covers the sign, the largest value and one that needs more than 32 bits.
    Fill(list, {-1, INT64_MAX, 1234567890123});
    const QString path = TempPath("list.bin");
    list.SaveToFile(path);
    // An independent packing: a 4-byte count followed by three 8-byte values without padding, 28
    // bytes in all.
    const auto packed = vtest::RunProcess(
        "python3", {"-c", "import struct,sys; sys.stdout.buffer.write(struct.pack('<iqqq', 3, -1, 2**63-1, 1234567890123))"});
    ASSERT_EQ(packed.exitCode, 0);
    EXPECT_EQ(vtest::ReadFile(path), packed.standardOutput);

    TIntList loaded;
    loaded.LoadFromFile(path);
    EXPECT_EQ(Values(loaded), Values(list));
    EXPECT_THROW(loaded.LoadFromFile(TempPath("missing.bin")), EFOpenError);
}

TEST_F(TIntListFiles, LoadingStopsAtTheEndOrAtARefusedDuplicate)
{
    // Writes the count separately from the values, so that the two can disagree. The position is
    // set back to 0 because loading starts at the current one.
    auto stream = [](int32_t count, std::initializer_list<int64_t> values) {
        auto s = std::make_unique<TMemoryStream>();
        uint8_t buffer[8];
        qToLittleEndian(count, buffer);
        s->WriteBuffer(buffer, 4);
        for (int64_t v : values) {
            qToLittleEndian(v, buffer);
            s->WriteBuffer(buffer, 8);
        }
        s->SetPosition(0);
        return s;
    };
    TIntList list;
    // Loading ends quietly where the data ends and keeps the values read so far.
    list.LoadFromStream(*stream(INT_MAX, {5, 6}));  // a count far beyond the data
    EXPECT_EQ(Values(list), (std::vector<int64_t>{5, 6}));
    // A negative count loads nothing, but the 5 and 6 from before are still cleared.
    list.LoadFromStream(*stream(-4, {5}));
    EXPECT_EQ(list.Count(), 0);

    TIntList strict;
    strict.SetSorted(true);
    strict.SetDuplicates(dupError);
    // 8 and 2 go in, the second 8 is refused, and 1 is never reached. What was loaded before the
    // exception stays in the list.
    EXPECT_THROW(strict.LoadFromStream(*stream(4, {8, 2, 8, 1})), EStringListError);
    EXPECT_EQ(Values(strict), (std::vector<int64_t>{2, 8}));

    TMemoryStream empty;
    strict.Add(3);
    EXPECT_THROW(strict.LoadFromStream(empty), EReadError);
    EXPECT_EQ(strict.Count(), 0);  // cleared before the count was read
}

}  // namespace
