/*
 * Checks that TImageFiles offers one set of images in three orders, by name, creation time and
 * modification time, and that it refuses positions outside the list and lists of unequal length.
 * AddFiles takes four parallel lists, filled either by FindFilesRecursiveEx from a real folder or
 * by AddAll from ImageSpec values. NamesBy then reads a whole order back through one accessor, and
 * SetOf compares names whose times are equal.
 */
#include "uSourceFile.h"

#include "TestSupport.h"
#include "uCommonLibs.h"

#include <QFileInfo>
#include <QSet>

namespace {

struct ImageSpec {
    QString path;
    int64_t size;
    int64_t created;
    int64_t modified;
};

// Fills the four parallel lists as a folder listing hands them over.
void AddAll(TImageFiles& images, const std::vector<ImageSpec>& specs)
{
    // Entry i of each list belongs to the same image, so all four are appended to in one pass.
    QStringList files;
    TIntList sizes, created, modified;
    for (const ImageSpec& spec : specs) {
        files << spec.path;
        sizes.Add(spec.size);
        created.Add(spec.created);
        modified.Add(spec.modified);
    }
    images.AddFiles(files, sizes, created, modified);
}

// Walks one order from first to last position. The accessor comes in as a member pointer, so one
// loop serves all three orders, and the folder is dropped so that expected lists hold bare names.
QStringList NamesBy(const TImageFiles& images, TImageFile* (TImageFiles::*order)(int) const)
{
    QStringList names;
    for (int i = 0; i < images.Count(); ++i)
        names << QFileInfo((images.*order)(i)->FileName).fileName();
    return names;
}

// For comparing names with equal times, whose order among themselves the tests leave open.
QSet<QString> SetOf(const QStringList& names)
{
    return QSet<QString>(names.begin(), names.end());
}

class ImageFilesTest : public vtest::TempDirTest {
protected:
    // A file of `size` bytes whose modification time `touch -d` sets.
    void MakeImage(const QString& name, int size, const QString& when)
    {
        // The content has to be written first, because writing after touch would change the
        // modification time again.
        vtest::WriteFile(TempPath(name), QByteArray(size, 'x'));
        // A failure here leaves only MakeImage; the calling test runs on. Times are given with UTC
        // so that the machine's time zone does not shift them.
        ASSERT_EQ(vtest::RunProcess("touch", {"-d", when, TempPath(name)}).exitCode, 0);
    }
};

}  // namespace

TEST_F(ImageFilesTest, NameAndModificationOrdersOfAFolder)
{
    MakeImage("Frame1.png", 10, "2024-03-01 10:00:03 UTC");
    MakeImage("Frame10.png", 20, "2024-03-01 10:00:01 UTC");
    MakeImage("Frame2.png", 30, "2024-03-01 10:00:02 UTC");
    MakeImage("frame3.PNG", 40, "2024-03-01 10:00:01 UTC");

    QStringList files, folders;
    TIntList sizes, created, modified;
    // The listing may return the files in any order, since the checks below look only at the
    // sorted orders and the total.
    FindFilesRecursiveEx(files, folders, sizes, created, modified, TempPath(), "*.*");
    ASSERT_EQ(files.size(), 4);
    TImageFiles images;
    images.AddFiles(files, sizes, created, modified);

    ASSERT_EQ(images.Count(), 4);
    // Digits compare as numbers and letter case is ignored: 10 comes after 3, and frame3.PNG
    // stands among the capitalised names. Plain text order would put Frame10 before Frame2.
    EXPECT_EQ(NamesBy(images, &TImageFiles::GetByNameEx),
              (QStringList{"Frame1.png", "Frame2.png", "frame3.PNG", "Frame10.png"}));
    EXPECT_EQ(images.TotalSize(), 100);

    // Frame10 and frame3 share their time: both appear, in either order, before the later two.
    const QStringList byModified = NamesBy(images, &TImageFiles::GetByModifiedEx);
    EXPECT_EQ(SetOf(byModified.mid(0, 2)), (QSet<QString>{"Frame10.png", "frame3.PNG"}));
    EXPECT_EQ(byModified.mid(2), (QStringList{"Frame2.png", "Frame1.png"}));
    // 2024-03-01 10:00:01 UTC as a file time.
    EXPECT_EQ(images.GetByModifiedEx(0)->Modified, (int64_t(1709287201) + 11644473600) * 10000000);
    // Position 3 by name is Frame10, made with 20 bytes, so size and path must still belong
    // together after sorting.
    EXPECT_EQ(images.GetByNameEx(3)->Size, 20);
    EXPECT_EQ(images.GetByNameEx(3)->FileName, TempPath("Frame10.png"));
}

