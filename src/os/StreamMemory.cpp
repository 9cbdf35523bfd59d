// CStreamMemory: the run's working store for one text. The block is committed
// once per run and reused for every file; a loaded text is always followed by
// eight zero bytes and an appended text by its zero byte, so every scan ends
// at a zero byte. Scans are still bounded by the end of the block, and the
// last byte of the block is never written with anything but zero, so a
// pointer handed out by TextAt always reaches a zero byte inside the block.
#include "os/StreamMemory.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "os/Os.h"
#include "os/OsCodes.h"
#include "os/OsFile.h"
#include "os/OsStaged.h"

namespace {

// Bytes kept zero after a loaded text; the added terminator lies inside them.
constexpr uint32_t kLoadPad = 8;

// True when the pattern starts at p and fits before end.
bool StartsWith(const char* p, const char* end, const char* pattern, size_t length) {
    return length <= static_cast<size_t>(end - p) && std::memcmp(p, pattern, length) == 0;
}

// First occurrence of pattern (not empty, no zero byte in it) at or after p,
// before the text's first zero byte; nullptr when there is none. Every line
// of every file passes through here, so the text is searched with the C
// library's character search, which stops at the first zero byte: the last
// byte of every block is zero, so the search never leaves the block.
const char* Scan(const char* p, const char* end, const char* pattern, size_t length) {
    while (p < end) {
        p = std::strchr(p, pattern[0]);
        if (!p) return nullptr;
        if (StartsWith(p, end, pattern, length)) return p;
        ++p;
    }
    return nullptr;
}

// The first place of needle (no zero byte in it) in text[0, length).
const char* FindIn(const char* text, size_t length, const char* needle) {
#if defined(__GLIBC__)
    return static_cast<const char*>(memmem(text, length, needle, std::strlen(needle)));
#else
    const std::string_view view(text, length);
    const size_t at = view.find(needle);
    return at == std::string_view::npos ? nullptr : text + at;
#endif
}

} // namespace

CStreamMemory::~CStreamMemory() {
    Free();
}

int32_t CStreamMemory::Allocate(uint32_t capacity) {
    Free();
    if (capacity == 0) return OS_INVALID_PARAMETER;
    void* block = Os.Alloc(capacity);
    if (!block) {
        int32_t code = OsLastError();
        return code != 0 ? code : OS_NO_MEMORY;
    }
    m_storage = static_cast<char*>(block);
    m_capacity = capacity;
    m_storage[capacity - 1] = '\0'; // the block is zero-filled; this byte stays so
    m_cursor = m_storage;
    m_textEnd = nullptr;
    std::memset(m_storage, 0, capacity < kLoadPad ? capacity : kLoadPad);
    return 0;
}

void CStreamMemory::Free() {
    if (m_storage) Os.Release(m_storage);
    m_storage = nullptr;
    m_capacity = 0;
    // Pointers into the released block must not outlive it.
    m_cursor = nullptr;
    m_textEnd = nullptr;
}

int32_t CStreamMemory::SetTerminator(const char* terminator) {
    if (!terminator) return -1;
    size_t length = strnlen(terminator, 4);
    if (length == 0 || length > 3) return -1;
    std::memset(m_terminator, 0, sizeof m_terminator);
    std::memcpy(m_terminator, terminator, length);
    m_termLength = static_cast<uint32_t>(length);
    return 0;
}

int32_t CStreamMemory::Load(const char* path) {
    // No text until the load has succeeded.
    m_cursor = nullptr;
    m_textEnd = nullptr;
    m_loadedSize = 0;
    if (!m_storage) {
        m_lastError = OS_FILE_NOT_OPENED;
        return m_lastError;
    }

    int32_t result = 0;
    int64_t size = 0;
    {
        CFile file;
        result = file.Open(path, "r");
        if (result == 0) {
            size = file.Size();
            if (size < 0) {
                result = file.LastError() != 0 ? file.LastError() : OS_READ_ERROR;
            } else if (static_cast<uint64_t>(size) + kLoadPad > m_capacity) {
                result = OS_BUFFER_TOO_SMALL;
            } else {
                int32_t got = file.Read(m_storage, static_cast<uint32_t>(size));
                if (got < 0 && file.LastError() != 0)
                    result = file.LastError();
                else if (got != size)
                    result = OS_READ_ERROR;
            }
        }
        file.Close();
    }

    if (result != 0) {
        // A partial read may have left bytes at the start; make sure a later
        // Rewind finds an empty text rather than half a file.
        std::memset(m_storage, 0, m_capacity < kLoadPad ? m_capacity : kLoadPad);
        m_lastError = result;
        return result;
    }

    TakeLoaded(static_cast<uint32_t>(size));
    return 0;
}

int32_t CStreamMemory::LoadBytes(const char* data, uint32_t size) {
    m_cursor = nullptr;
    m_textEnd = nullptr;
    m_loadedSize = 0;
    if (!m_storage || (size > 0 && !data)) {
        m_lastError = OS_FILE_NOT_OPENED;
        return m_lastError;
    }
    if (static_cast<uint64_t>(size) + kLoadPad > m_capacity) {
        std::memset(m_storage, 0, m_capacity < kLoadPad ? m_capacity : kLoadPad);
        m_lastError = OS_BUFFER_TOO_SMALL;
        return m_lastError;
    }
    if (size > 0) std::memmove(m_storage, data, size);
    TakeLoaded(size);
    return 0;
}

