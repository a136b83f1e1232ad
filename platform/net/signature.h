// SHA-256 digests and Ed25519 signature checks (libcrypto) for what the updater downloads.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kestrel::net {

// Lower-case hex SHA-256 of the bytes, or of a file's content (nothing when it cannot be read).
std::string Sha256Hex(std::string_view bytes);
std::optional<std::string> Sha256HexOfFile(const std::string& path);

// True only when `signature` is a raw 64-byte Ed25519 signature of `message` made with the key
// whose public half is `publicKeyPem` (a PEM "PUBLIC KEY" block). `why` gets the reason otherwise.
bool VerifyEd25519(std::string_view publicKeyPem, std::string_view message, std::string_view signature,
                   std::string* why = nullptr);

}  // namespace kestrel::net
