/* Stand-in photo decoder that fails: it leaves a bitmap file behind and still reports failure,
   so a test sees that nothing is taken from a decoder that did not return 1. */
#include <stdio.h>

__attribute__((visibility("default"))) int GetBmp(const char* photo_file, int one)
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
