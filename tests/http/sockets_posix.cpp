#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "sockets.h"

namespace kshttptest {

Socket ListenLoopback(uint16_t& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return kNoSocket;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 128) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return kNoSocket;
    }
    port = ntohs(address.sin_port);
    return fd;
}

Socket Accept(Socket listener) {
    const int fd = accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
    return fd < 0 ? kNoSocket : fd;
}

long Receive(Socket socket, char* buffer, std::size_t size) {
    const ssize_t got = recv(static_cast<int>(socket), buffer, size, 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return kTimedOut;
    }
    return static_cast<long>(got);
}

void SetReceiveTimeout(Socket socket, int ms) {
    const timeval limit{ms / 1000, (ms % 1000) * 1000};
    setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
}

bool SendAll(Socket socket, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = send(static_cast<int>(socket), data, size, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

void Close(Socket socket) {
    close(static_cast<int>(socket));
}

void Reset(Socket socket) {
    const linger now{1, 0};
    setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_LINGER, &now, sizeof(now));
    close(static_cast<int>(socket));
}

void Shut(Socket socket) {
    shutdown(static_cast<int>(socket), SHUT_RDWR);
}

void StopListening(Socket listener) {
    shutdown(static_cast<int>(listener), SHUT_RDWR);
}

void EndListening(Socket listener) {
    close(static_cast<int>(listener));
}

}  // namespace kshttptest
