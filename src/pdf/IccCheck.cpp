// The colour profile check (see FileChecks.h): the header and the tag table
// of an ICC profile, as a PDF reader or validator will walk them once the
// profile is embedded as a page's output intent. Sums are made in 64 bits,
// so that no offset wraps round.
#include "pdf/FileChecks.h"

#include <cstdint>
#include <cstring>

namespace {

uint32_t U32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

bool OneOf(const unsigned char* p, const char* const* words, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (std::memcmp(p, words[i], 4) == 0) return true;
    return false;
}

constexpr size_t kHeader = 128;
// More tags than any profile of the kinds an output intent takes has.
constexpr uint32_t kTagsMax = 1024;

} // namespace

std::string IccProfileFault(const unsigned char* data, size_t size) {
    // The header: its size, the signature "acsp" at 36.
    if (!data || size < kHeader + 4 || std::memcmp(data + 36, "acsp", 4) != 0)
        return "is no ICC profile";
    if (U32(data) != size)
        return "is no ICC profile (its header gives a size of " + std::to_string(U32(data)) +
               " bytes, the file has " + std::to_string(size) + ")";
    static const char* const kClasses[] = {"scnr", "mntr", "prtr", "link", "spac", "abst", "nmcl"};
    if (!OneOf(data + 12, kClasses, sizeof kClasses / sizeof *kClasses))
        return "is no ICC profile (unknown device class)";
    static const char* const kConnections[] = {"XYZ ", "Lab "};
    if (!OneOf(data + 20, kConnections, sizeof kConnections / sizeof *kConnections))
        return "is no ICC profile (unknown connection space)";

    // The tag table: its count, then each tag's data after the table and
    // inside the file, each signature once.
    const uint32_t count = U32(data + kHeader);
    const uint64_t tableEnd = kHeader + 4 + uint64_t(12) * count;
    if (count == 0 || count > kTagsMax || tableEnd > size)
        return "is no ICC profile (its tag table gives " + std::to_string(count) + " tags)";
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned char* tag = data + kHeader + 4 + 12 * size_t(i);
        const uint64_t offset = U32(tag + 4), length = U32(tag + 8);
        const std::string name(reinterpret_cast<const char*>(tag), 4);
        if (offset < tableEnd || offset + length > size || length < 8)
            return "is no ICC profile (its tag " + std::to_string(i + 1) +
                   " lies outside the file)";
        for (uint32_t j = 0; j < i; ++j)
            if (std::memcmp(data + kHeader + 4 + 12 * size_t(j), tag, 4) == 0)
                return "is no ICC profile (two tags have the same signature)";
    }
    return std::string();
}
