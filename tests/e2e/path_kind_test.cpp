// The kinds of configured folder paths that kshost info tells apart, by the rules of each
// system (both tables run on both builds: the rules are text, not calls to the system).
#include <gtest/gtest.h>

#include "path_kind.h"

namespace kshost {
namespace {

struct KindCase {
    const char16_t* path;
    PathKind kind;
    const char16_t* device;
};

void Expect(const KindCase& entry, bool windows) {
    const PathClass got = ClassifyPath(entry.path, windows);
    const std::u16string path = entry.path;
    EXPECT_EQ(got.kind, entry.kind) << std::string(path.begin(), path.end());
    EXPECT_EQ(got.device, std::u16string(entry.device)) << std::string(path.begin(), path.end());
}

TEST(PathKind, WindowsRules) {
    const KindCase cases[] = {
        {u"C:\\logs", PathKind::kAbsolute, u""},
        {u"c:/logs", PathKind::kAbsolute, u""},
        {u"C:\\", PathKind::kAbsolute, u""},
        {u"\\\\?\\C:\\logs", PathKind::kAbsolute, u""},
        // Past "\\?\" the file system takes every name as it is.
        {u"\\\\?\\C:\\logs\\COM1", PathKind::kAbsolute, u""},
        {u"\\\\?\\UNC\\server\\share\\logs", PathKind::kAbsolute, u""},
        {u"\\\\.\\C:\\logs", PathKind::kAbsolute, u""},
        {u"\\\\.\\UNC\\server\\share", PathKind::kAbsolute, u""},
        {u"\\\\server\\share\\logs", PathKind::kAbsolute, u""},
        {u"//server/share/logs", PathKind::kAbsolute, u""},
        // A server or a share may have any name; the folders below them may not.
        {u"\\\\nul\\con\\logs", PathKind::kAbsolute, u""},
        {u"\\\\server\\share\\NUL", PathKind::kDevice, u"NUL"},
        {u"C:logs", PathKind::kDriveRelative, u""},
        {u"C:", PathKind::kDriveRelative, u""},
        {u"\\logs", PathKind::kRootRelative, u""},
        {u"/logs", PathKind::kRootRelative, u""},
        {u"logs", PathKind::kRelative, u""},
        {u"..\\logs", PathKind::kRelative, u""},
        {u"NUL", PathKind::kDevice, u"NUL"},
        {u"nul", PathKind::kDevice, u"nul"},
        {u"COM1", PathKind::kDevice, u"COM1"},
        {u"C:\\logs\\COM1", PathKind::kDevice, u"COM1"},
        {u"C:\\COM1\\logs", PathKind::kDevice, u"COM1"},
        {u"C:\\logs\\lpt9.txt", PathKind::kDevice, u"lpt9.txt"},
        {u"C:\\logs\\CON ", PathKind::kDevice, u"CON "},
        {u"\\\\.\\COM1", PathKind::kDevice, u"COM1"},
        {u"\\\\.\\pipe\\logs", PathKind::kDevice, u"pipe"},
        // Names that only look like devices.
        {u"C:\\logs\\COM0", PathKind::kAbsolute, u""},
        {u"C:\\logs\\COM10", PathKind::kAbsolute, u""},
        {u"C:\\logs\\NULL", PathKind::kAbsolute, u""},
        {u"C:\\logs\\xNUL", PathKind::kAbsolute, u""},
    };
    for (const KindCase& entry : cases) {
        Expect(entry, true);
    }
}

TEST(PathKind, PosixRules) {
    const KindCase cases[] = {
        {u"/var/log", PathKind::kAbsolute, u""},
        {u"//var/log", PathKind::kAbsolute, u""},
        {u"logs", PathKind::kRelative, u""},
        // Backslashes, colons and device names are plain file name characters here.
        {u"C:\\logs", PathKind::kRelative, u""},
        {u"\\\\?\\C:\\logs", PathKind::kRelative, u""},
        {u"NUL", PathKind::kRelative, u""},
        {u"", PathKind::kRelative, u""},
    };
    for (const KindCase& entry : cases) {
        Expect(entry, false);
    }
}

}  // namespace
}  // namespace kshost
