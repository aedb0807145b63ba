// How long the pass after a dropped line takes to finish a 128 MiB file that
// had arrived to 90%: continued from its .part file (REST), against fetched whole
// (what the updater did before it kept .part files). A release of that one file
// is published on a local pyftpdlib; each run leaves the first 90% of the file
// in Update/big.bin.part (what the cut left) or nothing, then times the check
// and the pass of the updater's core. Runs alternate, three of each, on two
// lines: loopback at full speed, and the server limited to --slow-rate bytes a
// second. Prints every run and the medians.
//
//   updater_resume_bench [size in MiB, default 128] [slow rate in MiB/s, default 16]
#include "bench_release.h"
#include "download_pass.h"
#include "handover.h"
#include "manifest.h"
#include "update_check.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace updater;

// One check and pass after the cut; false when the file did not arrive whole.
bool finishPass(const std::filesystem::path& program, double& seconds)
{
    Settings settings(program, std::nullopt);
    UpdateLog log(program);
    FtpClient ftp;
    Database db;
    CheckView checkView;
    bench::AllRowsTicked view;
    auto t0 = std::chrono::steady_clock::now();
    auto check = UpdateCheck(settings, ftp, db, settings.ftp(false), false, log).run(checkView);
    PassOutcome pass = DownloadPass(settings, ftp, db, log).run({check.value_or(CheckResult{}), ""}, view);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return check && !pass.refused && !pass.rowFailed;
}

}  // namespace

int main(int argc, char* argv[])
{
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 128;
    const long slowMibPerSecond = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 16;
    std::filesystem::path work = std::filesystem::temp_directory_path() / "updater-resume-bench";
    std::filesystem::remove_all(work);
    std::filesystem::path product = work / "root" / "product";
    std::filesystem::path program = work / "program";

    std::mt19937_64 random(42);
    const std::string content = bench::noise(mib << 20, random);
    const std::string cut = content.substr(0, content.size() / 10 * 9);
    bench::write(product / "bin" / "big.bin", content);
    bench::write(product / "log" / "2.ini", "[big]\r\nName=bin/big.bin\r\ntype=BIN\r\n");
    const PublicKey publicKey = bench::publishRelease(product);

    struct Line {
        const char* name;
        long rate;
        const char* suffix;
    };
    const Line lines[] = {{"loopback", 0, ""}, {"limited", slowMibPerSecond << 20, "-slow"}};
    std::printf("a pass after the line dropped at 90%% of a %zu MiB file (median of 3)\n", mib);
    for (const Line& line : lines) {
        bench::FtpServer server(work / "root", work, {}, line.rate);
        std::vector<double> times[2];  // [0] fetched whole, [1] continued
        for (int run = 0; run < 6; ++run) {
            bool resume = run % 2 == 1;
            std::filesystem::remove_all(program);
            bench::makeProgramFolder(program, server, "/product/", publicKey, line.suffix);
            if (resume) bench::write(program / "Update" / "big.bin.part", cut);
            double seconds = 0;
            if (!finishPass(program, seconds)) {
                std::fprintf(stderr, "the pass did not deliver the file (see %s)\n",
                             (program / kLogFile).c_str());
                return 1;
            }
            times[resume].push_back(seconds);
            std::printf("  %s, %s: %.3f s\n", line.name, resume ? "continued" : "whole", seconds);
        }
        std::printf("%s%s: whole %.3f s, continued %.3f s (%.1fx)\n", line.name,
                    line.rate > 0 ? (" at " + std::to_string(slowMibPerSecond) + " MiB/s").c_str() : "",
                    bench::median(times[0]), bench::median(times[1]),
                    bench::median(times[0]) / bench::median(times[1]));
    }
    std::filesystem::remove_all(work);
    return 0;
}
