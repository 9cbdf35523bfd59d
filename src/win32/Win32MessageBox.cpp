// MessageBoxA without a desktop: the caption and text go to the standard
// error stream, so that nothing meant for the operator is lost; the answer is OK.
#ifndef _WIN32
#include <cstdio>
#include "win32/Win32.h"

int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
    fprintf(stderr, "%s: %s\n", lpCaption ? lpCaption : "Error", lpText ? lpText : "");
    return IDOK;
}
#endif
