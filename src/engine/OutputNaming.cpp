// Output naming: PDF names built from a report's header fields, the archive
// volume of the input directory and the CSV index path.
#include "engine/OutputNaming.h"

#include "engine/HeaderText.h"

#include <cctype>
#include <climits>
#include <cstring>

namespace {

// Longest file name the file systems we write to accept.
constexpr size_t kMaxFileName = 255;

size_t FieldLength(const char* field, size_t size) {
    return strnlen(field, size);
}

// The number in a header field from `offset` on; a group that starts beyond
// the end of the text reads as 0.
int32_t GroupAt(const char* field, size_t size, size_t offset) {
    size_t length = FieldLength(field, size);
    if (offset > length) return 0;
    return ReadDecimal(field + offset, length - offset);
}

// A header comes from the report itself, so anything that would make the
// name leave its directory or that Windows refuses in a file name goes.
bool IsForbiddenInFileName(unsigned char c) {
    return c < 0x20 || std::strchr("\\/:*?\"<>|", c) != nullptr;
}

// Appends `value` in decimal, at least `width` characters wide with zeros
// after any minus sign: what "%0*d" writes, without the formatter's cost
// for every report.
void AppendPadded(std::string& out, int32_t value, int width) {
    char digits[12];
    int count = 0;
    uint32_t magnitude =
        value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        out += '-';
        --width;
    }
    if (width > count) out.append(static_cast<size_t>(width - count), '0');
    while (count > 0)
        out += digits[--count];
}

int32_t FullYear(int32_t group) {
    if (group >= 100) return group; // already written with its century
    if (group >= 31) return 1900 + group;
    return 2000 + group;
}

// Windows takes a file name whose part before the first dot, trailing blanks
// aside, is a device's (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, in
// any case) for that device, whatever follows. Such a name has the device
// word's last character replaced, as a forbidden character is.
void AlterDeviceName(std::string& name) {
    size_t stem = name.find('.');
    if (stem == std::string::npos) stem = name.size();
    while (stem > 0 && name[stem - 1] == ' ')
        --stem;
    auto upper = [&](size_t i) {
        return static_cast<char>(toupper(static_cast<unsigned char>(name[i])));
    };
    bool device = false;
    if (stem == 3) {
        const char word[4] = {upper(0), upper(1), upper(2), '\0'};
        device = !std::strcmp(word, "CON") || !std::strcmp(word, "PRN") ||
                 !std::strcmp(word, "AUX") || !std::strcmp(word, "NUL");
    } else if (stem == 4 && name[3] >= '1' && name[3] <= '9') {
        const char word[4] = {upper(0), upper(1), upper(2), '\0'};
        device = !std::strcmp(word, "COM") || !std::strcmp(word, "LPT");
    }
    if (device) name[stem - 1] = '_';
}

} // namespace

void BuildOutputBase(PrintHeader& state) {
    state.OutputBase[0] = '\0';
    const size_t userLength = FieldLength(state.RunUser, sizeof state.RunUser);
    const size_t tokenLength = FieldLength(state.ReportToken, sizeof state.ReportToken);
    const size_t dateLength = FieldLength(state.RunDate, sizeof state.RunDate);
    const size_t timeLength = FieldLength(state.RunTime, sizeof state.RunTime);
    if (dateLength == 0 || userLength == 0 || tokenLength == 0) return;

    std::string name(state.RunUser, userLength);
    name += '_';
    for (size_t i = 0; i < tokenLength; ++i)
        name += state.ReportToken[i] == '.' ? '_' : state.ReportToken[i];
    if (name.back() != '_') name += '_';

    const size_t dateSize = sizeof state.RunDate;
    const int32_t year = GroupAt(state.RunDate, dateSize, 6);
    const int32_t middle = GroupAt(state.RunDate, dateSize, 3);
    const int32_t first = GroupAt(state.RunDate, dateSize, 0);
    AppendPadded(name, FullYear(year), 4);
    name += '_';
    AppendPadded(name, middle, 2);
    name += '_';
    AppendPadded(name, first, 2);
    name += '_';

    if (timeLength == 0)
        name += "0000";
    else
        name.append(state.RunTime, timeLength);
    name += '_';

    AppendPadded(name, GroupAt(state.PageText, sizeof state.PageText, 0), 3);

    for (char& c : name)
        if (IsForbiddenInFileName(static_cast<unsigned char>(c))) c = '_';
    AlterDeviceName(name);

    const size_t kept =
        name.size() < sizeof state.OutputBase ? name.size() : sizeof state.OutputBase - 1;
    std::memcpy(state.OutputBase, name.data(), kept);
    state.OutputBase[kept] = '\0';
}

std::string PdfFileName(const PrintHeader& state, int n) {
    std::string suffix;
    if (n >= 2) {
        suffix += '_';
        AppendPadded(suffix, n, 1);
    }
    suffix += ".pdf";
    // The numbered suffix keeps candidates apart, so it is the base that gives way.
    std::string name(state.OutputBase, FieldLength(state.OutputBase, sizeof state.OutputBase));
    if (name.size() + suffix.size() > kMaxFileName) name.resize(kMaxFileName - suffix.size());
    return name += suffix;
}

int32_t VolumeNumber(const RunState& state) {
    const std::string& dir = state.MdDir;
    const size_t marker = dir.find("\\V00");
    if (marker == std::string::npos) return 1001;
    size_t i = marker + 2;
    while (i < dir.size() && dir[i] == '0')
        ++i;
    return ReadDecimal(dir.c_str() + i, dir.size() - i);
}

std::string CsvDirectory(const RunState& state) {
    const size_t slash = state.MdDir.rfind('\\');
    if (slash == std::string::npos) return std::string();
    return state.MdDir.substr(0, slash);
}

std::string ManifestName(const RunState& state) {
    return CsvDirectory(state) + "\\V" + std::to_string(VolumeNumber(state)) + "_manifest.sha256";
}

std::string CsvIndexName(const RunState& state) {
    return CsvDirectory(state) + "\\V" + std::to_string(VolumeNumber(state)) + "_vellum.csv";
}
