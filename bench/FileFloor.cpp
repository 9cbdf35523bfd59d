// quillmark-filefloor: what the disk alone costs a conversion run. For every
// print file of a page list written by quillmark-pagedump it reads the file,
// and for every report that has a PDF it writes one file of the same size as
// that PDF at the PDF's path. Nothing is decoded or laid out; the list is
// loaded before the clock starts.
//
// Usage: quillmark-filefloor <page list>
// The PDF directories must exist. Prints the files read, the files written
// and the seconds (wall and CPU) the per-file loop took.
#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <cstdio>
#include <vector>

#include "PageList.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: quillmark-filefloor <page list>\n", stderr);
        return 2;
    }
    std::vector<PageListEntry> entries;
    if (!ReadPageList(argv[1], entries)) return 1;

    const LoopClock clock;
    std::vector<char> buffer(1 << 20);
    size_t read = 0, written = 0;
    for (const PageListEntry& entry : entries) {
        const int in = open(entry.input.c_str(), O_RDONLY);
        if (in < 0) {
            std::perror(entry.input.c_str());
            return 1;
        }
        while (::read(in, buffer.data(), buffer.size()) > 0) {
        }
        close(in);
        ++read;
        if (entry.pdf.empty()) continue;

        const size_t size = static_cast<size_t>(entry.pdfSize);
        if (buffer.size() < size) buffer.resize(size);
        const int out = open(entry.pdf.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || write(out, buffer.data(), size) != static_cast<ssize_t>(size) ||
            close(out) != 0) {
            std::perror(entry.pdf.c_str());
            return 1;
        }
        ++written;
    }
    std::printf("files read: %zu, files written: %zu, loop: %.3f s wall, %.3f s cpu (user %.2f, "
                "sys %.2f)\n",
                read, written, clock.Wall(), clock.Cpu(), clock.User(), clock.Sys());
    return 0;
}
