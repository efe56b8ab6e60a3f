// The engine over WinHTTP in asynchronous mode: WinHTTP's own threads drive the transfers and
// report to Callback; one event thread of ours keeps each deadline exactly (WinHTTP's timeouts
// bound each phase, not the whole) and runs every completion, as on Linux.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>

#include <kscloud/ksvc.hpp>
#include <unordered_map>
#include <unordered_set>

#include "engine.h"
#include "ksvc_http.h"

namespace ksvchttp {

namespace {

std::wstring Wide(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

// The process's own environment block: the C runtime's copy may be older.
std::string Variable(const char* name) {
    char value[2048];
    const DWORD length = GetEnvironmentVariableA(name, value, sizeof(value));
    return length == 0 || length >= sizeof(value) ? std::string() : std::string(value, length);
}

// A proxy as WinHTTP's list takes it: host and port, without the scheme (which not every
// WinHTTP reads, Wine's among them) or a path.
std::string ProxyServer(std::string url) {
    if (url.rfind("http://", 0) == 0) {
        url.erase(0, 7);
    }
    const std::size_t slash = url.find('/');
    return slash == std::string::npos ? url : url.substr(0, slash);
}

// The first of the variables that is set, as curl reads them (lower case first).
std::string FirstVariable(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        std::string value = Variable(name);
        if (!value.empty()) {
            return value;
        }
    }
    return {};
}

// Windows Sockets codes that some WinHTTP implementations pass on as they are.
constexpr DWORD kSocketTimedOut = 10060;
constexpr DWORD kSocketRefused = 10061;
constexpr DWORD kSocketAborted = 10053;
constexpr DWORD kSocketReset = 10054;

Failure Classify(DWORD error) {
    switch (error) {
        case kSocketTimedOut:
            return Failure::kTimeout;
        case kSocketRefused:
            return Failure::kConnect;
        case kSocketAborted:
        case kSocketReset:
            return Failure::kReset;
        case ERROR_WINHTTP_TIMEOUT:
            return Failure::kTimeout;
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        case ERROR_WINHTTP_CANNOT_CONNECT:
            return Failure::kConnect;
        case ERROR_WINHTTP_CONNECTION_ERROR:
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
            return Failure::kReset;
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
            return Failure::kTls;
        default:
            return Failure::kOther;
    }
}

class WinHttpEngine;

// Calls into Callback that have not yet returned, of every engine: the library's code must stay
// mapped until they have, so teardown waits for none.
constinit std::atomic<int> callbacksRunning{0};

// One transfer from Start until WinHTTP has closed its request and connection handles. Its completion may be
// delivered earlier: at the deadline or on a cancel, the ask is over even while WinHTTP still
// finishes (or gives up on) its part.
struct Active {
    WinHttpEngine* engine = nullptr;
    Transfer transfer;
    std::wstring host;  // name, and below the rest of the cracked URL
    std::wstring path;
    INTERNET_PORT port = 0;
    bool secure = false;
    std::wstring hostKey;            // which connections it may share: scheme, name and port
    bool admitted = false;           // holds one of its host's connections; guarded by the engine's lock
    bool waiting = false;            // in its host's queue; guarded by the engine's lock
    HINTERNET connection = nullptr;  // closed once the request has, or when there is none
    HINTERNET request = nullptr;     // set under the engine's lock, as is closing
    bool closing = false;            // End has ended the transfer: the request handle is to close
    // Calls on the request handle under way. Its value may name another request once closed,
    // so End leaves the closing to the last of them.
    int users = 0;
    std::wstring headers;
    bool haveLength = false;
    DWORD length = 0;
    // Whoever sets it first hands the completion to the event thread: WinHTTP's callback with
    // the reply it gathered, or the deadline, a cancel or a failure to start with a reply of
    // their own. The reply is the callback's alone (WinHTTP reports one request's events one
    // at a time), so nothing else needs a lock.
    std::atomic<bool> ended{false};
    Completion done;
    Reply reply;
    // Start's hold and WinHTTP's (until the last of its handles has closed: the connection).
    std::atomic<int> holds{2};
    char buffer[64 * 1024];
};

// WinHTTP does not everywhere keep to its limit of connections per server, so the engine
// admits only that many transfers to a host at once and queues the rest.
struct Host {
    int32_t running = 0;
    std::deque<Active*> waiting;
};

struct Finished {
    Completion done;
    Reply reply;
};

class WinHttpEngine final : public Engine {
public:
    explicit WinHttpEngine(const EngineSettings& settings) : _settings(settings) {}

