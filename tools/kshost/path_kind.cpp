#include "path_kind.h"

#include <array>

namespace kshost {

namespace {

bool IsSeparator(char16_t unit) {
    return unit == u'\\' || unit == u'/';
}

bool IsLetter(char16_t unit) {
    return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z');
}

char16_t Upper(char16_t unit) {
    return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - (u'a' - u'A')) : unit;
}

bool HasDrive(std::u16string_view path) {
    return path.size() >= 2 && IsLetter(path[0]) && path[1] == u':';
}

// Windows takes these names for devices in any folder, whatever follows them after a dot,
// spaces or a colon ("NUL.txt", "COM1 ", "CON:"), in any letter case.
bool IsDeviceName(std::u16string_view component) {
    const std::size_t end = component.find_first_of(u".: ");
    const std::u16string_view stem = component.substr(0, end);
    static constexpr std::array<std::u16string_view, 4> kPlain = {u"CON", u"PRN", u"AUX", u"NUL"};
    const auto same = [&](std::u16string_view name) {
        if (stem.size() != name.size()) {
            return false;
        }
        for (std::size_t i = 0; i < name.size(); ++i) {
            if (Upper(stem[i]) != name[i]) {
                return false;
            }
        }
        return true;
    };
    for (const std::u16string_view name : kPlain) {
        if (same(name)) {
            return true;
        }
    }
    if (stem.size() == 4 && stem[3] >= u'1' && stem[3] <= u'9') {
        return same(std::u16string(u"COM") + stem[3]) || same(std::u16string(u"LPT") + stem[3]);
    }
    return false;
}

// The first component of path (from start on) that is a device name, or empty.
std::u16string_view DeviceComponent(std::u16string_view path, std::size_t start) {
    while (start < path.size()) {
        std::size_t end = start;
        while (end < path.size() && !IsSeparator(path[end])) {
            ++end;
        }
        const std::u16string_view component = path.substr(start, end - start);
        if (!component.empty() && IsDeviceName(component)) {
            return component;
        }
        start = end + 1;
    }
    return {};
}

PathClass WithDevices(PathKind kind, std::u16string_view path, std::size_t start) {
    const std::u16string_view device = DeviceComponent(path, start);
    if (!device.empty()) {
        return {PathKind::kDevice, std::u16string(device)};
    }
    return {kind, {}};
}

}  // namespace

PathClass ClassifyPath(std::u16string_view path, bool windows) {
    if (!windows) {
        return {!path.empty() && path[0] == u'/' ? PathKind::kAbsolute : PathKind::kRelative, {}};
    }
    if (path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
        (path[2] == u'?' || path[2] == u'.') && IsSeparator(path[3])) {
        // "\\?\" hands the rest to the file system as it is: no name there is a device.
        if (path[2] == u'?') {
            return {PathKind::kAbsolute, {}};
        }
        // "\\.\" is the device namespace: a drive there is a path, anything else a device.
        const std::u16string_view rest = path.substr(4);
        if (HasDrive(rest) && (rest.size() == 2 || IsSeparator(rest[2]))) {
            return WithDevices(PathKind::kAbsolute, path, 6);
        }
        if (rest.size() >= 4 && Upper(rest[0]) == u'U' && Upper(rest[1]) == u'N' && Upper(rest[2]) == u'C' &&
            IsSeparator(rest[3])) {
            return WithDevices(PathKind::kAbsolute, path, 8);
        }
        const std::size_t end = rest.find_first_of(u"\\/");
        return {PathKind::kDevice, std::u16string(rest.substr(0, end))};
    }
    if (path.size() >= 3 && IsSeparator(path[0]) && IsSeparator(path[1]) && !IsSeparator(path[2])) {
        // \\server\share\...: the server's and the share's names are no device names.
        std::size_t start = 2;
        for (int skip = 0; skip < 2 && start < path.size(); ++skip) {
            while (start < path.size() && !IsSeparator(path[start])) {
                ++start;
            }
            ++start;
        }
        return WithDevices(PathKind::kAbsolute, path, start);
    }
    if (HasDrive(path)) {
        return WithDevices(
            path.size() > 2 && IsSeparator(path[2]) ? PathKind::kAbsolute : PathKind::kDriveRelative, path,
            2);
    }
    if (!path.empty() && IsSeparator(path[0])) {
        return WithDevices(PathKind::kRootRelative, path, 1);
    }
    return WithDevices(PathKind::kRelative, path, 0);
}

}  // namespace kshost
