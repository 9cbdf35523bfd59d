// Small readers shared by the tests: the entry names of a host directory and
// the lines of a text.
#pragma once
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

// Names of the entries of a host directory (files and directories), sorted;
// none when it cannot be listed.
inline std::set<std::string> DirectoryNames(const std::filesystem::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        names.insert(e.path().filename().string());
    return names;
}

// The lines of a text, without their LF or CR LF ends.
inline std::vector<std::string> TextLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        pos = end + 1;
    }
    return lines;
}
