#pragma once

#include <QString>

namespace velmora::pkce {

// `bytes` bytes of the system's secure random source as unpadded base64url: 64 bytes give an
// 86-character verifier, 32 bytes 43 characters, 16 bytes 22.
QString randomToken(int bytes);
// The S256 challenge: the unpadded base64url SHA-256 of the verifier's UTF-8 bytes (43 characters).
QString codeChallenge(const QString &verifier);

} // namespace velmora::pkce
