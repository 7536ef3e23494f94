// A TCP relay on 127.0.0.1 that holds every byte for a fixed time in each
// direction before passing it on, in order, and optionally passes at most a
// number of bytes per second each way: a stand-in for a WAN link's latency and
// bandwidth on a machine without netem. It also makes the faults of a real link,
// told on standard input one command a line:
//
//   pause            the link goes silent: nothing is read or passed on, the
//                    sockets stay open (new connections are taken and stay silent)
//   resume           passes on again
//   cut              closes every connection, both sides
//   pause-after N    pause once N more bytes have reached the clients
//   cut-after N      cut once N more bytes have reached the clients
//   run-after N CMD  once N more bytes have reached the clients: pause, run the
//                    shell command CMD, resume
//
// Each fault, when it happens, is reported on standard output as "paused T",
// "cut T" or "ran T" (T: the monotonic clock in milliseconds), "resumed" after
// resume.
//
//   delay-proxy --listen PORT --target PORT --delay-ms N [--max-seconds S]
//               [--max-connections N] [--rate BYTES_PER_SECOND]
//
// With --rate, each direction of each connection passes at most that many bytes
// a second, and reads no more from its source while a backlog of its own is
// waiting, so that the sender feels the narrow link as it would on a real one.
//
// Prints "listening PORT" once ready (PORT 0 picks a free one). Ends by itself
// after --max-seconds (default 3600) or on SIGTERM/SIGINT.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t stopRequested = 0;

struct Chunk {
    Clock::time_point due;
    std::string bytes;
    size_t sent = 0;
};

// One direction of one connection: what was read from `from` and waits to be
// written to `to`.
struct Pipe {
    int from = -1;
    int to = -1;
    std::deque<Chunk> queue;
    size_t queuedBytes = 0;
    bool sourceClosed = false;
    bool shutDown = false;
    // Bytes it may still write now under the rate limit, as of `refilled`.
    double allowance = 0;
    Clock::time_point refilled;
};

// The bandwidth of each direction; no limit at 0.
struct RateLimit {
    double bytesPerSecond = 0;

    bool limits() const { return bytesPerSecond > 0; }
    // A twentieth of a second's worth may go out at once.
    double burst() const { return std::max(1.0, bytesPerSecond / 20); }
    // The backlog at which a direction stops reading from its source.
    size_t backlog() const { return size_t(std::max(65536.0, bytesPerSecond / 4)); }

    void refill(Pipe &pipe, Clock::time_point now) const
    {
        if (!limits())
            return;
        const double seconds = std::chrono::duration<double>(now - pipe.refilled).count();
        pipe.allowance = std::min(burst(), pipe.allowance + seconds * bytesPerSecond);
        pipe.refilled = now;
    }
    // Written at least at once: about a packet, so that a slow link is not
    // passed on byte by byte.
    double quantum() const { return std::min(burst(), 1460.0); }
    // The least the pipe writes at once: a quantum, or what it holds when less.
    double leastWrite(const Pipe &pipe) const
    {
        const Chunk &front = pipe.queue.front();
        return std::min(quantum(), double(front.bytes.size() - front.sent));
    }
    // When the pipe may write its least.
    Clock::time_point nextWrite(const Pipe &pipe) const
    {
        const double wait = std::max(0.0, leastWrite(pipe) - pipe.allowance) / bytesPerSecond;
        return pipe.refilled + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait));
    }
    bool mayRead(const Pipe &pipe) const { return !limits() || pipe.queuedBytes < backlog(); }
};

enum class Fault { None, Pause, Cut, Run };

// What the link does, and the fault waiting for a number of bytes.
struct Link {
    bool paused = false;
    Fault armed = Fault::None;
    long long bytesBeforeFault = 0;
    std::string command;
    std::string input;
};

long long monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

void report(const char *what, bool withTime = true)
{
    if (withTime)
        std::printf("%s %lld\n", what, monotonicMs());
    else
        std::printf("%s\n", what);
    std::fflush(stdout);
}

struct Connection {
    int client = -1;
    int server = -1;
    Pipe up;   // client -> server
    Pipe down; // server -> client
    bool dead = false;
};

int listenOn(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(fd, 64) != 0) {
        std::perror("delay-proxy: listen");
        std::exit(2);
    }
    return fd;
}

int boundPort(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    return ntohs(address.sin_port);
}

