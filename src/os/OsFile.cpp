// Files and directory listings. The raw functions read a short mode text and
// talk to the Win32 file calls directly, one call per operation; CFile wraps
// one handle and keeps the code of its latest operation; CFileList steps
// through the entries of a directory that match a pattern.
#include "os/OsFile.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "os/Os.h"
#include "os/OsCodes.h"
#include "win32/Win32Access.h"
#include "win32/Win32Listing.h"

namespace {

// An overlapped handle carries this bit as a mark; the system never sees it.
constexpr uintptr_t kMarkBit = 0x40000000u;

constexpr size_t kFmtBufferSize = 4096;

// Copies `text` into dest[0..size), cut to fit and always ended by a zero
// byte, as snprintf's "%s" would, without the formatter's cost for every
// listed file.
void CopyCut(char* dest, size_t size, const char* text) {
    if (size == 0) return;
    const size_t length = strnlen(text, size - 1);
    std::memmove(dest, text, length);
    dest[length] = '\0';
}

HANDLE SystemHandle(HANDLE h) {
    return reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(h) & ~kMarkBit);
}

bool Marked(HANDLE h) {
    return (reinterpret_cast<uintptr_t>(h) & kMarkBit) != 0;
}

// An overlapped file takes only reads and writes that name their position,
// and it does not move its file position itself. So the call is made at the
// handle's file position, awaited, and the position moved past the bytes it
// read or wrote: the raw functions behave the same on every handle.
int32_t PositionedIo(HANDLE h, void* buffer, DWORD count, bool write) {
    LARGE_INTEGER zero{}, at{};
    if (!SetFilePointerEx(h, zero, &at, FILE_CURRENT)) return -1;
    OVERLAPPED io{};
    io.Offset = static_cast<DWORD>(static_cast<uint64_t>(at.QuadPart) & 0xFFFFFFFFu);
    io.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(at.QuadPart) >> 32);
    DWORD done = 0;
    BOOL ok =
        write ? WriteFile(h, buffer, count, &done, &io) : ReadFile(h, buffer, count, &done, &io);
    if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(h, &io, &done, TRUE);
    if (!ok) {
        // A read at the end of the file reads nothing, as on any other handle.
        if (!write && GetLastError() == ERROR_HANDLE_EOF) return 0;
        return -1;
    }
    LARGE_INTEGER step{};
    step.QuadPart = done;
    SetFilePointerEx(h, step, nullptr, FILE_CURRENT);
    return static_cast<int32_t>(done);
}

char* CopyText(const char* text) {
    if (!text) return nullptr;
    size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

// Does the LF at text[i] get a CR in front of it? `always` is the file
// object's rule (every LF); otherwise an LF already after a CR is left alone.
bool NeedsCr(const char* text, size_t i, bool always) {
    return text[i] == '\n' && (always || i == 0 || text[i - 1] != '\r');
}

// Inserts the CRs in place. The text and its zero byte must stay within
// `size`; what does not fit is cut, and an LF is never cut off from its CR.
// Returns the new length.
size_t InsertCrs(char* text, size_t size, bool always) {
    size_t len = std::strlen(text);
    size_t kept = 0;
    size_t out = 0;
    for (; kept < len; ++kept) {
        size_t need = NeedsCr(text, kept, always) ? 2 : 1;
        if (out + need > size - 1) break;
        out += need;
    }
    // Fill from the back so that every source character is read before it
    // can be overwritten.
    size_t w = out;
    text[w] = '\0';
    for (size_t j = kept; j-- > 0;) {
        bool cr = NeedsCr(text, j, always);
        text[--w] = text[j];
        if (cr) text[--w] = '\r';
    }
    return out;
}

// Replaces every "%T(Time)" by the date text of now and drops every other
// "%T".
std::string ExpandTime(const char* text) {
    static const char kTime[] = "%T(Time)";
    std::string out;
    out.reserve(std::strlen(text) + 32);
    for (const char* p = text; *p;) {
        if (p[0] == '%' && p[1] == 'T') {
            if (std::strncmp(p, kTime, sizeof kTime - 1) == 0) {
                char date[OS_DATE_TEXT_SIZE];
                out += OsDateText(OsSeconds(), date);
                p += sizeof kTime - 1;
            } else {
                p += 2;
            }
            continue;
        }
        out += *p++;
    }
    return out;
}

} // namespace

