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

namespace {

// A directory with one file in it, made once.
const std::string& Scratch() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/quillmark-hostcall-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        const std::string file = std::string(tmpl) + "/R0000001.md";
        std::FILE* f = std::fopen(file.c_str(), "wb");
        if (!f) std::abort();
        std::fputs("report\r\n", f);
        std::fclose(f);
        static std::string kept = tmpl;
        std::atexit([] {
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

} // namespace
