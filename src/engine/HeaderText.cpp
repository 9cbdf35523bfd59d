// Text helpers for reading a print file's header (see HeaderText.h).
#include "engine/HeaderText.h"

#include <cstdint>
#include <cstring>

namespace {

// The fixed set keeps the result independent of the locale, and a negative char needs no cast as
// it would for isspace.
bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

int32_t TrimmedLength(const char* text, int32_t floor) {
    return TrimmedLength(text, static_cast<int32_t>(std::strlen(text)), floor);
}

int32_t TrimmedLength(const char* text, int32_t length, int32_t floor) {
    // Only a line that could become one of the two longest is scanned.
    if (length <= floor) return floor;
    // Only spaces go, tabs stay: "AB" and two spaces give 2 with floor 0, but 3 with floor 3.
    while (length > floor && text[length - 1] == ' ')
        --length;
    return length;
}

void TakeReportToken(const char* textStart, const char* marker, char* token, size_t tokenSize) {
    // With size 0 there is no room even for the terminator, and tokenSize - 1 below would wrap.
    if (tokenSize == 0) return;
    token[0] = '\0';
    const char* comma = marker;
    while (comma > textStart && comma[-1] != ',')
        --comma;
    if (comma == textStart) return; // no comma before the marker
    const char* end = marker + 3;   // the ".R." of ".R.,;"
    size_t length = static_cast<size_t>(end - comma);
    // The cut drops the end, so a long token loses its ".R." first.
    if (length > tokenSize - 1) length = tokenSize - 1;
    std::memcpy(token, comma, length);
    token[length] = '\0';
}

int32_t ReadDecimal(const char* text, size_t size) {
    size_t i = 0;
    while (i < size && text[i] != '\0' && IsCSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < size && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    for (; i < size && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Clamping at each digit keeps value from overflowing however many follow; the limit is
        // one above INT32_MAX so that "-2147483648" still negates to INT32_MIN, while a positive
        // 2147483648 is lowered below.
        if (value > static_cast<int64_t>(INT32_MAX) + 1)
            value = static_cast<int64_t>(INT32_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    return static_cast<int32_t>(value);
}