namespace {

// Where the program writes, a link is never written through. On Windows the
// file is opened as itself (FILE_FLAG_OPEN_REPARSE_POINT) and refused when it
// is a reparse point; elsewhere the Win32 layer resolves no link at all.
#ifdef _WIN32
constexpr DWORD kWriteFlags = FILE_FLAG_OPEN_REPARSE_POINT;
DWORD RefuseLink(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) return GetLastError();
    return (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? ERROR_STOPPED_ON_SYMLINK : 0;
}
#else
constexpr DWORD kWriteFlags = 0;
DWORD RefuseLink(HANDLE) {
    return 0;
}
#endif

} // namespace

namespace {

// What a mode text asks of OsFileOpen, letter by letter, in either case:
// r read, w write, a append (write at the end), + create when missing,
// - delete first (a new, empty file), n new only (made by this open; a file
// already there fails it and is neither deleted nor opened), b unbuffered,
// e exclusive (no sharing), o overlapped. Other characters are ignored.
struct OpenMode {
    DWORD Access = 0;
    DWORD Share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    DWORD Flags = FILE_ATTRIBUTE_NORMAL;
    bool Create = false;
    bool DeleteFirst = false;
    bool NewOnly = false;
    bool Append = false;
    bool Marked = false; // overlapped: the handle carries kMarkBit
};

OpenMode ReadMode(const char* mode) {
    OpenMode m;
    for (const char* c = mode ? mode : ""; *c; ++c) {
        switch (*c) {
        case 'r':
        case 'R':
            m.Access |= GENERIC_READ;
            break;
        case 'w':
        case 'W':
            m.Access |= GENERIC_WRITE;
            break;
        case 'a':
        case 'A':
            m.Access |= GENERIC_WRITE;
            m.Append = true;
            break;
        case '+':
            m.Create = true;
            break;
        case '-':
            m.DeleteFirst = true;
            m.Create = true;
            break;
        case 'n':
        case 'N':
            m.NewOnly = true;
            break;
        case 'b':
        case 'B':
            m.Flags |= FILE_FLAG_NO_BUFFERING;
            break;
        case 'e':
        case 'E':
            m.Share = 0;
            break;
        case 'o':
        case 'O':
            m.Flags |= FILE_FLAG_OVERLAPPED;
            m.Marked = true;
            break;
        default:
            break;
        }
    }
    if (m.Access & GENERIC_WRITE) m.Flags |= kWriteFlags;
    return m;
}

// Opens or creates the file as the mode asks; null (last error set) when
// it cannot be.
HANDLE OpenAsAsked(const char* path, const OpenMode& m) {
    SECURITY_ATTRIBUTES security{};
    security.nLength = sizeof security;
    security.lpSecurityDescriptor = nullptr;
    security.bInheritHandle = TRUE;
    HANDLE h = INVALID_HANDLE_VALUE;
    if (m.NewOnly) {
        h = CreateFileA(path, m.Access, m.Share, &security, CREATE_NEW, m.Flags, nullptr);
        return h == INVALID_HANDLE_VALUE ? nullptr : h;
    }
    // Delete-first needs no delete when the name is free, which a new file
    // tells at once; asking to delete a missing file costs as much again.
    if (m.DeleteFirst)
        h = CreateFileA(path, m.Access, m.Share, &security, CREATE_NEW, m.Flags, nullptr);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) {
        if (m.DeleteFirst) OsFileDelete(path);
        // A replaced file must not keep the tail of its old contents when the
        // delete above was refused (another program holding it open): create
        // it empty even then.
        DWORD disposition =
            m.DeleteFirst ? CREATE_ALWAYS : (m.Create ? OPEN_ALWAYS : OPEN_EXISTING);
        h = CreateFileA(path, m.Access, m.Share, &security, disposition, m.Flags, nullptr);
    }
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return nullptr;
    return h;
}

