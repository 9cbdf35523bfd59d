// The line decoder: turns one raw line of a report print stream (a run of
// byte-framed records) into one printable report line, and keeps the stream
// header that spans the lines of one file.
#pragma once
#include <cstdint>

class CMData {
  public:
    enum {
        LINE_SIZE = 4096,       // decoded line, at most 4095 characters
        HEADER_TEXT_SIZE = 256, // header text, at most 255 characters
        RECORD_TEXT_SIZE = 260  // one record's text, at most 255 characters
    };

    CMData();
    ~CMData();
    CMData(const CMData&) = delete;
    CMData& operator=(const CMData&) = delete;

    // raw: the line's bytes followed by a 0x00; length: the byte count (at most 4095).
    // Nothing at or past raw[length] is read. The result belongs to the object
    // and stays valid until the next call.
    const char* Decode(const char* raw, int32_t length);
    // The length of the latest decoded line (it holds no zero byte).
    int32_t Length() const { return static_cast<int32_t>(m_writePos - m_line); }
    // "MD:SO:..." from the latest shift-out header; empty while there was none.
    const char* HeaderText() const;

  private:
    // row: index into the recognition table (lead byte - 0x03).
    const unsigned char* ParseRecord(const unsigned char* p, const unsigned char* end, int row);
    const unsigned char* DecodeShiftOut(const unsigned char* p, const unsigned char* end);
    void ParseSizeRecord();
    void Append(const char* text, uint32_t count);
    void AppendSpaces(uint32_t count);
    void RemoveMarks();

    char m_line[LINE_SIZE];
    char* m_writePos;
    char m_headerText[HEADER_TEXT_SIZE];
    char* m_headerBytes; // latest shift-out header, 0x0E up to the record prefix
    char* m_keyBytes;    // latest report key
    char m_recordText[RECORD_TEXT_SIZE];
    int32_t m_recordNumber;
    // Size state of the current line, cleared at the start of every line.
    char m_cellMode;
    int32_t m_firstNumber;
    int32_t m_cellWidth;
    int32_t m_thirdNumber;
    char m_trailingFlag;
};
