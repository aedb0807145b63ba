// Real faults for the updater's tests, each undone when its object goes,
// whatever the test's outcome:
//   Tmpfs           a small file system of its own over a folder, to fill up
//   Immutable       a file nobody, root included, may replace or delete
//   BindMount       a file mounted over another: renaming over it fails with EBUSY
//   RunningProgram  a program file that is running (writing it fails with ETXTBSY)
// Mounts and the immutable flag need root (CI runs as root); tests skip without
// it (kFaultsNeedRoot gives the reason). On Windows there is no small file system
// to mount, and a file that cannot be replaced is one held open without sharing.
#pragma once

#ifndef _WIN32
#  include <sys/types.h>
#endif

#include <cstddef>
#include <filesystem>
#include <string>

class Tmpfs {
public:
    // Mounts `bytes` of tmpfs over the (empty) folder `dir`.
    Tmpfs(std::filesystem::path dir, std::size_t bytes);
    ~Tmpfs();
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;

    // Changes the size; what it holds stays.
    void resize(std::size_t bytes);
    // Writes one file of zeros until the file system is full.
    void fill(const std::string& name) const;

    // Whether this process may mount and set the immutable flag.
    static bool available();

private:
    std::filesystem::path dir_;
};

class Immutable {
public:
    explicit Immutable(std::filesystem::path file);
    ~Immutable();
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;
    void release();

    // Whether this process can make a file that nobody may replace.
    static bool available();

private:
    std::filesystem::path file_;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    bool set_ = false;
#endif
};

#ifndef _WIN32
class BindMount {
public:
    BindMount(const std::filesystem::path& source, std::filesystem::path target);
    ~BindMount();
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
    void release();

private:
    std::filesystem::path target_;
    bool mounted_ = false;
};

class RunningProgram {
public:
    // Copies a program that waits into `file` and runs it from there.
    explicit RunningProgram(const std::filesystem::path& file);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    bool running() const;

private:
    pid_t pid_ = -1;
};

#endif

#ifdef _WIN32
inline constexpr const char* kFaultsNeedRoot =
    "Windows has no small file system of its own to mount and fill";
#else
inline constexpr const char* kFaultsNeedRoot = "mounting a tmpfs and setting the immutable flag need root";
#endif
