// The few socket calls the scripted test server makes, on loopback only. Implemented in
// sockets_posix.cpp and sockets_win32.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kshttptest {

using Socket = intptr_t;
inline constexpr Socket kNoSocket = -1;

// A socket listening on 127.0.0.1 at a port the system picks (stored in port).
Socket ListenLoopback(uint16_t& port);
// The next connection, or kNoSocket once the listener has been shut.
Socket Accept(Socket listener);
// Bytes received: 0 at the end, kTimedOut when none came within the socket's receive timeout,
// another negative value on an error.
inline constexpr long kTimedOut = -2;
long Receive(Socket socket, char* buffer, std::size_t size);
// Receive waits at most ms from now on.
void SetReceiveTimeout(Socket socket, int ms);
bool SendAll(Socket socket, const char* data, std::size_t size);
// Ends the connection in order (FIN), or at once with a reset (RST).
void Close(Socket socket);
void Reset(Socket socket);
// Wakes whatever waits on a connection's Receive without closing it.
void Shut(Socket socket);
// Wakes an Accept on the listener; EndListening gives it back once that Accept has returned.
void StopListening(Socket listener);
void EndListening(Socket listener);

}  // namespace kshttptest
