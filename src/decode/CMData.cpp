// The line decoder. A raw line is walked record by record: text records add
// their text to the decoded line, "~G" records set layout (only the size
// record matters here), and a shift-out header in front of a record replaces
// the file's header text. Anything the walk does not recognise ends the line
// quietly; decoding never fails. All line work stays in the object's fixed
// buffers, and no byte at or past the line's length is ever read.
#include "decode/CMData.h"

#include <cstring>
#include <new>

namespace {

struct RecordKind {
    unsigned char prefix[3];
    int32_t digits;
    const char* name; // the prefix spelled with control-character names; never printed
};

// One row per lead byte 0x03 to 0x07. A shift-out header is followed by a
// record of the first row.
const RecordKind kRecordKinds[] = {
    {{0x03, 0x53, 0x01}, 1, "<ETX>S<SOH>"}, {{0x04, 0x53, 0x02}, 2, "<EOT>S<STX>"},
    {{0x05, 0x53, 0x03}, 3, "<ENQ>S<ETX>"}, {{0x06, 0x53, 0x04}, 4, "<ACK>S<EOT>"},
    {{0x07, 0x53, 0x05}, 5, "<BEL>S<ENQ>"},
};
const int kShiftOutRow = 0;

const unsigned char kEtx = 0x03;
const unsigned char kBel = 0x07;
const unsigned char kShiftOut = 0x0E;

const uint32_t kLineMax = CMData::LINE_SIZE - 1;
const uint32_t kHeaderTextMax = CMData::HEADER_TEXT_SIZE - 1;

// Reads a run of decimal digits (an empty run is 0). Values past the signed
// 32-bit range stay at INT32_MAX rather than wrapping.
int32_t ReadNumber(const char*& s) {
    int32_t value = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        int32_t digit = *s - '0';
        value = value > (INT32_MAX - digit) / 10 ? INT32_MAX : value * 10 + digit;
    }
    return value;
}

// Removes the first occurrence of mark[0..count) from line[0..len); true if one was found.
bool RemoveFirst(char* line, uint32_t& len, const char* mark, uint32_t count) {
    char* end = line + len;
    for (char* p = line; p + count <= end; ++p) {
        p = static_cast<char*>(std::memchr(p, mark[0], end - p));
        if (p == nullptr || p + count > end) return false;
        if (std::memcmp(p, mark, count) == 0) {
            std::memmove(p, p + count, end - (p + count));
            len -= count;
            return true;
        }
    }
    return false;
}

// Appends to a bounded text; what does not fit is cut.
class BoundedText {
  public:
    BoundedText(char* buffer, uint32_t max) : m_pos(buffer), m_end(buffer + max) {}
    void Put(const char* text, uint32_t count) {
        uint32_t room = static_cast<uint32_t>(m_end - m_pos);
        if (count > room) count = room;
        std::memcpy(m_pos, text, count);
        m_pos += count;
    }
    void Put(const char* text) { Put(text, static_cast<uint32_t>(std::strlen(text))); }
    void PutHex(unsigned char byte) {
        static const char digits[] = "0123456789ABCDEF";
        char hex[2] = {digits[byte >> 4], digits[byte & 0x0F]};
        Put(hex, 2);
    }
    void Finish() { *m_pos = 0; }

  private:
    char* m_pos;
    char* m_end;
};

} // namespace

CMData::CMData()
    : m_writePos(m_line), m_headerBytes(nullptr), m_keyBytes(nullptr), m_recordNumber(0),
      m_cellMode(0), m_firstNumber(0), m_cellWidth(0), m_thirdNumber(0), m_trailingFlag(0) {
    m_line[0] = 0;
    m_headerText[0] = 0;
    m_recordText[0] = 0;
}

CMData::~CMData() {
    delete[] m_headerBytes;
    delete[] m_keyBytes;
}

const char* CMData::HeaderText() const {
    return m_headerText;
}

const char* CMData::Decode(const char* raw, int32_t length) {
    m_writePos = m_line;
    m_line[0] = 0;
    m_cellMode = 0;
    m_firstNumber = 0;
    m_cellWidth = 0;
    m_thirdNumber = 0;
    m_trailingFlag = 0;
    if (raw == nullptr || length <= 0) return m_line;

    const unsigned char* p = reinterpret_cast<const unsigned char*>(raw);
    const unsigned char* end = p + length;
    // ParseRecord answers null when the walk of the line ends.
    while (p != nullptr && p < end && *p != 0) {
        if (*p >= kEtx && *p <= kBel) {
            p = ParseRecord(p, end, *p - kEtx);
        } else if (*p == kShiftOut) {
            p = ParseRecord(DecodeShiftOut(p, end), end, kShiftOutRow);
        } else {
            break;
        }
    }
    *m_writePos = 0;
    RemoveMarks();
    return m_line;
}

