// update-publisher: the publisher's side of the updater's verification.
//
//   update-publisher keygen SECRET_KEY_FILE
//       makes a new Ed25519 key pair, writes the secret key (hex, readable by its
//       owner only) and prints the public key for the installations' datainit.inf
//       (key publisherkey of [lkdatacont]).
//   update-publisher sign SECRET_KEY_FILE RELEASE_DIR [--patch-from EARLIER_DIR]...
//       writes RELEASE_DIR/release.manifest (the release's client_version and
//       database_version from RELEASE_DIR/version.ini, and every regular file of
//       the product folder as it will lie on the server, with size and SHA-256)
//       and its signature RELEASE_DIR/release.manifest.sig. With --patch-from,
//       RELEASE_DIR/patches/ is made anew first: a patch for every file that
//       differs from the same file of an EARLIER_DIR (release_patches.h), signed
//       with the rest; each one kept is printed.
//   update-publisher verify PUBLIC_KEY RELEASE_DIR
//       checks the signature, the versions against version.ini and every file of
//       RELEASE_DIR against the manifest.
//   update-publisher check RELEASE_DIR
//       checks the list files of RELEASE_DIR/log against their rules
//       (release_check.h) and names every one broken.
#include "local_paths.h"
#include "manifest.h"
#include "release_check.h"
#include "release_patches.h"
#include "settings.h"
#include "tools/common/owner_only_files.h"
#include "tools/common/program_info.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace updater;

constexpr const char* kUsage =
    "usage: update-publisher keygen SECRET_KEY_FILE\n"
    "       update-publisher sign SECRET_KEY_FILE RELEASE_DIR [--patch-from EARLIER_DIR]...\n"
    "       update-publisher verify PUBLIC_KEY RELEASE_DIR\n"
    "       update-publisher check RELEASE_DIR\n";

constexpr const char* kHelp =
    "Signs a release folder for the updater's verification and checks it.\n"
    "  keygen SECRET_KEY_FILE   make a new Ed25519 key pair, write the secret key (readable by its\n"
    "                           owner only) and print the public key for the installations'\n"
    "                           datainit.inf (publisherkey of [lkdatacont])\n"
    "  sign SECRET_KEY_FILE RELEASE_DIR [--patch-from EARLIER_DIR]...\n"
    "                           write RELEASE_DIR/release.manifest (the versions of version.ini,\n"
    "                           every file's size and SHA-256) and its signature\n"
    "                           RELEASE_DIR/release.manifest.sig; with --patch-from, first make\n"
    "                           RELEASE_DIR/patches/ anew: a zstd patch from each EARLIER_DIR's\n"
    "                           copy of every file that changed, kept when at most 3/4 of the\n"
    "                           file's size, named patches/<file>/<base SHA-256>-<new SHA-256>.zst\n"
    "  verify PUBLIC_KEY RELEASE_DIR\n"
    "                           check the signature, the versions and every file against the\n"
    "                           manifest\n"
    "  check RELEASE_DIR        check the list files of RELEASE_DIR/log: every BIN name starts with\n"
    "                           bin/, no name twice in a list file, every file listed is in the\n"
    "                           release, no two names differ only in case; names every problem\n"
    "  --help     this text\n"
    "  --version  the kit's version\n";

int usage()
{
    std::cerr << kUsage;
    return 2;
}

std::string readText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeText(const std::filesystem::path& file, std::string_view text)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

int keygen(const std::filesystem::path& secretFile)
{
    if (std::filesystem::exists(secretFile)) {
        std::cerr << "update-publisher: " << secretFile.string() << " exists already\n";
        return 1;
    }
    auto [pk, sk] = makeKeyPair();
    {
        [[maybe_unused]] korvel::OwnerOnlyFiles ownerOnly;
        writeText(secretFile, toHex(sk.data(), sk.size()) + "\n");
    }
    std::cout << toHex(pk.data(), pk.size()) << "\n";
    return 0;
}

int sign(const std::filesystem::path& secretFile, const std::filesystem::path& releaseDir,
         const std::vector<std::filesystem::path>& earlier)
{
    auto sk = parseSecretKey(readText(secretFile));
    if (!sk) {
        std::cerr << "update-publisher: " << secretFile.string() << " holds no secret key\n";
        return 1;
    }
    if (!earlier.empty()) {
        for (const auto& patch : makeReleasePatches(releaseDir, earlier))
            std::cout << patch.path << ": " << patch.size << " bytes for " << patch.wholeSize << "\n";
    }
    std::string manifest = Manifest::ofFolder(releaseDir).serialize();
    writeText(releaseDir / kManifestFile, manifest);
    writeText(releaseDir / kSignatureFile, signManifest(manifest, *sk));
    return 0;
}

int verify(std::string_view publicKey, const std::filesystem::path& releaseDir)
{
    auto pk = parsePublicKey(publicKey);
    if (!pk) {
        std::cerr << "update-publisher: not a public key\n";
        return 1;
    }
    std::string text = readText(releaseDir / kManifestFile);
    auto manifest = Manifest::parse(text);
    if (!manifest || !signatureValid(text, readText(releaseDir / kSignatureFile), *pk)) {
        std::cerr << "update-publisher: the manifest's signature is not valid\n";
        return 1;
    }
    int bad = 0;
    if (!manifest->versions() ||
        *manifest->versions() != readVersionFile(resolveChild(releaseDir, "version.ini"))) {
        std::cerr << "update-publisher: the signed versions differ from version.ini\n";
        ++bad;
    }
    for (const auto& [path, entry] : manifest->entries()) {
        auto actual = describeFile(releaseDir / path);
        if (!actual || *actual != entry) {
            std::cerr << "update-publisher: " << path << " differs from the manifest\n";
            ++bad;
        }
    }
    return bad == 0 ? 0 : 1;
}

int check(const std::filesystem::path& releaseDir)
{
    const auto problems = checkReleaseLists(releaseDir);
    for (const auto& problem : problems) std::cerr << "update-publisher: " << problem << "\n";
    return problems.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (const auto status =
            korvel::program_info::answer(argc, argv, "update-publisher", std::string(kUsage) + kHelp))
        return *status;
    if (argc < 3) return usage();
    std::string_view command = argv[1];
    try {
        if (command == "keygen" && argc == 3) return keygen(argv[2]);
        if (command == "sign" && argc >= 4) {
            std::vector<std::filesystem::path> earlier;
            for (int i = 4; i < argc; i += 2) {
                if (std::string_view(argv[i]) != "--patch-from" || i + 1 == argc) return usage();
                earlier.emplace_back(argv[i + 1]);
            }
            return sign(argv[2], argv[3], earlier);
        }
        if (command == "verify" && argc == 4) return verify(argv[2], argv[3]);
        if (command == "check" && argc == 3) return check(argv[2]);
    } catch (const std::exception& e) {
        std::cerr << "update-publisher: " << e.what() << "\n";
        return 1;
    }
    return usage();
}
