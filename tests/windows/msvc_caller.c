/* A caller built as Visual C++ builds it (clang for the MSVC target, lld-link, no C runtime),
   against the SDK's .lib import libraries: scripts/windows-tests checks that it imports the plain
   names. It is linked, never run. */
#include "korvel.h"
#include "orvane.h"

int __stdcall start(void)
{
    const int32_t handle = icc_reader_open("USB");
    const intptr_t id = QX_start_i_d(handle);
    return (int)id + qx_init(100, 0) + qx_exit(handle);
}
