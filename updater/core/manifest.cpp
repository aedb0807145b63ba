/*
 * Builds, writes, reads and signs the list of a release's files. On the publishing side the data
 * runs from ofFolder through serialize to signManifest; on the reading side signatureValid and
 * parse take the same text, and find then gives the entry to compare a file with. parse does not
 * look at the signature, so the caller has to check it separately. Malformed text gives nullopt,
 * while a release folder that cannot be listed throws.
 */
#include "manifest.h"

#include "local_paths.h"
#include "settings.h"

#include <sodium.h>

#include <charconv>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace updater {
namespace {

void initSodiumOnce()
{
    static std::once_flag once;
    // If the start throws, the once_flag stays unset and the next call tries again. sodium_init
    // returns 1 when it has already run, so only a negative value is a failure.
    std::call_once(once, [] {
        if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
    });
}

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> fromHex(std::string_view hex)
{
    constexpr std::string_view blanks = " \t\r\n";
    // Blanks are dropped at both ends only, which lets a signature file end in a line break; a
    // blank between digits is still refused.
    size_t first = hex.find_first_not_of(blanks);
    if (first == std::string_view::npos) return std::nullopt;
    hex = hex.substr(first, hex.find_last_not_of(blanks) - first + 1);
    std::array<std::uint8_t, N> out{};
    size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, sodium_hex2bin stops at a character that is no hex digit without
    // reporting an error, so the length and the end position must be checked as well. Digits of
    // either case are accepted.
    if (hex.size() != 2 * N ||
        sodium_hex2bin(out.data(), out.size(), hex.data(), hex.size(), nullptr, &length, &end) != 0 ||
        length != N || end != hex.data() + hex.size())
        return std::nullopt;
    return out;
}

std::string relativeName(const std::filesystem::path& file, const std::filesystem::path& root)
{
    return std::filesystem::relative(file, root).generic_string();
}

constexpr std::string_view kVersionsWord = "versions ";

std::optional<int> plainNumber(std::string_view text)
{
    int value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "7 " and "+7" are refused, as is a value too large for
    // int. A minus sign is accepted.
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// "versions <client> <database>"
std::optional<VersionPair> parseVersionsLine(std::string_view line)
{
    if (!line.starts_with(kVersionsWord)) return std::nullopt;
    line.remove_prefix(kVersionsWord.size());
    // "versions 12 7" splits into client 12 and database 7. A third field would stay in the
    // database part and make plainNumber refuse it.
    size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    auto client = plainNumber(line.substr(0, space));
    auto database = plainNumber(line.substr(space + 1));
    if (!client || !database) return std::nullopt;
    return VersionPair{*client, *database};
}

}  // namespace

std::string toHex(const std::uint8_t* data, std::size_t size)
{
    // sodium_bin2hex also writes a closing NUL, so 32 bytes need room for 65 characters, of which
    // 64 are returned.
    std::string hex(size * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), data, size);
    hex.pop_back();
    return hex;
}

std::optional<Manifest> Manifest::parse(std::string_view text)
{
    Manifest m;
    size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view header = text.substr(0, end);
    if (header != kManifestHeader && header != kManifestHeaderUnversioned) return std::nullopt;
    text.remove_prefix(end + 1);
    // The second form must have its versions line; in the first form the entries follow the header
    // directly.
    if (header == kManifestHeader) {
        end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        m.versions_ = parseVersionsLine(text.substr(0, end));
        if (!m.versions_) return std::nullopt;
        text.remove_prefix(end + 1);
    }
    while (!text.empty()) {
        end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;  // every line ends with a line break
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        // Only the first two spaces separate fields, so a path may itself contain spaces: "<hex>
        // 10 a b.txt" names "a b.txt".
        size_t firstSpace = line.find(' ');
        size_t secondSpace =
            firstSpace == std::string_view::npos ? firstSpace : line.find(' ', firstSpace + 1);
        if (secondSpace == std::string_view::npos) return std::nullopt;
        auto entry = parseEntry(line.substr(0, secondSpace));
        std::string path(line.substr(secondSpace + 1));
        if (!entry || path.empty()) return std::nullopt;
        // emplace leaves an existing entry alone and returns false, so a path listed twice refuses
        // the whole text rather than letting one line win.
        if (!m.entries_.emplace(std::move(path), *entry).second) return std::nullopt;
    }
    return m;
}

