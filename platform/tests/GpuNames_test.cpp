/*
 * Checks the names of video controllers against a fake DRM folder, fake PCI devices and a small id
 * database in the test's temporary folder. SetUp writes the database and leaves the DRM folder
 * empty; the tests add devices with AddDevice and compare the whole list, so its order counts too.
 * One check reads the system's own database and needs it installed.
 */
#include "GpuNames.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>

namespace {

class GpuNamesTest : public vtest::TempDirTest {
protected:
    void SetUp() override
    {
        vtest::TempDirTest::SetUp();
        drm = TempPath("drm");
        ASSERT_TRUE(QDir().mkpath(drm));
        pciIds = TempPath("pci.ids");
        // Makers start at the margin, devices have one tab, subsystems two. The subsystem line
        // under 73bf and the class section at the end must not be taken for devices.
        vtest::WriteFile(pciIds,
                         "# fake\n"
                         "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
                         "\t73bf  Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]\n"
                         "\t\t1002 0e3a  Radeon RX 6900 XT\n"
                         "10de  NVIDIA Corporation\n"
                         "\t2206  GA102 [GeForce RTX 3080]\n"
                         "1af4  Red Hat, Inc.\n"
                         "\t1050  Virtio 1.0 GPU\n"
                         "8086  Intel Corporation\n"
                         "\t9a49  TigerLake-LP GT2 [Iris Xe Graphics]\n"
                         "C 03  Display controller\n"
                         "\t00  VGA compatible controller\n");
    }

    // A PCI device with its ids, and DRM entries (cards and connectors) that point to it.
    void AddDevice(const QString& slot, const char* vendor, const char* device, const QStringList& entries)
    {
        const QString dir = TempPath("devices/" + slot);
        ASSERT_TRUE(QDir().mkpath(dir));
        vtest::WriteFile(dir + "/vendor", vendor);
        vtest::WriteFile(dir + "/device", device);
        for (const QString& entry : entries) {
            ASSERT_TRUE(QDir().mkpath(drm + "/" + entry));
            // Entries of one device link to the same folder, which is what lets them be recognised
            // as one controller.
            ASSERT_TRUE(QFile::link(dir, drm + "/" + entry + "/device"));
        }
    }

    QString drm, pciIds;
};

TEST_F(GpuNamesTest, NvidiaAndIntelBeginWithTheMakersWord)
{
    // Four entries, two of them cards, lead to one device, so its name is expected once.
    AddDevice("0000:01:00.0", "0x10de\n", "0x2206\n", {"card0", "card0-HDMI-A-1", "card2", "renderD128"});
    AddDevice("0000:00:02.0", "0x8086\n", "0x9a49\n", {"card1", "card1-eDP-1"});
    EXPECT_EQ(platform::VideoControllerNames(drm, pciIds),
              (QStringList{"NVIDIA GA102 [GeForce RTX 3080]", "Intel TigerLake-LP GT2 [Iris Xe Graphics]"}));
    // Without the database the maker's word remains and the device is given by its id in
    // hexadecimal.
    EXPECT_EQ(platform::VideoControllerNames(drm, TempPath("no-pci.ids")),
              (QStringList{"NVIDIA device 2206", "Intel device 9a49"}));
    // The system's own database knows these cards too.
    const QStringList real = platform::VideoControllerNames(drm);
    ASSERT_EQ(real.size(), 2);
    EXPECT_TRUE(real[0].startsWith("NVIDIA GA102")) << real[0].toStdString();
    EXPECT_TRUE(real[1].startsWith("Intel ")) << real[1].toStdString();
}

TEST_F(GpuNamesTest, AmdOtherMakersAndNone)
{
    EXPECT_TRUE(platform::VideoControllerNames(drm, pciIds).isEmpty());
    EXPECT_TRUE(platform::VideoControllerNames(TempPath("no-drm"), pciIds).isEmpty());
    // Cards are listed by number: 9, 10, 11. Sorted as text, card10 would come first. The ids have
    // no newline here, unlike in the test above, and must read the same.
    AddDevice("0000:03:00.0", "0x1002", "0x73bf", {"card10"});
    AddDevice("0000:00:04.0", "0x1af4", "0x1050", {"card9"});
    AddDevice("0000:00:05.0", "0x1234", "0x1111", {"card11"});
    // A maker missing from the database falls back to both ids.
    EXPECT_EQ(platform::VideoControllerNames(drm, pciIds),
              (QStringList{"Red Hat, Inc. Virtio 1.0 GPU", "AMD Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]",
                           "vendor 1234 device 1111"}));
    EXPECT_EQ(platform::VideoControllerNames(drm, TempPath("no-pci.ids")),
              (QStringList{"vendor 1af4 device 1050", "AMD device 73bf", "vendor 1234 device 1111"}));
}

}  // namespace
