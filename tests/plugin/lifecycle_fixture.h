// A configuration folder of the test's own, the log written to a real file, and plug-in
// objects bound to the fake client library through the real loader.
#pragma once

#include <gtest/gtest.h>
#include <kscloud/kscloud.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/host_config.h"
#include "fake_library.h"
#include "log/dump_log.h"
#include "plugin/cloud.h"
#include "support/test_support.h"
#include "test_text.h"

namespace ks::test {

namespace fs = std::filesystem;

inline fs::path CommonAppDataFolder() {
    char16_t buffer[ks::platform::kMaxPath] = {};
    if (!ks::platform::CommonAppData(buffer, ks::platform::kMaxPath)) {
        return {};
    }
    return fs::path(Utf8(buffer));
}

// "[ %25s ]" of a name.
inline std::string Traced(const std::string& name) {
    return "[ " + std::string(25 - name.size(), ' ') + name + " ]";
}

const std::string kTrace = "[----------] [CLD][-SRV-] ";
const std::string kError = "[ ERROR    ] [CLD][-SRV-] ";
const std::string kBom = "\xEF\xBB\xBF";

class HostObject final : public IKsHost {
public:
    explicit HostObject(uintptr_t value) : _value(value) {}
    void Reserved() override {}
    uintptr_t Value() override { return _value; }

private:
    uintptr_t _value;
};

// A configuration folder of the test's own, a log folder inside it, and plug-in objects made
// through the factory. On Linux CommonAppData is redirected with $KS_COMMON_APPDATA; under
// Wine it is the prefix's own folder, where the test writes (and then removes) kshost.ini
// while it holds CTest's "programdata" lock.
class Lifecycle : public testing::Test {
protected:
    void SetUp() override {
        // Read on Linux only; Windows takes the folder from the shell.
        ks::test::SetEnv("KS_COMMON_APPDATA", _temp.path().string().c_str());
        // The test holds its own reference to the fake, so that its records outlive the
        // plug-in objects that load and release it.
        _pin = ks::platform::LoadModule(
            Utf16((ks::test::SelfPath().parent_path() / ks::test::FakeLibraryPath().filename()).string())
                .c_str());
        _fake = ks::test::FakeControlOf(_pin);
        ASSERT_NE(_fake, nullptr);
        _appData = CommonAppDataFolder();
        ASSERT_FALSE(_appData.empty());
        _configFile = _appData / "Kestrune" / "kshost.ini";
        fs::remove_all(_configFile);
        _logDir = _temp.path() / "logs";
    }

    void TearDown() override {
        for (ICloud* cloud : _objects) {
            KsDestroyObject(0, cloud);
        }
        std::error_code ignored;
        fs::remove_all(_configFile, ignored);
        ks::platform::FreeModule(_pin);
    }

    void WriteConfig(const std::string& text) {
        fs::create_directories(_configFile.parent_path());
        ks::test::WriteFile(_configFile, text);
    }

    // The usual configuration: the log on, to the file in the test's own log folder.
    std::string LogToFile(int mode = 4) const {
        return "[dump]\nenabled=1\nmode=" + std::to_string(mode) + "\ndir=" + _logDir.string() + "\n";
    }

    ICloud* Create() {
        void* object = nullptr;
        EXPECT_EQ(KsCreateObject(u"icloud", &CloudCreateIdA, &object), KS_ERROR_SUCCESS);
        _objects.push_back(static_cast<ICloud*>(object));
        return _objects.back();
    }

    void Destroy(ICloud* cloud) {
        std::erase(_objects, cloud);
        KsDestroyObject(0, cloud);
    }

    static ks::Cloud* AsCloud(ICloud* cloud) { return static_cast<ks::Cloud*>(cloud); }

    // The fake that the object is bound to (the same one the test holds), or null.
    const FakeControl* Fake(ICloud* cloud) const {
        return ks::test::FakeControlOf(AsCloud(cloud)->Library()._hDll) == _fake ? _fake : nullptr;
    }

    // The log file's lines (without the byte-order mark and line ends), or nothing when the
    // file does not exist.
    std::optional<std::vector<std::string>> LogLines() const {
        const fs::path file = _logDir / "cloud-srv.log";
        if (!fs::exists(file)) {
            return std::nullopt;
        }
        std::string bytes = ks::test::ReadFile(file);
        EXPECT_EQ(bytes.substr(0, 3), kBom);
        bytes.erase(0, 3);
        std::vector<std::string> lines;
        const std::string end = ks::platform::kLineEnd;
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t next = bytes.find(end, at);
            EXPECT_NE(next, std::string::npos) << "a line without its line end";
            if (next == std::string::npos) {
                break;
            }
            lines.push_back(bytes.substr(at, next - at));
            at = next + end.size();
        }
        return lines;
    }

    ks::test::TempDir _temp;
    fs::path _appData;
    fs::path _configFile;
    fs::path _logDir;
    std::vector<ICloud*> _objects;
    ks::platform::ModuleHandle _pin = nullptr;
    const FakeControl* _fake = nullptr;
};

}  // namespace ks::test
