#include "reader/identity/photo_platform.h"

#include "korvel.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#endif

namespace korvel {

namespace {

using get_bmp_function = int(KORVEL_CALL*)(const char* photo_file, int one);

}  // namespace

#ifdef _WIN32

std::FILE* create_new_file(const char* name)
{
    const int fd = ::_open(name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE* file = ::_fdopen(fd, "wb");
    if (!file) ::_close(fd);
    return file;
}

int run_photo_decoder(const char* photo_file)
{
    HMODULE library = ::LoadLibraryA("wltrs.dll");
    if (!library) return -1;
    // Through the generic function pointer type, the one cast the compiler takes without a warning.
    const auto get_bmp =
        reinterpret_cast<get_bmp_function>(reinterpret_cast<void (*)()>(::GetProcAddress(library, "GetBmp")));
    const int result = get_bmp ? get_bmp(photo_file, 1) : -1;
    ::FreeLibrary(library);
    return result;
}

// libstdc++'s filesystem copy refuses an existing destination on Windows even when told to
// overwrite it; the system's own copy replaces it.
bool copy_file_replacing(const char* from, const char* to) { return ::CopyFileA(from, to, FALSE); }

#else

std::FILE* create_new_file(const char* name)
{
    // O_EXCL also refuses a symbolic link left under the name, so nothing is written through it.
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file) ::close(fd);
    return file;
}

int run_photo_decoder(const char* photo_file)
{
    void* library = ::dlopen("libwltrs.so", RTLD_NOW | RTLD_LOCAL);
    if (!library) return -1;
    const auto get_bmp = reinterpret_cast<get_bmp_function>(::dlsym(library, "GetBmp"));
    const int result = get_bmp ? get_bmp(photo_file, 1) : -1;
    ::dlclose(library);
    return result;
}

bool copy_file_replacing(const char* from, const char* to)
{
    std::error_code error;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
    return !error;
}

#endif

}  // namespace korvel
