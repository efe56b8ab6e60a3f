#include <winsock2.h>
#include <ws2tcpip.h>

#include "sockets.h"

namespace kshttptest {

namespace {

bool Started() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

SOCKET Native(Socket socket) {
    return static_cast<SOCKET>(socket);
}

}  // namespace

Socket ListenLoopback(uint16_t& port) {
    if (!Started()) {
        return kNoSocket;
    }
    const SOCKET fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd == INVALID_SOCKET) {
        return kNoSocket;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 128) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        closesocket(fd);
        return kNoSocket;
    }
    port = ntohs(address.sin_port);
    return static_cast<Socket>(fd);
}

Socket Accept(Socket listener) {
    const SOCKET fd = accept(Native(listener), nullptr, nullptr);
    return fd == INVALID_SOCKET ? kNoSocket : static_cast<Socket>(fd);
}

long Receive(Socket socket, char* buffer, std::size_t size) {
    const int got = recv(Native(socket), buffer, static_cast<int>(size), 0);
    if (got == SOCKET_ERROR && WSAGetLastError() == WSAETIMEDOUT) {
        return kTimedOut;
    }
    return got;
}

void SetReceiveTimeout(Socket socket, int ms) {
    const DWORD limit = static_cast<DWORD>(ms);
    setsockopt(Native(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof(limit));
}

bool SendAll(Socket socket, const char* data, std::size_t size) {
    while (size > 0) {
        const int sent = send(Native(socket), data, static_cast<int>(size), 0);
        if (sent <= 0) {
            return false;
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

void Close(Socket socket) {
    closesocket(Native(socket));
}

void Reset(Socket socket) {
    const linger now{1, 0};
    setsockopt(Native(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&now), sizeof(now));
    closesocket(Native(socket));
}

void Shut(Socket socket) {
    shutdown(Native(socket), SD_BOTH);
}

// Only closing the listener wakes an accept in Windows sockets.
void StopListening(Socket listener) {
    closesocket(Native(listener));
}

void EndListening(Socket) {}

}  // namespace kshttptest
