// The Win32 calls the program makes. On Windows this is the system header;
// elsewhere it declares the small subset we use, with the system's names,
// types, values and signatures, implemented over POSIX in src/win32/*.cpp.
// Paths given to these calls are Windows paths ("C:\Corvane\Quillmark.log");
// the drive table (Win32Drives.h) says which host directory a letter means.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// The network errors (NERR_...) that the Os codes translate.
#include <lmerr.h>
// Windows' own number for an open that met a symbolic link; mingw-w64's
// headers lack the name.
#ifndef ERROR_STOPPED_ON_SYMLINK
#define ERROR_STOPPED_ON_SYMLINK 681L
#endif
// The system header turns these names into their "A" or "W" forms; here they
// are the names of our own members (COs::DeleteFile), so they stay as written.
#undef DeleteFile
#else

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <pthread.h>

#define WINAPI

// A BOOL is a whole int, so test it against zero and not against TRUE: Win32 lets a call answer
// yes with a nonzero value other than 1.
typedef int BOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
// Spelled with fixed-width types because long is 64 bits on 64-bit Linux and macOS, where it would
// break both the layout of the structures below and 32-bit wrap-round. On Windows a DWORD is an
// unsigned long, so a printf format or an overload that suits one side may not suit the other
// without a cast.
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef unsigned int UINT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uintptr_t ULONG_PTR;
typedef size_t SIZE_T;
typedef char CHAR;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef DWORD* LPDWORD;
typedef LONG* PLONG;
typedef void* HANDLE;
typedef void* HWND;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// The count includes the closing null, so a path kept in a buffer of this size has at most 259
// characters.
#define MAX_PATH 260

// Going through intptr_t widens the -1 to a full pointer, so every bit is set on 64-bit hosts too.
// It is not null: a failed CreateFileA or FindFirstFileA has to be compared with this value, as a
// null test would let the failure through.
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
// Compare with this before testing a single attribute. It has all bits set, so a failed query
// looks like a directory: 0xFFFFFFFF & 0x10 is 0x10.
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
// This can also be the true low half of a large size: a file of 0x1FFFFFFFF bytes has 1 in the
// high half and 0xFFFFFFFF in the low one. By the Win32 rules GetLastError then tells the two
// apart, with NO_ERROR for a real size; INVALID_SET_FILE_POINTER has the same double meaning for
// positions.
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)
#define INVALID_SET_FILE_POINTER ((DWORD)-1)

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// Carries the file position of one request, split into halves, and is also where LockFileEx and
// UnlockFileEx take the start of their range from. For an overlapped request it must stay alive
// and unmoved until the request has finished, since the result is delivered through it.
typedef struct _OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    union {
        struct {
            DWORD Offset;
            DWORD OffsetHigh;
        };
        PVOID Pointer;
    };
    HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

// One 64-bit number seen whole or as halves. LowPart comes first, so the views agree only on a
// little-endian machine. 5 GiB is 0x140000000: HighPart 1, LowPart 0x40000000. Only the high half
// has a sign, so -1 is HighPart -1 with LowPart 0xFFFFFFFF.
typedef union _LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    };
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

// Counts steps of 100 nanoseconds from the start of 1601, UTC. Join the halves by shifting or
// through a union rather than by casting the pointer to a 64-bit one: the structure is aligned to
// 4 bytes only.
typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

typedef struct _WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    // The high half comes first here, the reverse of LARGE_INTEGER, so the pair cannot be copied
    // over one. Widen it before shifting, because a 32-bit value shifted by 32 is undefined.
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    // The bare name without its directory, so the caller has to put the searched directory in
    // front before opening or deleting the entry.
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA, *PWIN32_FIND_DATAA, *LPWIN32_FIND_DATAA;

// Windows' critical section is a recursive lock owned by one thread; a
// recursive POSIX mutex behaves the same.
typedef struct _CRITICAL_SECTION {
    // A POSIX mutex is recursive only when initialised with that attribute, so
    // InitializeCriticalSection has to come before the first Enter. Do not copy or move the
    // structure afterwards: using a copy of a pthread_mutex_t is undefined.
    pthread_mutex_t Mutex;
} CRITICAL_SECTION, *PCRITICAL_SECTION, *LPCRITICAL_SECTION;

