// URL templates: a service's URL with placeholders that each ask fills in.
//   {service}            the service name, percent-encoded
//   {question}           the question as text, percent-encoded (one terminating zero at its
//                        end, which a question made from a text carries, is left out)
//   {question:hex}       every byte of the question as two lower-case hex digits
//   {question:base64url} every byte of the question in unpadded base64url
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ksvchttp {

class UrlTemplate {
public:
    // The parsed template, or nullopt with error set to what is wrong with it: a scheme other
    // than http:// or https://, a placeholder that is not one of the above, or a brace left
    // open.
    static std::optional<UrlTemplate> Parse(std::string_view text, std::string& error);

    bool UsesQuestion() const { return _usesQuestion; }

    // The URL for one question of service (questions may be binary).
    std::string Expand(std::string_view service, std::string_view question) const;

private:
    enum class Kind { kLiteral, kService, kQuestionText, kQuestionHex, kQuestionBase64Url };
    struct Piece {
        Kind kind;
        std::string literal;
    };
    std::vector<Piece> _pieces;
    bool _usesQuestion = false;
};

}  // namespace ksvchttp
