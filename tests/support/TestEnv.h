// Environment variables in tests, with the POSIX calls on every host: the C
// runtime of Windows spells them _putenv_s and _tzset, and an empty value
// removes a variable there.
#pragma once
#include <cstdlib>
#include <ctime>

#ifdef _WIN32
inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && std::getenv(name)) return 0;
    return _putenv_s(name, value);
}
inline int unsetenv(const char* name) {
    return _putenv_s(name, "");
}
#endif
