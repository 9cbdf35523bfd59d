// COsLog: the run log. Each record opens the file for appending, writes one
// timestamped line and closes it again, so nothing is held open or buffered
// between records and other programs may read, move or delete the log freely.
// CCritical wraps a Win32 critical section.
#include "os/OsLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "os/Os.h"
#include "os/OsCodes.h"
#include "os/OsFile.h"
#include "os/OsShown.h"

namespace {

// Message and composed line are both held in buffers of this size.
constexpr size_t kLineSize = 1024;
constexpr char kFormatFault[] = "<EXCEPTION in COsLog::Write>";

} // namespace

CCritical::CCritical() {
    m_initialised = 0;
    InitializeCriticalSection(&m_section);
    m_initialised = 1;
}

CCritical::~CCritical() {
    if (m_initialised) DeleteCriticalSection(&m_section);
    m_initialised = 0;
}

void CCritical::Enter() {
    EnterCriticalSection(&m_section);
}

void CCritical::Leave() {
    LeaveCriticalSection(&m_section);
}

COsLog::~COsLog() {
    if (m_handle) OsFileClose(m_handle);
    m_handle = nullptr;
    delete[] m_path;
    m_path = nullptr;
}

int32_t COsLog::SetPath(const char* path) {
    if (!path) {
        m_lastResult = OS_NULL_FILE_NAME;
        return m_lastResult;
    }
    m_wanted = path;
    HANDLE h = OsFileOpen(path, "+WA");
    if (!h) {
        m_lastResult = OsLastError();
        return m_lastResult;
    }
    OsFileClose(h);
    SetLevel(3);

    size_t length = std::strlen(path);
    char* copy = new char[length + 1];
    std::memcpy(copy, path, length + 1);
    delete[] m_path;
    m_path = copy;
    m_lastResult = 0;
    return 0;
}

int32_t COsLog::Write(const char* format, ...) {
    // A log without a file is inactive even when its level was raised early.
    if (m_level < 3 || !m_path) return 0;

    char message[kLineSize];
    try {
        int n = -1;
        if (format) {
            va_list args;
            va_start(args, format);
            n = std::vsnprintf(message, sizeof message, format, args);
            va_end(args);
        }
        if (!format) {
            std::snprintf(message, sizeof message, "%s", kFormatFault);
        } else if (n < 0) {
            // The arguments could not be formatted (a wide text that has no
            // narrow form, for one): no record rather than half of one.
            m_lastResult = OS_INVALID_PARAMETER;
            return m_lastResult;
        }
    } catch (...) {
        std::snprintf(message, sizeof message, "%s", kFormatFault);
    }
    ShowInLog(message, sizeof message);
    return WriteLine(message);
}

void COsLog::ShowInLog(char* message, size_t size) {
    // A record is one line. A name or a lock file's contents inside it may
    // hold a line feed, a carriage return or an escape sequence (to forge a
    // record, or clear a terminal that shows the log): they are shown as
    // \xNN. Only the record's own closing line feeds ("Completed
    // Processing\n") stay.
    const size_t length = strnlen(message, size);
    size_t body = length;
    while (body > 0 && message[body - 1] == '\n')
        --body;
    bool clean = true;
    for (size_t i = 0; i < body && clean; ++i)
        clean = !OsIsUnshownByte(static_cast<unsigned char>(message[i]));
    if (clean) return;
    try {
        const std::string shown = OsShownText(std::string_view(message, body)) +
                                  std::string(message + body, length - body);
        std::snprintf(message, size, "%s", shown.c_str());
    } catch (...) {
        std::snprintf(message, size, "%s", kFormatFault);
    }
}

int32_t COsLog::WriteLine(const char* message) {
    m_lastResult = 0;
    m_handle = OsFileOpen(m_path, "+WA");
    if (!m_handle) {
        m_lastResult = OsLastError();
        return m_lastResult;
    }

    char stamp[OS_DATE_TEXT_SIZE];
    OsDateText(OsSeconds(), stamp);
    // The stamp, ": " and the message; a line longer than the buffer is cut
    // to its first 1023 characters.
    char line[kLineSize];
    size_t length = 0;
    for (const char* piece : {static_cast<const char*>(stamp), ": ", message}) {
        const size_t n = strnlen(piece, sizeof line - 1 - length);
        std::memcpy(line + length, piece, n);
        length += n;
    }
    line[length] = '\0';

    // A lost record is not reported: the log has nowhere to report it to.
    OsFileWriteFmt(m_handle, "%s\n", line);
    OsFileClose(m_handle);
    m_handle = nullptr;
    return m_lastResult;
}

int32_t COsLog::SetLevel(int32_t level) {
    int32_t previous = m_level;
    if (level >= 1 && level <= 4) m_level = level;
    return previous;
}
