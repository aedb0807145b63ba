// A private folder for one test, removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / std::string(name); }

private:
    std::filesystem::path path_;
};

// The process's environment, the same way on every platform.
void setEnvironment(const char* name, const char* value);
void unsetEnvironment(const char* name);

// Makes a symbolic link to a file or, with `folder`, to a folder; false where
// the system makes none (Wine).
bool makeLink(const std::filesystem::path& target, const std::filesystem::path& link, bool folder = false);
inline constexpr const char* kNoLinks = "this system cannot make symbolic links";

// Small file helpers shared by the tests.
void writeFile(const std::filesystem::path& file, std::string_view bytes);
std::string readFile(const std::filesystem::path& file);
// `size` bytes that do not compress, the same for the same `seed`.
std::string noiseBytes(std::size_t size, unsigned seed);
// `bytes` with a few scattered changes, as a new build of a program file has them.
std::string withFewChanges(std::string bytes, unsigned seed);
