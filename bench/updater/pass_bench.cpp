// The time of a whole download pass (check, fetch, hand-over's install) against
// the curl command line fetching the same files from the same local pyftpdlib
// server in the same run, for releases of many small files and of one large
// file (then curl's time plus sha256sum's). Every case runs three times into a
// fresh program folder; prints every run and the medians.
//
//   updater_pass_bench files 1 100 1000 5000
//   updater_pass_bench mib 16 128 512
#include "bench_release.h"

#include "download_pass.h"
#include "handover.h"
#include "update_check.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace updater;
using Clock = std::chrono::steady_clock;

// An odd number, so the median is one of the measured times and a single slow run does not move
// it.
constexpr int kRuns = 3;

double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Fills whole 8-byte words only: a size of 20 would get 16 random bytes and 4 zero bytes.
// makeRelease passes multiples of 1 MiB, which leave no such tail.
std::string randomBytes(std::size_t size)
{
    // The fixed seed gives the same bytes on every call, so a 16 MiB file equals the first 16 MiB
    // of a 128 MiB one.
    std::mt19937_64 gen(42);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        std::uint64_t w = gen();
        std::memcpy(bytes.data() + i, &w, 8);
    }
    return bytes;
}

// The release's files below bin/, listed in log/2.ini; returns their names.
std::vector<std::string> makeRelease(const std::filesystem::path& product, bool large, std::size_t amount)
{
    std::vector<std::string> names;
    std::string list;
    // For a large release, amount is the size in MiB of the single file; otherwise it is the
    // number of files.
    for (std::size_t i = 0; i < (large ? 1 : amount); ++i) {
        char name[32];
        // "big.bin" has no conversion in it, so snprintf ignores i there.
        std::snprintf(name, sizeof name, large ? "big.bin" : "f%05zu.dll", i);
        names.push_back(name);
        // The shift turns MiB into bytes (16 << 20 = 16777216). A small file is 1024 copies of one
        // letter, so file 26 has the content of file 0 again.
        bench::write(product / "bin" / name,
                     large ? randomBytes(amount << 20) : std::string(1024, static_cast<char>('a' + i % 26)));
        list += "[" + std::string(name) + "]\r\nName=bin/" + name + "\r\ntype=BIN\r\n";
    }
    bench::write(product / "log" / "2.ini", list);
    return names;
}

// Check, pass and hand-over into a fresh program folder; the pass and install's time.
double updaterRun(const std::filesystem::path& program, const bench::FtpServer& server,
                  const std::string& productDir, const PublicKey& key, std::size_t files)
{
    std::filesystem::remove_all(program);
    bench::makeProgramFolder(program, server, productDir, key);
    Settings settings(program, std::nullopt);
    UpdateLog log(program);
    FtpClient ftp;
    Database db;
    CheckView checkView;
    auto check = UpdateCheck(settings, ftp, db, settings.ftp(false), false, log).run(checkView);
    // The check is over by now, so only the pass and the install are timed.
    auto start = Clock::now();
    bench::AllRowsTicked view;
    // After a failed check the pass still runs, on an empty result; the test below then throws, so
    // that time is not reported.
    PassOutcome pass = DownloadPass(settings, ftp, db, log).run({check.value_or(CheckResult{}), ""}, view);
    HandoverOutcome handover = handOver(
        program, pass, [](const auto&, const auto&) {}, log);
    double took = since(start);
    // A time counts only when everything was installed. The plan may hold more files than the
    // release lists, but not fewer.
    if (!check || pass.rowFailed || pass.plan.files.size() < files || !handover.installed)
        throw std::runtime_error("the pass did not install every file (see " + (program / kLogFile).string() +
                                 ")");
    return took;
}

