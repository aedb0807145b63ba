// Frame building and answer validation, and what the exchange costs over a pty: qx_getver against
// the virtual reader beside a raw round trip of the same byte counts on a second pty, whose far
// end answers with canned bytes (counter raw_ratio).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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

// Everything the exchange checks in an answer frame: lead-in, length field, then hex, check byte
// and data in one pass.
void ValidateAnswer(benchmark::State& state)
{
    const std::vector<uint8_t> data(static_cast<std::size_t>(state.range(0)), 0xA5);
    const auto frame = *build_command_frame(0x00, data);
    std::vector<uint8_t> decoded(max_answer_data);
    for (auto _ : state) {
        const auto following = decode_length_field(frame);
        const bool header_ok = has_lead_in(frame) && following && answer_length_acceptable(*following);
        const decoded_answer answer = decode_answer(frame, decoded.data());
        benchmark::DoNotOptimize(header_ok);
        benchmark::DoNotOptimize(answer);
        benchmark::DoNotOptimize(decoded.data());
    }
}
BENCHMARK(ValidateAnswer)->Arg(0)->Arg(16)->Arg(1024)->Arg(2042);

const std::vector<uint8_t> version_bytes = {'Q', 'X', '-', 'V', '3', '.', '1', '0'};

// A pty whose far end reads each 11-character request and writes the canned answer: the round
// trip of the same byte counts as the exchange, without the library and the reader model.
class raw_pty_peer {
public:
    explicit raw_pty_peer(std::vector<uint8_t> answer) : answer_(std::move(answer))
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        ::grantpt(master_);
        ::unlockpt(master_);
        slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
        termios tio{};
        ::tcgetattr(slave_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave_, TCSANOW, &tio);
        thread_ = std::thread([this] { serve(); });
    }
    ~raw_pty_peer()
    {
        stop_ = true;
        thread_.join();
        ::close(slave_);
        ::close(master_);
    }

    bool round_trip()
    {
        static constexpr uint8_t request[] = {'Q', '&', 'X', '0', '0', '0', '4', '6', '0', '6', '0'};
        if (::write(slave_, request, sizeof request) != static_cast<ssize_t>(sizeof request)) return false;
        uint8_t reply[64];
        std::size_t got = 0;
        while (got < answer_.size()) {
            pollfd p{slave_, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) return false;
            const ssize_t n = ::read(slave_, reply + got, sizeof reply - got);
            if (n > 0) got += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    void serve()
    {
        uint8_t buffer[64];
        std::size_t got = 0;
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) continue;
            got += static_cast<std::size_t>(n);
            if (got >= 11) {
                got = 0;
                [[maybe_unused]] auto w = ::write(master_, answer_.data(), answer_.size());
            }
        }
    }

    std::vector<uint8_t> answer_;
    int master_ = -1;
    int slave_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// qx_getver against the virtual reader and the raw round trip, alternated in each iteration so
// that both see the same machine load. raw_ratio = raw time / exchange time (1.0: the library
// and the reader model add nothing).
void VersionExchangeVersusRawPty(benchmark::State& state)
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
    raw_pty_peer raw(sim::encode_answer_frame(sim::answer{0, version_bytes}));
    using clock = std::chrono::steady_clock;
    clock::duration exchange_time{}, raw_time{};
    char text[64];
    for (auto _ : state) {
        const auto t0 = clock::now();
        if (qx_getver(handle, text) != 0) {
            state.SkipWithError("exchange failed");
            break;
        }
        const auto t1 = clock::now();
        if (!raw.round_trip()) {
            state.SkipWithError("raw round trip failed");
            break;
        }
        const auto t2 = clock::now();
        exchange_time += t1 - t0;
        raw_time += t2 - t1;
    }
    qx_exit(handle);
    const auto us = [&](clock::duration d) {
        return std::chrono::duration<double, std::micro>(d).count() / static_cast<double>(state.iterations());
    };
    state.counters["exchange_us"] = us(exchange_time);
    state.counters["raw_us"] = us(raw_time);
    state.counters["raw_ratio"] = us(raw_time) / us(exchange_time);
}
BENCHMARK(VersionExchangeVersusRawPty)->UseRealTime()->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
