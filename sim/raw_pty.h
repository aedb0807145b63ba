// A pseudo-terminal in raw mode, POSIX only: the virtual reader's serial line and the Windows
// tests' pty relay both stand on one.
#pragma once

#include <cstdint>
#include <string>

namespace korvel::sim {

class raw_pty {
public:
    raw_pty();  // throws std::runtime_error when no pseudo-terminal can be had
    ~raw_pty();
    raw_pty(const raw_pty&) = delete;
    raw_pty& operator=(const raw_pty&) = delete;

    int master() const { return master_; }
    int slave() const { return slave_; }
    // The device path a serial port opens (the slave side).
    const std::string& path() const { return path_; }
    // The line speed the host set on the slave side, in bits per second (0 when unknown).
    uint32_t line_speed() const;

private:
    int master_ = -1;
    int slave_ = -1;  // kept open so that the master never sees the line hang up
    std::string path_;
};

}  // namespace korvel::sim
