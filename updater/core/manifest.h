// The signed release manifest. The publisher lists every file of a release
// folder with its size and SHA-256 digest, by its path relative to the product
// folder, and signs the list with Ed25519. The updater holds the publisher's
// public key, checks the signature once per download pass, then checks each
// fetched file against its line before it keeps or runs it.
//
// release.manifest (UTF-8, one line per file, sorted by path):
//   LUMORA-RELEASE-MANIFEST 1
//   <64 hex digits of SHA-256> <size in bytes> <path with "/" separators>
// release.manifest.sig: the 64-byte detached signature of the whole manifest
// file, as 128 hex digits.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace updater {

inline constexpr const char* kManifestFile = "release.manifest";
inline constexpr const char* kSignatureFile = "release.manifest.sig";
inline constexpr std::string_view kManifestHeader = "LUMORA-RELEASE-MANIFEST 1";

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
  // files; links and special files are left out.
  static Manifest ofFolder(const std::filesystem::path& releaseDir);

  const ManifestEntry* find(const std::string& path) const;
  const std::map<std::string, ManifestEntry>& entries() const { return entries_; }
  std::string serialize() const;

 private:
  std::map<std::string, ManifestEntry> entries_;
};

std::optional<PublicKey> parsePublicKey(std::string_view hex);
std::optional<SecretKey> parseSecretKey(std::string_view hex);
std::string toHex(const std::uint8_t* data, std::size_t size);

// A new Ed25519 key pair.
std::pair<PublicKey, SecretKey> makeKeyPair();
// The signature file's text for `manifestText`.
std::string signManifest(std::string_view manifestText, const SecretKey& key);
// True when `signatureText` (hex, blanks around it ignored) signs `manifestText`.
bool signatureValid(std::string_view manifestText, std::string_view signatureText, const PublicKey& key);

// Size and SHA-256 of a file; nullopt when it cannot be read.
std::optional<ManifestEntry> describeFile(const std::filesystem::path& file);

}  // namespace updater
