#include "progress.h"

#include <limits>
#include <utility>

#include "root_files.h"
#include "text.h"

namespace quorvane {
namespace {

// Whole field as an optionally signed decimal integer; anything else, an
// out-of-range number included, reads as step 0. Written out by hand: the
// library's from_chars is not certain on the oldest supported macOS.
std::int64_t readStep(std::string_view field) {
    bool negative = false;
    if (!field.empty() && (field.front() == '+' || field.front() == '-')) {
        negative = field.front() == '-';
        field.remove_prefix(1);
    }
    if (field.empty()) return 0;
    // Accumulated as a negative number, whose range includes the minimum.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return 0;
        const int digit = c - '0';
        if (value < (kMin + digit) / 10) return 0;
        value = value * 10 - digit;
    }
    if (!negative && value == kMin) return 0;
    return negative ? value : -value;
}

// The text between line feeds, in order; a text without a final line feed
// ends with the piece after the last one.
std::vector<std::string_view> splitAtLineFeeds(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t feed = text.find('\n', begin);
        if (feed == std::string_view::npos) {
            lines.push_back(text.substr(begin));
            return lines;
        }
        lines.push_back(text.substr(begin, feed - begin));
        begin = feed + 1;
    }
}

StepEvent toEvent(const ProgressReport& report) {
    StepEvent event;
    event.Step = report.step;
    event.Total = kStepCount;
    event.Title = stepTitle(report.step);
    event.Status = report.status;
    event.Message = report.message;
    return event;
}

// What one watch has read of root's two files.
class InstallationPoller {
public:
    InstallationPoller(const std::string& rootFolder, StepSender sendStep, LogLineSink copyLog)
        : progress_(rootFolder, kRootProgressName, kLongestProgressLine, kProgressLimit),
          log_(rootFolder, kRootLogName, kLongestRootLogLine, kRootLogLimit),
          sendStep_(std::move(sendStep)),
          copyLog_(std::move(copyLog)) {}

    void poll() {
        // The log first: its lines tell what led to the progress shown.
        log_.readNew([this](const std::string& line) {
            if (copyLog_) copyLog_(line);
        });
        progress_.readNew([this](const std::string& line) {
            if (auto report = readProgressLine(line); report && sendStep_) sendStep_(toEvent(*report));
        });
    }

private:
    RootLineReader progress_;
    RootLineReader log_;
    StepSender sendStep_;
    LogLineSink copyLog_;
};

}  // namespace

const std::map<std::int64_t, std::string>& stepTitles() {
    static const std::map<std::int64_t, std::string> titles = [] {
        std::map<std::int64_t, std::string> table;
        for (std::int64_t step = 1; step <= kStepCount; ++step) table[step] = install_steps::titles[step - 1];
        return table;
    }();
    return titles;
}

std::string stepTitle(std::int64_t step) {
    const auto& titles = stepTitles();
    auto found = titles.find(step);
    return found == titles.end() ? std::string() : found->second;
}

std::optional<ProgressReport> readProgressLine(std::string_view line) {
    line = trimWhiteSpace(line);
    const std::size_t first = line.find('|');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = line.find('|', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    ProgressReport report;
    report.step = readStep(line.substr(0, first));
    report.status = std::string(line.substr(first + 1, second - first - 1));
    report.message = std::string(line.substr(second + 1));
    return report;
}

StopSignal::StopSignal() : state_(std::make_shared<State>()) {}

void StopSignal::raise() const {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->raised = true;
    }
    state_->changed.notify_all();
}

bool StopSignal::raised() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->raised;
}

bool StopSignal::waitUntil(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->changed.wait_until(lock, deadline, [this] { return state_->raised; });
}

void watchInstallation(std::string rootFolder, StopSignal stop, StepSender sendStep, LogLineSink copyLog,
                       std::chrono::milliseconds period) {
    InstallationPoller poller(rootFolder, std::move(sendStep), std::move(copyLog));
    auto nextTick = std::chrono::steady_clock::now() + period;
    while (!stop.waitUntil(nextTick)) {
        poller.poll();
        // A poll that overran the period is followed by one catch-up tick,
        // not by a burst of missed ones.
        nextTick += period;
        const auto now = std::chrono::steady_clock::now();
        if (nextTick < now) nextTick = now;
    }
    // Lines written just before the script ended still reach the page.
    poller.poll();
}

std::vector<SummaryItem> summarizeProgress(const std::string& rootFolder) {
    std::string content;
    std::uint64_t size = 0;
    if (readRootFile(rootFolder, kRootProgressName, 0, kProgressLimit, content, size)) content.clear();

    std::map<std::int64_t, SummaryItem> rows;
    // Every line counts here, a last one without a line feed too.
    for (std::string_view line : splitAtLineFeeds(content)) {
        auto report = readProgressLine(line);
        if (!report) continue;
        const std::string& status = report->status;
        if (status != "success" && status != "error" && status != "warning") continue;
        rows[report->step] = SummaryItem{stepTitle(report->step), status == "success", report->message};
    }

    std::vector<SummaryItem> summary;
    for (std::int64_t step = 1; step <= kStepCount; ++step) {
        auto found = rows.find(step);
        if (found != rows.end()) {
            summary.push_back(found->second);
        } else {
            summary.push_back(SummaryItem{stepTitle(step), false, "não executou"});
        }
    }
    return summary;
}

}  // namespace quorvane
