/*
 * Checks path queries about mounts against folders made in a temporary directory and against / and
 * /proc, whose answers are known on Linux. A path that does not exist is answered through its
 * closest existing ancestor, so several checks compare it with the temporary folder instead of a
 * fixed value, which would depend on where that folder is mounted.
 */
#include "MountInfo.h"

#include "DiskSpace.h"
#include "FileNameBytes.h"
#include "TestSupport.h"

#include <sys/stat.h>

namespace {

class MountInfoTest : public vtest::TempDirTest {};

TEST_F(MountInfoTest, MissingPathsAreJudgedByTheirNearestParent)
{
    EXPECT_EQ(platform::NearestExistingPath(TempPath("not/yet/made")), TempPath());
    EXPECT_EQ(platform::IsOnRootFileSystem(TempPath("not/yet")), platform::IsOnRootFileSystem(TempPath()));
    EXPECT_TRUE(platform::NearestExistingPath(QString()).isEmpty());
}

TEST_F(MountInfoTest, RootAndProcAreTold)
{
    EXPECT_TRUE(platform::IsOnRootFileSystem("/"));
    EXPECT_FALSE(platform::IsOnRootFileSystem("/proc/self"));
    EXPECT_EQ(platform::FileSystemType("/proc/self/status"), "proc");
    EXPECT_FALSE(platform::FileSystemType("/").isEmpty());
    EXPECT_FALSE(platform::IsOnReadOnlyMedium(TempPath()));
}

// A folder whose name is not UTF-8 (bytes ff fe 80) is found where it is, not above it.
TEST_F(MountInfoTest, NamesThatAreNotUtf8AreFound)
{
    // Made as raw bytes for mkdir; FileNameFromBytes must then give a QString that the platform
    // functions can turn back into these same bytes.
    const QByteArray bytes = FileNameToBytes(TempPath()) + "/case\xff\xfe\x80";
    ASSERT_EQ(::mkdir(bytes.constData(), 0700), 0);
    const QString folder = FileNameFromBytes(bytes);
    EXPECT_EQ(platform::NearestExistingPath(folder), folder);
    EXPECT_EQ(platform::NearestExistingPath(folder + "/not/yet"), folder);
    EXPECT_EQ(platform::FileSystemType(folder), platform::FileSystemType(TempPath()));
    EXPECT_EQ(platform::IsOnRootFileSystem(folder), platform::IsOnRootFileSystem(TempPath()));
    EXPECT_GT(platform::DiskTotalBytes(folder), 0);
    ::rmdir(bytes.constData());
}

}  // namespace
