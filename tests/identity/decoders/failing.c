/* Stand-in photo decoder that fails: it leaves a bitmap file behind and still reports failure,
   so a test sees that nothing is taken from a decoder that did not return 1. Declared with the
   convention the library calls it with (__stdcall on 32-bit Windows), or the call unbalances the
   stack there. */
#include <stdio.h>

#include "korvel.h"

#ifdef _WIN32
#  define DECODER_EXPORT __declspec(dllexport)
#else
#  define DECODER_EXPORT __attribute__((visibility("default")))
#endif

DECODER_EXPORT int KORVEL_CALL GetBmp(const char* photo_file, int one)
{
    FILE* out = fopen("~tmp.bmp", "wb");
    (void)photo_file;
    (void)one;
    if (out) {
        fputs("BM not a bitmap", out);
        fclose(out);
    }
    return 0;
}
