// The test of a new name against what an NTFS volume refuses (see
// Win32Names.h). It is pure text work on the Windows path, the same on
// every host, so the Windows build uses it too where the system would
// quietly change a name instead of refusing it.
#include "win32/Win32Names.h"

#include <cctype>
#include <cstring>

namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 in any case: the part before the
// first dot, spaces before that dot aside, is what Windows compares.
bool IsDeviceName(const char* name, size_t length) {
    size_t stem = 0;
    while (stem < length && name[stem] != '.')
        ++stem;
    while (stem > 0 && name[stem - 1] == ' ')
        --stem;
    if (stem != 3 && stem != 4) return false;
    char word[4];
    for (size_t i = 0; i < 3; ++i)
        word[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    word[3] = '\0';
    if (stem == 3)
        return !std::strcmp(word, "CON") || !std::strcmp(word, "PRN") ||
               !std::strcmp(word, "AUX") || !std::strcmp(word, "NUL");
    return name[3] >= '1' && name[3] <= '9' &&
           (!std::strcmp(word, "COM") || !std::strcmp(word, "LPT"));
}

} // namespace

bool Win32IsValidName(const char* name, size_t length) {
    if (!name || length == 0) return false;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || std::strchr("\\/:*?\"<>|", c)) return false;
    }
    const char last = name[length - 1];
    if (last == '.' || last == ' ') return false;
    return !IsDeviceName(name, length);
}

BOOL Win32CheckNewName(LPCSTR path) {
    if (!path) return TRUE;
    size_t end = std::strlen(path);
    // "C:\Reports\New\" makes "New".
    while (end > 0 && IsSeparator(path[end - 1]))
        --end;
    size_t start = end;
    while (start > 0 && !IsSeparator(path[start - 1]))
        --start;
    // The drive of "C:" or "C:name" is no part of the name.
    if (start == 0 && end >= 2 && path[1] == ':' &&
        std::isalpha(static_cast<unsigned char>(path[0])))
        start = 2;
    const char* name = path + start;
    const size_t length = end - start;
    if (length == 0) return TRUE;
    if ((length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.'))
        return TRUE;
    if (Win32IsValidName(name, length)) return TRUE;
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
}

BOOL Win32CheckNewName(LPCSTR path, DWORD creationDisposition) {
    const bool makes = creationDisposition == CREATE_NEW || creationDisposition == CREATE_ALWAYS ||
                       creationDisposition == OPEN_ALWAYS;
    return !makes || Win32CheckNewName(path);
}
