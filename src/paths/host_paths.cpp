#include "paths/host_paths.h"

#include <initializer_list>

namespace ks {
namespace {

using platform::kMaxPath;

// CommonAppData joined with names, or an empty path.
bool CommonAppDataPath(char16_t (&path)[kMaxPath], std::initializer_list<const char16_t*> names) noexcept {
    path[0] = u'\0';
    if (!platform::CommonAppData(path, kMaxPath) || path[0] == u'\0') {
        path[0] = u'\0';
        return false;
    }
    for (const char16_t* name : names) {
        if (!platform::PathAppend(path, kMaxPath, name)) {
            path[0] = u'\0';
            return false;
        }
    }
    return true;
}

// Copies text whole into path; false (path empty) when it does not fit.
bool CopyWhole(char16_t (&path)[kMaxPath], const char16_t* text) noexcept {
    std::size_t n = 0;
    for (; text[n] != u'\0'; ++n) {
        if (n + 1 == kMaxPath) {
            path[0] = u'\0';
            return false;
        }
        path[n] = text[n];
    }
    path[n] = u'\0';
    return true;
}

// Whether text holds U+FFFD.
bool HoldsReplacement(const char16_t* text) noexcept {
    for (; *text != u'\0'; ++text) {
        if (*text == u'\uFFFD') {
            return true;
        }
    }
    return false;
}

}  // namespace

bool ConfigFilePath(char16_t (&path)[kMaxPath]) noexcept {
    return CommonAppDataPath(path, {u"Kestrune", u"kshost.ini"});
}

LogPathSource LogFilePath(const char16_t* dumpDir, char16_t (&path)[kMaxPath]) noexcept {
    if (dumpDir != nullptr && HoldsReplacement(dumpDir)) {
        path[0] = u'\0';
        return LogPathSource::kDumpDirNotText;
    }
    if (dumpDir != nullptr) {
        if (CopyWhole(path, dumpDir) && platform::PathAddSeparator(path, kMaxPath) &&
            platform::PathAppend(path, kMaxPath, kLogFileName)) {
            return LogPathSource::kDumpDir;
        }
    }
    if (!CommonAppDataPath(path, {u"Kestrune", u"Logs", kLogFileName})) {
        return LogPathSource::kNone;
    }
    return dumpDir != nullptr ? LogPathSource::kDumpDirTooLong : LogPathSource::kDefault;
}

}  // namespace ks
