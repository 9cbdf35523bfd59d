// Writes the damaged copies of the report font that the tests refuse
// (tests/support/DamagedFiles.h) into a directory, as seeds of the font and
// profile target: each is a few bytes away from a font that libharu's loader
// mis-reads, so the fuzzer's mutations start where the check's edges are.
//   fuzz_fonticc_seeds <report font> <directory>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/DamagedFiles.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <report font> <directory>\n", argv[0]);
        return 2;
    }
    const std::string font = damaged::ReadAll(argv[1]);
    if (font.size() < 12) {
        std::fprintf(stderr, "fuzz_fonticc_seeds: cannot read the font %s\n", argv[1]);
        return 1;
    }
    std::error_code ec;
    std::filesystem::create_directories(argv[2], ec);
    int n = 0;
    for (const damaged::Case& c : damaged::FontCases()) {
        std::string name = std::to_string(++n) + "-";
        for (const char* p = c.name; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '-';
        const std::filesystem::path path = std::filesystem::path(argv[2]) / (name + ".ttf");
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        const std::string bytes = damaged::Damaged(c, font);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "fuzz_fonticc_seeds: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
