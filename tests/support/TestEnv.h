// Environment variables in tests, with the POSIX calls on every host: the C
// runtime of Windows spells them _putenv_s and _tzset, and an empty value
// removes a variable there.
//
// WindowsOrWine: a few calls answer differently under Wine than on Windows.
// A test states both answers, so it pins the Windows answer (which the Win32
// layer gives on other hosts) and still notices when either one changes.
#pragma once
#include <cstdlib>
#include <ctime>

#ifdef _WIN32
#include "win32/Win32.h"

inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && std::getenv(name)) return 0;
    return _putenv_s(name, value);
}
inline int unsetenv(const char* name) {
    return _putenv_s(name, "");
}
// Wine's ntdll exports its version; Windows' does not.
inline bool UnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
#else
inline bool UnderWine() {
    return false;
}
#endif

template <typename T> T WindowsOrWine(T windows, T wine) {
    return UnderWine() ? wine : windows;
}

// qpdf, pdfinfo and pdftotext are tools of the build host, out of reach of a
// program under Windows: a test that reads PDFs with them is skipped there
// (scripts/windows-diff reads the Windows build's PDFs with them instead).
#ifdef _WIN32
#define QUILLMARK_NEEDS_PDF_TOOLS() GTEST_SKIP() << "reads PDFs with the build host's tools"
#else
#define QUILLMARK_NEEDS_PDF_TOOLS() static_cast<void>(0)
#endif
