// What korvel-cli needs from its platform: text conversion between the terminal's encoding and
// the reader's (GB2312, GBK), where the program lies, the environment the library reads, and the
// local time. POSIX uses iconv and the locale; Windows the code page calls.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::cli {

// Converts between encodings named "UTF-8", "GBK", "GB2312" or as terminal_encoding() and
// library_text_encoding() give them; nullopt when a character has no place in `to`.
std::optional<std::string> convert_text(std::string_view text, const std::string& to,
                                        const std::string& from);

// The encoding of what the user types and sees.
std::string terminal_encoding();
// The encoding of the identity card's texts as the library hands them over (the user's default
// code page). When that cannot hold Chinese characters (a plain C locale), a Chinese-capable one
// is taken for the rest of the program, and the returned text says so; otherwise it is empty.
std::string use_a_text_encoding_that_holds_chinese();
std::string library_text_encoding();

// The folder that holds korvel-cli itself.
std::filesystem::path program_folder();

void set_environment(const std::string& name, const std::string& value);

// The host's local time.
std::tm local_time(std::time_t t);

}  // namespace korvel::cli
