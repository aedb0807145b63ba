/*
 * Computes the size and SHA-256 of bytes handed over in pieces, through libcrypto's EVP calls. The
 * constructor starts the digest, add() feeds and counts, and finish() ends it, once per builder.
 */
#include "manifest.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace updater {

struct DigestBuilder::State {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(context); }
};

DigestBuilder::DigestBuilder() : state_(std::make_unique<State>())
{
    // A failed allocation is caught first; ~State may still run then, as freeing a null context
    // does nothing.
    if (state_->context == nullptr || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("libcrypto cannot start a SHA-256 digest");
}

DigestBuilder::~DigestBuilder() = default;

void DigestBuilder::add(std::string_view bytes)
{
    if (EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) != 1)
        throw std::runtime_error("libcrypto cannot digest the data");
    // Counted only once libcrypto has taken the bytes.
    size_ += static_cast<std::int64_t>(bytes.size());
}

ManifestEntry DigestBuilder::finish()
{
    ManifestEntry entry;
    entry.size = size_;
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(state_->context, entry.sha256.data(), &length) != 1 ||
        length != entry.sha256.size())
        throw std::runtime_error("libcrypto cannot finish the digest");
    return entry;
}

}  // namespace updater
