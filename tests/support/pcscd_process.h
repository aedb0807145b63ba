// pcscd in the foreground with the serial readers of one reader.conf folder, its output in a log
// file; stopped by its process id. pcscd listens on one socket for the whole machine: one at a
// time, and none may be running already.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace korvel::test {

inline constexpr const char* pcscd_program = "/usr/sbin/pcscd";

class pcscd_process {
public:
    // debug: pcscd logs every call to the driver (slower); otherwise errors only.
    pcscd_process(const std::filesystem::path& conf_dir, const std::filesystem::path& log, bool debug = true)
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            std::freopen(log.c_str(), "w", stdout);
            ::dup2(::fileno(stdout), 2);
            ::execl(pcscd_program, pcscd_program, "-f", debug ? "-d" : "--error", "-c", conf_dir.c_str(),
                    nullptr);
            ::_exit(127);
        }
    }
    ~pcscd_process() { stop(); }
    pcscd_process(const pcscd_process&) = delete;
    pcscd_process& operator=(const pcscd_process&) = delete;

    // SIGTERM, then a bounded wait; true when it ended by itself.
    bool stop()
    {
        using namespace std::chrono_literals;
        if (pid_ <= 0) return true;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            std::this_thread::sleep_for(100ms);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return false;
    }

private:
    pid_t pid_ = -1;
};

}  // namespace korvel::test
