// AES-128-CBC from OpenSSL's libcrypto (EVP), for the POSIX build.

#include <openssl/evp.h>

#include <algorithm>
#include <climits>

#include "platform/platform.h"

namespace tsmerge {
namespace {

class OpensslCbcBlocks final : public CbcBlockDecryptor {
 public:
  OpensslCbcBlocks() : context_(EVP_CIPHER_CTX_new()) {}
  ~OpensslCbcBlocks() override { EVP_CIPHER_CTX_free(context_); }
  OpensslCbcBlocks(const OpensslCbcBlocks&) = delete;
  OpensslCbcBlocks& operator=(const OpensslCbcBlocks&) = delete;

  bool start(const AesBlock& key, const AesBlock& iv) {
    // Padding is the caller's (SegmentDecryptor): EVP sees whole blocks only, which is what lets
    // it decrypt in place.
    return context_ != nullptr &&
           EVP_DecryptInit_ex(context_, EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) == 1 &&
           EVP_CIPHER_CTX_set_padding(context_, 0) == 1;
  }

  bool decryptBlocks(std::span<std::uint8_t> blocks) override {
    // EVP counts in int: long runs go in parts of whole blocks.
    constexpr std::size_t kMostPerCall = std::size_t{1} << 30;
    while (!blocks.empty()) {
      const std::size_t n = std::min(blocks.size(), kMostPerCall);
      int written = 0;
      if (EVP_DecryptUpdate(context_, blocks.data(), &written, blocks.data(),
                            static_cast<int>(n)) != 1 ||
          written != static_cast<int>(n)) {
        return false;
      }
      blocks = blocks.subspan(n);
    }
    return true;
  }

 private:
  EVP_CIPHER_CTX* context_;
};

}  // namespace

std::unique_ptr<CbcBlockDecryptor> makeAes128CbcDecryptor(const AesBlock& key, const AesBlock& iv) {
  auto blocks = std::make_unique<OpensslCbcBlocks>();
  if (!blocks->start(key, iv)) return nullptr;
  return blocks;
}

}  // namespace tsmerge