// Closes `h` and returns null with the last error `error`.
HANDLE FailOpened(HANDLE h, DWORD error) {
    CloseHandle(h);
    SetLastError(error);
    return nullptr;
}

} // namespace

HANDLE OsFileOpen(const char* path, const char* mode) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const OpenMode m = ReadMode(mode);
    HANDLE h = OpenAsAsked(path, m);
    if (!h) return nullptr;
    if (m.Access & GENERIC_WRITE) {
        const DWORD error = RefuseLink(h);
        if (error != 0) return FailOpened(h, error);
    }

    LARGE_INTEGER zero{};
    if (m.Append && !SetFilePointerEx(h, zero, nullptr, FILE_END)) {
        // Writing from the start would overwrite what the file holds.
        return FailOpened(h, GetLastError());
    }
    if (m.Marked) h = reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(h) | kMarkBit);
    return h;
}

int32_t OsFileClose(HANDLE h) {
    try {
        if (!CloseHandle(SystemHandle(h))) return OsLastError();
        return 0;
    } catch (...) {
        return OS_FILE_EXCEPTION;
    }
}

int32_t OsFileRead(HANDLE h, void* buffer, uint32_t count) {
    // The result is a signed count, so one call reads at most INT32_MAX bytes.
    DWORD want = std::min<uint32_t>(count, INT32_MAX);
    if (Marked(h)) return PositionedIo(SystemHandle(h), buffer, want, false);
    DWORD got = 0;
    if (!ReadFile(SystemHandle(h), buffer, want, &got, nullptr)) return -1;
    return static_cast<int32_t>(got);
}

int32_t OsFileWrite(HANDLE h, const void* bytes, uint32_t count) {
    DWORD want = std::min<uint32_t>(count, INT32_MAX);
    if (Marked(h)) return PositionedIo(SystemHandle(h), const_cast<void*>(bytes), want, true);
    DWORD done = 0;
    if (!WriteFile(SystemHandle(h), bytes, want, &done, nullptr)) return -1;
    return static_cast<int32_t>(done);
}

int32_t OsFileSize(HANDLE h, int64_t* size) {
    LARGE_INTEGER value{};
    if (!GetFileSizeEx(SystemHandle(h), &value)) {
        if (size) *size = 0;
        return OsLastError();
    }
    if (size) *size = value.QuadPart;
    return 0;
}

int32_t OsFileDelete(const char* path) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return OsLastError();
    }
    if (!DeleteFileA(path)) return OsLastError();
    return 0;
}

bool OsFileIsFile(const char* path) {
    if (!path) return false;
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

HANDLE OsFileCreate(const char* path, bool exclusive) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           exclusive ? CREATE_NEW : CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | kWriteFlags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    const DWORD error = RefuseLink(h);
    if (error != 0) {
        CloseHandle(h);
        SetLastError(error);
        return nullptr;
    }
    return h;
}

bool OsFileIsOwn(const char* path) {
    BOOL own = FALSE, isFile = FALSE;
    return path && Win32Ownership(path, &own, nullptr, &isFile) && own && isFile;
}

OsFileId OsFileIdentity(const char* hostPath) {
    OsFileId id;
    if (!hostPath) return id;
#ifdef _WIN32
    struct _stat64 st {};
    if (_stat64(hostPath, &st) != 0) return id;
#else
    struct stat st {};
    if (stat(hostPath, &st) != 0) return id;
#endif
    id.present = true;
    id.device = static_cast<uint64_t>(st.st_dev);
    id.inode = static_cast<uint64_t>(st.st_ino);
    id.size = static_cast<int64_t>(st.st_size);
    id.modified = static_cast<int64_t>(st.st_mtime);
#if defined(__linux__)
    id.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_nsec);
