// The JSON of the --report file, both ways. Written: JSON text made here,
// byte for byte as the records have always been written. Read: one line at
// a time through nlohmann's JSON reader (header-only, from Debian), with the
// rules a record of this program keeps on top of the grammar: numbers as
// RFC 8259 has them, valid UTF-8, no NUL in any text, no key twice in one
// object, no nesting deeper than a record is.
//
// Drive paths are Windows ANSI text: a byte of 0x80 or above, and every
// control character, is written as \u00XX (its Latin-1 value); read back,
// a drive text holds only such characters. Host paths are written as the
// host spells them: valid UTF-8 as UTF-8 text; other bytes (or a locale
// whose character set is not UTF-8) as drive paths are, marked
// "host_encoding":"latin1".
#pragma once
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

using Json = nlohmann::json;

// A JSON string literal (quotes included) of ANSI text.
std::string JsonString(std::string_view text);

// A host path as a record holds it: its bytes, and whether they are written
// as Latin-1 escapes (not UTF-8 text).
struct HostText {
    HostText() = default;
    HostText(std::string text, bool latin1) : Text(std::move(text)), Latin1(latin1) {}
    std::string Text;
    bool Latin1 = false;
    bool operator==(const HostText& o) const { return Text == o.Text && Latin1 == o.Latin1; }
};

// How this host writes the path `host` (the locale and its bytes decide).
HostText HostTextOf(std::string_view host);

// The "host" field (and "host_encoding" where it is Latin-1), without braces
// or a leading comma.
std::string JsonHostFields(const HostText& host);
std::string JsonHostFields(std::string_view host);

// The deepest nesting a record has (an output object in a file record's
// array, a drive's object in the start record's mapping).
inline constexpr int kMaxJsonDepth = 4;

// Parses one whole line as one JSON value under the rules above; false with
// why when it is not one.
bool ParseRecordJson(std::string_view line, Json& value, std::string& why);

// The ANSI bytes of a JSON string written as drive text: false when it is
// not a string, or holds a character no ANSI byte stands for.
bool AnsiOf(const Json& value, std::string& bytes);
