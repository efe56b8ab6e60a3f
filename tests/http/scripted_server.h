// An HTTP/1.1 server on loopback whose every answer a test scripts: a status and body, after a
// delay, or a fault (a reset, a body cut short, silence). It serves each connection on a
// thread of its own and keeps connections open between asks, as a real server does.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sockets.h"

namespace kshttptest {

struct HttpAsk {
    std::string method;
    std::string path;
    std::string body;
    std::vector<std::string> headers;  // "Name: value" as sent
    int connection = 0;                // which connection of the server, from 1
};

struct Action {
    enum class Kind {
        kAnswer,    // status and body, after delayMs
        kReset,     // the connection is reset without an answer
        kTruncate,  // announces the body's length, sends half of it and closes
        kSilence,   // no answer until the server stops
    };
    Kind kind = Kind::kAnswer;
    int status = 200;
    std::string body;
    int delayMs = 0;
};

class ScriptedServer {
public:
    using Script = std::function<Action(const HttpAsk&)>;

    explicit ScriptedServer(Script script);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    bool listening() const { return _listener != kNoSocket; }
    uint16_t port() const { return _port; }
    // "http://127.0.0.1:<port>"
    std::string base() const;

    int asks() const;
    int connections() const;
    std::vector<HttpAsk> seen() const;

private:
    void AcceptLoop();
    void Serve(Socket socket, int connection);
    bool ReadAsk(Socket socket, std::string& pending, HttpAsk& ask);
    bool Stopping() const;
    // Waits up to ms unless the server stops; false when it stopped.
    bool Pause(int ms);

    Script _script;
    Socket _listener = kNoSocket;
    uint16_t _port = 0;
    std::thread _acceptor;

    mutable std::mutex _lock;
    std::condition_variable _stopped;
    bool _stopping = false;
    std::vector<std::thread> _threads;
    std::vector<Socket> _open;
    std::vector<HttpAsk> _seen;
    int _connections = 0;
};

}  // namespace kshttptest
