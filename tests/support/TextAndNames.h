// Small readers shared by the tests: the entry names of a host directory,
// the lines of a text, and a run log with its timestamps masked.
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

// A run log with each number of each run's id lines ("Run 4242-1, process
// 4242", "Run 4242-1 ended.") made one '#': they name the process, and so
// differ from run to run of the same volume, in their number of digits too.
inline std::string MaskLogRunIds(const std::string& log) {
    std::string out;
    out.reserve(log.size());
    size_t lineStart = 0;
    while (lineStart < log.size()) {
        size_t end = log.find('\n', lineStart);
        end = end == std::string::npos ? log.size() : end + 1;
        const std::string line = log.substr(lineStart, end - lineStart);
        const size_t at = line.find(": Run ");
        if (at == std::string::npos) {
            out += line;
        } else {
            out += line.substr(0, at);
            for (size_t i = at; i < line.size(); ++i) {
                const bool digit = line[i] >= '0' && line[i] <= '9';
                if (!digit)
                    out += line[i];
                else if (line[i - 1] < '0' || line[i - 1] > '9')
                    out += '#';
            }
        }
        lineStart = end;
    }
    return out;
}

// A run log with the digits of each line's "yyyy/mm/dd::hh:mm:ss" stamp made '#'.
inline std::string MaskLogTimestamps(const std::string& log) {
    std::string out = log;
    size_t lineStart = 0;
    while (lineStart < out.size()) {
        const size_t stamp = 20; // "2017/06/15::14:32:07"
        if (out.size() - lineStart >= stamp && out.compare(lineStart + 10, 2, "::") == 0)
            for (size_t i = lineStart; i < lineStart + stamp; ++i)
                if (out[i] >= '0' && out[i] <= '9') out[i] = '#';
        const size_t next = out.find('\n', lineStart);
        if (next == std::string::npos) break;
        lineStart = next + 1;
    }
    return out;
}
