// A small JSON reader for the records of the --report file (see
// RecordJson.h). It reads the records this program writes; anything else
// that is not JSON is refused, never guessed at.
#include "command/RecordJson.h"

#include <cstdint>

namespace {

constexpr int kMaxDepth = 8;

class Reader {
  public:
    explicit Reader(std::string_view text) : m_text(text) {}

    bool Value(JsonValue& v, int depth) {
        if (depth > kMaxDepth) return false;
        Blanks();
        if (m_at >= m_text.size()) return false;
        const char c = m_text[m_at];
        if (c == '{') return Object(v, depth);
        if (c == '[') return Array(v, depth);
        if (c == '"') {
            v.Type = JsonValue::STRING;
            return String(v.Text);
        }
        if (Word("null")) {
            v.Type = JsonValue::NUL;
            return true;
        }
        for (const char* word : {"true", "false"}) {
            if (!Word(word)) continue;
            v.Type = JsonValue::BOOL;
            v.Text = word;
            return true;
        }
        return Number(v);
    }

    bool AtEnd() {
        Blanks();
        return m_at == m_text.size();
    }

  private:
    void Blanks() {
        while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\t' ||
                                        m_text[m_at] == '\r' || m_text[m_at] == '\n'))
            ++m_at;
    }

    bool Take(char c) {
        Blanks();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }

    bool Word(std::string_view word) {
        if (m_text.substr(m_at, word.size()) != word) return false;
        m_at += word.size();
        return true;
    }

    bool Object(JsonValue& v, int depth) {
        v.Type = JsonValue::OBJECT;
        ++m_at;
        if (Take('}')) return true;
        do {
            Blanks();
            std::string key;
            if (m_at >= m_text.size() || m_text[m_at] != '"' || !String(key) || !Take(':'))
                return false;
            v.Members.emplace_back(std::move(key), JsonValue());
            if (!Value(v.Members.back().second, depth + 1)) return false;
        } while (Take(','));
        return Take('}');
    }

    bool Array(JsonValue& v, int depth) {
        v.Type = JsonValue::ARRAY;
        ++m_at;
        if (Take(']')) return true;
        do {
            v.Items.emplace_back();
            if (!Value(v.Items.back(), depth + 1)) return false;
        } while (Take(','));
        return Take(']');
    }

    static int HexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool String(std::string& out) {
        ++m_at; // the opening quote
        while (m_at < m_text.size()) {
            const char c = m_text[m_at++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_at >= m_text.size()) return false;
            const char e = m_text[m_at++];
            switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                if (m_at + 4 > m_text.size()) return false;
                uint32_t code = 0;
                for (int i = 0; i < 4; ++i) {
                    const int d = HexDigit(m_text[m_at++]);
                    if (d < 0) return false;
                    code = code * 16 + static_cast<uint32_t>(d);
                }
                Put(out, code);
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }

    // \u00XX is the byte XX (drive paths are ANSI); a higher one is UTF-8.
    static void Put(std::string& out, uint32_t code) {
        if (code < 0x100) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    bool Number(JsonValue& v) {
        const size_t start = m_at;
        if (m_at < m_text.size() && m_text[m_at] == '-') ++m_at;
        while (m_at < m_text.size() &&
               ((m_text[m_at] >= '0' && m_text[m_at] <= '9') || m_text[m_at] == '.' ||
                m_text[m_at] == 'e' || m_text[m_at] == 'E' || m_text[m_at] == '+' ||
                m_text[m_at] == '-'))
            ++m_at;
        if (m_at == start || (m_at == start + 1 && m_text[start] == '-')) return false;
        v.Type = JsonValue::NUMBER;
        v.Text = std::string(m_text.substr(start, m_at - start));
        return true;
    }

    std::string_view m_text;
    size_t m_at = 0;
};

} // namespace

const JsonValue* JsonValue::Get(std::string_view key) const {
    for (const auto& [name, value] : Members)
        if (name == key) return &value;
    return nullptr;
}

std::string JsonValue::StringOf(std::string_view key) const {
    const JsonValue* v = Get(key);
    return v && v->Type == STRING ? v->Text : std::string();
}

bool JsonValue::IsTrue(std::string_view key) const {
    const JsonValue* v = Get(key);
    return v && v->Type == BOOL && v->Text == "true";
}

bool ParseJsonLine(std::string_view line, JsonValue& value) {
    Reader reader(line);
    value = JsonValue();
    return reader.Value(value, 0) && reader.AtEnd();
}
