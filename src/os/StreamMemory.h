// CStreamMemory: a text held in one committed block of fixed capacity, with
// line reading by a chosen terminator, appending, searching, field copying,
// and whole-file load and save.
#pragma once
#include <cstddef>
#include <cstdint>

class CStreamMemory {
  public:
    CStreamMemory() = default;
    ~CStreamMemory();
    CStreamMemory(const CStreamMemory&) = delete;
    CStreamMemory& operator=(const CStreamMemory&) = delete;

    int32_t Allocate(uint32_t capacity);
    void Free();
    int32_t SetTerminator(const char* terminator);
    int32_t Load(const char* path);
    // What Load does with the bytes of a file already in memory: data[0,
    // size) becomes the loaded text, the cursor at its start. 0, or
    // OS_BUFFER_TOO_SMALL (nothing loaded) when it does not fit.
    int32_t LoadBytes(const char* data, uint32_t size);
    int32_t Save(const char* path);
    int32_t Rewind();
    int32_t Reset();
    int32_t Append(const char* text);
    int32_t AppendLine(const char* text);
    // The same for a text of known length (no zero byte in it).
    int32_t AppendLine(const char* text, size_t textLength);
    // Copies the next line (without terminator) into dest, cut to destSize-1;
    // the cursor still moves past the whole line. Returns the length copied.
    int32_t GetLine(char* dest, uint32_t destSize);
    int32_t Find(const char* needle, int32_t start);
    void CopyField(int32_t start, char* dest, uint32_t destSize, const char* stop);
    const char* TextAt(int32_t offset) const;
    int32_t LastError() const { return m_lastError; }

    // Read-only views used by callers and tests.
    uint32_t Capacity() const { return m_capacity; }
    const char* Data() const { return m_storage; }
    uint32_t CursorOffset() const; // cursor - storage, 0 without a cursor
    // How many bytes the latest successful Load read from its file (the
    // terminator it may have added aside): the file exactly as read.
    uint32_t LoadedSize() const { return m_loadedSize; }
    // The latest Load succeeded (and nothing has failed to load since).
    bool Loaded() const { return m_textEnd != nullptr; }

  private:
    // The loaded text is storage[0, size): cursor, text end, zero bytes and
    // the terminator after the last line.
    void TakeLoaded(uint32_t size);

    char* m_storage = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_loadedSize = 0;
    char* m_cursor = nullptr;
    char* m_textEnd = nullptr;
    char m_terminator[16] = {};
    uint32_t m_termLength = 0;
    int32_t m_lastError = 0;
    int32_t m_searchStart = 0;
};
