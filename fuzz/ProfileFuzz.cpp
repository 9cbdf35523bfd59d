// Fuzz target: the settings file reader and writer (COsIni over the profile
// functions of the Win32 layer).
//
// The input gives a section, a key, a value, an operation and the bytes of an
// existing settings file. Every value the file held before is read through
// the listings of its sections and keys; then the operation runs, and:
//   - Get never fails and returns at most 2046 characters;
//   - a Put that reports success reads back as the value written (without the
//     surrounding blanks that the format does not keep), and a Put that
//     reports failure leaves the file byte for byte as it was;
//   - a Delete leaves the key unreadable;
//   - every other value of the file reads back as before.
#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "os/OsIni.h"
#include "win32/Win32.h"
#include "win32/Win32Drives.h"
#include "FuzzDrive.h"

namespace fs = std::filesystem;

namespace {

const char kFile[] = "C:\\Corvane\\Quillmark.cfg";

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "ProfileFuzz: %s\n", what);
        std::abort();
    }
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    return s.substr(b, e - b);
}

bool SameName(const std::string& a, const std::string& b) {
    std::string x = Trim(a), y = Trim(b);
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(x[i])) !=
            std::tolower(static_cast<unsigned char>(y[i])))
            return false;
    return true;
}

// Names of a zero-separated list as the profile functions return it.
std::vector<std::string> List(const char* section) {
    std::vector<char> buffer(65536);
    DWORD n = GetPrivateProfileStringA(section, nullptr, "", buffer.data(),
                                       static_cast<DWORD>(buffer.size()), kFile);
    std::vector<std::string> names;
    for (size_t i = 0; i < n;) {
        std::string name(buffer.data() + i);
        i += name.size() + 1;
        names.push_back(name);
    }
    return names;
}

// Names the profile writer accepts; others are refused, so a Delete of them
// leaves the file alone.
bool Writable(const std::string& section, const std::string& key) {
    return !Trim(section).empty() && !Trim(key).empty() &&
           section.find_first_of("\r\n]") == std::string::npos &&
           key.find_first_of("\r\n=") == std::string::npos && Trim(key)[0] != ';' &&
           Trim(key)[0] != '[';
}

struct Entry {
    std::string section, key, value;
};

std::vector<Entry> Snapshot(COsIni& ini) {
    std::vector<Entry> entries;
    for (const std::string& section : List(nullptr))
        for (const std::string& key : List(section.c_str()))
            entries.push_back({section, key, ini.Get(section.c_str(), key.c_str())});
    return entries;
}

std::string ReadHost(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path host = FuzzDriveC() / "Corvane" / "Quillmark.cfg";
    FuzzedDataProvider in(data, size);
    const std::string section = in.ConsumeRandomLengthString(64);
    const std::string key = in.ConsumeRandomLengthString(64);
    const std::string value = in.ConsumeRandomLengthString(3000);
    const int operation = in.ConsumeIntegralInRange<int>(0, 2);
    const bool fileExists = in.ConsumeBool();
    const std::string content = in.ConsumeRemainingBytesAsString();

    // Without its drive every input would pass as an empty file.
    Check(fs::is_directory(host.parent_path()), "the fuzz drive was removed from outside");
    std::error_code ec;
    fs::remove(host, ec);
    if (fileExists) std::ofstream(host, std::ios::binary) << content;

    COsIni ini;
    ini.SetFile(kFile);
    const std::vector<Entry> before = Snapshot(ini);
    const std::string bytesBefore = ReadHost(host);

    const std::string got = ini.Get(section.c_str(), key.c_str());
    Check(got.size() <= COsIni::VALUE_SIZE - 1, "Get returned more than the buffer holds");

    // The profile functions take zero-ended texts: what follows a NUL is not part of them.
    const std::string sectionText = section.c_str();
    const std::string keyText = key.c_str();
    const std::string valueText = value.c_str();
    if (operation == 1) {
        if (ini.Put(sectionText.c_str(), keyText.c_str(), valueText.c_str())) {
            const std::string expected = Trim(valueText).substr(0, COsIni::VALUE_SIZE - 1);
            Check(ini.Get(sectionText.c_str(), keyText.c_str()) == expected,
                  "a value written does not read back");
        } else {
            Check(ReadHost(host) == bytesBefore, "a refused Put changed the file");
            Check(fileExists || !fs::exists(host), "a refused Put created the file");
        }
    } else if (operation == 2) {
        Check(ini.Delete(sectionText.c_str(), keyText.c_str()) == 1, "Delete did not return 1");
        if (Writable(sectionText, keyText))
            Check(ini.Get(sectionText.c_str(), keyText.c_str()).empty(),
                  "a deleted key still reads");
    }

    if (operation != 0) {
        for (const Entry& e : before) {
            if (SameName(e.section, sectionText) && SameName(e.key, keyText)) continue;
            const std::string now = ini.Get(e.section.c_str(), e.key.c_str());
            if (now == e.value) continue;
            // The drive is a directory of its own under /tmp: something outside
            // this process that removes it mid-input makes every value read as
            // empty. Say so, rather than blame the reader.
            if (!fs::exists(host))
                std::fprintf(stderr,
                             "ProfileFuzz: the settings file has gone from %s; was the "
                             "fuzz drive removed from outside?\n",
                             host.c_str());
            std::fprintf(stderr, "ProfileFuzz: [%s] %s read \"%s\", now \"%s\"\n",
                         e.section.c_str(), e.key.c_str(), e.value.c_str(), now.c_str());
            Check(false, "another value of the file changed");
        }
    } else {
        Check(ReadHost(host) == bytesBefore, "Get changed the file");
        Check(fileExists || !fs::exists(host), "Get created the file");
    }
    return 0;
}