#endif
    return id;
}

int32_t OsFileWriteFmt(HANDLE h, const char* format, ...) {
    char text[kFmtBufferSize];
    text[0] = '\0';
    try {
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(text, sizeof text, format ? format : "", args);
        va_end(args);
        // A failed formatting (an argument that cannot be converted) leaves
        // the text only begun: write none of it.
        if (n < 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return -1;
        }
    } catch (...) {
        text[sizeof text - 1] = '\0';
        std::strncat(text, "<<<EXCEPTION - OsFileWriteFmt vsprintf()>>>\n",
                     sizeof text - 1 - std::strlen(text));
    }
    if (!std::strstr(text, "%T")) {
        size_t len = InsertCrs(text, sizeof text, false);
        return OsFileWrite(h, text, static_cast<uint32_t>(len));
    }
    // The expanded text may outgrow the fixed buffer; it gets room for a CR
    // before every character, so nothing of it is cut.
    std::string expanded = ExpandTime(text);
    std::vector<char> out(expanded.size() * 2 + 1);
    std::memcpy(out.data(), expanded.c_str(), expanded.size() + 1);
    size_t len = InsertCrs(out.data(), out.size(), false);
    return OsFileWrite(h, out.data(), static_cast<uint32_t>(len));
}

// ---------------------------------------------------------------------------
// CFile

CFile::~CFile() {
    Close();
}

int32_t CFile::Open(const char* path, const char* mode) {
    Close();
    HANDLE h = OsFileOpen(path, mode);
    if (!h) {
        m_lastError = OsLastError();
        return m_lastError;
    }
    m_handle = h;
    m_path = CopyText(path);
    m_mode = CopyText(mode);
    m_lastError = 0;
    return 0;
}

int32_t CFile::Close() {
    if (m_handle) {
        OsFileClose(m_handle);
        m_handle = nullptr;
    }
    std::free(m_path);
    std::free(m_mode);
    m_path = nullptr;
    m_mode = nullptr;
    m_lastError = 0;
    return 0;
}

int32_t CFile::Read(void* buffer, uint32_t count) {
    if (!m_handle) {
        m_lastError = OS_FILE_NOT_OPENED;
        return -1;
    }
    int32_t n = OsFileRead(m_handle, buffer, count);
    m_lastError = n < 0 ? OsLastError() : 0;
    return n;
}

int32_t CFile::Write(const void* bytes, uint32_t count) {
    if (!m_handle) {
        m_lastError = OS_FILE_NOT_OPENED;
        return -1;
    }
    int32_t n = OsFileWrite(m_handle, bytes, count);
    m_lastError = n < 0 ? OsLastError() : 0;
    return n;
}

int32_t CFile::WriteFmt(const char* format, ...) {
    if (!m_handle) {
        m_lastError = OS_FILE_NOT_OPENED;
        return -1;
    }
    char text[kFmtBufferSize];
    text[0] = '\0';
    try {
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(text, sizeof text, format ? format : "", args);
        va_end(args);
        // As in OsFileWriteFmt: a text whose formatting failed is not written.
        if (n < 0) {
            m_lastError = OS_INVALID_PARAMETER;
            return -1;
        }
    } catch (...) {
        std::snprintf(text, sizeof text, "CFile::WriteFmt: <EXCEPTION>%s", format ? format : "");
    }
    size_t len = InsertCrs(text, sizeof text, true);
    return Write(text, static_cast<uint32_t>(len));
}

