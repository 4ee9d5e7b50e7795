// AES-128-CBC from the system's cryptography (CNG), for the Windows build.

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstring>

#include "platform/platform.h"

namespace tsmerge {
namespace {

// The AES provider in CBC mode, opened once: opening a provider is the slow step, and one handle
// serves every key of every thread.
BCRYPT_ALG_HANDLE aesCbcProvider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, BCRYPT_AES_ALGORITHM, nullptr, 0))) {
      return BCRYPT_ALG_HANDLE{nullptr};
    }
    auto* mode = reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_CBC));
    if (!BCRYPT_SUCCESS(BCryptSetProperty(handle, BCRYPT_CHAINING_MODE, mode,
                                          sizeof(BCRYPT_CHAIN_MODE_CBC), 0))) {
      BCryptCloseAlgorithmProvider(handle, 0);
      return BCRYPT_ALG_HANDLE{nullptr};
    }
    return handle;
  }();
  return provider;
}

class CngCbcBlocks final : public CbcBlockDecryptor {
 public:
  CngCbcBlocks() = default;
  ~CngCbcBlocks() override {
    if (key_ != nullptr) BCryptDestroyKey(key_);
  }
  CngCbcBlocks(const CngCbcBlocks&) = delete;
  CngCbcBlocks& operator=(const CngCbcBlocks&) = delete;

  bool start(const AesBlock& key, const AesBlock& iv) {
    const BCRYPT_ALG_HANDLE provider = aesCbcProvider();
    if (provider == nullptr) return false;
    AesBlock secret = key;  // the call takes a non-const pointer
    iv_ = iv;
    // No key object buffer: the system keeps its own (Windows 7 and later).
    return BCRYPT_SUCCESS(BCryptGenerateSymmetricKey(provider, &key_, nullptr, 0, secret.data(),
                                                     static_cast<ULONG>(secret.size()), 0));
  }

  bool decryptBlocks(std::span<std::uint8_t> blocks) override {
    constexpr std::size_t kMostPerCall = std::size_t{1} << 30;
    while (!blocks.empty()) {
      const std::size_t n = std::min(blocks.size(), kMostPerCall);
      // The chain is carried here rather than left to what the call does with its IV buffer:
      // the next IV is this run's last ciphertext block, saved before it is decrypted over.
      AesBlock next;
      std::memcpy(next.data(), blocks.data() + n - kAesBlockBytes, kAesBlockBytes);
      AesBlock iv = iv_;
      ULONG written = 0;
      // Input and output may be the same buffer: CNG decrypts in place.
      const NTSTATUS status =
          BCryptDecrypt(key_, blocks.data(), static_cast<ULONG>(n), nullptr, iv.data(),
                        static_cast<ULONG>(iv.size()), blocks.data(), static_cast<ULONG>(n),
                        &written, 0);
      if (!BCRYPT_SUCCESS(status) || written != n) return false;
      iv_ = next;
      blocks = blocks.subspan(n);
    }
    return true;
  }

 private:
  BCRYPT_KEY_HANDLE key_ = nullptr;
  AesBlock iv_{};
};

}  // namespace

std::unique_ptr<CbcBlockDecryptor> makeAes128CbcDecryptor(const AesBlock& key, const AesBlock& iv) {
  auto blocks = std::make_unique<CngCbcBlocks>();
  if (!blocks->start(key, iv)) return nullptr;
  return blocks;
}

}  // namespace tsmerge
