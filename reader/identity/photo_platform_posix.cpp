// The photo conversion's platform part on POSIX systems: the decoder is libwltrs.so, found by the
// system's library search.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "korvel.h"
#include "photo_platform.h"

namespace korvel {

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

}  // namespace korvel
