/*
 * Translates settings values to and from their scrambled form and obtains the key this needs.
 * Encoding and decoding apply the same XOR, so one undoes the other under the same key. The
 * decoder tolerates damaged text, while the key parser accepts a key whole or not at all.
 */
#include "scramble.h"

#include "local_paths.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace updater {
namespace {

// Gives 0 to 15, or -1 for any other character; callers must test for -1 before they shift the
// value.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

std::string decodeSetting(std::string_view text, const std::optional<SettingsKey>& key)
{
    std::string plain;
    if (!key) return plain;
    // Halving the size drops an odd last digit: "4E5" is read as the single pair 4E.
    for (size_t pair = 0; pair < text.size() / 2; ++pair) {
        int high = hexDigit(text[2 * pair]);
        int low = hexDigit(text[2 * pair + 1]);
        // A bad pair adds nothing but still uses up its key byte.
        if (high < 0 || low < 0) continue;
        // With key byte 0F, the pair 4E gives 4E ^ 0F = 41, the letter A.
        plain.push_back(static_cast<char>((high << 4 | low) ^ (*key)[pair % 8]));
    }
    return plain;
}

std::string encodeSetting(std::string_view plain, const SettingsKey& key)
{
    std::string text;
    text.reserve(plain.size() * 2);
    for (size_t i = 0; i < plain.size(); ++i) {
        // The casts keep the byte within 0 to 255, so both halves are valid indexes into kHex even
        // where char is signed.
        auto b = static_cast<std::uint8_t>(static_cast<std::uint8_t>(plain[i]) ^ key[i % 8]);
        text.push_back(kHex[b >> 4]);
        text.push_back(kHex[b & 0x0F]);
    }
    return text;
}

std::optional<SettingsKey> parseSettingsKey(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return std::nullopt;
    // At least one character is not blank here, so the search from the end cannot fail.
    text = text.substr(first, text.find_last_not_of(blanks) - first + 1);
    if (text.size() != 16) return std::nullopt;
    SettingsKey key{};
    for (size_t i = 0; i < key.size(); ++i) {
        int high = hexDigit(text[2 * i]);
        int low = hexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        key[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return key;
}

std::string formatSettingsKey(const SettingsKey& key)
{
    std::string text;
    for (auto b : key) {
        text.push_back(kHex[b >> 4]);
        text.push_back(kHex[b & 0x0F]);
    }
    return text;
}

std::optional<SettingsKey> loadSettingsKey(const std::filesystem::path& programDir)
{
    // A variable that is set and not empty decides alone: if its text is no valid key the result
    // is no key, and the file is not tried.
    if (const char* fromEnv = std::getenv(kSettingsKeyVariable); fromEnv != nullptr && *fromEnv != '\0')
        return parseSettingsKey(fromEnv);
    std::ifstream in(resolveChild(programDir, kSettingsKeyFile), std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parseSettingsKey(text);
}

}  // namespace updater
