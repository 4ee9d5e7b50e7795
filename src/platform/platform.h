#pragma once

#include "merge/file_access.h"
#include "merge/path_rules.h"
#include "merge/segment_cipher.h"
#include "report/sha256.h"

namespace tsmerge {

// The file access of the platform this program is built for: the one place that calls the
// system's file functions. CMake builds one unit behind this header (posix_file_access.cpp or
// windows_file_access.cpp); errors carry the system's codes in the platform's category.
class PlatformFileAccess final : public FileAccess {
 public:
  FileResult<std::unique_ptr<SourceFolder>> openFolder(const std::string& pattern) override;
  FileResult<std::unique_ptr<OutputFile>> createOutput(const std::string& path,
                                                       bool replaceExisting) override;
  FileResult<std::unique_ptr<OutputFile>> openStandardOutput() override;
};

// The path rules of the platform this program is built for.
const PathRules& platformPathRules();

// AES-128-CBC decryption of whole blocks from the platform's library (OpenSSL's libcrypto, or
// CNG on Windows: openssl_cipher.cpp or windows_cipher.cpp), for one key and IV; nothing when
// the library cannot give one. A SegmentDecryptor over it decrypts a segment.
std::unique_ptr<CbcBlockDecryptor> makeAes128CbcDecryptor(const AesBlock& key, const AesBlock& iv);

// SHA-256 from the platform's library (OpenSSL's libcrypto, or CNG on Windows: openssl_sha256.cpp
// or windows_sha256.cpp); nothing when the library cannot give one.
std::unique_ptr<Sha256> makeSha256();

}  // namespace tsmerge
