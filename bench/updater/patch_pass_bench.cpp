// Bytes fetched and pass time for a release whose files are mostly those already
// installed, fetched whole versus as patches, over a slow line. A release of
// `files` files of `size` bytes (incompressible) is installed; the next release
// changes `changed` of them in scattered blocks (`percent` of each file). It is
// published on a vsftpd of our own on 127.0.0.1 that sends at most `rate` bytes
// a second (anon_max_rate) and logs every transfer with its byte count; the
// updater's core checks and runs the pass three times for each way: the release
// signed without patches, then with the publisher's patches from the installed
// release. Prints the changed bytes, the patches' sizes, the bytes each pass
// fetched and the median pass times.
//
//   updater_patch_pass_bench [files 20] [size 7864320] [changed 3] [percent 3] [rate 2000000]
#include "bench_release.h"
#include "download_pass.h"
#include "manifest.h"
#include "release_patches.h"
#include "update_check.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace updater;

// Binds a socket to port 0, which lets the kernel choose a free port, reads the choice back with
// getsockname and closes the socket so that vsftpd can listen there.
int freePort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    close(s);
    return ntohs(address.sin_port);
}

// Bytes of every download vsftpd logged from line `from` on.
std::int64_t downloadedBytes(const std::filesystem::path& log, std::size_t& from)
{
    // Matches only downloads vsftpd logged as OK, so failed ones add nothing; the group captures
    // the byte count. Static, so the pattern is compiled once.
    static const std::regex done(R"(OK DOWNLOAD: .*, (\d+) bytes,)");
    std::ifstream in(log);
    std::int64_t total = 0;
    std::size_t n = 0;
    for (std::string line; std::getline(in, line); ++n) {
        std::smatch m;
        if (n >= from && std::regex_search(line, m, done)) total += std::stoll(m[1]);
    }
    from = n;
    return total;
}

}  // namespace