Manifest Manifest::ofFolder(const std::filesystem::path& releaseDir)
{
    Manifest m;
    std::filesystem::path versionFile = resolveChild(releaseDir, "version.ini");
    if (!std::filesystem::is_regular_file(versionFile))
        throw std::runtime_error("the release folder " + releaseDir.string() + " has no version.ini");
    m.versions_ = readVersionFile(versionFile);
    for (auto it = std::filesystem::recursive_directory_iterator(releaseDir); it != std::filesystem::end(it);
         ++it) {
        // is_regular_file follows links, so a link to a file needs the second test to be left out.
        if (!it->is_regular_file() || it->is_symlink()) continue;
        std::string name = relativeName(it->path(), releaseDir);
        // The name is relative to the release folder, so only the two files at its top are
        // skipped; one of the same name in a subfolder is listed.
        if (name == kManifestFile || name == kSignatureFile) continue;
        // The format has no escapes, so a line break in a name would split its entry into two
        // lines.
        if (name.find('\n') != std::string::npos)
            throw std::runtime_error("a file name holds a line break: " + name);
        auto entry = describeFile(it->path());
        if (!entry) throw std::runtime_error("cannot read " + it->path().string());
        m.entries_.emplace(std::move(name), *entry);
    }
    return m;
}

const ManifestEntry* Manifest::find(const std::string& path) const
{
    // The match is exact, case included. The pointer leads into this manifest's map and must not
    // outlive it.
    auto it = entries_.find(path);
    return it == entries_.end() ? nullptr : &it->second;
}

std::string Manifest::serialize() const
{
    // A manifest without versions is written in the first form, so parse reads it back as it was.
    // The map's order sorts the lines, and equal content therefore gives equal bytes to sign.
    std::string text(versions_ ? kManifestHeader : kManifestHeaderUnversioned);
    text += '\n';
    if (versions_)
        text += std::string(kVersionsWord) + std::to_string(versions_->client) + " " +
                std::to_string(versions_->database) + "\n";
    for (const auto& [path, entry] : entries_) text += formatEntry(entry) + " " + path + "\n";
    return text;
}

std::string formatEntry(const ManifestEntry& entry)
{
    return toHex(entry.sha256.data(), entry.sha256.size()) + " " + std::to_string(entry.size);
}

std::optional<ManifestEntry> parseEntry(std::string_view text)
{
    size_t space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    auto digest = fromHex<32>(text.substr(0, space));
    std::string_view sizeText = text.substr(space + 1);
    std::int64_t size = -1;
    auto [ptr, ec] = std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), size);
    // A size of 0 is valid and a negative one is not. Anything after the size, even a blank,
    // refuses the entry.
    if (!digest || ec != std::errc() || ptr != sizeText.data() + sizeText.size() || size < 0)
        return std::nullopt;
    return ManifestEntry{*digest, size};
}

std::optional<PublicKey> parsePublicKey(std::string_view hex)
{
    return fromHex<32>(hex);
}

std::optional<SecretKey> parseSecretKey(std::string_view hex)
{
    return fromHex<64>(hex);
}

std::pair<PublicKey, SecretKey> makeKeyPair()
{
    initSodiumOnce();
    PublicKey pk{};
    SecretKey sk{};
    crypto_sign_keypair(pk.data(), sk.data());
    return {pk, sk};
}

std::string signManifest(std::string_view manifestText, const SecretKey& key)
{
    initSodiumOnce();
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(manifestText.data()), manifestText.size(),
                         key.data());
    // The 64 signature bytes become 128 hex digits and a line break, which fromHex drops again on
    // reading.
    return toHex(signature.data(), signature.size()) + "\n";
}

bool signatureValid(std::string_view manifestText, std::string_view signatureText, const PublicKey& key)
{
    initSodiumOnce();
    auto signature = fromHex<crypto_sign_BYTES>(signatureText);
    // Text that is not a whole signature gives false before libsodium is asked. The check covers
    // the exact bytes, so the manifest must be passed as it was read, without changed line breaks.
    return signature && crypto_sign_verify_detached(
                            signature->data(), reinterpret_cast<const unsigned char*>(manifestText.data()),
                            manifestText.size(), key.data()) == 0;
}

}  // namespace updater
