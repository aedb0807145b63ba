// Scrambled settings values: two hexadecimal digits per byte, byte i XORed with
// byte (i mod 8) of the installation's SettingsKey.
//
// The SettingsKey belongs to the installation, not to the program: it is read
// from the environment variable UPDATER_SETTINGS_KEY, else from the file
// "settings.key" in the program folder; both hold 16 hexadecimal digits.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace updater {

using SettingsKey = std::array<std::uint8_t, 8>;

inline constexpr const char* kSettingsKeyVariable = "UPDATER_SETTINGS_KEY";
inline constexpr const char* kSettingsKeyFile = "settings.key";

// Without a key every value decodes to an empty text.
std::string decodeSetting(std::string_view text, const std::optional<SettingsKey>& key);
std::string encodeSetting(std::string_view plain, const SettingsKey& key);

// 16 hexadecimal digits, blanks and line breaks around them ignored.
std::optional<SettingsKey> parseSettingsKey(std::string_view text);
std::string formatSettingsKey(const SettingsKey& key);
std::optional<SettingsKey> loadSettingsKey(const std::filesystem::path& programDir);

}  // namespace updater
