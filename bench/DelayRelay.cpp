// quillmark-delayrelay: a TCP relay on the loopback that delays every byte by
// the same time each way, for the share benchmark (bench/share-serve.sh puts
// it between the sshfs client and an sshd of its own). The kernel here has
// no netem, so this is how a file server some distance away is stood in for:
// each byte is passed on the given delay after it arrived, in order, and the
// bytes behind it are not held up by it (a chunk read while an earlier one
// waits waits only its own delay), so the link keeps its bandwidth and gains
// only latency.
//
// Usage: quillmark-delayrelay --listen PORT --to PORT --delay MS
//                             [--port-file FILE] [--stats FILE]
//
// It listens on 127.0.0.1:PORT (0: a free port, written to --port-file once
// listening) and connects every client to 127.0.0.1:--to. --delay is the
// one-way delay in milliseconds (0.25 is a quarter of a millisecond; 0 passes
// bytes on at once). When a connection ends, --stats gets one line:
//   up SENDS BYTES down SENDS BYTES
// the reads it passed on from the client to the server and back: the
// client's sends are about one per request it made, the measure of round
// trips. Runs until killed. Loopback only: it never listens on another
// address.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

long long g_delayNs = 0;
const char* g_stats = nullptr;
std::mutex g_statsLock;

long long Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

void SleepUntil(long long ns) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(ns / 1000000000LL);
    t.tv_nsec = static_cast<long>(ns % 1000000000LL);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t done = send(fd, data, size, MSG_NOSIGNAL);
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

// One direction of a connection: a reader that stamps each chunk with the
// time it arrived, and a writer that passes it on at that time plus the
// delay. An empty chunk marks the end of the stream.
class Pipe {
  public:
    Pipe(int from, int to) : m_from(from), m_to(to) {}

    void Run() {
        std::thread writer([this] { Write(); });
        Read();
        writer.join();
    }
    long long Sends() const { return m_sends; }
    long long Bytes() const { return m_bytes; }

  private:
    struct Chunk {
        long long due;
        std::string data;
    };

    void Read() {
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const ssize_t got = recv(m_from, buffer.data(), buffer.size(), 0);
            if (got < 0 && errno == EINTR) continue;
            const long long due = Now() + g_delayNs;
            std::lock_guard<std::mutex> hold(m_lock);
            if (got <= 0) {
                m_queue.push_back({due, std::string()});
                m_ready.notify_one();
                return;
            }
            ++m_sends;
            m_bytes += got;
            m_queue.push_back({due, std::string(buffer.data(), static_cast<size_t>(got))});
            m_ready.notify_one();
        }
    }

    void Write() {
        for (;;) {
            Chunk chunk;
            {
                std::unique_lock<std::mutex> hold(m_lock);
                m_ready.wait(hold, [this] { return !m_queue.empty(); });
                chunk = std::move(m_queue.front());
                m_queue.pop_front();
            }
            if (g_delayNs > 0) SleepUntil(chunk.due);
            if (chunk.data.empty() || !WriteAll(m_to, chunk.data.data(), chunk.data.size())) {
                // The end of the stream (or a peer gone): the other side
                // hears of it, and a reader still blocked on a dead peer
                // wakes up.
                shutdown(m_to, SHUT_WR);
                if (!chunk.data.empty()) shutdown(m_from, SHUT_RD);
                return;
            }
        }
    }

    int m_from, m_to;
    std::mutex m_lock;
    std::condition_variable m_ready;
    std::deque<Chunk> m_queue;
    long long m_sends = 0, m_bytes = 0;
};

int ConnectLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void NoDelay(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void Serve(int client, int serverPort) {
    const int server = ConnectLoopback(serverPort);
    if (server < 0) {
        std::perror("quillmark-delayrelay: connect");
        close(client);
        return;
    }
    NoDelay(client);
    NoDelay(server);
    Pipe up(client, server), down(server, client);
    std::thread back([&down] { down.Run(); });
    up.Run();
    back.join();
    close(client);
    close(server);
    if (g_stats) {
        std::lock_guard<std::mutex> hold(g_statsLock);
        if (FILE* out = std::fopen(g_stats, "a")) {
            std::fprintf(out, "up %lld %lld down %lld %lld\n", up.Sends(), up.Bytes(), down.Sends(),
                         down.Bytes());
            std::fclose(out);
        }
    }
}

int Usage() {
    std::fputs("usage: quillmark-delayrelay --listen PORT --to PORT --delay MS "
               "[--port-file FILE] [--stats FILE]\n",
               stderr);
    return 2;
}

bool ParsePort(const char* text, int& port) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || value < 0 || value > 65535) return false;
    port = static_cast<int>(value);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    int listenPort = -1, toPort = -1;
    double delayMs = -1;
    const char* portFile = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const char* value = argv[i + 1];
        if (option == "--listen") {
            if (!ParsePort(value, listenPort)) return Usage();
        } else if (option == "--to") {
            if (!ParsePort(value, toPort) || toPort == 0) return Usage();
        } else if (option == "--delay") {
            char* end = nullptr;
            delayMs = std::strtod(value, &end);
            if (*end != '\0' || !(delayMs >= 0 && delayMs <= 10000)) return Usage();
        } else if (option == "--port-file") {
            portFile = value;
        } else if (option == "--stats") {
            g_stats = value;
        } else {
            return Usage();
        }
    }
    if (argc % 2 != 1 || listenPort < 0 || toPort < 0 || delayMs < 0) return Usage();
    g_delayNs = static_cast<long long>(delayMs * 1e6 + 0.5);
    // The delays are fractions of a millisecond: the default timer slack
    // (50 us) would add to every one of them. Threads inherit it.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    signal(SIGPIPE, SIG_IGN);

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(listenPort));
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener, 16) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("quillmark-delayrelay: listen");
        return 1;
    }
    if (portFile) {
        // Written whole under another name, then renamed: a reader never
        // sees half a number.
        const std::string temp = std::string(portFile) + ".new";
        FILE* out = std::fopen(temp.c_str(), "w");
        if (!out || std::fprintf(out, "%d\n", ntohs(address.sin_port)) < 0 ||
            std::fclose(out) != 0 || std::rename(temp.c_str(), portFile) != 0) {
            std::perror(portFile);
            return 1;
        }
    }
    for (;;) {
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            std::perror("quillmark-delayrelay: accept");
            return 1;
        }
        std::thread(Serve, client, toPort).detach();
    }
}
