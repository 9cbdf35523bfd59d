// The page list written by quillmark-pagedump, read by the floor programs of
// the whole-run benchmark (see PageDump.cpp for its format).
#pragma once
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/resource.h>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct PageLine {
    float x = 0, y = 0;
    const char* text = ""; // inside the list's text, kept for the whole run
};

struct PageListEntry {
    std::string input; // host path of the print file
    std::string pdf;   // host path of its PDF; empty when it has none
    float width = 0, height = 0;
    long long pdfSize = 0;
    std::span<const PageLine> lines;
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
//
// The pages' lines stay in one block holding the list's text, and the line
// records in one array, both made once at their full size: a floor's loop
// then reads its pages from two compact blocks, and the heap that the PDF
// library works in holds nothing of the list but the paths. (With a string
// per line spread through that heap, a 10,000-file loop took about a tenth
// longer.)
inline bool ReadPageList(const char* file, std::vector<PageListEntry>& entries,
                         const std::string& pdfDirSuffix = std::string()) {
    static std::unique_ptr<char[]> text;
    static std::vector<PageLine> lines;
    FILE* in = std::fopen(file, "rb");
    if (!in) {
        std::perror(file);
        return false;
    }
    long size = -1;
    if (std::fseek(in, 0, SEEK_END) == 0) size = std::ftell(in);
    std::rewind(in);
    if (size < 0) {
        std::perror(file);
        std::fclose(in);
        return false;
    }
    text.reset(new char[static_cast<size_t>(size) + 1]);
    const size_t got = std::fread(text.get(), 1, static_cast<size_t>(size), in);
    std::fclose(in);
    if (got != static_cast<size_t>(size)) {
        std::fprintf(stderr, "%s: cannot read the whole list\n", file);
        return false;
    }
    char* const end = text.get() + size;
    *end = '\0';

    // Counted first, so that neither array moves once lines point into it.
    size_t files = 0, texts = 0;
    for (char* p = text.get(); p < end;) {
        char* eol = static_cast<char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        if (!eol) eol = end;
        if (eol - p >= 1 && p[0] == 'F') ++files;
        if (eol - p >= 1 && p[0] == 'T') ++texts;
        p = eol + 1;
    }
    entries.clear();
    entries.reserve(files);
    lines.clear();
    lines.reserve(texts);

    long number = 0;
    bool ok = true;
    size_t first = 0; // the current entry's first line record
    auto closeEntry = [&] {
        if (!entries.empty())
            entries.back().lines =
                std::span<const PageLine>(lines.data() + first, lines.size() - first);
    };
    for (char* p = text.get(); ok && p < end;) {
        char* eol = static_cast<char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        if (!eol) eol = end;
        *eol = '\0';
        char* const line = p;
        const size_t length = static_cast<size_t>(eol - p);
        p = eol + 1;
        if (length == 0) continue;
        ++number;
        const char kind = line[0];
        const std::string rest = length > 2 ? std::string(line + 2, length - 2) : std::string();
        if (kind == 'F') {
            closeEntry();
            entries.push_back({});
            entries.back().input = rest;
            first = lines.size();
        } else if (kind == 'P' && !entries.empty()) {
            // The path may hold spaces: the three numbers are the last fields.
            PageListEntry& entry = entries.back();
            size_t fieldEnd = rest.size();
            std::string fields[3];
            for (int i = 2; i >= 0 && ok; --i) {
                const size_t space = rest.rfind(' ', fieldEnd - 1);
                if (space == std::string::npos)
                    ok = false;
                else {
                    fields[i] = rest.substr(space + 1, fieldEnd - space - 1);
                    fieldEnd = space;
                }
            }
            if (ok) {
                entry.pdf = WithDirSuffix(rest.substr(0, fieldEnd), pdfDirSuffix);
                entry.width = std::strtof(fields[0].c_str(), nullptr);
                entry.height = std::strtof(fields[1].c_str(), nullptr);
                entry.pdfSize = std::strtoll(fields[2].c_str(), nullptr, 10);
            }
        } else if (kind == 'T' && !entries.empty() && length > 2) {
            PageLine page;
            char* after = nullptr;
            page.x = std::strtof(line + 2, &after);
            page.y = std::strtof(after, &after);
            if (*after == ' ')
                page.text = after + 1;
            else
                ok = false;
            lines.push_back(page);
        } else {
            ok = false;
        }
    }
    closeEntry();
    if (!ok) std::fprintf(stderr, "%s: malformed line %ld\n", file, number);
    return ok;
}

// Wall and CPU seconds since construction.
class LoopClock {
  public:
    LoopClock()
        : m_wall(Now(CLOCK_MONOTONIC)), m_cpu(Now(CLOCK_PROCESS_CPUTIME_ID)), m_user(Usage(false)),
          m_sys(Usage(true)) {}
    double Wall() const { return Now(CLOCK_MONOTONIC) - m_wall; }
    double Cpu() const { return Now(CLOCK_PROCESS_CPUTIME_ID) - m_cpu; }
    // The loop's CPU time split into user and system time (to the tick the
    // kernel keeps them in).
    double User() const { return Usage(false) - m_user; }
    double Sys() const { return Usage(true) - m_sys; }

  private:
    static double Now(clockid_t id) {
        timespec t{};
        clock_gettime(id, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }
    static double Usage(bool system) {
        rusage use{};
        getrusage(RUSAGE_SELF, &use);
        const timeval& t = system ? use.ru_stime : use.ru_utime;
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    }
    double m_wall, m_cpu, m_user, m_sys;
};
