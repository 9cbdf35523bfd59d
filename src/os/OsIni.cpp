// COsIni: the settings file. Every call goes to the profile functions, so a
// value changed by another program is seen by the next Get.
#include "os/OsIni.h"

#include <cstring>

#include "os/OsCodes.h"
#include "win32/Win32.h"

namespace {

// A line break inside a name or value would end its line in the file and
// start another one (a stray key or even a section header).
bool HasLineBreak(const char* text) {
    return text && std::strpbrk(text, "\r\n") != nullptr;
}

} // namespace

int COsIni::SetFile(const char* path) {
    size_t length = path ? strnlen(path, PATH_SIZE) : 0;
    if (length >= PATH_SIZE) {
        // A cut path would name another file; use none rather than a wrong one.
        m_path[0] = '\0';
        return OS_PATH_TOO_LONG;
    }
    std::memcpy(m_path, path ? path : "", length);
    m_path[length] = '\0';
    return 0;
}

std::string COsIni::Get(const char* section, const char* key) {
    // Without a section or key the profile function lists names instead of
    // reading a value.
    if (m_path[0] == '\0' || !section || !key) return std::string();
    char value[VALUE_SIZE];
    DWORD n = GetPrivateProfileStringA(section, key, "", value, VALUE_SIZE, m_path);
    if (n == 0) return std::string();
    value[VALUE_SIZE - 1] = '\0';
    return std::string(value);
}

bool COsIni::Put(const char* section, const char* key, const char* value) {
    if (m_path[0] == '\0') return false;
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) return false;
    return WritePrivateProfileStringA(section, key, value, m_path) != 0;
}

int COsIni::Delete(const char* section, const char* key) {
    // Without a key the profile function would drop the whole section.
    if (m_path[0] != '\0' && section && key)
        WritePrivateProfileStringA(section, key, nullptr, m_path);
    return 1;
}
