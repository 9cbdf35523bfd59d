// quillmark-flushshim: a preloaded library (LD_PRELOAD) for the whole-run
// benchmark, so that the cost of making a run's outputs durable can be
// measured on the very program that ships, without a switch in it. It
// stands in front of the C library's syncfs:
//
//   QUILLMARK_BENCH_FLUSH=skip      syncfs returns at once, flushing nothing:
//                                   the run without its final flush
//   QUILLMARK_BENCH_TIMES=FILE      every syncfs that does flush appends
//                                   "syncfs SECONDS" to FILE: the flush alone
//
// Never for anything but a benchmark: a run under it that skips the flush
// is not durable.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

bool Skip(const char* variable) {
    const char* value = std::getenv(variable);
    return value && std::strcmp(value, "skip") == 0;
}

double Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

} // namespace

extern "C" int syncfs(int fd) {
    if (Skip("QUILLMARK_BENCH_FLUSH")) return 0;
    using Real = int (*)(int);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "syncfs"));
    const double start = Now();
    const int result = real(fd);
    const double took = Now() - start;
    if (const char* file = std::getenv("QUILLMARK_BENCH_TIMES")) {
        if (FILE* out = std::fopen(file, "a")) {
            std::fprintf(out, "syncfs %.6f\n", took);
            std::fclose(out);
        }
    }
    return result;
}
