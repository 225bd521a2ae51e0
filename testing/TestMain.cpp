#include "TestWatchdog.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    // Widgets render off screen unless a test run asks for a real platform (xcb under Xvfb).
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testing::InitGoogleTest(&argc, argv);
    vtest::InstallTestWatchdog();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