int connectTo(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void setUp(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    const int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

// Reads what is there; returns false when the source is gone.
void readInto(Pipe &pipe, std::chrono::microseconds delay, Clock::time_point now, const RateLimit &rate)
{
    char block[65536];
    for (;;) {
        const ssize_t n = read(pipe.from, block, sizeof block);
        if (n > 0) {
            pipe.queue.push_back({now + delay, std::string(block, size_t(n)), 0});
            pipe.queuedBytes += size_t(n);
            if (!rate.mayRead(pipe))
                return;
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            pipe.sourceClosed = true;
        return;
    }
}

// Writes whatever is due; returns false when the destination is gone. With a
// fault armed, bytes to the client stop where it is due.
bool writeDue(Pipe &pipe, Clock::time_point now, Link *counted, const RateLimit &rate)
{
    rate.refill(pipe, now);
    while (!pipe.queue.empty() && pipe.queue.front().due <= now) {
        Chunk &chunk = pipe.queue.front();
        size_t length = chunk.bytes.size() - chunk.sent;
        if (rate.limits()) {
            length = std::min(length, size_t(pipe.allowance));
            if (length == 0)
                return true;
        }
        const bool armed = counted && counted->armed != Fault::None;
        if (armed)
            length = size_t(std::min<long long>(static_cast<long long>(length), counted->bytesBeforeFault));
        if (armed && length == 0)
            return true;
        const ssize_t n = write(pipe.to, chunk.bytes.data() + chunk.sent, length);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        if (armed)
            counted->bytesBeforeFault -= n;
        pipe.allowance -= double(n);
        pipe.queuedBytes -= size_t(n);
        chunk.sent += size_t(n);
        if (chunk.sent < chunk.bytes.size())
            return true;
        pipe.queue.pop_front();
    }
    if (pipe.queue.empty() && pipe.sourceClosed && !pipe.shutDown) {
        shutdown(pipe.to, SHUT_WR);
        pipe.shutDown = true;
    }
    return true;
}

void closeAll(std::vector<std::unique_ptr<Connection>> &connections)
{
    for (auto &c : connections) {
        close(c->client);
        close(c->server);
    }
    connections.clear();
}

void fire(Link &link, std::vector<std::unique_ptr<Connection>> &connections)
{
    const Fault fault = link.armed;
    link.armed = Fault::None;
    switch (fault) {
    case Fault::Pause:
        link.paused = true;
        report("paused");
        break;
    case Fault::Cut:
        closeAll(connections);
        report("cut");
        break;
    case Fault::Run:
        if (std::system(link.command.c_str()) != 0)
            std::fprintf(stderr, "delay-proxy: command failed: %s\n", link.command.c_str());
        report("ran");
        break;
    case Fault::None:
        break;
    }
}

// Takes the commands that arrived on standard input.
void readCommands(Link &link, std::vector<std::unique_ptr<Connection>> &connections)
{
    char block[4096];
    const ssize_t n = read(0, block, sizeof block);
    if (n <= 0)
        return;
    link.input.append(block, size_t(n));
    size_t end;
    while ((end = link.input.find('\n')) != std::string::npos) {
        const std::string line = link.input.substr(0, end);
        link.input.erase(0, end + 1);
        const size_t space = line.find(' ');
        const std::string verb = line.substr(0, space);
        const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (verb == "pause") {
            link.paused = true;
            report("paused");
        } else if (verb == "resume") {
            link.paused = false;
            report("resumed", false);
        } else if (verb == "cut") {
            closeAll(connections);
            report("cut");
        } else if (verb == "pause-after" || verb == "cut-after" || verb == "run-after") {
            const size_t numberEnd = rest.find(' ');
            link.bytesBeforeFault = std::atoll(rest.substr(0, numberEnd).c_str());
            link.command = numberEnd == std::string::npos ? std::string() : rest.substr(numberEnd + 1);
            link.armed = verb == "pause-after" ? Fault::Pause : verb == "cut-after" ? Fault::Cut : Fault::Run;
            if (link.bytesBeforeFault <= 0)
                fire(link, connections);
        } else if (!verb.empty()) {
            std::fprintf(stderr, "delay-proxy: unknown command %s\n", verb.c_str());
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    int listenPort = 0, targetPort = 0, maxSeconds = 3600, maxConnections = 64;
    double delayMs = 0;
    RateLimit rate;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--listen")
            listenPort = std::atoi(argv[i + 1]);
        else if (option == "--target")
            targetPort = std::atoi(argv[i + 1]);
        else if (option == "--delay-ms")
            delayMs = std::atof(argv[i + 1]);
        else if (option == "--max-seconds")
            maxSeconds = std::atoi(argv[i + 1]);
        else if (option == "--max-connections")
            maxConnections = std::atoi(argv[i + 1]);
        else if (option == "--rate")
            rate.bytesPerSecond = std::atof(argv[i + 1]);
        else {
            std::fprintf(stderr, "delay-proxy: unknown option %s\n", option.c_str());
            return 2;
        }
    }
    if (targetPort <= 0) {
        std::fprintf(stderr, "usage: delay-proxy --listen PORT --target PORT --delay-ms N [--max-seconds S] "
                             "[--max-connections N] [--rate BYTES_PER_SECOND]\n");
        return 2;
    }
    std::signal(SIGTERM, [](int) { stopRequested = 1; });
    std::signal(SIGINT, [](int) { stopRequested = 1; });
    std::signal(SIGPIPE, SIG_IGN);

    const auto delay = std::chrono::microseconds(long(delayMs * 1000));
    const int listener = listenOn(listenPort);
    std::printf("listening %d\n", boundPort(listener));
    std::fflush(stdout);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(maxSeconds);
    std::vector<std::unique_ptr<Connection>> connections;
    int accepted = 0;
    Link link;
    fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
    bool commandsOpen = true;

    while (!stopRequested && Clock::now() < deadline) {
        std::vector<pollfd> fds{{listener, POLLIN, 0}, {commandsOpen ? 0 : -1, POLLIN, 0}};
        Clock::time_point nextDue = deadline;
        for (auto &c : connections) {
            if (link.paused)
                break;
            for (Pipe *pipe : {&c->up, &c->down}) {
                const bool reading = !pipe->sourceClosed && rate.mayRead(*pipe);
                fds.push_back({pipe->from, short(reading ? POLLIN : 0), 0});
                if (!pipe->queue.empty()) {
                    const Clock::time_point now = Clock::now();
                    rate.refill(*pipe, now);
                    // Due data that could not be written all waits for room, or
                    // for its turn under the rate limit.
                    if (pipe->queue.front().due <= now && rate.limits() && pipe->allowance < rate.leastWrite(*pipe))
                        nextDue = std::min(nextDue, rate.nextWrite(*pipe));
                    else if (pipe->queue.front().due <= now)
                        fds.push_back({pipe->to, POLLOUT, 0});
                    else if (pipe->queue.front().due < nextDue)
                        nextDue = pipe->queue.front().due;
                }
            }
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextDue - Clock::now()).count();
        poll(fds.data(), fds.size(), int(std::max<long long>(0, std::min<long long>(wait + 1, 1000))));

        const Clock::time_point now = Clock::now();
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            if (fds[1].revents & POLLHUP && !(fds[1].revents & POLLIN))
                commandsOpen = false;
            readCommands(link, connections);
        }
        if ((fds[0].revents & POLLIN) && accepted < maxConnections) {
            const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                const int server = connectTo(targetPort);
                if (server < 0) {
                    close(client);
                } else {
                    ++accepted;
                    setUp(client);
                    setUp(server);
                    auto c = std::make_unique<Connection>();
                    c->client = client;
                    c->server = server;
                    c->up.from = client;
                    c->up.to = server;
                    c->down.from = server;
                    c->down.to = client;
                    connections.push_back(std::move(c));
                }
            }
        }
        for (auto &c : connections) {
            if (link.paused)
                break;
            for (Pipe *pipe : {&c->up, &c->down}) {
                if (!pipe->sourceClosed && rate.mayRead(*pipe))
                    readInto(*pipe, delay, now, rate);
                if (!writeDue(*pipe, Clock::now(), pipe == &c->down ? &link : nullptr, rate))
                    c->dead = true;
            }
            if (c->up.shutDown && c->down.shutDown)
                c->dead = true;
        }
        if (link.armed != Fault::None && link.bytesBeforeFault <= 0)
            fire(link, connections);
        for (auto it = connections.begin(); it != connections.end();) {
            if ((*it)->dead) {
                close((*it)->client);
                close((*it)->server);
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
    }
    closeAll(connections);
    close(listener);
    return 0;
}
