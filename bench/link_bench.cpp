// Frame building and answer validation, and what the exchange costs over a pty: qx_getver against
// the virtual reader beside a raw round trip of the same byte counts on a second pty, whose far
// end answers with canned bytes. Compare the two in one run:
//   ratio = time(RawPtyRoundTrip) / time(VersionExchange)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "korvel.h"
#include "reader/link/frame.h"
#include "sim/cards/reader_core.h"
#include "sim/transports.h"

namespace {

using namespace korvel;

void BuildCommandFrame(benchmark::State& state)
{
    const std::vector<uint8_t> data(static_cast<std::size_t>(state.range(0)), 0x5A);
    for (auto _ : state) benchmark::DoNotOptimize(build_command_frame(0x2A, data));
}
BENCHMARK(BuildCommandFrame)->Arg(0)->Arg(16)->Arg(1024);

void ValidateAnswer(benchmark::State& state)
{
    const std::vector<uint8_t> data(static_cast<std::size_t>(state.range(0)), 0xA5);
    auto frame = *build_command_frame(0x00, data);
    for (auto _ : state) {
        benchmark::DoNotOptimize(answer_check_ok(frame));
        benchmark::DoNotOptimize(decode_answer(frame));
    }
}
BENCHMARK(ValidateAnswer)->Arg(0)->Arg(16)->Arg(2042);

const std::vector<uint8_t> version_bytes = {'Q', 'X', '-', 'V', '3', '.', '1', '0'};

void VersionExchange(benchmark::State& state)
{
    sim::virtual_reader reader;
    reader.module<sim::reader_core>().version = version_bytes;
    sim::pty_transport pty(reader);
    ::setenv("KORVEL_COM9", pty.device_path().c_str(), 1);
    const int32_t handle = qx_init(8, 115200);
    if (handle <= 0) {
        state.SkipWithError("cannot open the virtual reader");
        return;
    }
    char text[64];
    for (auto _ : state) {
        if (qx_getver(handle, text) != 0) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    qx_exit(handle);
}
BENCHMARK(VersionExchange)->UseRealTime();

// The far end reads the 11-character request and writes the 27-character answer.
void RawPtyRoundTrip(benchmark::State& state)
{
    const auto answer = sim::encode_answer_frame(sim::answer{0, version_bytes});
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ::grantpt(master);
    ::unlockpt(master);
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    termios tio{};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);
    std::atomic<bool> stop{false};
    std::thread far_end([&] {
        uint8_t buffer[64];
        std::size_t got = 0;
        while (!stop) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) continue;
            got += static_cast<std::size_t>(n);
            if (got >= 11) {
                got = 0;
                [[maybe_unused]] auto w = ::write(master, answer.data(), answer.size());
            }
        }
    });
    const uint8_t request[] = {'Q', '&', 'X', '0', '0', '0', '4', '6', '0', '6', '0'};
    uint8_t reply[64];
    for (auto _ : state) {
        [[maybe_unused]] auto w = ::write(slave, request, sizeof request);
        std::size_t got = 0;
        while (got < answer.size()) {
            pollfd p{slave, POLLIN, 0};
            ::poll(&p, 1, 5000);
            const ssize_t n = ::read(slave, reply + got, sizeof reply - got);
            if (n > 0) got += static_cast<std::size_t>(n);
        }
    }
    stop = true;
    far_end.join();
    ::close(slave);
    ::close(master);
}
BENCHMARK(RawPtyRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