    bool Open(int32_t& code, std::string& error) {
        if (!_settings.caFile.empty()) {
            code = KSVCH_E_BAD_CONFIG;
            error =
                "ksvc-http.conf: ca_file is not read on Windows, which trusts the machine's certificate "
                "store; "
                "add the certificate there and leave ca_file out";
            return false;
        }
        std::wstring proxy;
        std::wstring bypass;
        if (_settings.proxy == ProxyMode::kUrl) {
            proxy = Wide(ProxyServer(_settings.proxyUrl));
        } else if (_settings.proxy == ProxyMode::kEnvironment) {
            const std::string https = ProxyServer(FirstVariable({"https_proxy", "HTTPS_PROXY"}));
            const std::string http = ProxyServer(FirstVariable({"http_proxy", "HTTP_PROXY"}));
            if (!https.empty() || !http.empty()) {
                // One proxy serves both schemes; two different ones go as WinHTTP's list per
                // scheme (which not every WinHTTP reads either).
                if (http.empty() || https.empty() || http == https) {
                    proxy = Wide(http.empty() ? https : http);
                } else {
                    proxy = Wide("http=" + http + ";https=" + https);
                }
                std::string none = FirstVariable({"no_proxy", "NO_PROXY"});
                for (char& c : none) {
                    c = c == ',' ? ';' : c;
                }
                bypass = Wide(none);
            }
        }
        // WinHTTP's threads go on running its code after a handle's last callback (tearing the
        // connection down, resolving what it imports late); were winhttp.dll unloaded with this
        // library, they would run in unmapped pages. It stays for the process's life.
        HMODULE winhttp = nullptr;
        if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, L"winhttp.dll", &winhttp)) {
            code = KSVCH_E_NO_RESOURCES;
            error = "winhttp.dll could not be kept loaded (error " + std::to_string(GetLastError()) + ")";
            return false;
        }
        _session = WinHttpOpen(L"ksvc-http",
                               proxy.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                               proxy.empty() ? WINHTTP_NO_PROXY_NAME : proxy.c_str(),
                               bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : bypass.c_str(), WINHTTP_FLAG_ASYNC);
        if (_session == nullptr) {
            code = KSVCH_E_NO_RESOURCES;
            error = "WinHTTP could not open a session (error " + std::to_string(GetLastError()) + ")";
            return false;
        }
        DWORD connections = static_cast<DWORD>(_settings.connectionsPerHost);
        WinHttpSetOption(_session, WINHTTP_OPTION_MAX_CONNS_PER_SERVER, &connections, sizeof(connections));
        WinHttpSetOption(_session, WINHTTP_OPTION_MAX_CONNS_PER_1_0_SERVER, &connections,
                         sizeof(connections));
        // HTTP/2 where the system's WinHTTP has it and the server offers it; older systems refuse.
        DWORD protocols = WINHTTP_PROTOCOL_FLAG_HTTP2;
        WinHttpSetOption(_session, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &protocols, sizeof(protocols));
        if (WinHttpSetStatusCallback(_session, &WinHttpEngine::Callback,
                                     WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                                     0) == WINHTTP_INVALID_STATUS_CALLBACK) {
            code = KSVCH_E_NO_RESOURCES;
            error = "WinHTTP refused the status callback";
            return false;
        }
        _thread = CreateThread(nullptr, 0, &WinHttpEngine::RunThread, this, 0, &_threadId);
        if (_thread == nullptr) {
            code = KSVCH_E_NO_RESOURCES;
            error = "the event thread could not start";
            return false;
        }
        return true;
    }

    // Every completion runs first; then the engine waits until WinHTTP has let go of every
    // request, which each request's own timeouts bound.
    ~WinHttpEngine() override {
        if (_thread != nullptr) {
            {
                std::lock_guard<ksvc::Mutex> lock(_lock);
                _stopping = true;
                Changed();
            }
            WaitForSingleObject(_thread, INFINITE);
            CloseHandle(_thread);
        }
        if (_session != nullptr) {
            // The session's own closing would call back into a library that may be unloaded
            // the moment this returns.
            WinHttpSetStatusCallback(_session, nullptr, 0, 0);
            WinHttpCloseHandle(_session);
        }
        while (callbacksRunning.load() != 0) {
            Sleep(1);
        }
    }

