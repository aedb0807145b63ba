// The platform's part of the photo conversion: creating the temporary photo file and running the
// outside photo decoder (wltrs.dll on Windows, libwltrs.so elsewhere), and handing its bitmap on.
// One source per platform.
#pragma once

#include <cstdio>

#include "korvel.h"

namespace korvel {

// The decoder's GetBmp(photo file, 1): 1 when it wrote the bitmap.
using get_bmp_function = int(KORVEL_CALL*)(const char* photo_file, int one);

// Opens a file that did not exist for binary writing, readable only by its owner where the system
// has such rights; nullptr when the name exists or the file cannot be created.
std::FILE* create_new_file(const char* name);

// Loads the decoder, calls its GetBmp(photo_file, 1) and releases it again. Returns GetBmp's
// result (1 = the bitmap was written), or -1 when the decoder or its GetBmp is missing.
int run_photo_decoder(const char* photo_file);

// Copies a file over `to`, replacing a file there. False when it cannot.
bool copy_file_replacing(const char* from, const char* to);

}  // namespace korvel