// Access rights, sharing and creation rules of CreateFileA.
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
// These five are numbers, not bits, and exactly one is passed. For a file that already exists,
// CREATE_NEW fails, CREATE_ALWAYS empties it and OPEN_ALWAYS keeps its contents.
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400u
// The FILE_FLAG values travel in the same argument as the attributes above and so use the top
// bits. They share numbers with the access rights (0x80000000 is also GENERIC_READ), so swapped
// arguments would compile without complaint.
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u
// Under Win32, offsets, lengths and buffer addresses must then be multiples of the sector size:
// with 512-byte sectors a read of 1000 bytes is refused, one of 1024 is not.
#define FILE_FLAG_NO_BUFFERING 0x20000000u

#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

#define MEM_COMMIT 0x00001000u
#define MEM_RESERVE 0x00002000u
#define MEM_DECOMMIT 0x00004000u
// Gives back a whole reservation: VirtualFree then wants the address VirtualAlloc returned and a
// size of 0. MEM_DECOMMIT instead takes a range and keeps the addresses reserved.
#define MEM_RELEASE 0x00008000u
#define PAGE_NOACCESS 0x01u
#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u

#define DRIVE_UNKNOWN 0
#define DRIVE_NO_ROOT_DIR 1
#define DRIVE_REMOVABLE 2
#define DRIVE_FIXED 3
#define DRIVE_REMOTE 4
#define DRIVE_CDROM 5
#define DRIVE_RAMDISK 6

// Changes what lpBuffer means: it is then the address of an LPSTR, cast to LPSTR, that receives
// the allocated text.
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
// Leaves marks such as %1 in the text as they are. Without it, a system message that has inserts
// would look for arguments the caller may not have passed.
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_STRING 0x00000400u
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000u
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FFu

#define LANG_NEUTRAL 0x00
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
// The primary language fills the low 10 bits and the sublanguage the bits above: LANG_NEUTRAL with
// SUBLANG_DEFAULT gives 1 << 10, or 0x0400.
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))

#define MB_OK 0x00000000u
#define MB_ICONHAND 0x00000010u
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
// The icons are values of one field, not separate bits: 0x30 contains the 0x10 of MB_ICONHAND.
// Pass one at most, and mask with 0xF0 before comparing.
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONASTERISK 0x00000040u
#define MB_ICONINFORMATION MB_ICONASTERISK
#define IDOK 1

// Windows error numbers.
#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_TOO_MANY_OPEN_FILES 4L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_INVALID_DRIVE 15L
#define ERROR_NOT_SAME_DEVICE 17L
// The normal end of a listing: FindNextFileA answers FALSE both here and on a real failure, and
// only this code tells them apart.
#define ERROR_NO_MORE_FILES 18L
#define ERROR_WRITE_PROTECT 19L
#define ERROR_NOT_READY 21L
#define ERROR_CRC 23L
#define ERROR_SEEK 25L
#define ERROR_WRITE_FAULT 29L
#define ERROR_READ_FAULT 30L
#define ERROR_GEN_FAILURE 31L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_LOCK_VIOLATION 33L
#define ERROR_HANDLE_EOF 38L
#define ERROR_HANDLE_DISK_FULL 39L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_BAD_NETPATH 53L
#define ERROR_UNEXP_NET_ERR 59L
#define ERROR_NETNAME_DELETED 64L
#define ERROR_BAD_NET_NAME 67L
#define ERROR_FILE_EXISTS 80L
#define ERROR_ALREADY_ASSIGNED 85L
#define ERROR_INVALID_PASSWORD 86L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_BROKEN_PIPE 109L
#define ERROR_OPEN_FAILED 110L
#define ERROR_BUFFER_OVERFLOW 111L
#define ERROR_DISK_FULL 112L
#define ERROR_CALL_NOT_IMPLEMENTED 120L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_NEGATIVE_SEEK 131L
#define ERROR_DIR_NOT_EMPTY 145L
#define ERROR_BUSY 170L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_BAD_EXE_FORMAT 193L
#define ERROR_ENVVAR_NOT_FOUND 203L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_DIRECTORY 267L
#define ERROR_MR_MID_NOT_FOUND 317L
#define ERROR_INVALID_ADDRESS 487L
#define ERROR_STOPPED_ON_SYMLINK 681L
// Not a failure: an overlapped read or write has started and its result is fetched later with
// GetOverlappedResult.
#define ERROR_IO_PENDING 997L
#define ERROR_NOACCESS 998L
#define ERROR_SWAPERROR 999L
#define ERROR_SERVICE_ALREADY_RUNNING 1056L
#define ERROR_SERVICE_DOES_NOT_EXIST 1060L
#define ERROR_FAILED_SERVICE_CONTROLLER_CONNECT 1063L
#define ERROR_EXCEPTION_IN_SERVICE 1064L
#define ERROR_SERVICE_LOGON_FAILED 1069L
#define ERROR_IO_DEVICE 1117L
#define ERROR_NOT_ENOUGH_SERVER_MEMORY 1130L
#define ERROR_DEVICE_REQUIRES_CLEANING 1165L
#define ERROR_BAD_DEVICE 1200L
#define ERROR_DEVICE_ALREADY_REMEMBERED 1202L
#define ERROR_NO_NETWORK 1222L
#define ERROR_PRIVILEGE_NOT_HELD 1314L
#define ERROR_LOGON_FAILURE 1326L
#define ERROR_FILE_CORRUPT 1392L
#define ERROR_DISK_CORRUPT 1393L
#define ERROR_NO_SYSTEM_RESOURCES 1450L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#define ERROR_CANT_RESOLVE_FILENAME 1921L

