/*
 * Computes the size and SHA-256 of bytes handed over in pieces, through Windows CNG. The
 * constructor starts a hash on the shared provider, add() feeds and counts, and finish() returns
 * both results. A builder serves one digest: its hash takes no more data after finish().
 */
#include "manifest.h"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <system_error>

namespace updater {
namespace {

void check(NTSTATUS status, const char* what)
{
    if (!BCRYPT_SUCCESS(status))
        throw std::system_error(static_cast<int>(status), std::system_category(), what);
}

// The provider is opened once and kept for the program's life: opening it is costly.
BCRYPT_ALG_HANDLE sha256Provider()
{
    // A throw here leaves the static unset, so the next call tries again.
    static BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE opened = nullptr;
        check(::BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0),
              "CNG cannot open SHA-256");
        return opened;
    }();
    return provider;
}

}  // namespace

struct DigestBuilder::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State()
    {
        // Still null when BCryptCreateHash failed and the constructor threw.
        if (hash != nullptr) ::BCryptDestroyHash(hash);
    }
};

DigestBuilder::DigestBuilder() : state_(std::make_unique<State>())
{
    // CNG keeps the hash object itself when given no buffer for it.
    check(::BCryptCreateHash(sha256Provider(), &state_->hash, nullptr, 0, nullptr, 0, 0),
          "CNG cannot start a SHA-256 digest");
}

DigestBuilder::~DigestBuilder() = default;

void DigestBuilder::add(std::string_view bytes)
{
    // Taken before the loop, which shrinks `bytes` to nothing.
    const auto size = static_cast<std::int64_t>(bytes.size());
    while (!bytes.empty()) {
        // CNG takes a 32-bit length, so 2.5 GiB goes in as 1, 1 and 0.5 GiB.
        ULONG piece = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
        check(::BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), piece,
                               0),
              "CNG cannot digest the data");
        bytes.remove_prefix(piece);
    }
    size_ += size;
}

ManifestEntry DigestBuilder::finish()
{
    ManifestEntry entry;
    entry.size = size_;
    check(::BCryptFinishHash(state_->hash, entry.sha256.data(), static_cast<ULONG>(entry.sha256.size()), 0),
          "CNG cannot finish the digest");
    return entry;
}

}  // namespace updater
