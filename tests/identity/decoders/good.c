/* Stand-in photo decoder (libwltrs.so, and wltrs.dll for the Windows run): answers
   GetBmp("~tmp.wlt", 1) with a bitmap made of "BM", the bitmap's length (4 bytes, little-endian)
   and the photo file's bytes, so a test sees exactly what it got. Exported by its plain name and,
   like the library's declaration of it, __stdcall on 32-bit Windows. */
#include <stdio.h>
#include <string.h>

#include "korvel.h"

#ifdef _WIN32
#  define DECODER_EXPORT __declspec(dllexport)
#else
#  define DECODER_EXPORT __attribute__((visibility("default")))
#endif

DECODER_EXPORT int KORVEL_CALL GetBmp(const char* photo_file, int one)
{
    unsigned char photo[4096];
    size_t length;
    unsigned long total;
    unsigned char header[6] = {'B', 'M'};
    FILE* in;
    FILE* out;

    if (one != 1 || strcmp(photo_file, "~tmp.wlt") != 0) return 0;
    in = fopen(photo_file, "rb");
    if (!in) return 0;
    length = fread(photo, 1, sizeof photo, in);
    fclose(in);
    total = (unsigned long)(sizeof header + length);
    header[2] = (unsigned char)total;
    header[3] = (unsigned char)(total >> 8);
    header[4] = (unsigned char)(total >> 16);
    header[5] = (unsigned char)(total >> 24);
    out = fopen("~tmp.bmp", "wb");
    if (!out) return 0;
    fwrite(header, 1, sizeof header, out);
    fwrite(photo, 1, length, out);
    fclose(out);
    return 1;
}
