// Test programs of the updater: GoogleTest inside a Qt application, so that
// the window tests can build and drive the windows (offscreen).
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char* argv[])
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The tests give every installation its own key file; a key from the caller's
    // environment would take precedence over it.
    unsetenv("UPDATER_SETTINGS_KEY");
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
