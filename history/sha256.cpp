/*
 * Turns bytes or a file's contents into a SHA-256 digest written as 64 lower-case hex characters.
 * Two classes of the same name, one on Windows CNG and one on libcrypto bound at run time, offer
 * the same steps, so the two public functions are written once for both. An object serves one
 * digest: construct it, call Update as often as needed, then HexDigest once. A failure in the hash
 * library comes out as std::runtime_error, while a file that cannot be opened or read gives an
 * empty optional.
 */
#include "history/sha256.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>
#else
#include <openssl/evp.h>

#include <utility>
#include <variant>

#include "history/shared_library.h"
#endif

namespace tgu::history {
namespace {

constexpr std::size_t kDigestLength = 32;
using Digest = std::array<std::uint8_t, kDigestLength>;

std::string HexOf(const Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (const std::uint8_t byte : digest) {
    // High half first: byte 0x0A becomes "0a", so the leading zero is kept and the length is
    // fixed.
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

#ifdef _WIN32
// The system's own implementation (CNG), so nothing of a hash is ours to keep correct.
class Sha256 {
 public:
  Sha256() {
    if (!BCRYPT_SUCCESS(
            BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
        !BCRYPT_SUCCESS(BCryptCreateHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0))) {
      // No destructor runs for an object whose constructor throws, so what was opened so far is
      // released here.
      Close();
      throw std::runtime_error("SHA-256 is not available from the system");
    }
  }
  ~Sha256() { Close(); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::span<const std::uint8_t> bytes) {
    // CNG takes a mutable pointer but only reads; large spans go in pieces of its ULONG size.
    while (!bytes.empty()) {
      // At most 2^30 bytes a call, which fits a ULONG: a span of 2.5 GiB goes as 1, 1 and 0.5 GiB.
      const std::size_t piece = std::min<std::size_t>(bytes.size(), 1u << 30);
      if (!BCRYPT_SUCCESS(BCryptHashData(hash_, const_cast<PUCHAR>(bytes.data()),
                                         static_cast<ULONG>(piece), 0))) {
        throw std::runtime_error("SHA-256 of the data failed");
      }
      bytes = bytes.subspan(piece);
    }
  }

  std::string HexDigest() {
    Digest digest{};
    if (!BCRYPT_SUCCESS(BCryptFinishHash(hash_, digest.data(), kDigestLength, 0))) {
      throw std::runtime_error("SHA-256 of the data failed");
    }
    return HexOf(digest);
  }

 private:
  void Close() {
    // The hash goes before the provider it was created from; either may still be null after a
    // failed constructor.
    if (hash_ != nullptr) BCryptDestroyHash(hash_);
    if (algorithm_ != nullptr) BCryptCloseAlgorithmProvider(algorithm_, 0);
    hash_ = nullptr;
    algorithm_ = nullptr;
  }

  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};
#else
// The functions of OpenSSL's libcrypto that the hash calls, under their own names.
struct LibCrypto {
  // decltype takes each signature from OpenSSL's header without calling the function, so the
  // program needs no link to libcrypto.
  decltype(&::EVP_MD_CTX_new) EVP_MD_CTX_new = nullptr;
  decltype(&::EVP_MD_CTX_free) EVP_MD_CTX_free = nullptr;
  decltype(&::EVP_sha256) EVP_sha256 = nullptr;
  decltype(&::EVP_DigestInit_ex) EVP_DigestInit_ex = nullptr;
  decltype(&::EVP_DigestUpdate) EVP_DigestUpdate = nullptr;
  decltype(&::EVP_DigestFinal_ex) EVP_DigestFinal_ex = nullptr;
};

// The file the system's loader finds libcrypto by (the Debian package libssl3).
constexpr char kLibCryptoFileName[] = "libcrypto.so.3";

std::variant<LibCrypto, std::string> LoadLibCrypto() {
  const std::string notFound = "SHA-256 is not available: OpenSSL's crypto library not found: ";
  auto opened = SharedLibrary::Open(kLibCryptoFileName);
  if (const auto* reason = std::get_if<std::string>(&opened)) return notFound + *reason;
  const SharedLibrary& library = std::get<SharedLibrary>(opened);
  LibCrypto crypto;
  // Every Bind runs while this list is built and fills its slot in crypto; the loop then only
  // looks for the first name that failed.
  for (const auto& [name, bound] : {
           std::pair{"EVP_MD_CTX_new", library.Bind("EVP_MD_CTX_new", crypto.EVP_MD_CTX_new)},
           std::pair{"EVP_MD_CTX_free", library.Bind("EVP_MD_CTX_free", crypto.EVP_MD_CTX_free)},
           std::pair{"EVP_sha256", library.Bind("EVP_sha256", crypto.EVP_sha256)},
           std::pair{"EVP_DigestInit_ex",
                     library.Bind("EVP_DigestInit_ex", crypto.EVP_DigestInit_ex)},
           std::pair{"EVP_DigestUpdate", library.Bind("EVP_DigestUpdate", crypto.EVP_DigestUpdate)},
           std::pair{"EVP_DigestFinal_ex",
                     library.Bind("EVP_DigestFinal_ex", crypto.EVP_DigestFinal_ex)},
       }) {
    if (!bound) return notFound + kLibCryptoFileName + " has no function " + name;
  }
  // The pointers outlive `opened`, because SharedLibrary does not unload the library when it is
  // destroyed.
  return crypto;
}

// libcrypto, loaded the first time a digest is taken: a run that takes none (a single run with
// the history off) maps none of it.
const LibCrypto& Crypto() {
  // Initialised once, even with several threads arriving together. A failed load is kept too, so
  // later calls throw the same reason without trying again.
  static const std::variant<LibCrypto, std::string> loaded = LoadLibCrypto();
  if (const auto* reason = std::get_if<std::string>(&loaded)) throw std::runtime_error(*reason);
  return std::get<LibCrypto>(loaded);
}

// OpenSSL's libcrypto, so nothing of a hash is ours to keep correct.
class Sha256 {
 public:
  // crypto_ must stay declared before context_, whose initialiser reads it. libcrypto's own free
  // function is the deleter, so the context is also released when the check below throws.
  Sha256() : crypto_(Crypto()), context_(crypto_.EVP_MD_CTX_new(), crypto_.EVP_MD_CTX_free) {
    if (!context_ ||
        crypto_.EVP_DigestInit_ex(context_.get(), crypto_.EVP_sha256(), nullptr) != 1) {
      throw std::runtime_error("SHA-256 is not available from libcrypto");
    }
  }

  void Update(std::span<const std::uint8_t> bytes) {
    if (crypto_.EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1) {
      throw std::runtime_error("SHA-256 of the data failed");
    }
  }

  std::string HexDigest() {
    Digest digest{};
    unsigned int length = 0;
    if (crypto_.EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1 ||
        length != kDigestLength) {
      throw std::runtime_error("SHA-256 of the data failed");
    }
    return HexOf(digest);
  }

 private:
  const LibCrypto& crypto_;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context_;
};
#endif

}  // namespace

std::string Sha256Hex(std::span<const std::uint8_t> bytes) {
  Sha256 hash;
  hash.Update(bytes);
  return hash.HexDigest();
}

std::optional<std::string> FileSha256Hex(const std::string& path) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                             &std::fclose);
  // Checked before a Sha256 exists, so a file that cannot be opened does not load the hash
  // library.
  if (!file) return std::nullopt;
  Sha256 hash;
  std::array<std::uint8_t, 64 * 1024> chunk{};
  while (true) {
    const std::size_t read = std::fread(chunk.data(), 1, chunk.size(), file.get());
    hash.Update(std::span(chunk.data(), read));
    // A short read means the end or an error. 150,000 bytes come as 65,536, 65,536 and 18,928; a
    // file of exactly 65,536 takes a second read of 0 bytes.
    if (read < chunk.size()) break;
  }
  // fread gives a short count for both cases; without this test a read error would yield the
  // digest of only part of the file.
  if (std::ferror(file.get()) != 0) return std::nullopt;
  return hash.HexDigest();
}

}  // namespace tgu::history