// Network errors.
#define NERR_BASE 2100
#define NERR_UseNotFound (NERR_BASE + 150)
#define NERR_OpenFiles (NERR_BASE + 301)

// Files.
HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);
BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);
BOOL WINAPI GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped,
                                LPDWORD lpNumberOfBytesTransferred, BOOL bWait);
BOOL WINAPI CloseHandle(HANDLE hObject);
DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                            DWORD dwMoveMethod);
BOOL WINAPI SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove,
                             PLARGE_INTEGER lpNewFilePointer, DWORD dwMoveMethod);
DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);
BOOL WINAPI DeleteFileA(LPCSTR lpFileName);
BOOL WINAPI SetEndOfFile(HANDLE hFile);
// Renames a file or directory on one drive; an existing newName is replaced
// only with MOVEFILE_REPLACE_EXISTING (never a directory).
#define MOVEFILE_REPLACE_EXISTING 0x00000001u
BOOL WINAPI MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags);

// Byte-range locks of an open file. Held by the handle and let go when it is
// closed, or when the process ends however it ends: never left behind.
#define LOCKFILE_FAIL_IMMEDIATELY 0x00000001u
#define LOCKFILE_EXCLUSIVE_LOCK 0x00000002u
BOOL WINAPI LockFileEx(HANDLE hFile, DWORD dwFlags, DWORD dwReserved, DWORD nNumberOfBytesToLockLow,
                       DWORD nNumberOfBytesToLockHigh, LPOVERLAPPED lpOverlapped);
// The range must be the same one that was locked, start and length; part of a locked range cannot
// be let go on its own.
BOOL WINAPI UnlockFileEx(HANDLE hFile, DWORD dwReserved, DWORD nNumberOfBytesToUnlockLow,
                         DWORD nNumberOfBytesToUnlockHigh, LPOVERLAPPED lpOverlapped);
DWORD WINAPI GetCurrentProcessId(void);

// Directories and listings.
HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData);
BOOL WINAPI FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData);
// Search handles are closed here and not with CloseHandle.
BOOL WINAPI FindClose(HANDLE hFindFile);
DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName);
BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
BOOL WINAPI RemoveDirectoryA(LPCSTR lpPathName);

// Drives.
BOOL WINAPI GetDiskFreeSpaceA(LPCSTR lpRootPathName, LPDWORD lpSectorsPerCluster,
                              LPDWORD lpBytesPerSector, LPDWORD lpNumberOfFreeClusters,
                              LPDWORD lpTotalNumberOfClusters);
// One bit for each letter from A at bit 0, so C: alone is 4; an answer of 0 means failure.
DWORD WINAPI GetLogicalDrives(void);
UINT WINAPI GetDriveTypeA(LPCSTR lpRootPathName);

// Profile (settings) files.
DWORD WINAPI GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                                      LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName);
BOOL WINAPI WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString,
                                       LPCSTR lpFileName);

// Memory.
LPVOID WINAPI VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType,
                           DWORD flProtect);
BOOL WINAPI VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType);

// Time, waiting and locks.
DWORD WINAPI GetTickCount(void);
void WINAPI Sleep(DWORD dwMilliseconds);
// Stores and returns the former value in one atomic step, so of several threads that swap 1 into a
// zero flag just one gets 0 back.
LONG WINAPI InterlockedExchange(LONG volatile* Target, LONG Value);
void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

// Errors and their texts.
DWORD WINAPI GetLastError(void);
// The code belongs to the calling thread, and later calls may overwrite it. Read it straight after
// the failure, before any clean-up such as CloseHandle.
void WINAPI SetLastError(DWORD dwErrCode);
DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                            LPSTR lpBuffer, DWORD nSize, va_list* Arguments);

// Without a desktop the text goes to the standard error stream; the answer is IDOK.
int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);

#endif
