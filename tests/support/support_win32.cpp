// The environment on Windows, and which build this is.
#include <windows.h>

#include <cstdlib>

#include "common/win32_text.h"
#include "test_support.h"

namespace ks::test {

bool OnWindows() {
    return true;
}

void SetEnv(const char* name, const char* value) {
    // Both the runtime's copy (getenv, _wgetenv) and the process block (GetEnvironmentVariableW
    // and children) must see the change.
    const std::wstring wideName = kstools::Wide(name);
    const std::wstring wideValue = value != nullptr ? kstools::Wide(value) : std::wstring();
    _wputenv_s(wideName.c_str(), wideValue.c_str());
    SetEnvironmentVariableW(wideName.c_str(), value != nullptr ? wideValue.c_str() : nullptr);
}

}  // namespace ks::test
