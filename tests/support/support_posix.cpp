// The environment on Linux, and which build this is.
#include <cstdlib>

#include "test_support.h"

namespace ks::test {

bool OnWindows() {
    return false;
}

void SetEnv(const char* name, const char* value) {
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

}  // namespace ks::test
