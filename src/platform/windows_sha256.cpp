// SHA-256 from the system's cryptography (CNG), for the Windows build.

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include "platform/platform.h"

namespace tsmerge {
namespace {

// The SHA-256 provider, opened once: opening a provider is the slow step, and one handle serves
// every hash of every thread.
BCRYPT_ALG_HANDLE sha256Provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    const NTSTATUS opened =
        BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (!BCRYPT_SUCCESS(opened)) return BCRYPT_ALG_HANDLE{nullptr};
    return handle;
  }();
  return provider;
}

class CngSha256 final : public Sha256 {
 public:
  CngSha256() = default;
  ~CngSha256() override { close(); }
  CngSha256(const CngSha256&) = delete;
  CngSha256& operator=(const CngSha256&) = delete;

  // A hash object per message: reusable ones (BCRYPT_HASH_REUSABLE_FLAG) need Windows 8.
  bool start() {
    close();
    const BCRYPT_ALG_HANDLE provider = sha256Provider();
    // No hash object buffer: the system keeps its own (Windows 7 and later).
    failed_ = provider == nullptr ||
              !BCRYPT_SUCCESS(BCryptCreateHash(provider, &hash_, nullptr, 0, nullptr, 0, 0));
    return !failed_;
  }

  void add(std::span<const std::uint8_t> bytes) override {
    // CNG counts in ULONG: long runs go in parts.
    constexpr std::size_t kMostPerCall = std::size_t{1} << 30;
    while (!failed_ && !bytes.empty()) {
      const std::size_t n = std::min(bytes.size(), kMostPerCall);
      // The call takes a non-const pointer but only reads.
      failed_ = !BCRYPT_SUCCESS(BCryptHashData(hash_, const_cast<PUCHAR>(bytes.data()),
                                               static_cast<ULONG>(n), 0));
      bytes = bytes.subspan(n);
    }
  }

  std::optional<Sha256Digest> finish() override {
    Sha256Digest digest{};
    const bool made = !failed_ && BCRYPT_SUCCESS(BCryptFinishHash(
                                      hash_, digest.data(), static_cast<ULONG>(digest.size()), 0));
    start();
    if (!made) return std::nullopt;
    return digest;
  }

 private:
  void close() {
    if (hash_ != nullptr) BCryptDestroyHash(hash_);
    hash_ = nullptr;
  }

  BCRYPT_HASH_HANDLE hash_ = nullptr;
  bool failed_ = true;
};

}  // namespace

std::unique_ptr<Sha256> makeSha256() {
  auto sha = std::make_unique<CngSha256>();
  if (!sha->start()) return nullptr;
  return sha;
}

}  // namespace tsmerge