TEST(ImageFilesOrderTest, CreationOrderAndAppending)
{
    TImageFiles images;
    // The times give two different orders: created at 300, 100 and 200 yields a, c, b, while
    // modified at 1, 2 and 3 yields b, a, c.
    AddAll(images, {{"/f/b.jpg", 5, 300, 1}, {"/f/a.jpg", 7, 100, 2}, {"/f/c.jpg", 9, 200, 3}});
    EXPECT_EQ(NamesBy(images, &TImageFiles::GetByCreatedEx), (QStringList{"a.jpg", "c.jpg", "b.jpg"}));
    EXPECT_EQ(NamesBy(images, &TImageFiles::GetByModifiedEx), (QStringList{"b.jpg", "a.jpg", "c.jpg"}));

    // A second call appends and restores all three orders over old and new images.
    AddAll(images, {{"/f/a10.jpg", 1000, 150, 0}, {"/f/a9.jpg", int64_t(1) << 40, 150, 2}});
    ASSERT_EQ(images.Count(), 5);
    EXPECT_EQ(NamesBy(images, &TImageFiles::GetByNameEx),
              (QStringList{"a.jpg", "a9.jpg", "a10.jpg", "b.jpg", "c.jpg"}));
    // Both new images were created at 150, so they belong between a at 100 and c at 200.
    const QStringList byCreated = NamesBy(images, &TImageFiles::GetByCreatedEx);
    EXPECT_EQ(byCreated[0], "a.jpg");
    EXPECT_EQ(SetOf(byCreated.mid(1, 2)), (QSet<QString>{"a9.jpg", "a10.jpg"}));
    EXPECT_EQ(byCreated.mid(3), (QStringList{"c.jpg", "b.jpg"}));
    // 2 to the power of 40 does not fit in 32 bits, so the total must be summed in 64. The 1 is
    // widened before the shift for the same reason.
    EXPECT_EQ(images.TotalSize(), 5 + 7 + 9 + 1000 + (int64_t(1) << 40));

    images.Clear();
    EXPECT_EQ(images.Count(), 0);
    EXPECT_EQ(images.TotalSize(), 0);
    // The orders must be emptied along with the images, or position 0 would still lead to a
    // removed one.
    EXPECT_THROW(images.GetByCreatedEx(0), EStringListError);
}

TEST(ImageFilesOrderTest, PositionsOutsideTheListRaise)
{
    TImageFiles images;
    AddAll(images, {{"/f/1.png", 1, 1, 1}, {"/f/2.png", 1, 2, 2}});
    using Accessor = TImageFile* (TImageFiles::*)(int) const;
    for (Accessor accessor : {&TImageFiles::GetByNameEx, &TImageFiles::GetByCreatedEx,
                              &TImageFiles::GetByModifiedEx}) {
        for (int idx : {-1, 2, 1000}) {
            SCOPED_TRACE(idx);
            // Written as try and catch because the message is checked as well as the type.
            try {
                (images.*accessor)(idx);
                ADD_FAILURE() << "no error at " << idx;
            } catch (const EStringListError& e) {
                EXPECT_EQ(e.Message, "List index Error");
            }
        }
        EXPECT_NE((images.*accessor)(1), nullptr);
    }
}

TEST(ImageFilesOrderTest, ListsOfDifferentLengthsAddNothing)
{
    TImageFiles images;
    // An image that is already present shows that a refused call leaves earlier content alone.
    AddAll(images, {{"/f/kept.png", 3, 1, 1}});
    const QStringList files{"/f/1.png", "/f/2.png"};
    TIntList two, none;
    two.Add(1);
    two.Add(2);
    struct Lists {
        const TIntList& sizes;
        const TIntList& created;
        const TIntList& modified;
    };
    // A listing that leaves the sizes and times empty, and each list one entry short.
    TIntList one;
    one.Add(1);
    for (const Lists& lists : {Lists{none, none, none}, Lists{one, two, two}, Lists{two, one, two},
                               Lists{two, two, one}}) {
        try {
            images.AddFiles(files, lists.sizes, lists.created, lists.modified);
            ADD_FAILURE() << "mismatched lists accepted";
        } catch (const EStringListError& e) {
            EXPECT_EQ(e.Message, "List index Error");
        }
        // The lengths must be compared before anything is added; an error halfway through would
        // leave extra images or orders of different lengths.
        ASSERT_EQ(images.Count(), 1);
        EXPECT_EQ(images.GetByCreatedEx(0)->FileName, "/f/kept.png");
        EXPECT_THROW(images.GetByModifiedEx(1), EStringListError);
    }
    // More times than names is refused as well.
    EXPECT_THROW(images.AddFiles({"/f/1.png"}, two, two, two), EStringListError);
    EXPECT_EQ(images.Count(), 1);
}
