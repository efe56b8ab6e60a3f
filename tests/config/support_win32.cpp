/*
 * Fixes the answer to true, so WindowsReaderAgreement runs its comparisons here.
 */
#include "config_support.h"

namespace ks::test {

bool UsesWindowsProfileReader() {
    return true;
}

}  // namespace ks::test
