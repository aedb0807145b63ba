// The signed release manifest. The publisher lists every file of a release
// folder with its size and SHA-256 digest, by its path relative to the product
// folder, together with the release's versions (those of its version.ini), and
// signs the list with Ed25519. The updater holds the publisher's public key,
// checks the signature once per download pass, the versions against the
// server's version.ini and the installed ones, then each fetched file against
// its line before it keeps, runs or installs it.
//
// release.manifest (UTF-8, one line per file, sorted by path):
//   LUMORA-RELEASE-MANIFEST 2
//   versions <client_version> <database_version>
//   <64 hex digits of SHA-256> <size in bytes> <path with "/" separators>
// A manifest of the first form (header "LUMORA-RELEASE-MANIFEST 1", no versions
// line) still reads, without versions.
// release.manifest.sig: the 64-byte detached signature of the whole manifest
// file, as 128 hex digits.
#pragma once

#include "version_number.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace updater {

inline constexpr const char* kManifestFile = "release.manifest";
inline constexpr const char* kSignatureFile = "release.manifest.sig";
inline constexpr std::string_view kManifestHeader = "LUMORA-RELEASE-MANIFEST 2";
inline constexpr std::string_view kManifestHeaderUnversioned = "LUMORA-RELEASE-MANIFEST 1";

using PublicKey = std::array<std::uint8_t, 32>;
using SecretKey = std::array<std::uint8_t, 64>;
using Digest = std::array<std::uint8_t, 32>;

struct ManifestEntry {
    Digest sha256{};
    std::int64_t size = 0;
    bool operator==(const ManifestEntry&) const = default;
};

class Manifest {
public:
    // nullopt when the text is not a manifest (header, line form, repeated path).
    static std::optional<Manifest> parse(std::string_view text);
    // The manifest of every regular file under `releaseDir` but the manifest's own two
    // files, with the versions of its version.ini; links and special files are left
    // out. Throws when the folder has no version.ini.
    static Manifest ofFolder(const std::filesystem::path& releaseDir);

    const ManifestEntry* find(const std::string& path) const;
    // The release's versions; nullopt for a manifest of the first form.
    const std::optional<VersionPair>& versions() const { return versions_; }
    const std::map<std::string, ManifestEntry>& entries() const { return entries_; }
    std::string serialize() const;

private:
    std::map<std::string, ManifestEntry> entries_;
    std::optional<VersionPair> versions_;
};

// An entry as a manifest line begins: "<64 hex digits of SHA-256> <size>".
std::string formatEntry(const ManifestEntry& entry);
std::optional<ManifestEntry> parseEntry(std::string_view text);

std::optional<PublicKey> parsePublicKey(std::string_view hex);
std::optional<SecretKey> parseSecretKey(std::string_view hex);
std::string toHex(const std::uint8_t* data, std::size_t size);

// A new Ed25519 key pair.
std::pair<PublicKey, SecretKey> makeKeyPair();
// The signature file's text for `manifestText`.
std::string signManifest(std::string_view manifestText, const SecretKey& key);
// True when `signatureText` (hex, blanks around it ignored) signs `manifestText`.
bool signatureValid(std::string_view manifestText, std::string_view signatureText, const PublicKey& key);

// Size and SHA-256 of bytes given piece by piece, with the fastest SHA-256 the
// system has (libcrypto on Linux, CNG on Windows).
class DigestBuilder {
public:
    DigestBuilder();
    ~DigestBuilder();
    DigestBuilder(const DigestBuilder&) = delete;
    DigestBuilder& operator=(const DigestBuilder&) = delete;

    void add(std::string_view bytes);
    ManifestEntry finish();

private:
    struct State;
    std::unique_ptr<State> state_;
    std::int64_t size_ = 0;
};

// Size and SHA-256 of a file (a link followed); nullopt when it cannot be read.
std::optional<ManifestEntry> describeFile(const std::filesystem::path& file);

}  // namespace updater
