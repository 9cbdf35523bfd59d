// Os codes: every Os library operation reports a signed 32-bit code, 0 for
// success. This header maps Windows errors to codes, gives each code its text,
// and makes the date text used by the log.
#pragma once
#include <cstdint>

// Codes the library itself produces (texts in OsCodes.cpp).
enum : int32_t {
    OS_OK = 0,
    OS_INVALID_PARAMETER = 4,   // "Os: Invalid Parameter"
    OS_USER_CANCEL = 13,        // "Os: User cancel"
    OS_BUFFER_TOO_SMALL = 43,   // "Os: Buffer too small"
    OS_PATH_TOO_LONG = 100,     // "Os: Path name too long"
    OS_FILE_NOT_FOUND = 101,    // "Os: File not found"
    OS_PATH_NOT_FOUND = 103,    // "Os: Path not found"
    OS_ACCESS_DENIED = 104,     // "Os: Access denied"
    OS_FILE_EXISTS = 105,       // "Os: File already exists"
    OS_FILE_NOT_OPENED = 106,   // "Os: File not opened"
    OS_SHARE_VIOLATION = 107,   // "Os: Share violation"
    OS_DEVICE_FULL = 108,       // "Os: Device is full"
    OS_INVALID_PATH_NAME = 109, // "Os: Invalid path name"
    OS_NO_MEMORY = 112,         // "Os: No memory"
    OS_READ_ERROR = 117,        // "Os: File I/O read error"
    OS_WRITE_ERROR = 118,       // "Os: File I/O write error"
    OS_DIR_EXISTS = 120,        // "Os: Directory already exists"
    OS_LOCK_VIOLATION = 123,    // "Os: File lock violation"
    OS_FILE_EXCEPTION = 142,    // "Os: File exception"
    OS_NULL_FILE_NAME = 144,    // "Os: NULL file name"
    OS_NAME_TOO_LONG = 147,     // "Os: Directory or filename too long"
};

// Windows error number (-1: the calling thread's last error) to Os code.
int32_t OsMapSystemError(int32_t winError);
// The calling thread's last Windows error as an Os code.
int32_t OsLastError();
// Fixed text of a code, a "(UKN)" text for 1000..2999 (in a buffer of the
// calling thread), or nullptr.
const char* OsCodeText(int32_t code);
// Text of any code; never nullptr. Composed in a per-thread buffer of 256.
const char* OsErrorText(int32_t code);
// "NtError=%d, " followed by the system's message for the number.
const char* OsSystemMessage(int32_t winError);
// "%4d/%02d/%02d::%02d:%02d:%02d" of t (local time). buf, when given, must
// hold at least OS_DATE_TEXT_SIZE characters; nullptr uses a buffer of the
// calling thread.
enum { OS_DATE_TEXT_SIZE = 32 };
char* OsDateText(uint32_t t, char* buf);
