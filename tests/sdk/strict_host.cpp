// A host that reaches every form of kscloud.hpp, for compiling under the strictest warnings a
// host may turn on, with and without exceptions. It is compiled, not run: the forms' behaviour
// is tested against the module in sdk_test.cpp.
#include <kscloud/kscloud.hpp>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>
#if __cplusplus >= 202002L
#include <span>
#endif

namespace {

class Host final : public IKsHost {
public:
    void Reserved() override {}
    uintptr_t Value() override { return 42; }
};

std::size_t Sum(const kscloud::Response& response) {
    std::size_t total = 0;
    for (const kscloud::Bytes answer : response) {
        total += answer.size() + answer.text().size();
    }
    for (std::size_t i = 0; i < response.size(); ++i) {
        total += response[i].size() + response.text(i).size();
    }
    return total + static_cast<std::size_t>(response.status() < 0);
}

int Questions(kscloud::Request& request) {
    const std::string text = "text";
    const std::u16string wide = u"wide";
    const uint8_t raw[] = {1, 2, 3};
    const std::vector<uint8_t> vector = {4, 5};
    const std::array<std::byte, 2> array = {std::byte{6}, std::byte{7}};
    int failures = 0;
    for (const std::error_code error : {
             request.SetService("echo"), request.SetService(text),
                 request.SetService(std::string_view("echo")), request.SetService(u"echo"),
                 request.SetService(std::u16string_view(u"echo")), request.AddText("narrow"),
                 request.AddText(text), request.AddText(std::string_view(text)), request.AddText(u"wide"),
                 request.AddText(wide), request.AddText(std::u16string_view(wide)), request.AddBytes(raw),
                 request.AddBytes(vector), request.AddBytes(array),
                 request.AddBytes(kscloud::Bytes(raw, sizeof raw)), request.AddBytes(text),
#if __cplusplus >= 202002L
                 request.AddBytes(std::span<const std::byte>(array)),
#endif
#if defined(_WIN32)
                 request.SetService(L"echo"), request.AddText(L"wide"),
#endif
         }) {
        failures += error ? 1 : 0;
    }
    request.SetTimeout(100);
    return failures;
}

}  // namespace

int main() {
    auto module = kscloud::Module::LoadBesideExecutable();
    if (!module) {
        return module.error().value();
    }
    auto plugin = module->CreatePlugin(u"icloud", CloudCreateIdB);
    Host host;
    if (!plugin || plugin->Init(host) || plugin->Init(uintptr_t{7}) || plugin->Start()) {
        return 1;
    }
    auto session = plugin->CreateSession();
    auto request =
        session ? session->CreateRequest() : kscloud::Result<kscloud::Request>(kscloud::Errc::kNoSession);
    if (!request) {
        return 2;
    }
    int failures = Questions(*request);
    session->Push(*request);
    if (auto response = session->Ask(*request)) {
        failures += static_cast<int>(Sum(*response) % 2);
    }
    std::atomic<int> done{0};
    auto again = session->CreateRequest();
    if (again && !again->SetService("echo") && !again->AddText("again")) {
        const std::error_code asked = session->AskAsync(
            std::move(*again),
            [&done](kscloud::Response response) { done += static_cast<int>(response.size()); });
        failures += asked ? 1 : 0;
    }
    const std::error_code askedBack =
        session->AskAsync(std::move(*request), [&done](kscloud::Response response, kscloud::Request back) {
            done += static_cast<int>(response.size()) + (back ? 1 : 0);
        });
    failures += askedBack ? 1 : 0;
    failures += session->SetOption(1, 0) ? 1 : 0;
    const std::error_code stopped = plugin->Stop();
    failures += stopped == kscloud::Errc::kNoMemory ? 1 : 0;
    failures += kscloud::SessionError(-1).message().empty() ? 1 : 0;
    failures += kscloud::PluginError(126).category() == kscloud::PluginCategory() ? 0 : 1;
    session->reset();
    plugin->Uninit();
    return failures + done.load();
}
