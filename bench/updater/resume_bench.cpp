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
#include "download_pass.h"
#include "handover.h"
#include "manifest.h"
#include "update_check.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace updater;

void write(const std::filesystem::path& file, const std::string& bytes)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

std::string randomBytes(std::size_t n)
{
    std::mt19937_64 gen(42);
    std::string s(n, '\0');
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
        std::uint64_t w = gen();
        std::copy_n(reinterpret_cast<const char*>(&w), 8, s.data() + i);
    }
    return s;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Ticked : PassView {
    bool rowTicked(std::size_t) override { return true; }
    void rowStatus(std::size_t, RowStatus) override {}
    void expectedSize(std::int64_t) override {}
    void scriptLog(const std::string&) override {}
    void rowPassed() override {}
};

class Server {
public:
    Server(const std::filesystem::path& work, long slowRate)
    {
        std::filesystem::remove(work / "port");
        pid_ = fork();
        if (pid_ == 0) {
            int quiet = open((work / "server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(quiet, 1);
            dup2(quiet, 2);
            std::string rate = std::to_string(slowRate);
            execl("/usr/bin/python3", "python3", UPDATER_SCRIPTS_DIR "/ftp-server.py", "--root",
                  (work / "root").c_str(), "--user", "bench", "--password", "bench-pass", "--port-file",
                  (work / "port").c_str(), "--slow-rate", rate.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 200 && !std::filesystem::exists(work / "port"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream(work / "port") >> port_;
    }
    ~Server()
    {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    const std::string& port() const { return port_; }

private:
    pid_t pid_ = -1;
    std::string port_;
};

// One check and pass after the cut; false when the file did not arrive whole.
bool finishPass(const std::filesystem::path& program, const std::string& datainit, double& seconds)
{
    write(program / "datainit.inf", datainit);
    Settings settings(program, std::nullopt);
    UpdateLog log(program);
    FtpClient ftp;
    Database db;
    CheckView checkView;
    Ticked view;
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

    const std::string content = randomBytes(mib << 20);
    const std::string cut = content.substr(0, content.size() / 10 * 9);
    write(product / "bin" / "big.bin", content);
    write(product / "log" / "2.ini", "[big]\r\nName=bin/big.bin\r\ntype=BIN\r\n");
    write(product / "version.ini", "[lkdatacont]\r\nclient_version=2\r\ndatabase_version=1\r\n");
    auto [publicKey, secretKey] = makeKeyPair();
    std::string manifest = Manifest::ofFolder(product).serialize();
    write(product / kManifestFile, manifest);
    write(product / kSignatureFile, signManifest(manifest, secretKey));

    struct Line {
        const char* name;
        long rate;
        const char* suffix;
    };
    const Line lines[] = {{"loopback", 0, ""}, {"limited", slowMibPerSecond << 20, "-slow"}};
    std::printf("a pass after the line dropped at 90%% of a %zu MiB file (median of 3)\n", mib);
    for (const Line& line : lines) {
        Server server(work, line.rate > 0 ? line.rate : 1);
        if (server.port().empty()) {
            std::fprintf(stderr, "the FTP server did not start\n");
            return 1;
        }
        std::string datainit = "[lkdatacont]\r\nupdate=127.0.0.1:" + server.port() +
                               "\r\ndatapw=0\r\nftpuser=bench" + line.suffix +
                               "\r\nftppw=bench-pass\r\nserver=127.0.0.1\r\nport=1\r\nclient_version=1\r\n"
                               "productdir=/product/\r\npublisherkey=" +
                               toHex(publicKey.data(), publicKey.size()) + "\r\n";
        std::vector<double> times[2];  // [0] fetched whole, [1] continued
        for (int run = 0; run < 6; ++run) {
            bool resume = run % 2 == 1;
            std::filesystem::remove_all(program);
            std::filesystem::create_directories(program / "Update" / "nowlog");
            if (resume) write(program / "Update" / "big.bin.part", cut);
            double seconds = 0;
            if (!finishPass(program, datainit, seconds)) {
                std::fprintf(stderr, "the pass did not deliver the file (see %s)\n",
                             (program / kLogFile).c_str());
                return 1;
            }
            times[resume].push_back(seconds);
            std::printf("  %s, %s: %.3f s\n", line.name, resume ? "continued" : "whole", seconds);
        }
        std::printf("%s%s: whole %.3f s, continued %.3f s (%.1fx)\n", line.name,
                    line.rate > 0 ? (" at " + std::to_string(slowMibPerSecond) + " MiB/s").c_str() : "",
                    median(times[0]), median(times[1]), median(times[0]) / median(times[1]));
    }
    std::filesystem::remove_all(work);
    return 0;
}
