// The pieces of ksvc-http that need no server: URL templates, the batch body and the
// configuration file.
#include <gtest/gtest.h>

#include <string>

#include "batch_body.h"
#include "config.h"
#include "ksvc_http.h"
#include "test_support.h"
#include "url_template.h"

namespace ksvchttp {
namespace {

using namespace std::string_literals;

std::string Expand(const std::string& text, std::string_view service, std::string_view question) {
    std::string error;
    const std::optional<UrlTemplate> url = UrlTemplate::Parse(text, error);
    EXPECT_TRUE(url) << error;
    return url ? url->Expand(service, question) : "";
}

TEST(HttpUrlTemplate, FillsEachPlaceholder) {
    struct Case {
        const char* text;
        std::string question;
        const char* url;
    } cases[] = {
        {"https://h/v1/{service}/{question:hex}", "\x01\xff\0"s, "https://h/v1/rep%20v2/01ff00"},
        // A text question's terminating zero is not part of the key; inner bytes are escaped.
        {"http://h/{question}", "a b/\xc3\xa9\0"s, "http://h/a%20b%2F%C3%A9"},
        {"http://h/{question}", "plain-._~", "http://h/plain-._~"},
        {"http://h/k/{question:base64url}", "\xfb\xff", "http://h/k/-_8"},
        {"http://h/k/{question:base64url}", "abc", "http://h/k/YWJj"},
        {"http://h/k/{question:base64url}", "a", "http://h/k/YQ"},
        {"http://h/{question:hex}?s={service}", "", "http://h/?s=rep%20v2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Expand(c.text, "rep v2", c.question), c.url) << c.text;
    }
}

TEST(HttpUrlTemplate, RefusesWhatItCannotExpand) {
    for (const char* text : {"ftp://h/{question}", "h/{question}", "http://h/{question", "http://h/{key}",
                             "http://h/{question:HEX}"}) {
        std::string error;
        EXPECT_FALSE(UrlTemplate::Parse(text, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(HttpBatchBody, RoundTripsItemsWithZerosAndEmptyOnes) {
    const std::vector<std::string_view> items = {"abc", "", std::string_view("\0\x01", 2)};
    const std::string body = EncodeBatch(items);
    EXPECT_EQ(body,
              "\0\0\0\x03\0\0\0\x03"
              "abc\0\0\0\0\0\0\0\x02\0\x01"s);
    const std::optional<BatchAnswer> decoded = DecodeBatchAnswer(body, 3);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->items, items);
    EXPECT_FALSE(decoded->anyNotFound);
}

TEST(HttpBatchBody, NotFoundItemIsEmptyAndFlagged) {
    const std::string body =
        "\0\0\0\x02\xff\xff\xff\xff\0\0\0\x01"s
        "x";
    const std::optional<BatchAnswer> decoded = DecodeBatchAnswer(body, 2);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->items, (std::vector<std::string_view>{"", "x"}));
    EXPECT_TRUE(decoded->anyNotFound);
}

TEST(HttpBatchBody, RefusesBodiesThatDoNotMatch) {
    const struct {
        std::string body;
        std::size_t expected;
    } cases[] = {
        {"", 0},
        {"\0\0\0\x01"s, 2},  // count differs from the questions
        {"\0\0\0\x01\0\0\0\x05"s
         "abc",
         1},  // item longer than the rest
        {"\0\0\0\x01\0\0\0\x01"s
         "ab",
         1},                                // bytes after the last item
        {"\0\0\0\x01\0\0"s, 1},             // length cut
        {"\xff\xff\xff\xff"s, 0xFFFFFFFF},  // a count the body cannot hold
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(DecodeBatchAnswer(c.body, c.expected)) << testing::PrintToString(c.body);
    }
}

TEST(HttpConfig, ReadsEveryKey) {
    const ConfigResult result = ParseConfig(R"(
# comment
timeout_ms = 1500
[defaults]
connect_timeout_ms=700
connections_per_host = 3
max_in_flight = 9
max_answer_bytes = 1000
ca_file = /etc/ca.pem
verify_tls = no
proxy = http://proxy:3128
base_url = http://fallback:8080/v1/

[service rep]
url = https://rep/v1/{service}/{question:hex}
header = Authorization: Bearer x
header = X-Two: 2
[service kv]
form = batch
base_url = http://kv/batch/
)",
                                            kConfigFile);
    ASSERT_TRUE(result.config) << result.error;
    const Config& config = *result.config;
    EXPECT_EQ(config.timeoutMs, 1500);
    EXPECT_EQ(config.connectTimeoutMs, 700);
    EXPECT_EQ(config.connectionsPerHost, 3);
    EXPECT_EQ(config.maxInFlight, 9);
    EXPECT_EQ(config.maxAnswerBytes, 1000u);
    EXPECT_EQ(config.caFile, "/etc/ca.pem");
    EXPECT_FALSE(config.verifyTls);
    EXPECT_EQ(config.proxy, ProxyMode::kUrl);
    EXPECT_EQ(config.proxyUrl, "http://proxy:3128");

    const ServiceConfig* rep = config.Find("rep");
    ASSERT_NE(rep, nullptr);
    EXPECT_EQ(rep->form, Form::kLookup);
    EXPECT_EQ(rep->url.Expand("rep", "\x10"), "https://rep/v1/rep/10");
    EXPECT_EQ(rep->headers, (std::vector<std::string>{"Authorization: Bearer x", "X-Two: 2"}));
    const ServiceConfig* kv = config.Find("kv");
    ASSERT_NE(kv, nullptr);
    EXPECT_EQ(kv->form, Form::kBatch);
    EXPECT_EQ(kv->url.Expand("kv", "ignored"), "http://kv/batch");
    const ServiceConfig* other = config.Find("other");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->url.Expand("other", "ab"), "http://fallback:8080/v1/other/6162");
}

TEST(HttpConfig, DefaultsVerifyTlsAndUseTheEnvironmentsProxy) {
    const ConfigResult result = ParseConfig("[service s]\nbase_url = https://h\n", kConfigFile);
    ASSERT_TRUE(result.config) << result.error;
    EXPECT_TRUE(result.config->verifyTls);
    EXPECT_EQ(result.config->proxy, ProxyMode::kEnvironment);
    EXPECT_EQ(result.config->Find("s")->url.Expand("s", "\xab"), "https://h/ab");
    EXPECT_EQ(result.config->Find("t"), nullptr);
}

TEST(HttpConfig, ErrorsNameTheLineAndTheFault) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"base_url = http://h\ntimout_ms = 5\n", "ksvc-http.conf line 2: unknown key \"timout_ms\""},
        {"timeout_ms = -1\nbase_url = http://h\n",
         "ksvc-http.conf line 1: timeout_ms must be a whole number"},
        {"max_in_flight = 12x\nbase_url = http://h\n", "ksvc-http.conf line 1: max_in_flight must be"},
        {"verify_tls = maybe\nbase_url = http://h\n", "ksvc-http.conf line 1: verify_tls must be yes or no"},
        {"base_url = http://h\n[servce x]\n", "ksvc-http.conf line 2: unknown section [servce x]"},
        {"base_url = http://h\njust words\n", "ksvc-http.conf line 2: expected \"key = value\""},
        {"\n[service a]\nform = lookup\n",
         "ksvc-http.conf line 2: service \"a\" needs either url or base_url"},
        {"[service a]\nurl = http://h/fixed\n",
         "ksvc-http.conf line 1: url \"http://h/fixed\": a lookup URL needs"},
        {"[service a]\nform = batch\nurl = http://h/{question}\n",
         "line 1: url \"http://h/{question}\": a batch URL"},
        {"[service a]\nurl = gopher://h/{question}\n", "must start with http:// or https://"},
        {"[service a]\nbase_url = http://h\nheader = NoColon\n", "line 3: header must be \"Name: value\""},
        {"[service a]\nbase_url = http://h\n[service a]\n", "line 3: service \"a\" has a section already"},
        {"# nothing\n", "ksvc-http.conf: no service"},
    };
    for (const auto& c : cases) {
        const ConfigResult result = ParseConfig(c.text, kConfigFile);
        EXPECT_FALSE(result.config) << c.text;
        EXPECT_EQ(result.code, KSVCH_E_BAD_CONFIG) << c.text;
        EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
    }
}

