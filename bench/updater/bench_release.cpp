/*
 * Sets up both ends of an update for a benchmark: a signed release behind a local FTP server, and
 * a program folder that is to fetch it. The product files come first, then publishRelease signs
 * them and returns the public key. makeProgramFolder needs that key and a running FtpServer, since
 * it writes the key and the server's port into the settings. The release carries client version 2
 * and the program folder version 1, so the release is the newer one.
 */
#include "bench_release.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace bench {

void write(const std::filesystem::path& file, const std::string& bytes)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// A file that cannot be opened gives an empty list. A line that ends in CR LF keeps its CR.
std::vector<std::string> lines(const std::filesystem::path& file)
{
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // An even count gives the upper of the two middle values: 1, 2, 3, 4 gives 3. The list must
    // not be empty.
    return v[v.size() / 2];
}

std::string noise(std::size_t size, std::mt19937_64& random)
{
    std::string bytes(size, '\0');
    // Fills whole 8-byte words; a remainder stays zero, so a size of 20 gives 16 random bytes and
    // 4 zeros.
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t word = random();
        std::copy_n(reinterpret_cast<const char*>(&word), 8, bytes.data() + i);
    }
    return bytes;
}

updater::PublicKey publishRelease(const std::filesystem::path& product)
{
    write(product / "version.ini", "[lkdatacont]\r\nclient_version=2\r\ndatabase_version=1\r\n");
    auto [publicKey, secretKey] = updater::makeKeyPair();
    // Taken after version.ini is written, so that file is covered, and before this call writes the
    // manifest and signature files. The signature is made over the same string that goes to disk.
    std::string manifest = updater::Manifest::ofFolder(product).serialize();
    write(product / updater::kManifestFile, manifest);
    write(product / updater::kSignatureFile, updater::signManifest(manifest, secretKey));
    return publicKey;
}

FtpServer::FtpServer(const std::filesystem::path& root, const std::filesystem::path& work,
                     const std::filesystem::path& commandLog, long slowRate)
{
    std::filesystem::path portFile = work / "ftp.port";
    // A port file left by an earlier server would end the wait below at once, with the wrong port.
    std::filesystem::remove(portFile);
    pid_ = fork();
    if (pid_ == 0) {
        int quiet = open((work / "server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(quiet, 1);
        dup2(quiet, 2);
        std::vector<std::string> args = {"python3",     UPDATER_SCRIPTS_DIR "/ftp-server.py",
                                         "--root",      root.string(),
                                         "--user",      kUser,
                                         "--password",  kPassword,
                                         "--port-file", portFile.string()};
        if (!commandLog.empty()) {
            args.push_back("--command-log");
            args.push_back(commandLog.string());
        }
        if (slowRate > 0) {
            args.push_back("--slow-rate");
            args.push_back(std::to_string(slowRate));
        }
        // The pointers lead into the strings of args, so args must not change from here until
        // execv.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv("/usr/bin/python3", argv.data());
        // Reached when execv fails; _exit ends the child without running exit handlers or flushing
        // stdio buffers inherited from the parent.
        _exit(127);
    }
    // Waits at most 200 times 50 ms, about 10 seconds.
    for (int i = 0; i < 200 && !std::filesystem::exists(portFile); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream(portFile) >> port_;
    if (port_.empty()) {
        // The destructor does not run when a constructor throws, so the child is stopped and
        // reaped here.
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error("the FTP server did not start (see " + (work / "server.log").string() + ")");
    }
}

FtpServer::~FtpServer()
{
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

void makeProgramFolder(const std::filesystem::path& program, const FtpServer& server,
                       const std::string& productDir, const updater::PublicKey& key,
                       const std::string& loginSuffix)
{
    std::filesystem::create_directories(program / "Update" / "nowlog");
    write(program / "datainit.inf",
          "[lkdatacont]\r\nupdate=127.0.0.1:" + server.port() + "\r\ndatapw=0\r\nftpuser=" +
              FtpServer::kUser + loginSuffix + "\r\nftppw=" + FtpServer::kPassword +
              "\r\nserver=127.0.0.1\r\nport=1\r\nclient_version=1\r\nproductdir=" + productDir +
              "\r\npublisherkey=" + updater::toHex(key.data(), key.size()) + "\r\n");
}

}  // namespace bench
