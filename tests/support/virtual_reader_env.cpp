/*
 * Puts one virtual reader behind a serial line and a USB transport, and tells the library where
 * they are through environment variables or, for the serial line on Windows, through a COM
 * mapping. reader_test opens the library on the link given by the test parameter and closes it
 * afterwards. The environment must be built before qx_init is called.
 */
#include "tests/support/virtual_reader_env.h"

#include <atomic>
#include <cstdlib>

#include "tests/support/environment.h"

#ifndef _WIN32
#  include <unistd.h>
#endif

namespace korvel::test {

namespace {

#ifdef _WIN32
// Windows has only TCP to offer: a free port on the loopback address.
std::string fresh_usb_address()
{
    return "tcp:127.0.0.1:0";
}

std::unique_ptr<serial_line> fresh_serial_line(sim::virtual_reader& reader)
{
    return std::make_unique<serial_line>(reader, serial_port_number + 1);
}
#else
std::string fresh_usb_address()
{
    static std::atomic<int> counter{0};
    // The process id separates test programs running side by side, the counter the environments
    // within one program.
    return "/tmp/korvel-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".sock";
}

std::unique_ptr<serial_line> fresh_serial_line(sim::virtual_reader& reader)
{
    return std::make_unique<serial_line>(reader);
}
#endif

}  // namespace

// reader is declared before pty and usb, so it exists when they take a reference to it and
// outlives them.
virtual_reader_env::virtual_reader_env()
    : pty(fresh_serial_line(reader)), usb(std::make_unique<sim::usb_transport>(reader, fresh_usb_address()))
{
    map_com(serial_port_number + 1);
    // The address is read back from the transport because the Windows one asks for port 0, and the
    // real port is known only once it is bound.
    set_environment("KORVEL_VIRTUAL_USB", usb->address());
}

virtual_reader_env::~virtual_reader_env()
{
    unset_environment("KORVEL_VIRTUAL_USB");
}

#ifdef _WIN32
void virtual_reader_env::map_com(int n) const
{
    pty->map_com(n);
}
void virtual_reader_env::unmap_com(int n) const
{
    pty->unmap_com(n);
}
#else
void virtual_reader_env::map_com(int n) const
{
    set_environment("KORVEL_COM" + std::to_string(n), pty->device_path());
}
void virtual_reader_env::unmap_com(int n) const
{
    set_environment("KORVEL_COM" + std::to_string(n), "/nonexistent/tty");
}
#endif

int32_t virtual_reader_env::open(link_kind link)
{
    const int32_t handle = qx_init(link == link_kind::serial ? serial_port_number : usb_port_number, 115200);
    reader.clear_log();
    return handle;
}

void reader_test::SetUp()
{
    handle = env.open(GetParam());
    // A failure here skips the test body, but TearDown() still runs, hence its check of the
    // handle.
    ASSERT_GT(handle, 0) << "the virtual reader did not open";
}

void reader_test::TearDown()
{
    if (handle > 0) qx_exit(handle);
}

sim::recorded_command reader_test::only_command() const
{
    const auto commands = sent();
    // EXPECT lets the function go on to return a value, so an empty log gives a default command
    // instead of reading past the end.
    EXPECT_EQ(commands.size(), 1u);
    return commands.empty() ? sim::recorded_command{} : commands.back();
}

std::string link_name(const ::testing::TestParamInfo<link_kind>& info)
{
    return info.param == link_kind::serial ? "serial" : "usb";
}

// GoogleTest finds this by argument-dependent lookup and prints the link's name in failure
// messages.
void PrintTo(link_kind link, std::ostream* out)
{
    *out << (link == link_kind::serial ? "serial" : "usb");
}

std::vector<uint8_t> bytes_of(const std::string& text)
{
    return {text.begin(), text.end()};
}

}  // namespace korvel::test
