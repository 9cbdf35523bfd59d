// quillmark-renameshim: a preloaded library (LD_PRELOAD) for the share
// benchmark only, a STAND-IN for a placement that works where the file
// system refuses renameat2(RENAME_NOREPLACE). sshfs and other FUSE servers
// and network file system clients refuse the flag with EINVAL; a run that
// places its outputs with it then fails on such a share. Under this shim a
// renameat2 with exactly RENAME_NOREPLACE that fails with EINVAL is done as
// linkat (which never replaces a name: EEXIST) and then unlinkat of the old
// name, so the run can be timed there. Every other call goes through as it
// is.
//
// Not crash-safe as a rename is (killed between the two calls, both names
// are left), and a stand-in, never a fix: the benchmark says in its table
// when a run had it preloaded. QUILLMARK_BENCH_RENAMES=FILE appends
// "renameat2-fallbacks N" to FILE at exit, the number of calls it stood in
// for.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h> // renameat2, RENAME_NOREPLACE
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

std::atomic<long> g_fallbacks{0};

struct Report {
    ~Report() {
        const char* file = std::getenv("QUILLMARK_BENCH_RENAMES");
        if (!file) return;
        if (FILE* out = std::fopen(file, "a")) {
            std::fprintf(out, "renameat2-fallbacks %ld\n", g_fallbacks.load());
            std::fclose(out);
        }
    }
} g_report;

} // namespace

extern "C" int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                         unsigned int flags) {
    using Real = int (*)(int, const char*, int, const char*, unsigned int);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "renameat2"));
    const int done = real(olddirfd, oldpath, newdirfd, newpath, flags);
    if (done == 0 || errno != EINVAL || flags != RENAME_NOREPLACE) return done;
    if (linkat(olddirfd, oldpath, newdirfd, newpath, 0) != 0) return -1;
    ++g_fallbacks;
    if (unlinkat(olddirfd, oldpath, 0) != 0) {
        const int err = errno;
        unlinkat(newdirfd, newpath, 0);
        errno = err;
        return -1;
    }
    return 0;
}
