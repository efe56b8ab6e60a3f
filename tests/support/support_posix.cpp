// The environment on Linux.
#include <cstdlib>

#include "test_support.h"

namespace ks::test {

void SetEnv(const char* name, const char* value) {
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

}  // namespace ks::test
