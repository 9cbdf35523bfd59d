// What one host call costs on this machine: the calls a conversion makes
// per file besides reading its print file and writing its PDF (a listed
// entry's status and access check, the look for a free PDF name, the font
// file's status), next to a call that does nothing. On a kernel that
// isolates its page tables without processor support for keeping them
// apart, every call also empties the address cache, which the figures here
// include only in part.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "win32/Win32.h"
#include "win32/Win32Drives.h"

namespace {

// A directory with one file in it and one in its volume directory
// V002001, made once.
const std::string& Scratch() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/quillmark-hostcall-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        const std::string volume = std::string(tmpl) + "/V002001";
        if (mkdir(volume.c_str(), 0777) != 0) std::abort();
        for (const std::string& file :
             {std::string(tmpl) + "/R0000001.md", volume + "/R0000001.md"}) {
            std::FILE* f = std::fopen(file.c_str(), "wb");
            if (!f) std::abort();
            std::fputs("report\r\n", f);
            std::fclose(f);
        }
        static std::string kept = tmpl;
        std::atexit([] {
            unlink((kept + "/V002001/R0000001.md").c_str());
            rmdir((kept + "/V002001").c_str());
            unlink((kept + "/R0000001.md").c_str());
            rmdir(kept.c_str());
        });
        return std::string(tmpl);
    }();
    return dir;
}

void NullCall(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(syscall(SYS_getppid));
}
BENCHMARK(NullCall);

// The status of a name in the scratch directory: a file there, or a free
// PDF name as the numbering looks for one.
void StatOf(benchmark::State& state, const char* name) {
    const std::string path = Scratch() + "/" + name;
    struct stat st;
    for (auto _ : state)
        benchmark::DoNotOptimize(stat(path.c_str(), &st));
}
BENCHMARK_CAPTURE(StatOf, AFile, "R0000001.md");
BENCHMARK_CAPTURE(StatOf, AFreeName, "OPER1_LAB_R_2017_06_15_1432_001.pdf");

void ListedEntryStatAndAccess(benchmark::State& state) {
    const int dir = open(Scratch().c_str(), O_RDONLY | O_DIRECTORY);
    struct stat st;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fstatat(dir, "R0000001.md", &st, 0));
        benchmark::DoNotOptimize(faccessat(dir, "R0000001.md", W_OK, 0));
    }
    close(dir);
}
BENCHMARK(ListedEntryStatAndAccess);

// The same looks through the Win32 layer, on drive paths: the layer's own
// cost of a call is the difference from the host call above.
void LayerAttributesOf(benchmark::State& state, const char* path) {
    Win32MapDrive('C', Scratch());
    for (auto _ : state)
        benchmark::DoNotOptimize(GetFileAttributesA(path));
}
BENCHMARK_CAPTURE(LayerAttributesOf, AFileInTheRoot, "C:\\R0000001.md");
BENCHMARK_CAPTURE(LayerAttributesOf, AFileInAVolume, "C:\\V002001\\R0000001.md");
BENCHMARK_CAPTURE(LayerAttributesOf, AFreeName, "C:\\V002001\\OPER1_LAB_R_2017_06_15_1432_001.pdf");

void LayerOpenAndClose(benchmark::State& state) {
    Win32MapDrive('C', Scratch());
    for (auto _ : state) {
        HANDLE h = CreateFileA("C:\\V002001\\R0000001.md", GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) std::abort();
        CloseHandle(h);
    }
}
BENCHMARK(LayerOpenAndClose);

} // namespace
