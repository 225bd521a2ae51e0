// The drive layout: the launcher at the root of an installed drive beside "Varnholt.App", the
// programs inside it with the hub named "Varnholt", and the hub's link in the build tree.
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

class DriveLayout : public vtest::TempDirTest {
protected:
    void Cmake(const QStringList& arguments)
    {
        const vtest::ProcessResult result = vtest::RunProcess(VARNHOLT_CMAKE_COMMAND, arguments);
        ASSERT_EQ(result.exitCode, 0) << arguments.join(' ').toStdString() << "\n"
                                      << result.standardOutput.toStdString() << result.standardError.toStdString();
    }
};

TEST_F(DriveLayout, InstallPutsTheLauncherAtTheRoot)
{
    const QString prefix = TempPath("drive");
    Cmake({"--install", VARNHOLT_BINARY_DIR, "--prefix", prefix});
    const QFileInfo launcher(prefix + "/Varnstart");
    EXPECT_TRUE(launcher.isFile() && launcher.isExecutable() && !launcher.isSymLink());
    EXPECT_TRUE(QFileInfo(prefix + "/Varnholt.App").isDir());
}

TEST_F(DriveLayout, ProgramsGoToTheApplicationFolderAndTheHubIsNamedVarnholt)
{
    const QString build = TempPath("build");
    const QString prefix = TempPath("drive");
    Cmake({"-S", DRIVE_FIXTURE_DIR, "-B", build, "-G", "Ninja", "-DVARNHOLT_DRIVE_MODULE=" VARNHOLT_DRIVE_MODULE});
    Cmake({"--build", build});

    // In the build tree the programs stay side by side; the hub is reached through its link.
    const QFileInfo link(build + "/bin/Varnholt.App/Varnholt");
    EXPECT_TRUE(link.isSymLink());
    EXPECT_EQ(link.canonicalFilePath(), QFileInfo(build + "/bin/Hub").canonicalFilePath());
    EXPECT_EQ(QDir(build + "/bin/Varnholt.App").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
              QStringList{"Varnholt"});

    Cmake({"--install", build, "--prefix", prefix});
    EXPECT_EQ(QDir(prefix).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), (QStringList{"Launcher", "Varnholt.App"}));
    EXPECT_EQ(QDir(prefix + "/Varnholt.App").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
              (QStringList{"Sibling", "Varnholt"}));
    const QFileInfo hub(prefix + "/Varnholt.App/Varnholt");
    EXPECT_TRUE(hub.isFile() && hub.isExecutable() && !hub.isSymLink());
    EXPECT_EQ(vtest::RunProcess(hub.filePath(), {}).exitCode, 0);
}

}  // namespace
