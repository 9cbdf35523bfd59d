// Sha256: the one digest the batch command's --report needs, from each
// platform's own vetted implementation (libcrypto on POSIX hosts, CNG's
// bcrypt.dll on Windows), so that the two builds give the same records.
#pragma once
#include <string>
#include <string_view>

// The SHA-256 of bytes as 64 lower-case hex digits; empty when the platform's
// digest failed.
std::string Sha256Hex(std::string_view bytes);
