// OsShownText (see OsShown.h).
#include "os/OsShown.h"

std::string OsShownText(std::string_view text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, 0x81 would be negative without this cast and index before the
        // start of digits.
        const auto byte = static_cast<unsigned char>(c);
        if (!OsIsUnshownByte(byte)) {
            shown += c;
            continue;
        }
        shown += "\\x";
        // High four bits first: 0x1B gives indexes 1 and 11, so \x1B is appended.
        shown += digits[byte >> 4];
        shown += digits[byte & 15];
    }
    return shown;
}
