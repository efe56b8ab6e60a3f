/*
 * Points the module's log at a file in a temporary folder and reads the lines back after the log
 * is destroyed. Path and prefix are set before the log is created, and the emit rule is then
 * broken or restored through the log instance, its level or the global mode. These settings are
 * global and the destructor clears them, so only one capture should exist at a time.
 */
#include "log_capture.h"

#include "log/dump_log.h"

namespace ks::test {
namespace {

// Cuts the text to size - 1 units and ends it with a zero: with size 4, "abcde" becomes "abc". The
// size must be at least 1.
void SetText(char16_t* buffer, std::size_t size, const std::u16string& text) {
    std::size_t i = 0;
    for (; i + 1 < size && i < text.size(); ++i) {
        buffer[i] = text[i];
    }
    buffer[i] = u'\0';
}

}  // namespace

// GoogleTest finds this by its name and argument type, so PrintToString in RuleOffName yields
// these words.
void PrintTo(RuleOff how, std::ostream* out) {
    switch (how) {
        case RuleOff::kNoLog:
            *out << "NoLog";
            break;
        case RuleOff::kModeZero:
            *out << "ModeZero";
            break;
        case RuleOff::kLevelZero:
            *out << "LevelZero";
            break;
    }
}

std::string RuleOffName(const ::testing::TestParamInfo<RuleOff>& info) {
    return ::testing::PrintToString(info.param);
}

LogCapture::LogCapture() {
    _file = _dir.path() / "cloud-srv.log";
    SetText(DumpPath, std::size(DumpPath), _file.u16string());
    SetText(DumpPrefix, std::size(DumpPrefix), u"[CLD][-SRV-]");
    On();
}

LogCapture::~LogCapture() {
    DumpLog::Instance(DumpLog::kDestroy);
    DumpMode = 0;
    DumpPath[0] = u'\0';
    DumpPrefix[0] = u'\0';
}

void LogCapture::Off(RuleOff how) {
    switch (how) {
        case RuleOff::kNoLog: {
            // Without its report line: the file is to hold only what the test writes.
            const uint32_t mode = DumpMode.exchange(0);
            DumpLog::Instance(DumpLog::kDestroy);
            // Put back so that the missing log instance is the only thing keeping lines out.
            DumpMode = mode;
            break;
        }
        case RuleOff::kModeZero:
            DumpMode = 0;
            break;
        case RuleOff::kLevelZero:
            DumpLog::Instance(DumpLog::kGet)->SetLevel(LogLevel::kNone);
            break;
    }
}

// Undoes each of the three ways of Off, whichever was used, by setting the instance, the level and
// the mode together.
void LogCapture::On() {
    DumpLog::Instance(DumpLog::kCreate);
    DumpLog::Instance(DumpLog::kGet)->SetLevel(LogLevel::kTrace);
    DumpMode = kDumpFile;
}

std::vector<std::string> LogCapture::Finish() {
    // The report line needs the rule to hold; make sure it is written so that it can be
    // told apart from the lines under test.
    On();
    DumpLog::Instance(DumpLog::kDestroy);
    std::vector<std::string> lines;
    if (!std::filesystem::exists(_file)) {
        return lines;
    }
    std::string text = ReadFile(_file);
    // A UTF-8 byte order mark would otherwise stick to the first line and defeat a prefix match.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
        text.erase(0, 3);
    }
    // Splits at \n and drops one \r before it: "a\r\n\r\nb\n" gives "a", "" and "b". The final
    // line end adds no empty line.
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::size_t stop = end;
        if (stop > start && text[stop - 1] == '\r') {
            --stop;
        }
        lines.push_back(text.substr(start, stop - start));
        start = end + 1;
    }
    // Only the last line is tested, so similar text earlier in the file is kept.
    if (!lines.empty() && lines.back().find("] report - ") != std::string::npos) {
        lines.pop_back();
    }
    return lines;
}

std::vector<std::string> Select(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> selected;
    for (const std::string& line : lines) {
        // rfind with position 0 matches only at the start of the line.
        if (line.rfind(prefix, 0) == 0) {
            selected.push_back(line.substr(prefix.size()));
        }
    }
    return selected;
}

}  // namespace ks::test
