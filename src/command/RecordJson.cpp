// The JSON of the --report file (see RecordJson.h): the writer of its text,
// and the strict reader of a line over nlohmann's parser.
#include "command/RecordJson.h"

#include <cstdint>
#include <set>
#include <vector>

#ifndef _WIN32
#include <langinfo.h>
#include <locale.h>
#endif

std::string JsonString(std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (byte < 0x20 || byte >= 0x7F) {
                out += "\\u00";
                out += kHex[byte >> 4];
                out += kHex[byte & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

namespace {

// The length of the UTF-8 sequence at text[i], or 0 when none starts there
// (a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF).
size_t Utf8Length(std::string_view text, size_t i) {
    const auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = at(i);
    size_t n;
    uint32_t cp;
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        cp = b & 0x07;
    } else {
        return 0;
    }
    if (i + n > text.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((at(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (at(i + k) & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

#ifndef _WIN32
// The locale's character set is another than UTF-8 (ISO-8859-1, ...): its
// file names are not UTF-8 text even where their bytes happen to be valid
// UTF-8. The C locale's ASCII holds no byte above 0x7F, so a host there
// spells its names as the system's tools do, in UTF-8.
bool LocaleIsNotUtf8() {
    static const bool other = [] {
        locale_t locale = newlocale(LC_CTYPE_MASK, "", nullptr);
        if (!locale) return false;
        const std::string codeset = nl_langinfo_l(CODESET, locale);
        freelocale(locale);
        return codeset != "UTF-8" && codeset != "ANSI_X3.4-1968" && codeset != "ASCII";
    }();
    return other;
}
#endif

} // namespace

HostText HostTextOf(std::string_view host) {
    HostText text;
    text.Text = std::string(host);
#ifndef _WIN32
    bool utf8 = !LocaleIsNotUtf8();
    for (size_t i = 0; utf8 && i < host.size();) {
        const size_t n = Utf8Length(host, i);
        if (n == 0) utf8 = false;
        i += n == 0 ? 1 : n;
    }
    text.Latin1 = !utf8;
#endif
    return text;
}

std::string JsonHostFields(const HostText& host) {
#ifdef _WIN32
    // Windows' paths are ANSI text, escaped as drive paths are.
    return "\"host\":" + JsonString(host.Text);
#endif
    if (host.Latin1) return "\"host\":" + JsonString(host.Text) + ",\"host_encoding\":\"latin1\"";
    // UTF-8 text: the bytes above 0x7F as they are, every other byte as
    // JsonString writes it.
    std::string out = "\"host\":\"";
    const std::string_view text = host.Text;
    for (size_t i = 0; i < text.size();) {
        const size_t n = Utf8Length(text, i);
        if (n > 1) {
            out.append(text.data() + i, n);
            i += n;
        } else {
            const std::string one = JsonString(text.substr(i, 1));
            out.append(one, 1, one.size() - 2);
            ++i;
        }
    }
    return out + "\"";
}

std::string JsonHostFields(std::string_view host) {
    return JsonHostFields(HostTextOf(host));
}

namespace {

// What the grammar leaves open and a record never has, found while the
// parser reads: a key twice in one object, a NUL in a text, nesting deeper
// than a record's.
struct Strictness {
    std::vector<std::set<std::string>> keys; // of each object open
    std::string why;

    bool Event(int depth, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
        case Json::parse_event_t::array_start:
            if (depth > kMaxJsonDepth && why.empty()) why = "it is nested too deep for a record";
            if (event == Json::parse_event_t::object_start) keys.emplace_back();
            break;
        case Json::parse_event_t::object_end:
            if (!keys.empty()) keys.pop_back();
            break;
        case Json::parse_event_t::key: {
            const std::string& key = parsed.get_ref<const std::string&>();
            if (key.find('\0') != std::string::npos && why.empty()) why = "a key holds a NUL";
            if (!keys.empty() && !keys.back().insert(key).second && why.empty())
                why = "the key \"" + key.substr(0, 40) + "\" is there twice";
            break;
        }
        case Json::parse_event_t::value:
            if (parsed.is_string() &&
                parsed.get_ref<const std::string&>().find('\0') != std::string::npos && why.empty())
                why = "a text holds a NUL (\\u0000)";
            break;
        case Json::parse_event_t::array_end:
            break;
        }
        return true;
    }
};

} // namespace

bool ParseRecordJson(std::string_view line, Json& value, std::string& why) {
    Strictness strict;
    value = Json::parse(
        line.begin(), line.end(),
        [&strict](int depth, Json::parse_event_t event, Json& parsed) {
            return strict.Event(depth, event, parsed);
        },
        false);
    if (value.is_discarded()) {
        why = "it is no JSON value";
        return false;
    }
    if (!strict.why.empty()) {
        why = strict.why;
        return false;
    }
    return true;
}

bool AnsiOf(const Json& value, std::string& bytes) {
    if (!value.is_string()) return false;
    const std::string& text = value.get_ref<const std::string&>();
    bytes.clear();
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            bytes += static_cast<char>(b);
        } else if ((b == 0xC2 || b == 0xC3) && i + 1 < text.size()) {
            // U+0080 to U+00FF: the byte of that value.
            const auto next = static_cast<unsigned char>(text[++i]);
            bytes += static_cast<char>(((b & 0x03) << 6) | (next & 0x3F));
        } else {
            return false; // beyond U+00FF: no ANSI byte
        }
    }
    return true;
}
