// The integer conversion used for numeric edit boxes: the Os library's, so
// that the window and the batch command read a number alike.
#include "forms/StrToInt.h"

#include <cstdint>

#include "os/Os.h"

int StrToInt(const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    int32_t value = 0;
    // A character outside the local code page comes out as '?', no digit.
    if (!OsTextToInt(bytes.constData(), static_cast<size_t>(bytes.size()), value))
        throw EConvertError(
            QStringLiteral("'%1' is not a valid integer value").arg(text).toStdString());
    return value;
}
