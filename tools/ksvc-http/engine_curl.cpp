// The engine over libcurl's multi interface: one event thread drives every transfer, so the
// connections (and their HTTP/2 streams) of one multi handle are shared by all of them.
#include <curl/curl.h>

#include <kscloud/ksvc.hpp>

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "engine.h"
#include "ksvc_http.h"

namespace ksvchttp {

namespace {

struct Active {
    Transfer transfer;
    Completion done;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string body;
    uint32_t maxBody = 0;
    bool tooLarge = false;
    char error[CURL_ERROR_SIZE] = {};

    ~Active() { curl_slist_free_all(headers); }
};

Failure Classify(CURLcode code, bool tooLarge) {
    switch (code) {
        case CURLE_OK:
            return Failure::kNone;
        case CURLE_OPERATION_TIMEDOUT:
            return Failure::kTimeout;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
            return Failure::kConnect;
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return Failure::kReset;
        case CURLE_PARTIAL_FILE:
            return Failure::kTruncated;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
            return Failure::kTls;
        case CURLE_FILESIZE_EXCEEDED:
            return Failure::kTooLarge;
        case CURLE_WRITE_ERROR:
            return tooLarge ? Failure::kTooLarge : Failure::kOther;
        default:
            return Failure::kOther;
    }
}

class CurlEngine final : public Engine {
public:
    explicit CurlEngine(const EngineSettings& settings) : _settings(settings) {}

    bool Open(std::string& error) {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            error = "libcurl could not be initialised";
            return false;
        }
        _globalInit = true;
        _multi = curl_multi_init();
        if (_multi == nullptr) {
            error = "libcurl could not make a multi handle";
            return false;
        }
        curl_multi_setopt(_multi, CURLMOPT_MAX_HOST_CONNECTIONS,
                          static_cast<long>(_settings.connectionsPerHost));
        curl_multi_setopt(_multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
        if (!_thread.Start([this] { Run(); })) {
            error = "the event thread could not start";
            return false;
        }
        return true;
    }

    ~CurlEngine() override {
        if (_thread.Joinable()) {
            {
                std::lock_guard<ksvc::Mutex> lock(_lock);
                _stopping = true;
            }
            curl_multi_wakeup(_multi);
            _thread.Join();
        }
        for (CURL* easy : _idle) {
            curl_easy_cleanup(easy);
        }
        if (_multi != nullptr) {
            curl_multi_cleanup(_multi);
        }
        if (_globalInit) {
            curl_global_cleanup();
        }
    }

    void Start(Transfer transfer, Completion done) override {
        auto active = std::make_unique<Active>();
        active->transfer = std::move(transfer);
        active->done = std::move(done);
        {
            std::lock_guard<ksvc::Mutex> lock(_lock);
            _queued.push_back(std::move(active));
        }
        curl_multi_wakeup(_multi);
    }

    void CancelAll() override {
        std::unique_lock<ksvc::Mutex> lock(_lock);
        const uint64_t mine = ++_cancelsAsked;
        curl_multi_wakeup(_multi);
        _changed.wait(lock, [&] { return _cancelsDone >= mine; });
    }

    bool OnEventThread() const override { return ksvc::CurrentThreadId() == _threadId.load(); }

private:
    void Run() {
        _threadId.store(ksvc::CurrentThreadId());
        for (;;) {
            std::vector<std::unique_ptr<Active>> incoming;
            uint64_t cancels = 0;
            bool cancel = false;
            bool stopping = false;
            {
                std::lock_guard<ksvc::Mutex> lock(_lock);
                incoming.swap(_queued);
                cancels = _cancelsAsked;
                cancel = _cancelsDone != cancels;
                stopping = _stopping;
            }
            if (cancel || stopping) {
                for (std::unique_ptr<Active>& active : incoming) {
                    Complete(std::move(active), Failed(Failure::kCancelled, "cancelled"));
                }
                CancelActive();
                std::lock_guard<ksvc::Mutex> lock(_lock);
                _cancelsDone = cancels;
                _changed.notify_all();
                // Completions may have started more; a stopping engine ends those as well.
                if (stopping && _queued.empty()) {
                    return;
                }
                continue;
            }
            for (std::unique_ptr<Active>& active : incoming) {
                Begin(std::move(active));
            }
            int running = 0;
            curl_multi_perform(_multi, &running);
            Collect();
            curl_multi_poll(_multi, nullptr, 0, 1000, nullptr);
        }
    }

    static Reply Failed(Failure failure, std::string detail) {
        Reply reply;
        reply.failure = failure;
        reply.detail = std::move(detail);
        return reply;
    }

    void Complete(std::unique_ptr<Active> active, Reply&& reply) {
        Completion done = std::move(active->done);
        Recycle(*active);
        active.reset();
        done(std::move(reply));
    }

    void Recycle(Active& active) {
        if (active.easy == nullptr) {
            return;
        }
        if (_idle.size() < kIdleHandles) {
            curl_easy_reset(active.easy);
            _idle.push_back(active.easy);
        } else {
            curl_easy_cleanup(active.easy);
        }
        active.easy = nullptr;
    }

