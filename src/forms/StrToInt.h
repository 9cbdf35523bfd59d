// Integer conversion of a control's text. A text that is no integer raises
// EConvertError, which the application object shows to the operator; the
// handler that asked is abandoned and the window stays open.
#pragma once
#include <QString>
#include <stdexcept>

class EConvertError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Decimal integer with optional leading blanks and sign, in the range of a
// signed 32-bit number; anything else throws "'<text>' is not a valid integer value".
int StrToInt(const QString& text);
