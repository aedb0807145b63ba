#include "tests/support/virtual_reader_env.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace korvel::test {

namespace {

std::string fresh_socket_path()
{
    static std::atomic<int> counter{0};
    return "/tmp/korvel-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".sock";
}

}  // namespace

virtual_reader_env::virtual_reader_env()
    : pty(std::make_unique<sim::pty_transport>(reader)),
      usb(std::make_unique<sim::usb_transport>(reader, fresh_socket_path()))
{
    map_com(serial_port_number + 1);
    ::setenv("KORVEL_VIRTUAL_USB", usb->socket_path().c_str(), 1);
}

virtual_reader_env::~virtual_reader_env() { ::unsetenv("KORVEL_VIRTUAL_USB"); }

void virtual_reader_env::map_com(int n) const
{
    ::setenv(("KORVEL_COM" + std::to_string(n)).c_str(), pty->device_path().c_str(), 1);
}

int32_t virtual_reader_env::open(link_kind link)
{
    const int32_t handle = qx_init(link == link_kind::serial ? serial_port_number : usb_port_number, 115200);
    reader.clear_log();
    return handle;
}

void reader_test::SetUp()
{
    handle = env.open(GetParam());
    ASSERT_GT(handle, 0) << "the virtual reader did not open";
}

void reader_test::TearDown()
{
    if (handle > 0) qx_exit(handle);
}

sim::recorded_command reader_test::only_command() const
{
    const auto commands = sent();
    EXPECT_EQ(commands.size(), 1u);
    return commands.empty() ? sim::recorded_command{} : commands.back();
}

std::string link_name(const ::testing::TestParamInfo<link_kind>& info)
{
    return info.param == link_kind::serial ? "serial" : "usb";
}

void PrintTo(link_kind link, std::ostream* out) { *out << (link == link_kind::serial ? "serial" : "usb"); }

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace korvel::test