int64_t CFile::Size() {
    if (!m_handle) {
        m_lastError = OS_FILE_NOT_OPENED;
        return -1;
    }
    int64_t size = 0;
    int32_t code = OsFileSize(m_handle, &size);
    m_lastError = code;
    return code ? -1 : size;
}

int32_t CFile::Truncate(int64_t size) {
    if (!m_handle) {
        m_lastError = OS_FILE_NOT_OPENED;
        return m_lastError;
    }
    LARGE_INTEGER at{};
    at.QuadPart = size;
    const HANDLE h = SystemHandle(m_handle);
    m_lastError =
        SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h) ? 0 : OsLastError();
    return m_lastError;
}

int32_t CFile::Delete(const char* path) {
    int32_t code = OsFileDelete(path);
    if (code == 0) m_lastError = 0;
    return code;
}

bool CFile::IsRegularFile(const char* path) {
    bool isFile = OsFileIsFile(path);
    m_lastError = isFile ? 0 : OsLastError();
    return isFile;
}

// ---------------------------------------------------------------------------
// CFileList

CFileList::CFileList() : OsFileListS_Tag{} {
    m_noExt[0] = '\0';
}

CFileList::~CFileList() {
    Close();
}

int32_t CFileList::Open(const char* directory, const char* pattern) {
    if (searchHandle) Close();
    searchHandle = nullptr;
    firstPending = 1;
    entryAvailable = 0;

    if (!directory) directory = "";
    size_t dirLen = std::strlen(directory);
    size_t patLen = pattern ? std::strlen(pattern) : 0;
    if (dirLen + 1 + patLen + 1 > sizeof fullPath) {
        fullPath[0] = '\0';
        nameStart = fullPath;
        return OS_NAME_TOO_LONG;
    }
    std::memcpy(fullPath, directory, dirLen);
    fullPath[dirLen] = '\\';
    std::memcpy(fullPath + dirLen + 1, pattern ? pattern : "", patLen);
    fullPath[dirLen + 1 + patLen] = '\0';
    nameStart = fullPath + dirLen + 1;

    // Only names and kinds are used: on other hosts the listing is taken
    // as the file system tells it, without a look at every entry.
#ifndef _WIN32
    HANDLE h = Win32FindFirstKinds(fullPath, &findData);
#else
    HANDLE h = FindFirstFileA(fullPath, &findData);
#endif
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return OsLastError();
    searchHandle = h;
    *nameStart = '\0';
    entryAvailable = 1;
    return 0;
}

int32_t CFileList::Next(char* out, uint32_t outSize) {
    if (out && outSize) out[0] = '\0';
    if (!searchHandle) return OS_FILE_NOT_OPENED;
    do {
        if (firstPending) {
            firstPending = 0;
        } else {
            entryAvailable = FindNextFileA(searchHandle, &findData) ? 1 : 0;
        }
        if (!entryAvailable) {
            name = nullptr;
            kind = 0;
            return OsLastError();
        }
        findData.cFileName[sizeof findData.cFileName - 1] = '\0';
        name = findData.cFileName;
        kind = (findData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 2 : 1;
    } while (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0);

    size_t room = sizeof fullPath - static_cast<size_t>(nameStart - fullPath);
    m_pathCut = std::strlen(name) >= room;
    CopyCut(nameStart, room, name);
    if (out && outSize) CopyCut(out, outSize, fullPath);
    return 0;
}

int32_t CFileList::Close() {
    if (searchHandle) FindClose(searchHandle);
    *static_cast<OsFileListS_Tag*>(this) = OsFileListS_Tag{};
    m_noExt[0] = '\0';
    m_pathCut = false;
    return 0;
}

const char* CFileList::NameNoExt() {
    const char* last = std::strrchr(fullPath, '\\');
    const char* component = last ? last + 1 : fullPath;
    CopyCut(m_noExt, sizeof m_noExt, component);
    if (char* dot = std::strrchr(m_noExt, '.')) *dot = '\0';
    return m_noExt;
}
