// Text helpers for reading a print file's header: trailing blanks, the report
// token before its ".R.,;" marker, and decimal numbers as the C library
// reads them. Defined in HeaderText.cpp.
#pragma once
#include <cstddef>
#include <cstdint>

// Length of text without its trailing blanks, trimming no further than floor:
// a result not above floor is floor itself.
int32_t TrimmedLength(const char* text, int32_t floor);
// The same for a text of known length.
int32_t TrimmedLength(const char* text, int32_t length, int32_t floor);

// The report token before the ".R.,;" marker at `marker`, which points into
// the text that starts at `textStart`: from just after the nearest comma
// before the marker up to and including the marker's ".R.". Cut to fit
// tokenSize - 1 characters. Without a comma before the marker the token is
// empty (such a report cannot be named and is filed as unknown).
void TakeReportToken(const char* textStart, const char* marker, char* token, size_t tokenSize);

// Reads a decimal number as C's atoi does (leading white space, optional
// sign, digits up to the first other character; none gives 0), looking at
// no more than the first `size` bytes of text. Saturates at the int32 range.
int32_t ReadDecimal(const char* text, size_t size);