    void Start(Transfer transfer, Completion done) override {
        auto* active = new Active;
        active->engine = this;
        active->transfer = std::move(transfer);
        active->done = std::move(done);
        {
            std::lock_guard<ksvc::Mutex> lock(_lock);
            _active.insert(active);
        }
        if (Clock::now() >= active->transfer.deadline) {
            End(active, Failure::kTimeout, "no time left");
        } else if (Prepare(active) && Admit(active)) {
            Send(active);
        }
        Release(active);
        // A nearer deadline than the event thread waits for.
        std::lock_guard<ksvc::Mutex> lock(_lock);
        Changed();
    }

    void CancelAll() override {
        std::unique_lock<ksvc::Mutex> lock(_lock);
        const uint64_t mine = ++_cancelsAsked;
        Changed();
        _changedBack.wait(lock, [&] { return _cancelsDone >= mine; });
    }

    bool OnEventThread() const override { return GetCurrentThreadId() == _threadId; }

private:
    // Tells the event thread that something it looks at has changed. Under the lock: the event
    // thread waits only when nothing has changed since it last looked, so no wake is lost.
    void Changed() {
        ++_changes;
        _changed.notify_all();
    }

    // Hands the transfer's completion to the event thread, once, and lets WinHTTP go: closing
    // the request handle brings its last callback.
    void End(Active* active, Failure failure, const char* detail) {
        if (active->ended.exchange(true)) {
            return;
        }
        Reply reply;
        if (failure == Failure::kNone) {
            reply = std::move(active->reply);
        }
        reply.failure = failure;
        reply.detail = detail;
        {
            std::lock_guard<ksvc::Mutex> lock(_lock);
            _finished.push_back({std::move(active->done), std::move(reply)});
            Changed();
        }
        HINTERNET request = nullptr;
        {
            std::lock_guard<ksvc::Mutex> lock(_lock);
            active->closing = true;
            if (active->users > 0) {
                return;  // the last user closes it
            }
            request = active->request;
        }
        if (request != nullptr) {
            WinHttpCloseHandle(request);  // its closing closes the connection
        } else if (active->connection != nullptr) {
            WinHttpCloseHandle(active->connection);
        } else {
            Release(active);  // WinHTTP never had it
        }
    }

    // A call on the request handle may be made only between these, and only when Use says so.
    bool Use(Active* active) {
        std::lock_guard<ksvc::Mutex> lock(_lock);
        if (active->closing) {
            return false;
        }
        ++active->users;
        return true;
    }

    void Done(Active* active) {
        HINTERNET request = nullptr;
        {
            std::lock_guard<ksvc::Mutex> lock(_lock);
            if (--active->users == 0 && active->closing) {
                request = active->request;
            }
        }
        if (request != nullptr) {
            WinHttpCloseHandle(request);  // as End would have; the transfer may be gone after it
        }
    }

    void Release(Active* active) {
        if (active->holds.fetch_sub(1) != 1) {
            return;
        }
        Active* next = nullptr;
        {
            std::lock_guard<ksvc::Mutex> lock(_lock);
            _active.erase(active);
            if (active->admitted) {
                Host& host = _hosts[active->hostKey];
                if (!host.waiting.empty()) {
                    next = host.waiting.front();
                    host.waiting.pop_front();
                    next->waiting = false;
                    next->admitted = true;  // takes over the slot
                    next->holds.fetch_add(1);
                } else {
                    --host.running;
                }
            }
            Changed();
        }
        delete active;
        if (next != nullptr) {
            Send(next);
            Release(next);
        }
    }

    // Takes one of the host's connections, or queues the transfer for one.
    bool Admit(Active* active) {
        std::lock_guard<ksvc::Mutex> lock(_lock);
        Host& host = _hosts[active->hostKey];
        if (host.running < _settings.connectionsPerHost) {
            ++host.running;
            active->admitted = true;
            return true;
        }
        host.waiting.push_back(active);
        active->waiting = true;
        return false;
    }