    static size_t Write(char* data, size_t size, size_t count, void* context) {
        auto* active = static_cast<Active*>(context);
        const size_t bytes = size * count;
        if (bytes > active->maxBody - active->body.size()) {
            active->tooLarge = true;
            return 0;
        }
        active->body.append(data, bytes);
        return bytes;
    }

    void Begin(std::unique_ptr<Active> active) {
        const Clock::duration left = active->transfer.deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            Complete(std::move(active), Failed(Failure::kTimeout, "no time left"));
            return;
        }
        if (!_idle.empty()) {
            active->easy = _idle.back();
            _idle.pop_back();
        } else {
            active->easy = curl_easy_init();
            if (active->easy == nullptr) {
                Complete(std::move(active), Failed(Failure::kOther, "libcurl could not make a handle"));
                return;
            }
        }
        const long timeoutMs = static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
        CURL* easy = active->easy;
        const Transfer& transfer = active->transfer;
        active->maxBody = _settings.maxBodyBytes;
        curl_easy_setopt(easy, CURLOPT_URL, transfer.url.c_str());
        curl_easy_setopt(easy, CURLOPT_PRIVATE, active.get());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlEngine::Write);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, active.get());
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, active->error);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeoutMs);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         std::min<long>(timeoutMs, _settings.connectTimeoutMs));
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
        curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(_settings.maxBodyBytes));
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, _settings.verifyTls ? 1L : 0L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, _settings.verifyTls ? 2L : 0L);
        if (!_settings.caFile.empty()) {
            curl_easy_setopt(easy, CURLOPT_CAINFO, _settings.caFile.c_str());
        }
        // libcurl reads http_proxy, https_proxy and no_proxy itself unless a proxy is set.
        if (_settings.proxy == ProxyMode::kNone) {
            curl_easy_setopt(easy, CURLOPT_PROXY, "");
        } else if (_settings.proxy == ProxyMode::kUrl) {
            curl_easy_setopt(easy, CURLOPT_PROXY, _settings.proxyUrl.c_str());
        }
        if (transfer.post) {
            // No "Expect: 100-continue" round trip before the body.
            active->headers = curl_slist_append(active->headers, "Expect:");
            active->headers = curl_slist_append(active->headers, "Content-Type: application/octet-stream");
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer.body.data());
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(transfer.body.size()));
        } else {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        }
        if (transfer.headers != nullptr) {
            for (const std::string& header : *transfer.headers) {
                active->headers = curl_slist_append(active->headers, header.c_str());
            }
        }
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, active->headers);
        if (curl_multi_add_handle(_multi, easy) != CURLM_OK) {
            Complete(std::move(active), Failed(Failure::kOther, "libcurl refused the transfer"));
            return;
        }
        _active.emplace(easy, std::move(active));
    }

    void Collect() {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(_multi, &left)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            CURL* easy = message->easy_handle;
            const CURLcode code = message->data.result;
            const auto found = _active.find(easy);
            if (found == _active.end()) {
                continue;
            }
            std::unique_ptr<Active> active = std::move(found->second);
            _active.erase(found);
            curl_multi_remove_handle(_multi, easy);
            Reply reply;
            reply.failure = Classify(code, active->tooLarge);
            if (reply.failure == Failure::kNone) {
                curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &reply.status);
                reply.body = std::move(active->body);
            } else {
                reply.detail = active->error[0] != '\0' ? active->error : curl_easy_strerror(code);
            }
            Complete(std::move(active), std::move(reply));
        }
    }

    void CancelActive() {
        std::unordered_map<CURL*, std::unique_ptr<Active>> active;
        active.swap(_active);
        for (auto& [easy, transfer] : active) {
            curl_multi_remove_handle(_multi, easy);
            Complete(std::move(transfer), Failed(Failure::kCancelled, "cancelled"));
        }
    }

    static constexpr std::size_t kIdleHandles = 64;

    const EngineSettings _settings;
    CURLM* _multi = nullptr;
    bool _globalInit = false;
    ksvc::Thread _thread;
    std::atomic<ksvc::ThreadId> _threadId{0};

    ksvc::Mutex _lock;
    ksvc::CondVar _changed;
    std::vector<std::unique_ptr<Active>> _queued;  // guarded by _lock, as are the three below
    uint64_t _cancelsAsked = 0;
    uint64_t _cancelsDone = 0;
    bool _stopping = false;

    // The event thread's own.
    std::unordered_map<CURL*, std::unique_ptr<Active>> _active;
    std::vector<CURL*> _idle;
};

}  // namespace

std::unique_ptr<Engine> MakeEngine(const EngineSettings& settings, int32_t& code, std::string& error) {
    auto engine = std::make_unique<CurlEngine>(settings);
    if (!engine->Open(error)) {
        code = KSVCH_E_NO_RESOURCES;
        return nullptr;
    }
    return engine;
}

}  // namespace ksvchttp
