// Conversion between the updater's file texts (GBK, code page 936) and the
// UTF-8 used for local paths, FTP paths and the window.
#pragma once

#include <string>
#include <string_view>

namespace updater {

// Invalid or truncated sequences become U+FFFD.
std::string gbkToUtf8(std::string_view gbk);

// Characters GBK cannot hold become '?'.
std::string utf8ToGbk(std::string_view utf8);

}  // namespace updater
