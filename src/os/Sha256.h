// Sha256: the one digest the program needs (the --report file, the
// manifest, an archival page's source), from each platform's own vetted
// implementation (libcrypto on POSIX hosts, CNG's bcrypt.dll on Windows), so
// that the two builds give the same digests.
#pragma once
#include <string>
#include <string_view>

// The SHA-256 of bytes as 64 lower-case hex digits; empty when the platform's
// digest failed.
std::string Sha256Hex(std::string_view bytes);