void CStreamMemory::TakeLoaded(uint32_t size) {
    m_cursor = m_storage;
    m_textEnd = m_storage + size;
    m_loadedSize = size;
    std::memset(m_textEnd, 0, kLoadPad);

    // Every line of a loaded file ends with the terminator, the last one too.
    const size_t termLength = m_termLength;
    if (termLength > 0 && (static_cast<size_t>(size) < termLength ||
                           std::memcmp(m_textEnd - termLength, m_terminator, termLength) != 0)) {
        std::memcpy(m_textEnd, m_terminator, termLength);
        m_textEnd += termLength;
    }
    m_lastError = 0;
}

int32_t CStreamMemory::Save(const char* path) {
    if (!m_storage) {
        m_lastError = OS_FILE_NOT_OPENED;
        return m_lastError;
    }
    // After a failed Load the buffer holds no text at all: saving it would
    // replace the file with an empty one, so the file is left alone.
    if (!m_cursor) {
        m_lastError = OS_FILE_NOT_OPENED;
        return m_lastError;
    }
    // The file appears complete or not at all: written under a temporary
    // name beside it, then renamed over whatever had the name.
    const int32_t result = OsWriteWhole(path, m_storage, CursorOffset(), true);
    m_lastError = result;
    return result;
}

int32_t CStreamMemory::Rewind() {
    if (!m_storage) return -1;
    m_cursor = m_storage;
    return 0;
}

int32_t CStreamMemory::Reset() {
    if (!m_storage) return -1;
    m_cursor = m_storage;
    std::memset(m_storage, 0, m_capacity < kLoadPad ? m_capacity : kLoadPad);
    return 0;
}

int32_t CStreamMemory::Append(const char* text) {
    if (!text) return -1;
    if (*text == '\0') return 0;
    if (!m_storage || !m_cursor) return -1;
    size_t length = std::strlen(text);
    // Room for the text and its zero byte; otherwise nothing is written.
    size_t room = m_capacity - CursorOffset();
    if (length + 1 > room) return -1;
    std::memcpy(m_cursor, text, length + 1);
    m_cursor += length;
    return static_cast<int32_t>(length);
}

int32_t CStreamMemory::AppendLine(const char* text) {
    if (!text) return -1;
    return AppendLine(text, std::strlen(text));
}

int32_t CStreamMemory::AppendLine(const char* text, size_t textLength) {
    if (!text) return -1;
    if (!m_storage || !m_cursor) return -1;
    const size_t termLength = m_termLength;
    // A line goes in whole or not at all, never without its terminator.
    size_t room = m_capacity - CursorOffset();
    if (textLength + termLength + 1 > room) return -1;
    std::memcpy(m_cursor, text, textLength);
    std::memcpy(m_cursor + textLength, m_terminator, termLength);
    m_cursor += textLength + termLength;
    // The zero byte that ends the text, unless nothing at all was added.
    if (textLength + termLength > 0) *m_cursor = '\0';
    return static_cast<int32_t>(termLength);
}

int32_t CStreamMemory::GetLine(char* dest, uint32_t destSize) {
    if (!dest || destSize == 0) return -1;
    dest[0] = '\0';
    if (!m_storage || !m_cursor) return -1;

    const char* end = m_storage + m_capacity;
    const size_t termLength = m_termLength;
    const char* found = termLength == 0 ? m_cursor : Scan(m_cursor, end, m_terminator, termLength);
    if (!found) return -1;

    size_t length = static_cast<size_t>(found - m_cursor);
    if (length > destSize - 1) length = destSize - 1;
    std::memcpy(dest, m_cursor, length);
    dest[length] = '\0';
    m_cursor = const_cast<char*>(found) + termLength;
    return static_cast<int32_t>(length);
}

int32_t CStreamMemory::Find(const char* needle, int32_t start) {
    if (!needle || *needle == '\0') return -1;
    if (start == -1) start = m_searchStart;
    if (!m_storage || !m_textEnd || start < 0 || start > m_textEnd - m_storage) return -1;

    // The text ends at its first zero byte, and no match spans one (the
    // needle holds none); within the text the library's substring search is
    // quicker than a scan for the first character when that character is common.
    const char* from = m_storage + start;
    const size_t textLength = strnlen(from, static_cast<size_t>(m_storage + m_capacity - from));
    const char* found = FindIn(from, textLength, needle);
    if (!found) return -1;
    m_searchStart = start;
    return static_cast<int32_t>(found - m_storage);
}

void CStreamMemory::CopyField(int32_t start, char* dest, uint32_t destSize, const char* stop) {
    if (!dest || destSize == 0 || !stop || *stop == '\0') return;
    dest[0] = '\0';
    if (start == -1) start = m_searchStart;
    if (!m_storage || !m_cursor || start < 0 || static_cast<uint32_t>(start) >= m_capacity) return;

    const size_t termLength = m_termLength;
    if (termLength == 0) return;
    size_t stopLength = std::strlen(stop);
    const char* end = m_storage + m_capacity;
    const char* p = m_storage + start;
    uint32_t copied = 0;
    // A field longer than the destination is cut to fit.
    while (copied < destSize - 1 && p < end && *p != '\0' &&
           !StartsWith(p, end, m_terminator, termLength) && !StartsWith(p, end, stop, stopLength)) {
        dest[copied++] = *p++;
    }
    dest[copied] = '\0';
}

const char* CStreamMemory::TextAt(int32_t offset) const {
    if (!m_storage || offset < 0 || static_cast<uint32_t>(offset) >= m_capacity) return "";
    const char* p = m_storage + offset;
    return *p != '\0' ? p : "";
}

uint32_t CStreamMemory::CursorOffset() const {
    return m_cursor ? static_cast<uint32_t>(m_cursor - m_storage) : 0;
}
