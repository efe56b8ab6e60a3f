#include "scripted_server.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace kshttptest {

namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

}  // namespace

// Reads one request from the connection, keeping what came after it in pending. False at the
// end of the connection or once the server stops.
bool ScriptedServer::ReadAsk(Socket socket, std::string& pending, HttpAsk& ask) {
    char buffer[16384];
    std::size_t end = std::string::npos;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        const long got = Receive(socket, buffer, sizeof(buffer));
        if (got == kTimedOut && !Stopping()) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
    }
    const std::string head = pending.substr(0, end);
    pending.erase(0, end + 4);
    std::size_t lineEnd = head.find("\r\n");
    const std::string first = head.substr(0, lineEnd);
    const std::size_t space = first.find(' ');
    ask.method = first.substr(0, space);
    ask.path = first.substr(space + 1, first.rfind(' ') - space - 1);
    std::size_t length = 0;
    while (lineEnd != std::string::npos) {
        const std::size_t next = head.find("\r\n", lineEnd + 2);
        const std::string line =
            head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
        ask.headers.push_back(line);
        if (Lower(line).rfind("content-length:", 0) == 0) {
            length = std::strtoul(line.c_str() + 15, nullptr, 10);
        }
        lineEnd = next;
    }
    while (pending.size() < length) {
        const long got = Receive(socket, buffer, sizeof(buffer));
        if (got == kTimedOut && !Stopping()) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
    }
    ask.body = pending.substr(0, length);
    pending.erase(0, length);
    return true;
}

bool ScriptedServer::Stopping() const {
    std::lock_guard lock(_lock);
    return _stopping;
}

namespace {

std::string Head(int status, std::size_t length) {
    return "HTTP/1.1 " + std::to_string(status) + " Scripted\r\nContent-Type: application/octet-stream\r\n" +
           "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

}  // namespace

ScriptedServer::ScriptedServer(Script script) : _script(std::move(script)) {
    _listener = ListenLoopback(_port);
    if (_listener != kNoSocket) {
        _acceptor = std::thread([this] { AcceptLoop(); });
    }
}

ScriptedServer::~ScriptedServer() {
    {
        std::lock_guard lock(_lock);
        _stopping = true;
        for (const Socket socket : _open) {
            Shut(socket);
        }
    }
    _stopped.notify_all();
    if (_listener != kNoSocket) {
        StopListening(_listener);
        _acceptor.join();
        EndListening(_listener);
    }
    // No thread starts once the acceptor has ended.
    for (std::thread& thread : _threads) {
        thread.join();
    }
}

std::string ScriptedServer::base() const {
    return "http://127.0.0.1:" + std::to_string(_port);
}

int ScriptedServer::asks() const {
    std::lock_guard lock(_lock);
    return static_cast<int>(_seen.size());
}

int ScriptedServer::connections() const {
    std::lock_guard lock(_lock);
    return _connections;
}

std::vector<HttpAsk> ScriptedServer::seen() const {
    std::lock_guard lock(_lock);
    return _seen;
}

void ScriptedServer::AcceptLoop() {
    for (;;) {
        const Socket socket = Accept(_listener);
        if (socket == kNoSocket) {
            return;
        }
        std::lock_guard lock(_lock);
        if (_stopping) {
            Close(socket);
            return;
        }
        _open.push_back(socket);
        const int connection = ++_connections;
        _threads.emplace_back([this, socket, connection] { Serve(socket, connection); });
    }
}

bool ScriptedServer::Pause(int ms) {
    std::unique_lock lock(_lock);
    return !_stopped.wait_for(lock, std::chrono::milliseconds(ms), [&] { return _stopping; });
}

void ScriptedServer::Serve(Socket socket, int connection) {
    // Not every system wakes a blocked receive when the socket is shut from another thread:
    // the reads look at the server's state between waits.
    SetReceiveTimeout(socket, 100);
    std::string pending;
    bool open = true;
    while (open) {
        HttpAsk ask;
        ask.connection = connection;
        if (!ReadAsk(socket, pending, ask)) {
            break;
        }
        {
            std::lock_guard lock(_lock);
            _seen.push_back(ask);
        }
        const Action action = _script(ask);
        if (action.delayMs > 0 && !Pause(action.delayMs)) {
            break;
        }
        switch (action.kind) {
            case Action::Kind::kAnswer: {
                const std::string answer = Head(action.status, action.body.size()) + action.body;
                open = SendAll(socket, answer.data(), answer.size());
                break;
            }
            case Action::Kind::kTruncate: {
                const std::string answer =
                    Head(action.status, action.body.size()) + action.body.substr(0, action.body.size() / 2);
                SendAll(socket, answer.data(), answer.size());
                open = false;
                break;
            }
            case Action::Kind::kReset:
                open = false;
                break;
            case Action::Kind::kSilence:
                Pause(600000);
                open = false;
                break;
        }
        if (!open && action.kind == Action::Kind::kReset) {
            std::lock_guard lock(_lock);
            _open.erase(std::find(_open.begin(), _open.end(), socket));
            Reset(socket);
            return;
        }
    }
    std::lock_guard lock(_lock);
    _open.erase(std::find(_open.begin(), _open.end(), socket));
    Close(socket);
}

}  // namespace kshttptest
