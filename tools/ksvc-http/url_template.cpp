#include "url_template.h"

namespace ksvchttp {

namespace {

bool Unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

void AppendPercentEncoded(std::string& out, std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (Unreserved(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
}

void AppendHex(std::string& out, std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
}

void AppendBase64Url(std::string& out, std::string_view bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += kDigits[(v >> 6) & 63];
        out += kDigits[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t v = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2) {
            v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        }
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        if (rest == 2) {
            out += kDigits[(v >> 6) & 63];
        }
    }
}

}  // namespace

std::optional<UrlTemplate> UrlTemplate::Parse(std::string_view text, std::string& error) {
    if (text.substr(0, 7) != "http://" && text.substr(0, 8) != "https://") {
        error = "the URL must start with http:// or https://";
        return std::nullopt;
    }
    UrlTemplate parsed;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find('{', at);
        if (open != at) {
            const std::size_t end = open == std::string_view::npos ? text.size() : open;
            parsed._pieces.push_back({Kind::kLiteral, std::string(text.substr(at, end - at))});
            at = end;
            continue;
        }
        const std::size_t close = text.find('}', open);
        if (close == std::string_view::npos) {
            error = "a '{' without its '}'";
            return std::nullopt;
        }
        const std::string_view name = text.substr(open + 1, close - open - 1);
        Kind kind;
        if (name == "service") {
            kind = Kind::kService;
        } else if (name == "question") {
            kind = Kind::kQuestionText;
        } else if (name == "question:hex") {
            kind = Kind::kQuestionHex;
        } else if (name == "question:base64url") {
            kind = Kind::kQuestionBase64Url;
        } else {
            error = "unknown placeholder {" + std::string(name) + "}";
            return std::nullopt;
        }
        parsed._usesQuestion = parsed._usesQuestion || kind != Kind::kService;
        parsed._pieces.push_back({kind, {}});
        at = close + 1;
    }
    return parsed;
}

std::string UrlTemplate::Expand(std::string_view service, std::string_view question) const {
    std::string url;
    url.reserve(128 + question.size() * 3);
    for (const Piece& piece : _pieces) {
        switch (piece.kind) {
            case Kind::kLiteral:
                url += piece.literal;
                break;
            case Kind::kService:
                AppendPercentEncoded(url, service);
                break;
            case Kind::kQuestionText: {
                std::string_view text = question;
                if (!text.empty() && text.back() == '\0') {
                    text.remove_suffix(1);
                }
                AppendPercentEncoded(url, text);
                break;
            }
            case Kind::kQuestionHex:
                AppendHex(url, question);
                break;
            case Kind::kQuestionBase64Url:
                AppendBase64Url(url, question);
                break;
        }
    }
    return url;
}

}  // namespace ksvchttp