int main(int argc, char* argv[])
{
    auto arg = [&](int i, long long fallback) { return argc > i ? std::atoll(argv[i]) : fallback; };
    const int files = static_cast<int>(arg(1, 20));
    const auto size = static_cast<std::size_t>(arg(2, 7864320));
    const int changed = static_cast<int>(arg(3, 3));
    const int percent = static_cast<int>(arg(4, 3));
    const long long rate = arg(5, 2000000);

    const std::filesystem::path work = std::filesystem::temp_directory_path() / "updater-patch-pass-bench";
    std::filesystem::remove_all(work);
    const std::filesystem::path product = work / "root" / "product";
    const std::filesystem::path earlier = work / "earlier";
    const std::filesystem::path program = work / "program";
    std::filesystem::create_directories(program / "Update" / "nowlog");

    // The installed release and the new one; the changes are blocks of 4 KiB.
    std::mt19937_64 random(7);
    std::string list;
    std::int64_t changedBytes = 0;
    constexpr std::size_t kBlock = 4096;
    // Each file is written three times: under earlier/ as the base for the patches, straight in
    // the program folder as the installed copy, and under product/ as the new release. Only the
    // first `changed` files differ between them.
    for (int i = 0; i < files; ++i) {
        const std::string name = "f" + std::to_string(i) + ".dll";
        std::string bytes = bench::noise(size, random);
        bench::write(earlier / "bin" / name, bytes);
        bench::write(program / name, bytes);
        if (i < changed) {
            const std::string before = bytes;
            // Rounded down to whole blocks: 3 percent of 7864320 bytes is 235929, which makes 57
            // blocks of 4096.
            const std::size_t blocks = size * static_cast<std::size_t>(percent) / 100 / kBlock;
            for (std::size_t b = 0; b < blocks; ++b) {
                // The offset stays below size - kBlock, so the block ends inside the file and its
                // length does not change. Blocks are not aligned and may overlap.
                const std::size_t at = random() % (size - kBlock);
                bytes.replace(at, kBlock, bench::noise(kBlock, random));
            }
            // Compares byte by byte instead of adding up blocks: overlapping blocks count once,
            // and a random byte that happens to equal the old one does not count.
            for (std::size_t at = 0; at < size; ++at) changedBytes += before[at] != bytes[at];
        }
        bench::write(product / "bin" / name, bytes);
        list += "[" + name + "]\r\nName=bin/" + name + "\r\ntype=BIN\r\n";
    }
    bench::write(product / "log" / "2.ini", list);
    // Version 2 here against client_version=1 in the datainit.inf that each run writes.
    bench::write(product / "version.ini", "[lkdatacont]\r\nclient_version=2\r\ndatabase_version=1\r\n");
    auto [publicKey, secretKey] = makeKeyPair();
    // Describes the product folder as it is at the time of the call, so it must run again after
    // any change there. The signature is made over the same string that is written as the
    // manifest.
    auto sign = [&, &secretKey = secretKey] {
        const std::string manifest = Manifest::ofFolder(product).serialize();
        bench::write(product / kManifestFile, manifest);
        bench::write(product / kSignatureFile, signManifest(manifest, secretKey));
    };

    const int port = freePort();
    const std::filesystem::path transfers = work / "transfers.log";
    std::filesystem::create_directories(work / "empty");
    // background=NO keeps vsftpd in the forked process, so the pid from fork is the one to kill.
    // xferlog_std_format=NO selects vsftpd's own log format, which downloadedBytes parses. The
    // rate limits are in bytes per second.
    bench::write(work / "vsftpd.conf",
                 "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" + std::to_string(port) +
                     "\nbackground=NO\nsecure_chroot_dir=" + (work / "empty").string() +
                     "\nseccomp_sandbox=NO\nport_enable=YES\nconnect_from_port_20=NO\n"
                     "pasv_enable=YES\nanonymous_enable=YES\nno_anon_password=YES\nanon_root=" +
                     (work / "root").string() +
                     "\nftp_username=ftp\nlocal_enable=NO\nwrite_enable=NO\n"
                     "xferlog_enable=YES\nxferlog_std_format=NO\nvsftpd_log_file=" +
                     transfers.string() + "\nanon_max_rate=" + std::to_string(rate) +
                     "\nlocal_max_rate=" + std::to_string(rate) + "\n");
    const pid_t server = fork();
    if (server == 0) {
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 1);
        dup2(quiet, 2);
        execl("/usr/sbin/vsftpd", "vsftpd", (work / "vsftpd.conf").c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and the stdio buffers
        // copied from the parent.
        _exit(127);
    }
    // Gives vsftpd time to start listening before the first check connects.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // Runs one way three times and returns the bytes fetched by the last run, neither a sum nor a
    // median; only the times get a median.
    auto passes = [&](const char* how) {
        std::vector<double> times;
        std::int64_t bytes = 0;
        std::size_t seen = 0;
        // Called only to move `seen` past the transfers that an earlier way left in the log.
        downloadedBytes(transfers, seen);
        for (int run = 0; run < 3; ++run) {
            // Every run from nothing staged: a pass reuses what an earlier one verified.
            std::filesystem::remove_all(program / "Update");
            std::filesystem::create_directories(program / "Update" / "nowlog");
            bench::write(
                program / "datainit.inf",
                "[lkdatacont]\r\nupdate=127.0.0.1:" + std::to_string(port) +
                    "\r\ndatapw=0\r\nftpuser=anonymous\r\nftppw=bench\r\nserver=127.0.0.1\r\nport=1\r\n"
                    "client_version=1\r\nproductdir=/product/\r\nftppassive=1\r\npublisherkey=" +
                    toHex(publicKey.data(), publicKey.size()) + "\r\n");
            Settings settings(program, std::nullopt);
            UpdateLog log(program);
            FtpClient ftp;
            Database db;
            CheckView checkView;
            auto check = UpdateCheck(settings, ftp, db, settings.ftp(false), false, log).run(checkView);
            // Skips what the check downloaded, so the count after the pass holds the pass alone.
            downloadedBytes(transfers, seen);
            bench::AllRowsTicked view;
            const auto t0 = std::chrono::steady_clock::now();
            // No hand-over follows, so the new files are not installed and the next run again
            // starts from the earlier release.
            PassOutcome pass =
                DownloadPass(settings, ftp, db, log).run({check.value_or(CheckResult{}), ""}, view);
            const auto t1 = std::chrono::steady_clock::now();
            ftp.quit();
            // Only the changed files have to be in the plan, so the bound is `changed`, not
            // `files`.
            if (!check || pass.rowFailed || pass.plan.files.size() < static_cast<std::size_t>(changed)) {
                std::fprintf(stderr, "the pass did not stage the changed files (see %s)\n",
                             (program / kLogFile).c_str());
                // std::exit would leave the forked server running, so it is stopped first. The
                // work folder stays for its log.
                kill(server, SIGTERM);
                std::exit(1);
            }
            times.push_back(std::chrono::duration<double>(t1 - t0).count());
            bytes = downloadedBytes(transfers, seen);
        }
        std::printf("%-8s pass: %lld bytes fetched, %.2f x the changed bytes, median of 3 %.2f s\n", how,
                    static_cast<long long>(bytes),
                    static_cast<double>(bytes) / static_cast<double>(changedBytes), bench::median(times));
        return bytes;
    };

    std::printf(
        "release: %d files of %zu bytes, %d changed by %d%% (%lld changed bytes), line %lld bytes/s\n", files,
        size, changed, percent, static_cast<long long>(changedBytes), rate);
    // The whole-file passes must come before makeReleasePatches, while the signed release has no
    // patches in it.
    sign();
    passes("whole");
    const auto t0 = std::chrono::steady_clock::now();
    const auto made = makeReleasePatches(product, {earlier});
    const auto t1 = std::chrono::steady_clock::now();
    std::int64_t patchBytes = 0;
    for (const auto& patch : made) patchBytes += patch.size;
    std::printf("publisher: %zu patches, %lld bytes (%.3f x the changed bytes), made in %.1f s\n",
                made.size(), static_cast<long long>(patchBytes),
                static_cast<double>(patchBytes) / static_cast<double>(changedBytes),
                std::chrono::duration<double>(t1 - t0).count());
    // The first manifest was made before the patches existed; signing again brings it up to date
    // with the folder.
    sign();
    const std::int64_t fetched = passes("patches");
    // The fetched bytes include every completed download of the pass, not just patches, so the
    // ratio can exceed 1.
    std::printf(
        "patches pass fetched %.3f x (the patches' bytes); goal: at most 1.2 x the changed bytes plus "
        "the patches' overhead\n",
        static_cast<double>(fetched) / static_cast<double>(patchBytes));

    kill(server, SIGTERM);
    // Waits until the server has ended before the folder with its configuration and log is
    // deleted.
    waitpid(server, nullptr, 0);
    std::filesystem::remove_all(work);
    return 0;
}
