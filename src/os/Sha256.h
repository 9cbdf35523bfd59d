// Sha256: the one digest the program needs (the --report file, the
// manifest, an archival page's source), from each platform's own vetted
// implementation (libcrypto on POSIX hosts, CNG's bcrypt.dll on Windows), so
// that the two builds give the same digests. The stream form digests a file
// read piece by piece (--verify, the manifest).
#pragma once
#include <string>
#include <string_view>

// The SHA-256 of bytes as 64 lower-case hex digits; empty when the platform's
// digest failed.
std::string Sha256Hex(std::string_view bytes);

// A digest fed piece by piece: one pass over a file of any size, no copy of
// it held. Each object is used by one thread at a time.
class Sha256Stream {
  public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    // Adds bytes to the digest.
    void Add(std::string_view bytes);
    // The digest of everything added, as Sha256Hex gives it (empty when
    // the platform's digest failed); the stream starts afresh afterwards.
    std::string Finish();

  private:
    void Start();
    void Drop();
    void* m_state = nullptr; // the platform's hash object (null: failed)
};
