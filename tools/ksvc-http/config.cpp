#include "config.h"

#include <charconv>

#include "ksvc_http.h"

namespace ksvchttp {

namespace {

std::string_view Trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::optional<int64_t> ParseInteger(std::string_view text, int64_t low, int64_t high) {
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

std::optional<bool> ParseYesNo(std::string_view text) {
    if (text == "yes" || text == "true" || text == "on" || text == "1") {
        return true;
    }
    if (text == "no" || text == "false" || text == "off" || text == "0") {
        return false;
    }
    return std::nullopt;
}

// What a [service] section says before it is checked as a whole.
struct ServiceDraft {
    int line = 0;
    Form form = Form::kLookup;
    std::string url;
    std::string baseUrl;
    std::vector<std::string> headers;
};

std::string WithoutTrailingSlash(std::string_view url) {
    while (!url.empty() && url.back() == '/') {
        url.remove_suffix(1);
    }
    return std::string(url);
}

class Parser {
public:
    explicit Parser(std::string_view fileName) : _fileName(fileName) {}

    ConfigResult Parse(std::string_view text) {
        int number = 0;
        while (!text.empty()) {
            const std::size_t end = text.find('\n');
            const std::string_view line = Trim(text.substr(0, end));
            text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
            ++number;
            if (!Line(line, number)) {
                return Failed();
            }
        }
        if (!Finish()) {
            return Failed();
        }
        ConfigResult result;
        result.config = std::move(_config);
        return result;
    }

private:
    bool Line(std::string_view line, int number) {
        _line = number;
        if (line.empty() || line.front() == '#' || line.front() == ';') {
            return true;
        }
        if (line.front() == '[') {
            return Section(line);
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            return Error("expected \"key = value\" or a [section]");
        }
        const std::string_view key = Trim(line.substr(0, equals));
        const std::string_view value = Trim(line.substr(equals + 1));
        return _service != nullptr ? ServiceKey(key, value) : GlobalKey(key, value);
    }

    bool Section(std::string_view line) {
        if (line.back() != ']') {
            return Error("a section name must end with ']'");
        }
        const std::string_view name = Trim(line.substr(1, line.size() - 2));
        if (name == "defaults") {
            _service = nullptr;
            return true;
        }
        if (name.substr(0, 8) != "service " || Trim(name.substr(8)).empty()) {
            return Error("unknown section [" + std::string(name) +
                         "]; expected [defaults] or [service NAME]");
        }
        const std::string service(Trim(name.substr(8)));
        if (_drafts.count(service) != 0) {
            return Error("service \"" + service + "\" has a section already");
        }
        _service = &_drafts[service];
        _service->line = _line;
        return true;
    }

    bool Integer(std::string_view key, std::string_view value, int64_t low, int64_t high, int64_t& out) {
        const std::optional<int64_t> parsed = ParseInteger(value, low, high);
        if (!parsed) {
            return Error(std::string(key) + " must be a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high));
        }
        out = *parsed;
        return true;
    }

    bool GlobalKey(std::string_view key, std::string_view value) {
        int64_t number = 0;
        if (key == "timeout_ms") {
            return Integer(key, value, 1, 3600000, number) && Set(_config.timeoutMs, number);
        }
        if (key == "connect_timeout_ms") {
            return Integer(key, value, 1, 3600000, number) && Set(_config.connectTimeoutMs, number);
        }
        if (key == "connections_per_host") {
            return Integer(key, value, 1, 1024, number) && Set(_config.connectionsPerHost, number);
        }
        if (key == "max_in_flight") {
            return Integer(key, value, 1, 1000000, number) && Set(_config.maxInFlight, number);
        }
        if (key == "max_answer_bytes") {
            // Answer lengths are 32-bit in the response record.
            return Integer(key, value, 0, 0xFFFFFFFE, number) && Set(_config.maxAnswerBytes, number);
        }
        if (key == "ca_file") {
            if (value.empty()) {
                return Error("ca_file needs a path");
            }
            _config.caFile = value;
            return true;
        }
        if (key == "verify_tls") {
            const std::optional<bool> verify = ParseYesNo(value);
            if (!verify) {
                return Error("verify_tls must be yes or no");
            }
            _config.verifyTls = *verify;
            return true;
        }
        if (key == "proxy") {
            if (value == "environment") {
                _config.proxy = ProxyMode::kEnvironment;
            } else if (value == "none") {
                _config.proxy = ProxyMode::kNone;
            } else if (value.substr(0, 7) == "http://" || value.substr(0, 8) == "https://") {
                _config.proxy = ProxyMode::kUrl;
                _config.proxyUrl = value;
            } else {
                return Error("proxy must be environment, none or an http:// or https:// URL");
            }
            return true;
        }
        if (key == "base_url") {
            _baseUrl = WithoutTrailingSlash(value);
            _baseUrlLine = _line;
            return true;
        }
        return Error("unknown key \"" + std::string(key) + "\"");
    }

    bool ServiceKey(std::string_view key, std::string_view value) {
        if (key == "form") {
            if (value == "lookup") {
                _service->form = Form::kLookup;
            } else if (value == "batch") {
                _service->form = Form::kBatch;
            } else {
                return Error("form must be lookup or batch");
            }
            return true;
        }
        if (key == "url") {
            _service->url = value;
            return true;
        }
        if (key == "base_url") {
            _service->baseUrl = WithoutTrailingSlash(value);
            return true;
        }
        if (key == "header") {
            const std::size_t colon = value.find(':');
            if (colon == std::string_view::npos || colon == 0 ||
                value.find_first_of("\r\n") != std::string_view::npos) {
                return Error("header must be \"Name: value\"");
            }
            _service->headers.emplace_back(value);
            return true;
        }
        return Error("unknown key \"" + std::string(key) + "\" in a service section");
    }

    template <class T>
    static bool Set(T& field, int64_t value) {
        field = static_cast<T>(value);
        return true;
    }

    bool Template(const std::string& text, Form form, ServiceConfig& service) {
        std::string error;
        std::optional<UrlTemplate> url = UrlTemplate::Parse(text, error);
        if (!url) {
            return Error("url \"" + text + "\": " + error);
        }
        if (form == Form::kLookup && !url->UsesQuestion()) {
            return Error("url \"" + text + "\": a lookup URL needs a {question...} placeholder");
        }
        if (form == Form::kBatch && url->UsesQuestion()) {
            return Error("url \"" + text + "\": a batch URL cannot hold a question");
        }
        service.url = std::move(*url);
        return true;
    }

    bool Finish() {
        for (auto& [name, draft] : _drafts) {
            _line = draft.line;
            if (draft.url.empty() == draft.baseUrl.empty()) {
                return Error("service \"" + name + "\" needs either url or base_url");
            }
            ServiceConfig service;
            service.form = draft.form;
            service.headers = std::move(draft.headers);
            std::string url = draft.url;
            if (url.empty()) {
                url = draft.form == Form::kLookup ? draft.baseUrl + "/{question:hex}" : draft.baseUrl;
            }
            if (!Template(url, draft.form, service)) {
                return false;
            }
            _config.services.emplace(name, std::move(service));
        }
        if (!_baseUrl.empty()) {
            _line = _baseUrlLine;
            ServiceConfig service;
            if (!Template(_baseUrl + "/{service}/{question:hex}", Form::kLookup, service)) {
                return false;
            }
            _config.fallback = std::move(service);
        }
        if (_config.services.empty() && !_config.fallback) {
            _line = 0;
            return Error("no service: give base_url or a [service NAME] section");
        }
        return true;
    }

    bool Error(const std::string& what) {
        _error =
            _line > 0 ? _fileName + " line " + std::to_string(_line) + ": " + what : _fileName + ": " + what;
        return false;
    }

    ConfigResult Failed() {
        ConfigResult result;
        result.code = KSVCH_E_BAD_CONFIG;
        result.error = std::move(_error);
        return result;
    }

    std::string _fileName;
    Config _config;
    std::map<std::string, ServiceDraft> _drafts;
    ServiceDraft* _service = nullptr;
    std::string _baseUrl;
    int _baseUrlLine = 0;
    int _line = 0;
    std::string _error;
};

}  // namespace

const ServiceConfig* Config::Find(std::string_view service) const {
    const auto found = services.find(service);
    if (found != services.end()) {
        return &found->second;
    }
    return fallback ? &*fallback : nullptr;
}

ConfigResult ParseConfig(std::string_view text, std::string_view fileName) {
    return Parser(fileName).Parse(text);
}

ConfigResult ReadConfig(std::FILE* file) {
    if (file == nullptr) {
        ConfigResult result;
        result.code = KSVCH_E_NO_CONFIG;
        result.error = std::string(kConfigFile) + " is missing beside the library, or cannot be read";
        return result;
    }
    std::string text;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) {
        text.append(buffer, got);
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        ConfigResult result;
        result.code = KSVCH_E_NO_CONFIG;
        result.error = std::string(kConfigFile) + " could not be read to its end";
        return result;
    }
    return ParseConfig(text, kConfigFile);
}

}  // namespace ksvchttp
