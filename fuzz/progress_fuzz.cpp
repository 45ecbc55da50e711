// The progress file as the elevated script leaves it in root's folder: any
// bytes. Each line
// is read by the product's reader and by a model of the line rules written
// here; the watcher's poll (only complete lines, each once, in order) and the
// summary (five rows, the last counted line of a step wins, also a last line
// without a line feed) are checked against the same model.

#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "progress.h"
#include "root_files.h"
#include "quorvane/install_steps.h"

namespace {

struct Line {
    std::int64_t step;
    std::string status;
    std::string message;
};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Decimal with an optional sign, within 64 bits; anything else is step 0.
std::int64_t stepOf(std::string field) {
    bool negative = false;
    if (!field.empty() && (field[0] == '+' || field[0] == '-')) {
        negative = field[0] == '-';
        field.erase(0, 1);
    }
    if (field.empty() || field.find_first_not_of("0123456789") != std::string::npos) return 0;
    __int128 value = 0;
    for (char c : field) {
        value = value * 10 + (c - '0');
        if (value > static_cast<__int128>(INT64_MAX) + 1) return 0;
    }
    if (negative) value = -value;
    if (value > INT64_MAX || value < INT64_MIN) return 0;
    return static_cast<std::int64_t>(value);
}

std::optional<Line> modelLine(std::string text) {
    while (!text.empty() && blank(text.back())) text.pop_back();
    std::size_t lead = 0;
    while (lead < text.size() && blank(text[lead])) ++lead;
    text.erase(0, lead);
    const auto first = text.find('|');
    if (first == std::string::npos) return std::nullopt;
    const auto second = text.find('|', first + 1);
    if (second == std::string::npos) return std::nullopt;
    return Line{stepOf(text.substr(0, first)), text.substr(first + 1, second - first - 1), text.substr(second + 1)};
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines(1);
    for (char c : text) {
        if (c == '\n') {
            lines.emplace_back();
        } else {
            lines.back() += c;
        }
    }
    return lines;
}

// The page's titles, straight from the generated table rather than through
// the reader's own lookup.
std::string titleOf(std::int64_t step) {
    return step >= 1 && step <= quorvane::install_steps::count ? quorvane::install_steps::titles[step - 1] : "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string content(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> lines = linesOf(content);

    // Every line, as the reader sees it.
    for (const std::string& text : lines) {
        const auto got = quorvane::readProgressLine(text);
        const auto want = modelLine(text);
        FUZZ_CHECK(got.has_value() == want.has_value(), "a line taken as a report, or not, against the rules");
        if (got) {
            FUZZ_CHECK(got->step == want->step, "wrong step number");
            FUZZ_CHECK(got->status == want->status && got->message == want->message, "wrong status or message");
        }
    }

    // Root's folder of an installation, as the script leaves it (the fuzzer
    // runs as root, so the folder and file are root's).
    static const std::string folder = [] {
        const std::string made = fuzzing::scratchFolder() + "/root";
        ::mkdir(made.c_str(), 0755);
        ::chmod(made.c_str(), 0755);
        return made;
    }();
    const std::string path = folder + "/" + quorvane::kRootProgressName;
    fuzzing::writeWholeFile(path, content);
    ::chmod(path.c_str(), 0644);

    // One poll of a watch stopped before it starts: the complete lines only,
    // those longer than the longest a report may be left out.
    std::vector<quorvane::StepEvent> events;
    quorvane::StopSignal stop;
    stop.raise();
    quorvane::watchInstallation(
        folder, stop, [&events](const quorvane::StepEvent& event) { events.push_back(event); }, nullptr);
    std::vector<Line> complete;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].size() > quorvane::kLongestProgressLine) continue;
        if (auto line = modelLine(lines[i])) complete.push_back(*line);
    }
    FUZZ_CHECK(events.size() == complete.size(), "the watcher sent a different number of events");
    for (std::size_t i = 0; i < complete.size(); ++i) {
        const auto& event = events[i];
        FUZZ_CHECK(event.Step == complete[i].step && event.Total == quorvane::install_steps::count && event.Title == titleOf(complete[i].step) &&
                       event.Status == complete[i].status && event.Message == complete[i].message,
                   "an event differs from its line");
    }

    // The summary: every line counts, the last one without a line feed too.
    std::map<std::int64_t, Line> last;
    for (const std::string& text : lines) {
        auto line = modelLine(text);
        if (line && (line->status == "success" || line->status == "error" || line->status == "warning")) {
            last[line->step] = *line;
        }
    }
    const auto summary = quorvane::summarizeProgress(folder);
    FUZZ_CHECK(summary.size() == static_cast<std::size_t>(quorvane::install_steps::count),
               "the summary does not have one row per step");
    for (std::int64_t step = 1; step <= quorvane::install_steps::count; ++step) {
        const auto& row = summary[static_cast<std::size_t>(step - 1)];
        FUZZ_CHECK(row.Name == titleOf(step), "a row with the wrong title");
        const auto found = last.find(step);
        if (found == last.end()) {
            FUZZ_CHECK(!row.Passed && row.Detail == "não executou", "a step that never reported");
        } else {
            FUZZ_CHECK(row.Passed == (found->second.status == "success"), "a row passed against its status");
            FUZZ_CHECK(row.Detail == found->second.message, "a row with the wrong detail");
        }
    }
    return 0;
}
