/*
 * Fetches the server's release.manifest and gives it back only when its signature, its form and
 * its versions hold. fetchSignedRelease does this first; requireNotOlder then compares its result
 * with the installation, and matchesSigned turns one manifest entry into the check handed to a
 * later fetch. Each refusal is a ReleaseRefused whose text says why.
 */
#include "signed_release.h"

namespace updater {
namespace {

std::string versionsText(const VersionPair& v)
{
    return "client " + std::to_string(v.client) + ", database " + std::to_string(v.database);
}

}  // namespace

Manifest fetchSignedRelease(FtpClient& ftp, const std::string& productDir, const std::string& publisherKey,
                            const VersionPair& server)
{
    auto key = parsePublicKey(publisherKey);
    if (!key)
        throw ReleaseRefused("no publisher key (publisherkey in datainit.inf): nothing can be verified");
    std::string text;
    std::string signature;
    try {
        text = ftp.fetchText(productDir + kManifestFile, kManifestLimit);
        signature = ftp.fetchText(productDir + kSignatureFile, kSignatureLimit);
    } catch (const FtpError& e) {
        throw ReleaseRefused(std::string("cannot fetch the release's signed manifest: ") + e.what());
    }
    // The signature covers the text byte for byte as it was fetched, so it is checked before parse
    // reads any of it.
    if (!signatureValid(text, signature, *key))
        throw ReleaseRefused("the release's manifest is not signed by the publisher's key");
    auto manifest = Manifest::parse(text);
    if (!manifest) throw ReleaseRefused("the release's manifest cannot be read");
    if (!manifest->versions())
        throw ReleaseRefused(
            "the release's manifest names no versions: sign the release again with update-publisher");
    const VersionPair& release = *manifest->versions();
    if (release != server)
        throw ReleaseRefused("the server's version.ini (" + versionsText(server) +
                             ") disagrees with the signed release (" + versionsText(release) + ")");
    return *manifest;
}

void requireNotOlder(const Manifest& release, int installedClient, std::optional<int> installedDatabase)
{
    // Needs a manifest that names its versions, which fetchSignedRelease has made sure of.
    const VersionPair& v = *release.versions();
    // One lower number is enough to refuse: with client 12 and database 7 installed, 13 and 6 is
    // refused while 12 and 7 passes. Without an installed database version only the client counts.
    if (v.client < installedClient || (installedDatabase && v.database < *installedDatabase))
        throw ReleaseRefused("the signed release (" + versionsText(v) +
                             ") is older than what is installed (" +
                             versionsText({installedClient, installedDatabase.value_or(0)}) + ")");
}

FtpClient::Check matchesSigned(const ManifestEntry& expected)
{
    // The entry is captured by copy, so the check outlives the caller's entry.
    return [expected](const ManifestEntry& arrived) {
        if (arrived != expected)
            throw ReleaseRefused("the file differs from the signed release (size " +
                                 std::to_string(arrived.size) + ", signed " + std::to_string(expected.size) +
                                 ")");
    };
}

}  // namespace updater
