#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "device/network_port.h"
#include "platform/termination.h"

namespace sorvanite {
namespace {

// What is left until `when`, in whole milliseconds, for a wait.
int msUntil(std::chrono::steady_clock::time_point when) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(left.count(), 0));
}

class PosixConnection final : public Connection {
public:
    explicit PosixConnection(int fd) : fd_(fd) {}
    ~PosixConnection() override { ::close(fd_); }

    // The socket is non-blocking; every wait happens in waitUntilReady,
    // which a termination request ends at once.
    ConnectionRead read(char* buffer, std::size_t size, int waitMs) override {
        // A server that never stops sending would never let the wait below
        // notice the run's end: look first.
        if (waitMs != 0 && terminationRequested()) return ConnectionRead::interruption(EINTR);
        ConnectionRead result;
        for (;;) {
            ssize_t count = ::recv(fd_, buffer, size, 0);
            if (count > 0) {
                result.count = static_cast<std::size_t>(count);
            } else if (count == 0) {
                result.closed = true;
            } else if (errno == EINTR) {
                continue;
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (waitMs != 0 && waitUntilReady(fd_, POLLIN, waitMs)) continue;
                if (terminationRequested()) return ConnectionRead::interruption(EINTR);
            } else {
                result.errorCode = errno;
            }
            return result;
        }
    }

    bool write(std::string_view bytes, int waitMs) override {
        auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (!bytes.empty()) {
            ssize_t written = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (written < 0 && errno == EINTR) continue;
            if (written < 0 && errno == EAGAIN) {
                if (waitUntilReady(fd_, POLLOUT, msUntil(giveUp))) continue;
                return false;
            }
            if (written <= 0) return true;  // the connection failed: the next read tells how
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        return true;
    }

private:
    int fd_;
};

// Connects one socket to one of the host's addresses, by `giveUp`.
int connectOne(const addrinfo& entry, std::chrono::steady_clock::time_point giveUp, int& errorCode) {
    int fd = ::socket(entry.ai_family, entry.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, entry.ai_protocol);
    auto fail = [&](int code) {
        errorCode = code;
        if (fd >= 0) ::close(fd);
        return -1;
    };
    if (fd < 0) return fail(errno);
    if (::connect(fd, entry.ai_addr, entry.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) return fail(errno);
        if (!waitUntilReady(fd, POLLOUT, msUntil(giveUp))) return fail(terminationRequested() ? EINTR : ETIMEDOUT);
        int failure = 0;
        socklen_t length = sizeof failure;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length);
        if (failure != 0) return fail(failure);
    }
    // Each command is one small write, which must not wait for more.
    int on = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

}  // namespace

int hostNotFoundError() { return ENXIO; }
int connectionClosedError() { return ECONNRESET; }
int malformedAddressError() { return EINVAL; }
int connectionRefusedError() { return ECONNREFUSED; }
int connectTimedOutError() { return ETIMEDOUT; }
int interruptedError() { return EINTR; }

std::unique_ptr<Connection> connectTo(const NetworkAddress& address, int& errorCode) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(address.host.c_str(), address.service.c_str(), &hints, &found) != 0) {
        errorCode = hostNotFoundError();
        return nullptr;
    }
    // One time-out for all the addresses a name has, as the message says.
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
    int fd = -1;
    for (addrinfo* entry = found; entry && fd < 0 && !terminationRequested() && msUntil(giveUp) > 0;
         entry = entry->ai_next)
        fd = connectOne(*entry, giveUp, errorCode);
    if (fd < 0 && terminationRequested()) errorCode = EINTR;
    ::freeaddrinfo(found);
    if (fd < 0) return nullptr;
    return std::make_unique<PosixConnection>(fd);
}

}  // namespace sorvanite
