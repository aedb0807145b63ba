// A full AT24C64 write with verification (8192 bytes: nine 0x86 writes, nine 0x85 reads) over a
// pty against the virtual reader, beside the bare wire time of the same frames. Before timing, the
// same 18 command frames and answer frames are moved over a second pty whose far end answers
// with canned bytes; the counters give the bytes on the wire per write and the library's share of
// the time (1 - wire time / measured time; the virtual reader's own work counts as library here).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <numeric>
#include <thread>
#include <vector>

#include "korvel.h"
#include "reader/link/frame.h"
#include "sim/cards/at24.h"
#include "sim/transports.h"

namespace {

using namespace korvel;
using bytes = std::vector<uint8_t>;
using clock_type = std::chrono::steady_clock;

constexpr int chip_size = 8192;
constexpr int chunk = 1000;

struct exchange_bytes {
    bytes command;
    bytes answer;
};

bytes range_block(uint32_t start, uint32_t count)
{
    return {uint8_t(start >> 24), uint8_t(start >> 16), uint8_t(start >> 8), uint8_t(start),
            uint8_t(count >> 24), uint8_t(count >> 16), uint8_t(count >> 8), uint8_t(count)};
}

// The frames of one verified write of the whole chip, as they go on the line.
std::vector<exchange_bytes> full_write_frames(const bytes& data)
{
    std::vector<exchange_bytes> script;
    for (const uint8_t code : {uint8_t{0x86}, uint8_t{0x85}}) {
        for (int start = 0; start < chip_size; start += chunk) {
            const int count = std::min(chunk, chip_size - start);
            const auto from = data.begin() + start;
            bytes parameters = range_block(static_cast<uint32_t>(start), static_cast<uint32_t>(count));
            const bytes chunk_data(from, from + count);
            if (code == 0x86) parameters.insert(parameters.end(), chunk_data.begin(), chunk_data.end());
            script.push_back({*build_command_frame(code, parameters),
                              sim::encode_answer_frame(sim::answer{0, code == 0x86 ? bytes{} : chunk_data})});
        }
    }
    return script;
}

// Reads exactly n bytes from fd (waiting at most 5 s for each part); false when they do not come.
bool read_exactly(int fd, uint8_t* out, std::size_t n)
{
    for (std::size_t got = 0; got < n;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) return false;
        const ssize_t r = ::read(fd, out + got, n - got);
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

bool write_all(int fd, const bytes& b)
{
    for (std::size_t sent = 0; sent < b.size();) {
        const ssize_t w = ::write(fd, b.data() + sent, b.size() - sent);
        if (w <= 0) return false;
        sent += static_cast<std::size_t>(w);
    }
    return true;
}

// Moves the script's frames over a raw pty `rounds` times; the time of one round, or 0 on failure.
double wire_seconds(const std::vector<exchange_bytes>& script, int rounds)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ::grantpt(master);
    ::unlockpt(master);
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    termios tio{};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);
    std::atomic<bool> ok{true};
    std::thread far_end([&] {
        bytes buffer(4096);
        for (int r = 0; r < rounds && ok; ++r)
            for (const auto& e : script)
                if (!read_exactly(master, buffer.data(), e.command.size()) || !write_all(master, e.answer))
                    ok = false;
    });
    bytes reply(4096);
    const auto begin = clock_type::now();
    for (int r = 0; r < rounds && ok; ++r)
        for (const auto& e : script)
            if (!write_all(slave, e.command) || !read_exactly(slave, reply.data(), e.answer.size()))
                ok = false;
    const std::chrono::duration<double> elapsed = clock_type::now() - begin;
    far_end.join();
    ::close(slave);
    ::close(master);
    return ok ? elapsed.count() / rounds : 0.0;
}

void At24c64VerifiedWrite(benchmark::State& state)
{
    bytes data(chip_size);
    std::iota(data.begin(), data.end(), uint8_t{0});
    const auto script = full_write_frames(data);
    const double wire = wire_seconds(script, 20);
    sim::virtual_reader reader;
    sim::pty_transport pty(reader);
    ::setenv("KORVEL_COM9", pty.device_path().c_str(), 1);
    const int32_t handle = qx_init(8, 115200);
    if (handle <= 0 || wire == 0.0) {
        state.SkipWithError("cannot open the virtual reader or the raw pty");
        return;
    }
    const auto begin = clock_type::now();
    for (auto _ : state) {
        if (qx_write64(handle, 0, chip_size, data.data()) != 0) {
            state.SkipWithError("the verified write failed");
            break;
        }
    }
    const std::chrono::duration<double> elapsed = clock_type::now() - begin;
    qx_exit(handle);
    const double per_write = elapsed.count() / static_cast<double>(state.iterations());
    const std::size_t wire_bytes = std::accumulate(
        script.begin(), script.end(), std::size_t{0},
        [](std::size_t n, const exchange_bytes& e) { return n + e.command.size() + e.answer.size(); });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * chip_size);
    state.counters["wire_bytes"] = static_cast<double>(wire_bytes);
    state.counters["wire_ms"] = wire * 1000.0;
    state.counters["library_share"] = 1.0 - wire / per_write;
}
BENCHMARK(At24c64VerifiedWrite)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
