// How many FTP commands a download pass sends per fetched file, against the
// least the same files need. A release of 100 small files is published on a
// local pyftpdlib that logs every command it receives; the updater's core runs
// a check and a pass (no database, so no script rows), five times, and the
// server's log is counted between them. Prints the commands of the last pass by
// verb, the commands per fetched file beside the minimum (SIZE, one data
// connection, RETR: 3 a file), and the median times of the check and the pass.
//
//   updater_pass_commands_bench [files, default 100]
#include "bench_release.h"

#include "download_pass.h"
#include "handover.h"
#include "update_check.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace updater;

// The verb of a logged command ("<session> <seconds> <command line>").
std::string verb(const std::string& line)
{
    size_t first = line.find(' ', line.find(' ') + 1);
    size_t second = line.find(' ', first + 1);
    return line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

}  // namespace

int main(int argc, char* argv[])
{
    const int files = argc > 1 ? std::atoi(argv[1]) : 100;
    std::filesystem::path work = std::filesystem::temp_directory_path() / "updater-pass-commands-bench";
    std::filesystem::remove_all(work);
    std::filesystem::path product = work / "root" / "product";
    std::filesystem::path program = work / "program";

    std::string list;
    for (int i = 0; i < files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%03d.dll", i);
        bench::write(product / "bin" / name, std::string(1024, static_cast<char>('a' + i % 26)));
        list += "[" + std::string(name) + "]\r\nName=bin/" + name + "\r\ntype=BIN\r\n";
    }
    bench::write(product / "log" / "2.ini", list);
    PublicKey publicKey = bench::publishRelease(product);

    std::filesystem::path commandLog = work / "commands.log";
    std::optional<bench::FtpServer> server;
    try {
        server.emplace(work / "root", work, commandLog);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }

    std::vector<double> checkTimes;
    std::vector<double> passTimes;
    std::map<std::string, int> lastPass;
    for (int run = 0; run < 5; ++run) {
        // A fresh program folder: into one that holds the release already, nothing is fetched.
        std::filesystem::remove_all(program);
        bench::makeProgramFolder(program, *server, "/product/", publicKey);
        Settings settings(program, std::nullopt);
        UpdateLog log(program);
        FtpClient ftp;
        Database db;
        CheckView checkView;
        auto t0 = std::chrono::steady_clock::now();
        auto check = UpdateCheck(settings, ftp, db, settings.ftp(false), false, log).run(checkView);
        auto t1 = std::chrono::steady_clock::now();
        std::size_t before = bench::lines(commandLog).size();
        bench::AllRowsTicked view;
        PassOutcome pass =
            DownloadPass(settings, ftp, db, log).run({check.value_or(CheckResult{}), ""}, view);
        auto t2 = std::chrono::steady_clock::now();
        std::vector<std::string> sent = bench::lines(commandLog);
        if (!check || pass.rowFailed || pass.plan.files.size() < static_cast<std::size_t>(files)) {
            std::fprintf(stderr, "the pass did not fetch every file (see %s)\n",
                         (program / kLogFile).c_str());
            return 1;
        }
        handOver(
            program, pass, [](const auto&, const auto&) {}, log);
        checkTimes.push_back(std::chrono::duration<double>(t1 - t0).count());
        passTimes.push_back(std::chrono::duration<double>(t2 - t1).count());
        lastPass.clear();
        for (std::size_t i = before; i < sent.size(); ++i) ++lastPass[verb(sent[i])];
    }
    server.reset();

    int total = 0;
    std::printf("commands of one pass over %d files:", files);
    for (const auto& [name, count] : lastPass) {
        std::printf(" %s %d", name.c_str(), count);
        total += count;
    }
    // The least: the manifest and its signature (a data connection and RETR each), then
    // each file's SIZE, data connection and RETR.
    int minimum = 2 * 2 + 3 * files;
    std::printf("\npass: %d commands, %.2f per fetched file; the minimum: %d, %.2f per file\n", total,
                static_cast<double>(total) / files, minimum, static_cast<double>(minimum) / files);
    std::printf("median of 5: check %.3f s, pass %.3f s (%d files of 1 KiB over loopback)\n",
                bench::median(checkTimes), bench::median(passTimes), files);
    std::filesystem::remove_all(work);
    return 0;
}
