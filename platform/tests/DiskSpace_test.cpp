#include "DiskSpace.h"

#include "TestSupport.h"

#include <cstdlib>

namespace {

class DiskSpaceTest : public vtest::TempDirTest {};

// df's figure for the path's file system: "avail" or "size".
int64_t DfBytes(const QString& column, const QString& path)
{
    const auto df = vtest::RunProcess("df", {"-B1", "--output=" + column, path});
    EXPECT_EQ(df.exitCode, 0);
    return df.standardOutput.split('\n').value(1).trimmed().toLongLong();
}

TEST_F(DiskSpaceTest, AgreesWithDf)
{
    // Other tests write files meanwhile: a generous margin.
    constexpr int64_t kMargin = 512LL << 20;
    for (const QString& path : {TempPath(), QString("/")}) {
        SCOPED_TRACE(path.toStdString());
        const int64_t free = platform::DiskFreeBytes(path);
        EXPECT_GT(free, 0);
        EXPECT_LE(std::llabs(free - DfBytes("avail", path)), kMargin);
        EXPECT_EQ(platform::DiskTotalBytes(path), DfBytes("size", path));
    }
    // A folder still to be made counts on its nearest existing parent.
    EXPECT_LE(std::llabs(platform::DiskFreeBytes(TempPath("not/yet/made")) - platform::DiskFreeBytes(TempPath())), kMargin);
    EXPECT_EQ(platform::DiskFreeBytes(""), 0);
    EXPECT_EQ(platform::DiskTotalBytes(""), 0);
}

}  // namespace