    bool Prepare(Active* active) {
        const std::wstring url = Wide(active->transfer.url);
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof(parts);
        parts.dwHostNameLength = static_cast<DWORD>(-1);
        parts.dwUrlPathLength = static_cast<DWORD>(-1);
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
        if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
            End(active, Failure::kOther, "the URL cannot be read");
            return false;
        }
        active->host.assign(parts.lpszHostName, parts.dwHostNameLength);
        active->path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
        active->path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        active->port = parts.nPort;
        active->secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
        active->hostKey =
            (active->secure ? L"https://" : L"http://") + active->host + L":" + std::to_wstring(active->port);
        return true;
    }

    void Send(Active* active) {
        active->connection = WinHttpConnect(_session, active->host.c_str(), active->port, 0);
        if (active->connection == nullptr) {
            End(active, Failure::kOther, "WinHTTP could not make a connection handle");
            return;
        }
        // Its closing is WinHTTP's last word on the transfer, so it carries the transfer too.
        DWORD_PTR context = reinterpret_cast<DWORD_PTR>(active);
        if (!WinHttpSetOption(active->connection, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context))) {
            WinHttpCloseHandle(active->connection);
            active->connection = nullptr;
            End(active, Failure::kOther, "WinHTTP could not give the connection handle its context");
            return;
        }
        const bool secure = active->secure;
        HINTERNET request = WinHttpOpenRequest(
            active->connection, active->transfer.post ? L"POST" : L"GET", active->path.c_str(), nullptr,
            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
        if (request == nullptr) {
            End(active, Failure::kOther, "WinHTTP could not make a request handle");
            return;
        }
        WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context));
        // Each phase gets the time the whole has left; the event thread ends the ask at the
        // deadline itself.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(active->transfer.deadline - Clock::now());
        const int leftMs = static_cast<int>(std::max<int64_t>(1, left.count()));
        WinHttpSetTimeouts(request, leftMs, std::min(leftMs, static_cast<int>(_settings.connectTimeoutMs)),
                           leftMs, leftMs);
        DWORD responseMs = static_cast<DWORD>(leftMs);
        WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseMs, sizeof(responseMs));
        if (!_settings.verifyTls && secure) {
            DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                          SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
            WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof(flags));
        }
        if (active->transfer.post) {
            active->headers += L"Content-Type: application/octet-stream\r\n";
        }
        if (active->transfer.headers != nullptr) {
            for (const std::string& header : *active->transfer.headers) {
                active->headers += Wide(header) + L"\r\n";
            }
        }
        {
            std::lock_guard<ksvc::Mutex> lock(_lock);
            active->request = request;
            active->users = 1;  // from here the event thread may end it
        }
        const std::string& body = active->transfer.body;
        const bool sent = WinHttpSendRequest(
            request, active->headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : active->headers.c_str(),
            static_cast<DWORD>(active->headers.size()),
            body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()),
            static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), context);
        const DWORD error = GetLastError();
        Done(active);  // the caller's hold keeps the transfer
        if (!sent) {
            End(active, Classify(error), "WinHTTP could not send the request");
        }
    }

    static void CALLBACK Callback(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID information,
                                  DWORD length) {
        callbacksRunning.fetch_add(1);
        auto* active = reinterpret_cast<Active*>(context);
        if (active == nullptr) {
            // a handle's creation, before it has its context
        } else if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
            // The request closes first; the connection after it, and last.
            if (handle == active->request) {
                WinHttpCloseHandle(active->connection);
            } else if (handle == active->connection) {
                active->engine->Release(active);
            }
        } else if (!active->ended.load() && active->engine->Use(active)) {
            // once over, what WinHTTP still reports is of no use
            WinHttpEngine* engine = active->engine;
            engine->OnStatus(active, handle, status, information, length);
            engine->Done(active);  // WinHTTP's hold keeps the transfer until its handles close
        }
        callbacksRunning.fetch_sub(1);
    }

    void OnStatus(Active* active, HINTERNET handle, DWORD status, LPVOID information, DWORD length) {
        switch (status) {
            case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
                if (!WinHttpReceiveResponse(handle, nullptr)) {
                    End(active, Classify(GetLastError()), "WinHTTP could not receive the answer");
                }
                break;
            case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: {
                DWORD code = 0;
                DWORD size = sizeof(code);
                WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                    WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX);
                active->reply.status = static_cast<long>(code);
                size = sizeof(active->length);
                active->haveLength = WinHttpQueryHeaders(
                    handle, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                    WINHTTP_HEADER_NAME_BY_INDEX, &active->length, &size, WINHTTP_NO_HEADER_INDEX);
                if (active->haveLength && active->length > _settings.maxBodyBytes) {
                    End(active, Failure::kTooLarge, "the answer is too long");
                    break;
                }
                Read(active, handle);
                break;
            }
            case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
                if (length == 0) {
                    if (active->haveLength && active->reply.body.size() < active->length) {
                        End(active, Failure::kTruncated, "the answer ended early");
                    } else {
                        End(active, Failure::kNone, "");
                    }
                    break;
                }
                if (length > _settings.maxBodyBytes - active->reply.body.size()) {
                    End(active, Failure::kTooLarge, "the answer is too long");
                    break;
                }
                active->reply.body.append(static_cast<const char*>(information), length);
                Read(active, handle);
                break;
            case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
                const auto* result = static_cast<const WINHTTP_ASYNC_RESULT*>(information);
                Failure failure = Classify(result->dwError);
                // A connection that broke in the body is a cut answer, not a reset before it.
                if (failure == Failure::kReset && !active->reply.body.empty()) {
                    failure = Failure::kTruncated;
                }
                End(active, failure, "WinHTTP reported an error");
                break;
            }
            default:
                break;
        }
    }

    void Read(Active* active, HINTERNET handle) {
        if (!WinHttpReadData(handle, active->buffer, sizeof(active->buffer), nullptr)) {
            End(active, Classify(GetLastError()), "WinHTTP could not read the answer");
        }
    }

    static DWORD WINAPI RunThread(LPVOID self) {
        static_cast<WinHttpEngine*>(self)->Run();
        return 0;
    }

    void Run() {
        std::unique_lock<ksvc::Mutex> lock(_lock);
        for (;;) {
            std::vector<Finished> finished;
            finished.swap(_finished);
            const bool cancel = _cancelsDone != _cancelsAsked || _stopping;
            const uint64_t cancels = _cancelsAsked;
            const uint64_t seen = _changes;
            std::vector<Active*> ending;
            Clock::time_point next = Clock::time_point::max();
            const Clock::time_point now = Clock::now();
            for (Active* active : _active) {
                if (active->waiting && (cancel || active->transfer.deadline <= now)) {
                    std::deque<Active*>& queue = _hosts[active->hostKey].waiting;
                    queue.erase(std::find(queue.begin(), queue.end(), active));
                    active->waiting = false;
                    ending.push_back(active);
                    continue;
                }
                if (active->waiting) {
                    next = std::min(next, active->transfer.deadline);
                    continue;
                }
                // Only a transfer with a request handle can be ended from here (Start ends the
                // others itself), and only once.
                if (active->request == nullptr || active->closing) {
                    continue;
                }
                if (cancel || active->transfer.deadline <= now) {
                    ending.push_back(active);
                } else {
                    next = std::min(next, active->transfer.deadline);
                }
            }
            // Ended outside the lock, which their callbacks take, each with a hold of the event
            // thread's own; one whose last hold is going already is past ending.
            std::erase_if(ending, [](Active* active) {
                int holds = active->holds.load();
                while (holds > 0 && !active->holds.compare_exchange_weak(holds, holds + 1)) {
                }
                return holds == 0;
            });
            lock.unlock();
            for (Active* active : ending) {
                End(active, cancel ? Failure::kCancelled : Failure::kTimeout,
                    cancel ? "cancelled" : "timed out");
                Release(active);
            }
            for (Finished& item : finished) {
                item.done(std::move(item.reply));
            }
            lock.lock();
            if (!_finished.empty()) {
                continue;
            }
            if (cancel) {
                // Every completion has run; a stopping engine also waits for WinHTTP to let go.
                _cancelsDone = cancels;
                _changedBack.notify_all();
                if (_stopping && _active.empty()) {
                    return;
                }
                if (!_stopping) {
                    continue;
                }
            }
            if (!ending.empty() || _changes != seen) {
                continue;
            }
            if (next == Clock::time_point::max()) {
                _changed.wait(lock);
            } else {
                _changed.wait_until(lock, next);
            }
        }
    }

    const EngineSettings _settings;
    HINTERNET _session = nullptr;
    HANDLE _thread = nullptr;
    DWORD _threadId = 0;

    ksvc::Mutex _lock;
    ksvc::CondVar _changed;               // to the event thread: work or a nearer deadline
    ksvc::CondVar _changedBack;           // from it: a cancel is done
    std::unordered_set<Active*> _active;  // guarded by _lock, as is all below
    std::vector<Finished> _finished;
    std::unordered_map<std::wstring, Host> _hosts;
    uint64_t _cancelsAsked = 0;
    uint64_t _cancelsDone = 0;
    uint64_t _changes = 0;
    bool _stopping = false;
};

}  // namespace

std::unique_ptr<Engine> MakeEngine(const EngineSettings& settings, int32_t& code, std::string& error) {
    auto engine = std::make_unique<WinHttpEngine>(settings);
    if (!engine->Open(code, error)) {
        return nullptr;
    }
    return engine;
}

}  // namespace ksvchttp
