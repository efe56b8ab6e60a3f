#include "log_capture.h"

#include "log/dump_log.h"

namespace ks::test {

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

LogCapture::LogCapture() : _file(_dir.path() / "cloud-srv.log"), _log(kDumpFile, _file) {}

LogCapture::~LogCapture() = default;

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