const unsigned char* CMData::ParseRecord(const unsigned char* p, const unsigned char* end,
                                         int row) {
    const RecordKind& kind = kRecordKinds[row];
    if (end - p < 3 || p[0] != kind.prefix[0] || p[1] != kind.prefix[1] || p[2] != kind.prefix[2])
        return nullptr;
    p += 3;
    if (end - p < kind.digits) return nullptr;
    int32_t number = 0;
    for (int32_t i = 0; i < kind.digits; ++i, ++p) {
        if (*p < '0' || *p > '9') return nullptr;
        number = number * 10 + (*p - '0');
    }
    m_recordNumber = number;

    if (p >= end) return nullptr;
    uint32_t length = *p++;
    // A zero length with nothing after it is the end of the line, not an empty text.
    if (length == 0 && p >= end) return nullptr;

    // The text stops at a 0x00 or at the line's end; either ends the line.
    uint32_t count = length;
    if (count > static_cast<uint32_t>(end - p)) count = static_cast<uint32_t>(end - p);
    if (const void* zero = std::memchr(p, 0, count))
        count = static_cast<uint32_t>(static_cast<const unsigned char*>(zero) - p);
    // The text holds no 0x00, so it goes to the line as it stands; only a
    // size record is copied out, for its parse.
    const char* text = reinterpret_cast<const char*>(p);
    p += count;
    bool cutShort = count < length;

    if (count >= 2 && text[0] == '~' && text[1] == 'G') {
        if (count >= 4 && text[2] == 'S' && text[3] == 'Z') {
            std::memcpy(m_recordText, text, count);
            m_recordText[count] = 0;
            ParseSizeRecord();
        }
    } else if (!(number == 1 && length == 2)) {
        Append(text, count);
        // Padding after a cut record would sit past the line's end: there is none.
        if (!cutShort && m_cellMode == 'M' && m_cellWidth > static_cast<int32_t>(length))
            AppendSpaces(static_cast<uint32_t>(m_cellWidth) - length);
    }
    return cutShort ? nullptr : p;
}

const unsigned char* CMData::DecodeShiftOut(const unsigned char* p, const unsigned char* end) {
    const unsigned char* limit = end;
    if (const void* zero = std::memchr(p + 1, 0, end - (p + 1)))
        limit = static_cast<const unsigned char*>(zero);
    const unsigned char* prefix = kRecordKinds[kShiftOutRow].prefix;
    const unsigned char* q = p + 1;
    for (;; ++q) {
        q = static_cast<const unsigned char*>(std::memchr(q, prefix[0], limit - q));
        if (q == nullptr || limit - q < 3) return p; // the record parse then ends the walk
        if (q[1] == prefix[1] && q[2] == prefix[2]) break;
    }

    uint32_t size = static_cast<uint32_t>(q - p);
    char* headerBytes = new (std::nothrow) char[size + 1];
    if (headerBytes != nullptr) {
        std::memcpy(headerBytes, p, size);
        headerBytes[size] = 0;
    }
    delete[] m_headerBytes;
    m_headerBytes = headerBytes;

    // Counts that reach past the header stop at its end; a missing count reads as 0.
    const unsigned char* s = p + 1;
    auto field = [&](const unsigned char*& start) -> uint32_t {
        uint32_t count = s < q ? *s++ : 0;
        if (count > static_cast<uint32_t>(q - s)) count = static_cast<uint32_t>(q - s);
        start = s;
        s += count;
        return count;
    };
    const unsigned char* first;
    const unsigned char* second;
    const unsigned char* key;
    uint32_t firstCount = field(first);
    uint32_t secondCount = field(second);
    uint32_t keyCount = field(key);

    BoundedText text(m_headerText, kHeaderTextMax);
    text.Put("MD:SO:");
    text.Put(reinterpret_cast<const char*>(first), firstCount);
    text.Put(",");
    text.Put(reinterpret_cast<const char*>(second), secondCount);
    text.Put(":");
    text.Put("MKey=0x");
    for (uint32_t i = 0; i < keyCount; ++i)
        text.PutHex(key[i]);
    text.Put(":");
    text.Finish();

    char* keyBytes = new (std::nothrow) char[keyCount + 1];
    if (keyBytes != nullptr) {
        std::memcpy(keyBytes, key, keyCount);
        keyBytes[keyCount] = 0;
    }
    delete[] m_keyBytes;
    m_keyBytes = keyBytes;
    return q;
}

// "~GSZ" "," ["M"] "," first "," width "," third "," ["L"] "," ";"
// The first character that does not fit stops the parse; what was set stays.
void CMData::ParseSizeRecord() {
    const char* s = m_recordText + 4;
    if (*s++ != ',') return;
    if (*s != 'M') {
        m_cellMode = 0;
        m_firstNumber = 0;
        m_cellWidth = 0;
        m_thirdNumber = 0;
        m_trailingFlag = 0;
        return;
    }
    m_cellMode = 'M';
    ++s;
    if (*s++ != ',') return;
    // A number counts only once the comma after it has been read.
    int32_t* numbers[] = {&m_firstNumber, &m_cellWidth, &m_thirdNumber};
    for (int32_t* number : numbers) {
        *number = -1;
        int32_t value = ReadNumber(s);
        if (*s++ != ',') return;
        *number = value;
    }
    if (*s == 'L') {
        m_trailingFlag = 'L';
        ++s;
    } else {
        m_trailingFlag = 0;
    }
    // The closing "," ";" sets nothing.
}

void CMData::Append(const char* text, uint32_t count) {
    uint32_t room = static_cast<uint32_t>(m_line + kLineMax - m_writePos);
    if (count > room) count = room;
    std::memcpy(m_writePos, text, count);
    m_writePos += count;
}

void CMData::AppendSpaces(uint32_t count) {
    uint32_t room = static_cast<uint32_t>(m_line + kLineMax - m_writePos);
    if (count > room) count = room;
    std::memset(m_writePos, ' ', count);
    m_writePos += count;
}

// "~d" then "~D"; "~b" then the first "~" left. Each pair only when its first
// mark is there.
void CMData::RemoveMarks() {
    uint32_t length = static_cast<uint32_t>(m_writePos - m_line);
    if (std::memchr(m_line, '~', length) == nullptr) return;
    if (RemoveFirst(m_line, length, "~d", 2)) RemoveFirst(m_line, length, "~D", 2);
    if (RemoveFirst(m_line, length, "~b", 2)) RemoveFirst(m_line, length, "~", 1);
    m_line[length] = 0;
    m_writePos = m_line + length;
}
