/*
 * Computes SHA-256 digests as lower-case hex and checks Ed25519 signatures, both through OpenSSL.
 * The two digest functions share one finishing step and differ in how they feed the data and
 * report failure. OpenSSL objects are held in unique_ptrs with their own free functions, so the
 * early returns release them.
 */
#include "platform/net/signature.h"

#include <fcntl.h>
#include <unistd.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace kestrel::net {
namespace {

// High half first: 0xA3 becomes "a3", so a 32-byte digest gives 64 characters.
std::string Hex(const unsigned char* data, unsigned size) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < size; ++i) {
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 15];
  }
  return out;
}

using DigestCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// An empty string means failure, as a real digest is never empty; Sha256HexOfFile turns it into no
// value.
std::string Finish(EVP_MD_CTX* ctx) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  if (EVP_DigestFinal_ex(ctx, digest, &size) != 1) return {};
  return Hex(digest, size);
}

}  // namespace

std::string Sha256Hex(std::string_view bytes) {
  DigestCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1)
    return {};
  return Finish(ctx.get());
}

std::optional<std::string> Sha256HexOfFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  DigestCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
  char buffer[65536];
  // Reads in 64 KiB pieces, so memory use does not grow with the file. A read error drops the
  // digest instead of returning one of the part read so far.
  while (ok) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      ok = false;
      break;
    }
    ok = EVP_DigestUpdate(ctx.get(), buffer, size_t(n)) == 1;
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  std::string hex = Finish(ctx.get());
  if (hex.empty()) return std::nullopt;
  return hex;
}

bool VerifyEd25519(std::string_view publicKeyPem, std::string_view message, std::string_view signature,
                   std::string* why) {
  // Clears OpenSSL's per-thread error queue, so errors left here are not mistaken for those of a
  // later call. `why` is set only on failure.
  auto fail = [why](const char* reason) {
    ERR_clear_error();
    if (why) *why = reason;
    return false;
  };
  // The BIO reads the caller's bytes in place without copying, so publicKeyPem must outlive it.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(publicKeyPem.data(), int(publicKeyPem.size())),
                                                BIO_free);
  if (!bio) return fail("cannot read the public key");
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr),
                                                         EVP_PKEY_free);
  if (!key) return fail("the public key is not a PEM public key");
  if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return fail("the public key is not an Ed25519 key");
  if (signature.size() != 64) return fail("the signature is not 64 bytes long");
  DigestCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // No digest is named because Ed25519 does its own hashing; OpenSSL requires null here.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return fail("cannot check the signature");
  // Ed25519 takes the whole message in one call. Only 1 means a match: 0 and negative results are
  // both reported as a mismatch.
  if (EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    return fail("the signature does not match");
  return true;
}

}  // namespace kestrel::net
