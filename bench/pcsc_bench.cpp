// APDU round trips per second to the contact user card of the virtual reader: through pcscd and
// the kit's PC/SC driver (SCardTransmit), and the direct library call (qx_cpuapdu). Each path has
// a virtual reader of its own on a pty, alike in everything: the reader's card choice is one for
// all its hosts, and pcscd's looks at the empty SAM slots would move it under the direct path.
// The two alternate in each iteration, so that both see the same machine load; the same GET
// CHALLENGE each time, with its 10-byte answer. pcscd runs without debug logging; it must not be
// running already.
#include <benchmark/benchmark.h>
#include <winscard.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "korvel.h"
#include "sim/transports.h"
#include "tests/support/environment.h"
#include "tests/support/pcscd_process.h"

namespace {

using namespace korvel;
using namespace std::chrono_literals;

constexpr uint8_t get_challenge[] = {0x00, 0x84, 0x00, 0x00, 0x08};
constexpr std::size_t expected_answer = 10;  // eight bytes and 90 00
constexpr int32_t serial_port_number = 8;    // COM9
constexpr const char* user_card_slot = "Korvel Reader 00 00";

// The library's handle on a pty of the reader, with the user card reset; 0 when it fails.
int32_t open_direct(const sim::pty_transport& pty)
{
    test::set_environment("KORVEL_COM9", pty.device_path());
    const int32_t handle = qx_init(serial_port_number, 115200);
    if (handle <= 0) return 0;
    uint8_t length = 0;
    uint8_t atr[64];
    uint8_t protocol = 0;
    if (qx_setcpu(handle, 0) == 0 && qx_cpureset(handle, 3, 1, 3, &length, atr, &protocol) == 0)
        return handle;
    qx_exit(handle);
    return 0;
}

// A PC/SC context and a connection to the user card once pcscd shows it (bounded wait).
struct pcsc_session {
    SCARDCONTEXT context = 0;
    SCARDHANDLE card = 0;
    DWORD protocol = 0;

    bool connect()
    {
        for (int i = 0; i < 100; ++i, std::this_thread::sleep_for(100ms)) {
            if (!context &&
                SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) {
                context = 0;
                continue;
            }
            if (SCardConnect(context, user_card_slot, SCARD_SHARE_SHARED,
                             SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol) == SCARD_S_SUCCESS)
                return true;
        }
        return false;
    }
    ~pcsc_session()
    {
        if (card) SCardDisconnect(card, SCARD_LEAVE_CARD);
        if (context) SCardReleaseContext(context);
    }
};

// pcscd with only the kit's driver, its reader on the pty.
class pcscd_on_pty {
public:
    explicit pcscd_on_pty(const sim::pty_transport& pty)
        : dir_(test::make_scratch_folder("korvel-pcsc-bench-"))
    {
        std::filesystem::create_directory(dir_ / "conf");
        std::ofstream(dir_ / "conf" / "korvel") << "FRIENDLYNAME \"Korvel Reader\"\n"
                                                << "DEVICENAME " << pty.device_path() << "\n"
                                                << "LIBPATH " KORVEL_PCSC_DRIVER "\n";
        daemon_ = std::make_unique<test::pcscd_process>(dir_ / "conf", dir_ / "pcscd.log", false);
    }
    ~pcscd_on_pty()
    {
        daemon_.reset();
        std::filesystem::remove_all(dir_);
    }

private:
    std::filesystem::path dir_;
    std::unique_ptr<test::pcscd_process> daemon_;
};

// Counters: pcscd_per_s and direct_per_s, round trips per second each way; pcscd_vs_direct, pcscd's rate
// over the direct call's (1.0: pcscd and the driver add nothing).
void ApduRoundTrips(benchmark::State& state)
{
    sim::virtual_reader pcscd_reader;
    sim::virtual_reader direct_reader;
    sim::pty_transport pcscd_line(pcscd_reader);
    sim::pty_transport direct_line(direct_reader);
    const pcscd_on_pty daemon(pcscd_line);
    pcsc_session session;
    if (!session.connect()) {
        state.SkipWithError("pcscd did not show the reader's user card (is another pcscd running?)");
        return;
    }
    const int32_t handle = open_direct(direct_line);
    if (!handle) {
        state.SkipWithError("cannot open the virtual reader and reset its card");
        return;
    }
    const SCARD_IO_REQUEST* pci = session.protocol == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0;
    using clock = std::chrono::steady_clock;
    clock::duration pcscd_time{}, direct_time{};
    uint8_t answer[258];
    for (auto _ : state) {
        const auto t0 = clock::now();
        DWORD pcsc_length = sizeof answer;
        const LONG sent = SCardTransmit(session.card, pci, get_challenge, sizeof get_challenge, nullptr,
                                        answer, &pcsc_length);
        const auto t1 = clock::now();
        uint8_t length = 0;
        const int32_t direct = qx_cpuapdu(handle, 0, sizeof get_challenge, get_challenge, &length, answer, 0);
        const auto t2 = clock::now();
        if (sent != SCARD_S_SUCCESS || pcsc_length != expected_answer || direct != 0 ||
            length != expected_answer) {
            state.SkipWithError("an APDU failed");
            break;
        }
        pcscd_time += t1 - t0;
        direct_time += t2 - t1;
    }
    qx_exit(handle);
    const auto per_second = [&](clock::duration d) {
        return static_cast<double>(state.iterations()) / std::chrono::duration<double>(d).count();
    };
    state.counters["pcscd_per_s"] = per_second(pcscd_time);
    state.counters["direct_per_s"] = per_second(direct_time);
    state.counters["pcscd_vs_direct"] = per_second(pcscd_time) / per_second(direct_time);
}
// A fixed count: each run starts pcscd anew.
BENCHMARK(ApduRoundTrips)->Iterations(3000)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
