// What only Windows has, run under Wine by scripts/windows-tests: its device names, and the
// system's HID enumeration when no virtual reader is named. The library's own suites run there
// too, against the virtual reader.
#include <windows.h>

#include <gtest/gtest.h>

#include "korvel.h"
#include "tests/support/environment.h"

namespace {

using namespace korvel::test;

TEST(WindowsPorts, MissingPortsAndFilesThatAreNoPortsAreRefused)
{
    EXPECT_EQ(QX_init_comm("\\\\.\\COM300", 115200), -1);
    EXPECT_EQ(QX_init_comm("COM300", 115200), -1);
    EXPECT_EQ(QX_init_comm(nullptr, 115200), -1);

    char folder[MAX_PATH];
    char file[MAX_PATH];
    ASSERT_NE(::GetTempPathA(MAX_PATH, folder), 0u);
    ASSERT_NE(::GetTempFileNameA(folder, "kv", 0, file), 0u);
    EXPECT_EQ(QX_init_comm(file, 115200), -1);
    EXPECT_EQ(QX_init_comm(folder, 115200), -1);
    ::DeleteFileA(file);
}

// Without KORVEL_VIRTUAL_USB the USB port numbers search the system's HID devices, where no reader
// with the ids is attached.
TEST(WindowsPorts, UsbPortNumbersSearchTheSystemsHidDevices)
{
    unset_environment("KORVEL_VIRTUAL_USB");
    EXPECT_EQ(qx_init(100, 0), -39);
    EXPECT_EQ(qx_init(117, 0), -39);
    // Nothing was registered.
    EXPECT_EQ(qx_exit(180), -1);
    char text[16] = "untouched";
    EXPECT_EQ(qx_getver(197, text), -1);
    EXPECT_STREQ(text, "untouched");
}

}  // namespace
