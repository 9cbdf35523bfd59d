// The integer conversion used for numeric edit boxes.
#include "forms/StrToInt.h"
#include <climits>

int StrToInt(const QString& text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    long long value = 0;
    const qsizetype firstDigit = i;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') break;
        value = value * 10 + (c - u'0');
        if (value > static_cast<long long>(INT_MAX) + 1) break; // out of range either way
    }
    const bool complete = i == n && i > firstDigit;
    if (negative) value = -value;
    if (!complete || value < INT_MIN || value > INT_MAX)
        throw EConvertError(
            QStringLiteral("'%1' is not a valid integer value").arg(text).toStdString());
    return static_cast<int>(value);
}
