// The results of the exported functions, named once. 0 is success and every failure is negative;
// most functions fold every failure of the link, the frame or the reader into `failed`.
#pragma once

#include <cstdint>

namespace korvel::result {

inline constexpr int32_t ok = 0;
inline constexpr int32_t failed = -1;
inline constexpr int32_t value_out_of_range = -2;      // a terminal setting outside its kind's range
inline constexpr int32_t clock_out_of_range = -10;     // a date or time value outside its range
inline constexpr int32_t glyph_file_unreadable = -35;  // chs16.fon cannot be read
inline constexpr int32_t usb_already_closed = -36;     // closing a USB handle whose device is closed
inline constexpr int32_t usb_unavailable = -39;        // no usable USB reader, or its handle is closed
inline constexpr int32_t read_back_differs = -129;     // a memory card did not keep what was written
inline constexpr int32_t length_out_of_range = -143;
inline constexpr int32_t address_out_of_range = -144;

}  // namespace korvel::result
