// No C++ exception crosses an exported function: with the memory exhausted inside a call, each
// function gives its documented failure result and the reader receives nothing. This program
// replaces the global allocation functions, which the library's own allocations reach too, so
// that the test thread can make them fail; it is built on its own for that reason.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "tests/support/virtual_reader_env.h"

namespace {

// Only the test thread's allocations fail: the virtual reader's threads go on as before.
thread_local bool memory_exhausted = false;

void* allocate(std::size_t n)
{
    if (memory_exhausted) throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n)
{
    return allocate(n);
}
void* operator new[](std::size_t n)
{
    return allocate(n);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

using namespace korvel::test;

class ExportGuard : public reader_test {};

TEST_P(ExportGuard, ExhaustedMemoryGivesTheDocumentedFailure)
{
    char text[4100];
    uint8_t bytes[1100] = {};
    uint8_t length = 0;
    uint32_t lengths[3] = {};
    char f[8][64];
    const struct {
        const char* name;
        int64_t failure;
        std::function<int64_t()> call;
    } cases[] = {
        {"qx_getver", -1, [&] { return qx_getver(handle, text); }},
        {"qx_read_hex", -1, [&] { return qx_read_hex(handle, 4, text); }},
        {"qx_load_key_hex", -1, [&] { return qx_load_key_hex(handle, 0, 1, "FFFFFFFFFFFF"); }},
        {"qx_pro_commandlink_hex", -1,
         [&] { return qx_pro_commandlink_hex(handle, 2, "0084", &length, text, 0, 16); }},
        {"qx_cpuapdu", -1, [&] { return qx_cpuapdu(handle, 0, 1, bytes, &length, bytes, 0); }},
        {"qx_read_4428", -1, [&] { return qx_read_4428(handle, 0, 16, bytes); }},
        {"qx_write64_hex", -1, [&] { return qx_write64_hex(handle, 0, 2, "0011"); }},
        {"qx_dispsingleinfo", -1, [&] { return qx_dispsingleinfo(handle, 0, 0, "AB"); }},
        {"qx_readmagcardall", -1,
         [&] {
             return qx_readmagcardall(handle, 1, bytes, &lengths[0], bytes, &lengths[1], bytes, &lengths[2]);
         }},
        {"qx_tn_setIP", -1, [&] { return qx_tn_setIP(handle, "10.0.0.1", "80"); }},
        {"qx_tn_ReadCardInfo", -1,
         [&] { return qx_tn_ReadCardInfo(handle, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]); }},
        {"QX_start_i_d", -1, [&] { return static_cast<int64_t>(QX_start_i_d(handle)); }},
        {"QX_init_comm", -1, [&] { return QX_init_comm(env.pty->device_path().c_str(), 115200); }},
        {"qx_init (USB)", -39, [&] { return qx_init(usb_port_number + 1, 0); }},
    };
    for (const auto& c : cases) {
        int64_t result = 0;
        bool escaped = false;
        try {
            memory_exhausted = true;
            result = c.call();
        } catch (...) {
            escaped = true;
        }
        memory_exhausted = false;
        EXPECT_FALSE(escaped) << c.name << ": an exception crossed the C interface";
        EXPECT_EQ(result, c.failure) << c.name;
    }
    EXPECT_TRUE(sent().empty());
    // Nothing was left half done: the link works as before.
    EXPECT_EQ(qx_getver(handle, text), 0);
}

KORVEL_ON_BOTH_LINKS(ExportGuard);

}  // namespace
