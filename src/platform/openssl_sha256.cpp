// SHA-256 from OpenSSL's libcrypto (EVP), for the POSIX build.

#include <openssl/evp.h>

#include "platform/platform.h"

namespace tsmerge {
namespace {

class OpensslSha256 final : public Sha256 {
 public:
  OpensslSha256() : context_(EVP_MD_CTX_new()) {}
  ~OpensslSha256() override { EVP_MD_CTX_free(context_); }
  OpensslSha256(const OpensslSha256&) = delete;
  OpensslSha256& operator=(const OpensslSha256&) = delete;

  bool start() {
    // failed_ starts true, so an object whose start failed ignores every add and its finish gives
    // nothing.
    failed_ = context_ == nullptr || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1;
    return !failed_;
  }

  void add(std::span<const std::uint8_t> bytes) override {
    if (!failed_ && !bytes.empty()) {
      // Once an update fails, later adds are skipped and the next finish returns nothing.
      failed_ = EVP_DigestUpdate(context_, bytes.data(), bytes.size()) != 1;
    }
  }

  std::optional<Sha256Digest> finish() override {
    Sha256Digest digest{};
    unsigned int length = 0;
    const bool made = !failed_ && EVP_DigestFinal_ex(context_, digest.data(), &length) == 1 &&
                      length == digest.size();
    // Restarts after every digest, made or not, so the same object hashes the next input; a failed
    // restart leaves it failed.
    start();
    if (!made) return std::nullopt;
    return digest;
  }

 private:
  EVP_MD_CTX* context_;
  bool failed_ = true;
};

}  // namespace

// Null when the context cannot be made or set up for SHA-256.
std::unique_ptr<Sha256> makeSha256() {
  auto sha = std::make_unique<OpensslSha256>();
  if (!sha->start()) return nullptr;
  return sha;
}

}  // namespace tsmerge
