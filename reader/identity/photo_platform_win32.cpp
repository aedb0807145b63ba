// The photo conversion's platform part on Windows: the decoder is wltrs.dll, loaded afresh for
// each conversion.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "korvel.h"
#include "photo_platform.h"

namespace korvel {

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
bool copy_file_replacing(const char* from, const char* to)
{
    return ::CopyFileA(from, to, FALSE);
}

}  // namespace korvel