// The deployment page's example is one the reader can take as it is.
TEST(HttpConfig, TheDocumentedExampleReads) {
    const std::string page = ks::test::ReadFile(KS_HTTP_DOC);
    const std::string marker = "```ini\n# ksvc-http.conf\n";
    const std::size_t start = page.find(marker);
    ASSERT_NE(start, std::string::npos);
    const std::size_t end = page.find("```", start + marker.size());
    const ConfigResult result = ParseConfig(page.substr(start + 7, end - start - 7), kConfigFile);
    ASSERT_TRUE(result.config) << result.error;
    EXPECT_EQ(result.config->timeoutMs, 5000);
    const ServiceConfig* look = result.config->Find("look");
    ASSERT_NE(look, nullptr);
    EXPECT_EQ(look->url.Expand("look", "k1"), "http://127.0.0.1:8080/v1/look/6b31");
}

// The sample that the packages ship reads as it is, and so does every line it shows commented
// out; the defaults it shows are the reader's own.
TEST(HttpConfig, TheShippedSampleReadsWithAndWithoutItsCommentedLines) {
    const std::string sample = ks::test::ReadFile(KS_HTTP_SAMPLE);
    const ConfigResult plain = ParseConfig(sample, kConfigFile);
    ASSERT_TRUE(plain.config) << plain.error;
    ASSERT_NE(plain.config->Find("look"), nullptr);

    std::string uncommented;
    for (const std::string& line : ks::test::Lines(sample)) {
        const bool shown = line.rfind("# ", 0) == 0 &&
                           (line.find(" = ") != std::string::npos || line.rfind("# [service ", 0) == 0);
        uncommented += (shown ? line.substr(2) : line) + "\n";
    }
    const ConfigResult full = ParseConfig(uncommented, kConfigFile);
    ASSERT_TRUE(full.config) << full.error << "\n" << uncommented;
    const Config defaults;
    EXPECT_EQ(full.config->timeoutMs, defaults.timeoutMs);
    EXPECT_EQ(full.config->connectTimeoutMs, defaults.connectTimeoutMs);
    EXPECT_EQ(full.config->connectionsPerHost, defaults.connectionsPerHost);
    EXPECT_EQ(full.config->maxInFlight, defaults.maxInFlight);
    EXPECT_EQ(full.config->maxAnswerBytes, defaults.maxAnswerBytes);
    EXPECT_EQ(full.config->verifyTls, defaults.verifyTls);
    EXPECT_EQ(full.config->proxy, defaults.proxy);
    EXPECT_TRUE(full.config->fallback);
    const ServiceConfig* many = full.config->Find("many");
    ASSERT_NE(many, nullptr);
    EXPECT_EQ(many->form, Form::kBatch);
    EXPECT_EQ(full.config->Find("look")->headers.size(), 1u);
}

TEST(HttpConfig, MissingFileIsItsOwnCode) {
    const ConfigResult result = ReadConfig(nullptr);
    EXPECT_FALSE(result.config);
    EXPECT_EQ(result.code, KSVCH_E_NO_CONFIG);
    EXPECT_NE(result.error.find("ksvc-http.conf is missing"), std::string::npos);
}

}  // namespace
}  // namespace ksvchttp
