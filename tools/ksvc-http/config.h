// The library's configuration: "ksvc-http.conf" beside the library, read when the first
// session opens. Lines of "key = value" in sections; '#' or ';' starts a comment line.
//
//   keys before any section, or under [defaults]:
//     timeout_ms            the limit of an ask whose request sets none (negative); default 30000
//     connect_timeout_ms    the limit of setting up a connection, within the ask's; default 10000
//     connections_per_host  connections kept open to one host; default 8
//     max_in_flight         asks in flight at once; one more is refused; default 256
//     max_answer_bytes      the longest answer body taken; default 16 MiB
//     ca_file               PEM file of the certificates to trust instead of the system's
//     verify_tls            yes (default) or no: check the server's certificate and name
//     proxy                 environment (default: http_proxy, https_proxy, no_proxy), none, or
//                           a proxy URL
//     base_url              services without a section of their own are looked up at
//                           <base_url>/{service}/{question:hex}
//   [service NAME], one per service:
//     form                  lookup (default) or batch
//     url                   the URL template (url_template.h); for the batch form it may name
//                           {service} only
//     base_url              instead of url: <base_url>/{question:hex} (lookup) or <base_url>
//                           (batch)
//     header                "Name: value", sent with every ask of the service; may be repeated
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ksvc_http.h"
#include "url_template.h"

namespace ksvchttp {

inline constexpr const char* kConfigFile = KSVCH_CONFIG_FILE;

enum class Form { kLookup, kBatch };

struct ServiceConfig {
    Form form = Form::kLookup;
    UrlTemplate url;
    std::vector<std::string> headers;
};

enum class ProxyMode { kEnvironment, kNone, kUrl };

struct Config {
    int32_t timeoutMs = 30000;
    int32_t connectTimeoutMs = 10000;
    int32_t connectionsPerHost = 8;
    int32_t maxInFlight = 256;
    uint32_t maxAnswerBytes = 16 * 1024 * 1024;
    std::string caFile;
    bool verifyTls = true;
    ProxyMode proxy = ProxyMode::kEnvironment;
    std::string proxyUrl;
    std::map<std::string, ServiceConfig, std::less<>> services;
    // For services without a section; absent without base_url.
    std::optional<ServiceConfig> fallback;

    // The service's settings, the fallback's for one without a section, or null.
    const ServiceConfig* Find(std::string_view service) const;
};

struct ConfigResult {
    std::optional<Config> config;
    int32_t code = 0;   // KSVCH_OK, KSVCH_E_NO_CONFIG or KSVCH_E_BAD_CONFIG
    std::string error;  // "ksvc-http.conf line 4: ..." when it failed
};

ConfigResult ParseConfig(std::string_view text, std::string_view fileName);
// Reads and parses an open file (closing it); null for a file that could not be opened.
ConfigResult ReadConfig(std::FILE* file);

}  // namespace ksvchttp
