// quillmark-filefloor: what the disk alone costs a conversion run. For every
// print file of a page list written by quillmark-pagedump it reads the file,
// and for every report that has a PDF it writes one file of the same size as
// that PDF at the PDF's path. Nothing is decoded or laid out; the list is
// loaded before the clock starts.
//
// Usage: quillmark-filefloor [--threads N] [--extra LIST] <page list>
//
// --threads N: N threads take the print files from the list in turn (each
// reads a file and writes its PDF), as a run with --jobs N could at best.
// --extra LIST: also writes the run's other outputs, one line each,
// "<size> <path>" (an unknown report's copy and text), so that the floor
// makes every file a run makes; each is one more item in the same turns.
// The PDF directories must exist. Prints the files read, the files written
// and the seconds (wall and CPU) the loop took.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "PageList.h"

namespace {

struct Output {
    std::string path;
    size_t size = 0;
};

// Reads "<size> <path>" lines (the path may hold spaces).
bool ReadExtra(const char* file, std::vector<Output>& outputs) {
    FILE* in = std::fopen(file, "r");
    if (!in) {
        std::perror(file);
        return false;
    }
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t length;
    bool ok = true;
    while (ok && (length = getline(&line, &capacity, in)) > 0) {
        if (line[length - 1] == '\n') line[--length] = '\0';
        if (length == 0) continue;
        char* space = nullptr;
        const long long size = std::strtoll(line, &space, 10);
        if (space == line || *space != ' ' || size < 0 || space[1] == '\0') {
            std::fprintf(stderr, "%s: malformed line: %s\n", file, line);
            ok = false;
        } else {
            outputs.push_back({space + 1, static_cast<size_t>(size)});
        }
    }
    std::free(line);
    std::fclose(in);
    return ok;
}

bool WriteOfSize(const std::string& path, std::vector<char>& buffer, size_t size) {
    if (buffer.size() < size) buffer.resize(size);
    const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || write(out, buffer.data(), size) != static_cast<ssize_t>(size) ||
        close(out) != 0) {
        std::perror(path.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    unsigned threads = 1;
    const char* extraFile = nullptr;
    int arg = 1;
    for (; arg + 1 < argc; arg += 2) {
        if (std::strcmp(argv[arg], "--threads") == 0) {
            threads = static_cast<unsigned>(std::strtoul(argv[arg + 1], nullptr, 10));
        } else if (std::strcmp(argv[arg], "--extra") == 0) {
            extraFile = argv[arg + 1];
        } else {
            break;
        }
    }
    if (arg + 1 != argc || threads < 1 || threads > 256) {
        std::fputs("usage: quillmark-filefloor [--threads N] [--extra LIST] <page list>\n", stderr);
        return 2;
    }
    std::vector<PageListEntry> entries;
    if (!ReadPageList(argv[arg], entries)) return 1;
    std::vector<Output> extra;
    if (extraFile && !ReadExtra(extraFile, extra)) return 1;

    const LoopClock clock;
    const size_t items = entries.size() + extra.size();
    std::atomic<size_t> next{0}, read{0}, written{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        std::vector<char> buffer(1 << 20);
        for (size_t i; !failed && (i = next++) < items;) {
            if (i >= entries.size()) {
                const Output& output = extra[i - entries.size()];
                if (!WriteOfSize(output.path, buffer, output.size)) failed = true;
                ++written;
                continue;
            }
            const PageListEntry& entry = entries[i];
            const int in = open(entry.input.c_str(), O_RDONLY);
            if (in < 0) {
                std::perror(entry.input.c_str());
                failed = true;
                return;
            }
            while (::read(in, buffer.data(), buffer.size()) > 0) {
            }
            close(in);
            ++read;
            if (entry.pdf.empty()) continue;
            if (!WriteOfSize(entry.pdf, buffer, static_cast<size_t>(entry.pdfSize))) failed = true;
            ++written;
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t)
        pool.emplace_back(work);
    work();
    for (std::thread& thread : pool)
        thread.join();
    if (failed) return 1;
    std::printf("files read: %zu, files written: %zu, loop: %.3f s wall, %.3f s cpu (user %.2f, "
                "sys %.2f)\n",
                read.load(), written.load(), clock.Wall(), clock.Cpu(), clock.User(), clock.Sys());
    return 0;
}
