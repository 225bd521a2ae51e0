#include "MountInfo.h"

#include "TestSupport.h"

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

}  // namespace
