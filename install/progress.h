#pragma once
// The progress file the elevated script appends to in root's folder, one
// report per line ("3|running|Abrindo RustDesk"), the watcher that forwards
// new lines to the page (and root's log to the installer log) while the
// script runs, and the summary built once it has ended.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/install_steps.h"
#include "records.h"

namespace quorvane {

// The number of steps and their titles are the page's (frontend/steps.js).
inline constexpr std::int64_t kStepCount = install_steps::count;

// Step number to title, steps 1 to kStepCount. Built on first use and never
// changed.
const std::map<std::int64_t, std::string>& stepTitles();
// The title of a step; empty for a number outside the table.
std::string stepTitle(std::int64_t step);

// One report: "step|status|message". The message keeps any further "|".
struct ProgressReport {
    std::int64_t step = 0;  // 0 when the first field is not a decimal number
    std::string status;     // as written
    std::string message;    // as written
};

// Reads one line of the progress file. No value when the trimmed line does
// not split into three fields (blank lines, fewer than two "|").
std::optional<ProgressReport> readProgressLine(std::string_view line);

// A one-shot stop signal for the watcher. Copies share one state, so the
// caller keeps a copy and hands another to the watcher's thread. Raising it
// never blocks the caller, may happen any number of times, and it stays
// raised.
class StopSignal {
public:
    StopSignal();
    void raise() const;
    bool raised() const;
    // Waits until the signal is raised or the deadline passes; true when raised.
    bool waitUntil(std::chrono::steady_clock::time_point deadline) const;

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool raised = false;
    };
    std::shared_ptr<State> state_;
};

// Takes one step's progress on its way to the page.
using StepSender = std::function<void(const StepEvent&)>;
// Receives each line of root's log, to be copied into the installer log.
using LogLineSink = std::function<void(const std::string& line)>;

inline constexpr std::chrono::milliseconds kProgressPollPeriod{250};
// Bounds on what is read of root's files: the script writes a few kilobytes.
inline constexpr std::size_t kLongestProgressLine = 4096;
inline constexpr std::uint64_t kProgressLimit = 1024 * 1024;
inline constexpr std::size_t kLongestRootLogLine = 16 * 1024;
inline constexpr std::uint64_t kRootLogLimit = 4 * 1024 * 1024;

// Watches root's folder of the installation until `stop` is raised: one
// poll per tick of `period` (none at start), then one final poll after the
// signal. Each poll reads what root added to the progress file and its log
// since the last one (root's files only: see root_files.h): every new
// three-field progress line becomes one event, in file order, and every new
// log line goes to `copyLog`. Blocks the calling thread; run it on a thread
// of its own.
void watchInstallation(std::string rootFolder, StopSignal stop, StepSender sendStep, LogLineSink copyLog,
                       std::chrono::milliseconds period = kProgressPollPeriod);

// The rows of the final checklist, one per step in order, from root's whole
// progress file: the last "success", "error" or "warning" line of each step
// wins; a step with none reads "não executou". A file that is not root's
// counts as empty. Never fails.
std::vector<SummaryItem> summarizeProgress(const std::string& rootFolder);

}  // namespace quorvane
