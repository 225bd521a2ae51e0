#include "MemoryStatus.h"

#include "TestSupport.h"

#include <QDir>

#include <cstdlib>

namespace {

// "free -b": the Mem: line's total and available columns.
std::pair<int64_t, int64_t> FreeTotalAndAvailable()
{
    const auto free = vtest::RunProcess("free", {"-b"});
    EXPECT_EQ(free.exitCode, 0);
    for (const QByteArray& line : free.standardOutput.split('\n'))
        if (line.startsWith("Mem:")) {
            const QList<QByteArray> f = line.simplified().split(' ');
            return {f.value(1).toLongLong(), f.value(6).toLongLong()};
        }
    return {0, 0};
}

TEST(MemoryStatus, AgreesWithFree)
{
    const auto [total, available] = FreeTotalAndAvailable();
    EXPECT_EQ(platform::TotalMemoryBytes(), total);
    // Without cgroup limits the figure is the kernel's MemAvailable, which free shows; other
    // tests allocate meanwhile.
    const int64_t unbounded = platform::AvailableMemoryBytes("/proc", "/nonexistent");
    EXPECT_LE(std::llabs(unbounded - available), 512LL << 20);
    const int64_t bounded = platform::AvailableMemoryBytes();
    EXPECT_GT(bounded, 0);
    EXPECT_LE(bounded, unbounded + (512LL << 20));
}

class MemoryTrees : public vtest::TempDirTest {
protected:
    void Put(const QString& name, const QByteArray& text)
    {
        const QString path = TempPath(name);
        ASSERT_TRUE(QDir().mkpath(path.left(path.lastIndexOf('/'))));
        vtest::WriteFile(path, text);
    }
};

TEST_F(MemoryTrees, CgroupLimitsBoundTheAvailableMemory)
{
    Put("proc/meminfo", "MemTotal:  8000000 kB\nMemFree:  1000 kB\nMemAvailable:   1000 kB\n");
    Put("proc/self/cgroup", "0::/app.slice/recorder\n");
    const QString proc = TempPath("proc"), cg = TempPath("cg");
    EXPECT_EQ(platform::AvailableMemoryBytes(proc, cg), 1024000);  // no cgroup tree: MemAvailable

    Put("cg/app.slice/recorder/memory.max", "max\n");
    Put("cg/app.slice/recorder/memory.current", "900000\n");
    EXPECT_EQ(platform::AvailableMemoryBytes(proc, cg), 1024000);  // no limit set

    // A limit on the parent: its headroom, with the page cache it can drop counted as free.
    Put("cg/app.slice/memory.max", "524288\n");
    Put("cg/app.slice/memory.current", "400000\n");
    Put("cg/app.slice/memory.stat", "anon 300000\nfile 100000\ninactive_file 100000\n");
    EXPECT_EQ(platform::AvailableMemoryBytes(proc, cg), 524288 - 300000);

    // The tightest limit wins; a group over its limit has none left.
    Put("cg/app.slice/recorder/memory.max", "800000\n");
    EXPECT_EQ(platform::AvailableMemoryBytes(proc, cg), 0);

    Put("proc/meminfo", "MemTotal:  8000000 kB\n");
    EXPECT_EQ(platform::AvailableMemoryBytes(proc, cg), 0);  // no MemAvailable: failure
    EXPECT_EQ(platform::AvailableMemoryBytes(TempPath("none"), cg), 0);
}

}  // namespace
