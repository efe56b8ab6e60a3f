/*
 * Fixes the answer to false, so WindowsReaderAgreement skips its comparisons here.
 */
#include "config_support.h"

namespace ks::test {

bool UsesWindowsProfileReader() {
    return false;
}

}  // namespace ks::test
