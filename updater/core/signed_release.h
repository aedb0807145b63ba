// The release as its publisher signed it: the manifest on the server, checked
// against the publisher's key and the server's version.ini once per check. Every
// file the check and the pass read from the server afterwards (the list files,
// the items, the scripts) is taken only when it is the one this manifest names.
#pragma once

#include "ftp_client.h"
#include "manifest.h"
#include "version_number.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace updater {

// Why a release cannot be trusted, in words for the log.
class ReleaseRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The largest manifest and signature read.
inline constexpr std::size_t kManifestLimit = 64u << 20;
inline constexpr std::size_t kSignatureLimit = 4096;

// Fetches release.manifest and its signature from `productDir` and checks them
// against `publisherKey` (hex, from datainit.inf) and the server's version.ini;
// throws ReleaseRefused saying why they do not hold.
Manifest fetchSignedRelease(FtpClient& ftp, const std::string& productDir, const std::string& publisherKey,
                            const VersionPair& server);

// Throws ReleaseRefused when the release is older than what is installed.
void requireNotOlder(const Manifest& release, int installedClient, std::optional<int> installedDatabase);

// Refuses a fetched file that is not the one the manifest names (its size and digest, taken as it arrived).
FtpClient::Check matchesSigned(const ManifestEntry& expected);

}  // namespace updater
