// COsLog: appends timestamped lines to the run log, opening and closing the
// file for every line. CCritical: a Win32 critical section the log owns.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "win32/Win32.h"

class CCritical {
  public:
    CCritical();
    ~CCritical();
    CCritical(const CCritical&) = delete;
    CCritical& operator=(const CCritical&) = delete;
    void Enter();
    void Leave();

  private:
    CRITICAL_SECTION m_section;
    uint8_t m_initialised = 0;
};

class COsLog {
  public:
    COsLog() = default;
    ~COsLog();
    COsLog(const COsLog&) = delete;
    COsLog& operator=(const COsLog&) = delete;

    int32_t SetPath(const char* path);
    int32_t Write(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    int32_t SetLevel(int32_t level);
    int32_t LastResult() const {
        return m_lastResult;
    }
    const char* Path() const {
        return m_path ? m_path : "";
    }
    // The file the latest SetPath asked for, whether or not it could be
    // opened: a run that cannot write its log still knows where it belongs.
    const char* WantedPath() const {
        return m_wanted.c_str();
    }
    // The latest SetPath asked for a file that could not be opened.
    bool Unwritable() const {
        return !m_wanted.empty() && (m_path == nullptr || m_wanted != m_path || m_lastResult != 0);
    }

  private:
    int32_t WriteLine(const char* message);
    // Rewrites a formatted message as one record shows it (OsShownText).
    static void ShowInLog(char* message, size_t size);

    HANDLE m_handle = nullptr;
    int32_t m_level = 1;
    int32_t m_lastResult = 0;
    char* m_path = nullptr;
    std::string m_wanted;
    CCritical m_lock;
};
