// Fuzz target: the line decoder on arbitrary raw lines.
//
// The input is split at CR LF into the raw lines of one file, each handed
// to the same decoder in turn (as the conversion does, at most 4095 bytes),
// so that state carried from line to line (the shift-out header) is covered
// too. Besides what the sanitizers catch, every result must keep the
// decoder's promises: a decoded line of at most 4095 characters that ends
// where its terminator says, a header text of at most 255 characters that is
// empty or starts "MD:SO:", and nothing read past the line's length (the copy
// handed over ends exactly there, so AddressSanitizer sees any overread).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decode/CMData.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CMData decoder;
    size_t start = 0;
    while (start <= size) {
        // The next CR LF, as the conversion splits a print file.
        const uint8_t* lf = nullptr;
        for (size_t i = start; i + 1 < size && !lf; ++i)
            if (data[i] == '\r' && data[i + 1] == '\n') lf = data + i;
        size_t end = lf ? static_cast<size_t>(lf - data) : size;
        size_t length = end - start;
        if (length > CMData::LINE_SIZE - 1) length = CMData::LINE_SIZE - 1;

        // An exact-size copy: the line's bytes and the 0x00 after them.
        std::vector<char> raw(length + 1);
        std::memcpy(raw.data(), data + start, length);
        raw[length] = '\0';

        const char* line = decoder.Decode(raw.data(), static_cast<int32_t>(length));
        Check(line != nullptr);
        Check(strnlen(line, CMData::LINE_SIZE) < CMData::LINE_SIZE);

        const char* header = decoder.HeaderText();
        Check(header != nullptr);
        const size_t headerLength = strnlen(header, CMData::HEADER_TEXT_SIZE);
        Check(headerLength < CMData::HEADER_TEXT_SIZE);
        Check(headerLength == 0 || std::strncmp(header, "MD:SO:", 6) == 0);

        if (!lf) break;
        start = end + 2;
    }
    return 0;
}
