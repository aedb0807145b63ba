// What the updater's pass benchmarks share: a signed release published on a
// local pyftpdlib server, and a program folder whose settings point at it.
#pragma once

#include "download_pass.h"
#include "manifest.h"

#include <sys/types.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace bench {

void write(const std::filesystem::path& file, const std::string& bytes);
std::vector<std::string> lines(const std::filesystem::path& file);
double median(std::vector<double> v);
// `size` bytes of noise (incompressible) from `random`.
std::string noise(std::size_t size, std::mt19937_64& random);

// A pass's view with every row ticked, showing nothing.
struct AllRowsTicked : updater::PassView {
    bool rowTicked(std::size_t) override { return true; }
    void rowStatus(std::size_t, updater::RowStatus) override {}
    void expectedSize(std::int64_t) override {}
    void scriptLog(const std::string&) override {}
    void rowPassed() override {}
};

// Signs the release in `product` (its files and list files written already),
// whose version.ini it writes first; returns the publisher's public key.
updater::PublicKey publishRelease(const std::filesystem::path& product);

// pyftpdlib serving `root` on 127.0.0.1, logging every command to `commandLog`
// when given, sending at `slowRate` bytes a second to the "-slow" login when
// given; stopped by its destructor.
class FtpServer {
public:
    FtpServer(const std::filesystem::path& root, const std::filesystem::path& work,
              const std::filesystem::path& commandLog = {}, long slowRate = 0);
    ~FtpServer();
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;
    const std::string& port() const { return port_; }
    static constexpr const char* kUser = "bench";
    static constexpr const char* kPassword = "bench-pass";

private:
    pid_t pid_ = -1;
    std::string port_;
};

// A program folder at client version 1 whose settings fetch `productDir` from
// `server`, logged in as its user with `loginSuffix` (one of the server's variants).
void makeProgramFolder(const std::filesystem::path& program, const FtpServer& server,
                       const std::string& productDir, const updater::PublicKey& key,
                       const std::string& loginSuffix = "");

}  // namespace bench