void run(const std::string& command)
{
    // A result of 0 means the command ran and succeeded; throwing otherwise keeps a failed curl
    // from passing as a very fast one.
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// curl fetching every file over one connection, as the pass does.
double curlRun(const std::filesystem::path& work, const bench::FtpServer& server,
               const std::string& productDir, const std::vector<std::string>& names)
{
    std::filesystem::path out = work / "curl";
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    std::string config;
    for (const std::string& name : names)
        config += "url = \"ftp://127.0.0.1:" + server.port() + productDir + "bin/" + name +
                  "\"\noutput = \"" + (out / name).string() + "\"\n";
    // One curl process reads all url and output pairs from this file, which is written before the
    // clock starts.
    bench::write(work / "curl.config", config);
    auto start = Clock::now();
    // Active mode: "-" offers the control connection's own address, and --disable-eprt makes curl
    // send PORT.
    run("curl -s --ftp-port - --disable-eprt -u " + std::string(bench::FtpServer::kUser) + ":" +
        bench::FtpServer::kPassword + " -K " + (work / "curl.config").string());
    return since(start);
}

double sha256sumRun(const std::filesystem::path& file)
{
    auto start = Clock::now();
    run("sha256sum " + file.string() + " >/dev/null");
    return since(start);
}

}  // namespace

int main(int argc, char* argv[])
{
    // The || stops at argc < 3, so argv[1] is read only when it exists.
    if (argc < 3 || (std::string(argv[1]) != "files" && std::string(argv[1]) != "mib")) {
        std::fprintf(stderr, "usage: updater_pass_bench files|mib AMOUNT...\n");
        return 2;
    }
    const bool large = std::string(argv[1]) == "mib";
    std::filesystem::path work = std::filesystem::temp_directory_path() / "updater-pass-bench";
    std::filesystem::remove_all(work);
    try {
        std::vector<std::size_t> amounts;
        std::vector<std::vector<std::string>> names;
        std::vector<PublicKey> keys;
        for (int i = 2; i < argc; ++i) {
            amounts.push_back(std::strtoul(argv[i], nullptr, 10));
            std::filesystem::path product = work / "root" / ("case" + std::to_string(i)) / "product";
            names.push_back(makeRelease(product, large, amounts.back()));
            keys.push_back(bench::publishRelease(product));
        }
        bench::FtpServer server(work / "root", work);
        for (std::size_t c = 0; c < amounts.size(); ++c) {
            // The folders were numbered by argument index, which starts at 2, so c = 0 is /case2.
            std::string productDir = "/case" + std::to_string(c + 2) + "/product/";
            std::vector<double> ours, curl, hash;
            for (int r = 0; r < kRuns; ++r) {
                // The updater and curl take turns within each run, so a change in the machine's
                // load falls on both.
                ours.push_back(updaterRun(work / "program", server, productDir, keys[c], names[c].size()));
                curl.push_back(curlRun(work, server, productDir, names[c]));
                // The 0.0 for small files makes the base below curl's time alone.
                hash.push_back(large ? sha256sumRun(work / "curl" / names[c].front()) : 0.0);
                std::printf("  run %d: pass %.3f s, curl %.3f s%s\n", r + 1, ours.back(), curl.back(),
                            large ? (", sha256sum " + std::to_string(hash.back()) + " s").c_str() : "");
            }
            // With medians of 1.0 s for curl and 0.5 s for sha256sum the base is 1.5 s, and a pass
            // of 1.8 s prints as 1.20.
            double base = bench::median(curl) + bench::median(hash);
            std::printf("%zu %s: median pass %.3f s, curl %.3f s%s; pass / %s %.2f\n", amounts[c],
                        large ? "MiB" : "files", bench::median(ours), bench::median(curl),
                        large ? (", sha256sum " + std::to_string(bench::median(hash)) + " s").c_str() : "",
                        large ? "(curl + sha256sum)" : "curl", bench::median(ours) / base);
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        // The work folder stays, so the log named in the message can be read; the next start
        // removes it.
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::filesystem::remove_all(work);
    return 0;
}
