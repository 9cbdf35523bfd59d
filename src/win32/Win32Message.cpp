// FormatMessageA for system error numbers: our own short description of each
// error the layer can report (and of the others the Os codes name), ending in
// CR LF as the system's message texts do.
#ifndef _WIN32
#include <cstring>
#include "win32/Win32.h"

namespace {
// Pairs an error number with its text. The text is a string literal that lasts as long as the
// program, so MessageOf can hand the pointer out and nobody frees it.
struct MessageText {
    DWORD number;
    // Stored without a line end, because FormatMessageA adds CR LF itself unless the caller asks
    // for one line.
    const char* text;
};

// Each number should stand here once, since the search takes the first match and a second entry
// would never be reached. The ascending order only helps the reader. No text may be empty: with
// line breaks off its length would be 0, which callers take for failure.
const MessageText kMessages[] = {
    {0, "The operation succeeded."},
    {1, "The function is not valid here."},
    {2, "The file cannot be found."},
    {3, "The path cannot be found."},
    {4, "Too many files are open."},
    {5, "Access is denied."},
    {6, "The handle is not valid."},
    {8, "There is not enough memory for this operation."},
    {14, "There is not enough memory to complete this operation."},
    {15, "The drive cannot be found."},
    {17, "The file cannot be moved to a different disk drive."},
    {18, "There are no more files."},
    {19, "The media is write protected."},
    {21, "The device is not ready."},
    {23, "Data error (cyclic redundancy check)."},
    {25, "The drive cannot find the requested area of the disk."},
    {29, "The device cannot be written to."},
    {30, "The device cannot be read from."},
    {31, "A device attached to the system is not working."},
    {32, "The file is in use by another process."},
    {33, "Another process has locked a portion of the file."},
    {38, "The end of the file has been reached."},
    {39, "The disk is full."},
    {50, "The request is not supported."},
    {53, "The network path was not found."},
    {59, "An unexpected network error occurred."},
    {64, "The network name is no longer available."},
    {67, "The network name cannot be found."},
    {80, "The file exists."},
    {85, "The local device name is already in use."},
    {86, "The network password is not correct."},
    {87, "A parameter is not correct."},
    {109, "The pipe has been ended."},
    {110, "The device or file cannot be opened."},
    {111, "The file name is too long."},
    {112, "There is not enough space on the disk."},
    {120, "This function is not supported on this system."},
    {122, "The data area passed to a system call is too small."},
    {123, "The file name, directory name, or volume label syntax is not correct."},
    {126, "The module cannot be found."},
    {127, "The procedure cannot be found."},
    {131, "The file pointer cannot be set before the start of the file."},
    {145, "The directory is not empty."},
    {170, "The resource is in use."},
    {183, "The file cannot be created because it already exists."},
    {193, "The program is not a valid application."},
    {203, "The environment option cannot be found."},
    {206, "The file name or extension is too long."},
    {267, "The directory name is not valid."},
    {317, "No message text exists for this message number."},
    {487, "The address is not that of a block of this process."},
    {681, "The create operation stopped after reaching a symbolic link."},
    {998, "The memory location cannot be accessed."},
    {999, "An in-page operation failed."},
    {1056, "The service is already running."},
    {1060, "The service does not exist."},
    {1063, "The service cannot connect to the service controller."},
    {1064, "The service raised an exception while handling a control request."},
    {1069, "The service could not log on."},
    {1117, "An input or output device error stopped the request."},
    {1130, "The server does not have enough memory for this command."},
    {1165, "The device needs cleaning."},
    {1200, "The device name is not valid."},
    {1202, "The device is already remembered."},
    {1222, "There is no network, or the network has not started."},
    {1314, "A required privilege is not held."},
    {1326, "The user name or password is not correct."},
    {1392, "The file or directory is corrupt and cannot be read."},
    {1393, "The disk structure is corrupt and cannot be read."},
    {1450, "There are not enough system resources to complete the request."},
    {1813, "The resource type cannot be found."},
    {1921, "The name of the file cannot be resolved."},
};

// Looks through the table from the top. Number 0 has an entry too, so success gets a text like any
// error.
const char* MessageOf(DWORD number) {
    for (const MessageText& m : kMessages)
        if (m.number == number) return m.text;
    // Null keeps an unknown number apart from a known one and lets the caller choose the error to
    // report.
    return nullptr;
}
} // namespace

// Returns the characters written without the closing zero, or 0 with the last error set. Number 5
// gives 17 characters of text plus CR LF, so 19 is returned and nSize must be at least 20.
DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                            LPSTR lpBuffer, DWORD nSize, va_list* Arguments) {
    // Only the system's own table into a caller's buffer is offered; our texts
    // carry no inserts, so they read the same with or without IGNORE_INSERTS.
    const DWORD unsupported =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE;
    // The buffer is checked here because every later path may write to it. The source, language
    // and insert arguments are not read at all.
    if (!(dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) || (dwFlags & unsupported) || !lpBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char* text = MessageOf(dwMessageId);
    // The error set here has its own entry in the table (317), so a caller can ask for its text in
    // turn.
    if (!text) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    // A width of FORMAT_MESSAGE_MAX_WIDTH_MASK asks for the text without line breaks.
    const bool oneLine = (dwFlags & FORMAT_MESSAGE_MAX_WIDTH_MASK) == FORMAT_MESSAGE_MAX_WIDTH_MASK;
    size_t length = strlen(text);
    // Counts the text and its line end but not the closing zero, which the size check adds.
    size_t total = length + (oneLine ? 0 : 2);
    // A text is never cut: it fits whole or the call fails. For number 5, an nSize of 20 passes
    // and 19 fails.
    if (total + 1 > nSize) {
        // With nSize 0 not even the closing zero may be written. Otherwise the buffer is left as
        // an empty string, so a caller that ignores the result prints no stale bytes.
        if (nSize > 0) lpBuffer[0] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Copies the characters without their zero, as CR LF may still follow.
    memcpy(lpBuffer, text, length);
    if (!oneLine) {
        lpBuffer[length] = '\r';
        lpBuffer[length + 1] = '\n';
    }
    // The size check ensures that total is at most nSize - 1, so this stays inside the buffer.
    lpBuffer[total] = '\0';
    return static_cast<DWORD>(total);
}
#endif
