// The page list written by quillmark-pagedump, read by the floor programs of
// the whole-run benchmark (see PageDump.cpp for its format).
#pragma once
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

struct PageLine {
    float x = 0, y = 0;
    std::string text;
};

struct PageListEntry {
    std::string input;    // host path of the print file
    std::string pdf;      // host path of its PDF; empty when it has none
    float width = 0, height = 0;
    long long pdfSize = 0;
    std::vector<PageLine> lines;
};

// Appends `suffix` to the name of the directory that holds `path`.
inline std::string WithDirSuffix(const std::string& path, const std::string& suffix) {
    if (suffix.empty()) return path;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return path;
    return path.substr(0, slash) + suffix + path.substr(slash);
}

// Reads the whole list; false (with a message) when it cannot be read or a
// line is malformed. PDF paths get `pdfDirSuffix` on their directory.
inline bool ReadPageList(const char* file, std::vector<PageListEntry>& entries,
                         const std::string& pdfDirSuffix = std::string()) {
    FILE* in = std::fopen(file, "rb");
    if (!in) {
        std::perror(file);
        return false;
    }
    std::string line;
    long number = 0;
    bool ok = true;
    for (int c = 0; ok && c != EOF;) {
        line.clear();
        while ((c = std::fgetc(in)) != EOF && c != '\n')
            line.push_back(static_cast<char>(c));
        if (line.empty()) continue;
        ++number;
        const char kind = line[0];
        const std::string rest = line.size() > 2 ? line.substr(2) : std::string();
        if (kind == 'F') {
            entries.push_back({});
            entries.back().input = rest;
        } else if (kind == 'P' && !entries.empty()) {
            // The path may hold spaces: the three numbers are the last fields.
            PageListEntry& entry = entries.back();
            size_t end = rest.size();
            std::string fields[3];
            for (int i = 2; i >= 0 && ok; --i) {
                const size_t space = rest.rfind(' ', end - 1);
                if (space == std::string::npos) ok = false;
                else {
                    fields[i] = rest.substr(space + 1, end - space - 1);
                    end = space;
                }
            }
            if (ok) {
                entry.pdf = WithDirSuffix(rest.substr(0, end), pdfDirSuffix);
                entry.width = std::strtof(fields[0].c_str(), nullptr);
                entry.height = std::strtof(fields[1].c_str(), nullptr);
                entry.pdfSize = std::strtoll(fields[2].c_str(), nullptr, 10);
            }
        } else if (kind == 'T' && !entries.empty()) {
            PageLine page;
            char* end = nullptr;
            page.x = std::strtof(rest.c_str(), &end);
            page.y = std::strtof(end, &end);
            if (*end == ' ') page.text = end + 1;
            else ok = false;
            entries.back().lines.push_back(std::move(page));
        } else {
            ok = false;
        }
    }
    std::fclose(in);
    if (!ok) std::fprintf(stderr, "%s: malformed line %ld\n", file, number);
    return ok;
}

// Wall and CPU seconds since construction.
class LoopClock {
  public:
    LoopClock() : m_wall(Now(CLOCK_MONOTONIC)), m_cpu(Now(CLOCK_PROCESS_CPUTIME_ID)) {}
    double Wall() const { return Now(CLOCK_MONOTONIC) - m_wall; }
    double Cpu() const { return Now(CLOCK_PROCESS_CPUTIME_ID) - m_cpu; }

  private:
    static double Now(clockid_t id) {
        timespec t{};
        clock_gettime(id, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }
    double m_wall, m_cpu;
};
