// The wildcard of FindFirstFileW, for the Linux build's folder listing.
#include "platform/paths.h"

namespace ks::platform {
namespace {

char16_t FoldAscii(char16_t unit) noexcept {
    return unit >= u'a' && unit <= u'z' ? unit - (u'a' - u'A') : unit;
}

}  // namespace

bool WildcardMatch(const char16_t* pattern, const char16_t* name) noexcept {
    const char16_t* star = nullptr;    // the last '*' seen
    const char16_t* resume = nullptr;  // the unit of name where its run ends now
    while (*name != u'\0') {
        if (*pattern == u'*') {
            star = pattern++;
            resume = name;
        } else if (*pattern != u'\0' && (*pattern == u'?' || FoldAscii(*pattern) == FoldAscii(*name))) {
            ++pattern;
            ++name;
        } else if (star != nullptr) {
            pattern = star + 1;  // let the last '*' take one unit more
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == u'*') {
        ++pattern;
    }
    return *pattern == u'\0';
}

}  // namespace ks::platform
