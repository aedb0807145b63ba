#include "faults.h"

#include <windows.h>

#include <stdexcept>
#include <string>
#include <system_error>

Tmpfs::Tmpfs(std::filesystem::path dir, std::size_t) : dir_(std::move(dir))
{
    throw std::runtime_error(kFaultsNeedRoot);
}

Tmpfs::~Tmpfs() = default;

void Tmpfs::resize(std::size_t) {}

void Tmpfs::fill(const std::string&) const {}

bool Tmpfs::available()
{
    return false;
}

// Opened without sharing but for reading: nobody may replace, rename or delete the file
// while the handle is open, as with a file another program holds.
Immutable::Immutable(std::filesystem::path file) : file_(std::move(file))
{
    HANDLE handle =
        ::CreateFileW(file_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                "cannot hold " + file_.string());
    handle_ = handle;
}

Immutable::~Immutable()
{
    release();
}

void Immutable::release()
{
    if (handle_ != nullptr) ::CloseHandle(handle_);
    handle_ = nullptr;
}

bool Immutable::available()
{
    return true;
}
