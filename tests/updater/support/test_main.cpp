// Test programs of the updater: GoogleTest inside a Qt application, so that
// the window tests can build and drive the windows (offscreen). The Windows
// build has no Qt window to drive: plain GoogleTest there.
#ifndef _WIN32
#  include <QApplication>
#endif

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char* argv[])
{
    // The tests give every installation its own key file; a key from the caller's
    // environment would take precedence over it.
    unsetEnvironment("UPDATER_SETTINGS_KEY");
    ::testing::InitGoogleTest(&argc, argv);
#ifdef _WIN32
    return RUN_ALL_TESTS();
#else
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
#endif
}
