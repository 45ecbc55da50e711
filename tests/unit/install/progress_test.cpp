#include "progress.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "process.h"
#include "root_files.h"
#include "test_support.h"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using testing::appendFile;
using testing::TempDir;
using testing::writeFile;

auto fields(const StepEvent& e) { return std::make_tuple(e.Step, e.Total, e.Title, e.Status, e.Message); }
auto fields(const SummaryItem& s) { return std::make_tuple(s.Name, s.Passed, s.Detail); }

TEST(ProgressLine, ReadsStepStatusAndMessage) {
    struct Case {
        const char* line;
        bool isReport;
        std::int64_t step;
        const char* status;
        const char* message;
    };
    const Case cases[] = {
        {"3|running|Abrindo RustDesk", true, 3, "running", "Abrindo RustDesk"},
        {"4|error|a|b", true, 4, "error", "a|b"},
        {"  2|warning|m \t\r", true, 2, "warning", "m"},
        {"1|success| x", true, 1, "success", " x"},        // fields are not trimmed again
        {"1| success|x", true, 1, " success", "x"},
        {"1 |success|x", true, 0, "success", "x"},         // inner blank: not a number
        {"+3|success|p", true, 3, "success", "p"},
        {"-2|error|n", true, -2, "error", "n"},
        {"x|running|m", true, 0, "running", "m"},
        {"|running|m", true, 0, "running", "m"},
        {"+-1|success|m", true, 0, "success", "m"},
        {"3a|success|m", true, 0, "success", "m"},
        {"99999999999999999999|success|m", true, 0, "success", "m"},
        {"9223372036854775807|a|b", true, INT64_MAX, "a", "b"},
        {"9223372036854775808|a|b", true, 0, "a", "b"},
        {"-9223372036854775808|a|b", true, INT64_MIN, "a", "b"},
        {"-|a|b", true, 0, "a", "b"},
        {"007|a|b", true, 7, "a", "b"},
        {"||", true, 0, "", ""},
        {"1|running", false, 0, "", ""},
        {"", false, 0, "", ""},
        {"   ", false, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto report = readProgressLine(c.line);
        ASSERT_EQ(report.has_value(), c.isReport);
        if (!report) continue;
        EXPECT_EQ(report->step, c.step);
        EXPECT_EQ(report->status, c.status);
        EXPECT_EQ(report->message, c.message);
    }
}

// The one place the exact texts are stated: every other test takes them from
// the page's steps file, so a slip there would otherwise pass everywhere.
TEST(ProgressLine, StepTitlesAreTheFiveTheTechnicianReads) {
    const std::vector<std::string> expected{"Verificando/Instalando RustDesk", "Configurando servidor",
                                            "Iniciando RustDesk", "Configurando senha", "Registrando no catálogo"};
    ASSERT_EQ(stepTitles().size(), expected.size());
    for (std::int64_t step = 1; step <= kStepCount; ++step) {
        EXPECT_EQ(stepTitle(step), expected[static_cast<std::size_t>(step - 1)]) << "step " << step;
    }
    EXPECT_EQ(stepTitle(0), "");
    EXPECT_EQ(stepTitle(kStepCount + 1), "");
    EXPECT_STREQ(install_steps::event, "install:step");
}

// --- root's folder -------------------------------------------------------

// The summary and the watcher read root's files only; the tests make them as
// root in a folder of root's (the test's temporary folder).
class RootsFolder : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to make root's files";
    }
    TempDir dir;
    const std::string progress = dir / kRootProgressName;
    const std::string rootLog = dir / kRootLogName;
};
using ProgressSummary = RootsFolder;
using ProgressWatcher = RootsFolder;

// --- summary -------------------------------------------------------------

std::vector<SummaryItem> notRun() {
    std::vector<SummaryItem> rows;
    for (std::int64_t step = 1; step <= kStepCount; ++step) rows.push_back({stepTitle(step), false, "não executou"});
    return rows;
}

void expectRows(const std::vector<SummaryItem>& actual, const std::vector<SummaryItem>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(fields(actual[i]), fields(expected[i])) << "row " << i + 1;
    }
}

TEST_F(ProgressSummary, AMissingFileOrOneNotRootsGivesFiveRowsNotRun) {
    expectRows(summarizeProgress(dir.path()), notRun());
    expectRows(summarizeProgress(dir / "absent"), notRun());
    writeFile(progress, "1|success|a\n2|success|b\n");
    ASSERT_EQ(::chown(progress.c_str(), 502, 502), 0);
    expectRows(summarizeProgress(dir.path()), notRun());
}

TEST_F(ProgressSummary, LastCountedLineOfEachStepWins) {
    struct Case {
        const char* content;
        std::vector<std::tuple<int, bool, const char*>> rows;  // rows that differ from "não executou"
    };
    const Case cases[] = {
        {"", {}},
        {"4|error|a|b\n", {{4, false, "a|b"}}},
        {"2|warning|m\n", {{2, false, "m"}}},
        {"x|running|m\n7|success|m\n0|success|z\n-1|success|n\n", {}},
        {"1|success|a\n2|running|r\n1|error|b\n", {{1, false, "b"}}},
        {"1|success|a\n1|running|c\n1|done|d\n1|SUCCESS|e\n", {{1, true, "a"}}},
        {"3|running|x\n3|running|y\n", {}},
        {"\n  2|success|ok  \n\n1|running\n", {{2, true, "ok"}}},
        {"1 |success|x\n1| success|y\n", {}},
        {"+3|success|p\n", {{3, true, "p"}}},
        {"5|success|fim", {{5, true, "fim"}}},  // last line without a line feed counts
        {"1|success|a\r\n2|error|\r\n", {{1, true, "a"}, {2, false, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        writeFile(progress, c.content);
        auto expected = notRun();
        for (const auto& [step, passed, detail] : c.rows) expected[step - 1] = {stepTitle(step), passed, detail};
        expectRows(summarizeProgress(dir.path()), expected);
    }
}

// --- watcher -------------------------------------------------------------

// Collects the watcher's events and copied log lines, in the order they
// came, and lets a test wait for a number of events.
class EventSink {
public:
    StepSender sender() {
        return [this](const StepEvent& event) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                events_.push_back(event);
                order_.push_back("event " + std::to_string(event.Step));
            }
            changed_.notify_all();
        };
    }
    LogLineSink copier() {
        return [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            order_.push_back("log " + line);
        };
    }
    // True when at least `count` events arrived within the (generous) wait.
    bool waitFor(std::size_t count, std::chrono::seconds wait = 10s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, wait, [&] { return events_.size() >= count; });
    }
    std::vector<StepEvent> events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::vector<std::string> order() {
        std::lock_guard<std::mutex> lock(mutex_);
        return order_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<StepEvent> events_;
    std::vector<std::string> order_;
};

StepEvent event(std::int64_t step, const char* status, const char* message) {
    return StepEvent{step, kStepCount, stepTitle(step), status, message};
}

void expectEvents(const std::vector<StepEvent>& actual, const std::vector<StepEvent>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(fields(actual[i]), fields(expected[i])) << "event " << i;
}

// Watches `folder` on a thread of its own until the object goes away.
class Watch {
public:
    Watch(const std::string& folder, EventSink& sink, std::chrono::milliseconds period)
        : thread_([folder, &sink, period, stop = stop_] {
              watchInstallation(folder, stop, sink.sender(), sink.copier(), period);
          }) {}
    ~Watch() { stop(); }
    void stop() {
        stop_.raise();
        if (thread_.joinable()) thread_.join();
    }
    StopSignal& signal() { return stop_; }

private:
    StopSignal stop_;
    std::thread thread_;
};

TEST_F(ProgressWatcher, SendsEachCompleteLineOnceInFileOrder) {
    writeFile(progress,
              "1|running|Verificando\n"
              "\n"
              "1|running\n"
              "4|error|a|b\n"
              "  2|warning|m  \n"
              "x|running|m\n"
              "7|success|m\n"
              "3|runn");
    EventSink sink;
    Watch watch(dir.path(), sink, 20ms);

    ASSERT_TRUE(sink.waitFor(5));
    // Line 3 is rewritten in place into a valid report: it was taken while
    // malformed and must not be read again. The half-written line completes.
    std::string content =
        "1|running|Verificando\n"
        "\n"
        "1|run|ing\n"
        "4|error|a|b\n"
        "  2|warning|m  \n"
        "x|running|m\n"
        "7|success|m\n"
        "3|running|Abrindo RustDesk\n";
    writeFile(progress, content);
    ASSERT_TRUE(sink.waitFor(6));
    appendFile(progress, "3|success|ok\n");
    ASSERT_TRUE(sink.waitFor(7));
    std::this_thread::sleep_for(200ms);  // several more polls of an unchanged file
    watch.stop();

    expectEvents(sink.events(), {
                                    event(1, "running", "Verificando"),
                                    event(4, "error", "a|b"),
                                    event(2, "warning", "m"),
                                    {0, kStepCount, "", "running", "m"},
                                    {7, kStepCount, "", "success", "m"},
                                    event(3, "running", "Abrindo RustDesk"),
                                    event(3, "success", "ok"),
                                });
}

TEST_F(ProgressWatcher, FinalPollAfterStopCopiesTheLogFirstAndCompleteLinesOnly) {
    writeFile(progress, "5|running|Registrando\n");
    writeFile(rootLog, "[root] antes\n");
    EventSink sink;
    // A period far longer than the test: only the final poll can read.
    Watch watch(dir.path(), sink, std::chrono::milliseconds(3600s));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(sink.order().empty()) << "no poll before the first tick";

    appendFile(progress, "5|success|pronto\n5|error|meia linha");
    appendFile(rootLog, "[root] depois\n[root] meia");
    watch.signal().raise();
    watch.signal().raise();  // raising again is harmless and never blocks
    watch.stop();
    EXPECT_EQ(sink.order(), (std::vector<std::string>{"log [root] antes", "log [root] depois", "event 5", "event 5"}));
    expectEvents(sink.events(), {event(5, "running", "Registrando"), event(5, "success", "pronto")});
}

TEST_F(ProgressWatcher, FilesThatAppearLateAreReadAndFilesNotRootsAreNot) {
    EventSink sink;
    Watch watch(dir.path(), sink, 20ms);
    std::this_thread::sleep_for(100ms);
    // Another account's log, then root's progress.
    writeFile(rootLog, "[root] forjado\n");
    ASSERT_EQ(::chown(rootLog.c_str(), 502, 502), 0);
    writeFile(progress, "1|running|Verificando\n");
    const bool arrived = sink.waitFor(1);
    std::this_thread::sleep_for(100ms);
    watch.stop();
    EXPECT_TRUE(arrived) << "the watcher gave up on a file that appeared late";
    EXPECT_EQ(sink.order(), (std::vector<std::string>{"event 1"}));
}

// Another process appends the way the elevated script does, with lines left
// half-written across more than one tick, while the watcher runs at its
// real period.
TEST_F(ProgressWatcher, FollowsFilesAppendedByAnotherProcess) {
    writeFile(progress, "");
    EventSink sink;
    Watch watch(dir.path(), sink, kProgressPollPeriod);

    const std::string writer =
        "f=\"$1\" log=\"$2\"\n"
        "for s in 1 2 3; do\n"
        "  printf '%s|running|passo %s\\n' \"$s\" \"$s\" >> \"$f\"\n"
        "  printf '[root] passo %s' \"$s\" >> \"$log\"\n"
        "  sleep 0.1\n"
        "  printf '%s|succ' \"$s\" >> \"$f\"\n"
        "  sleep 0.3\n"
        "  printf 'ess|ok %s\\n' \"$s\" >> \"$f\"\n"
        "  printf ' feito\\n' >> \"$log\"\n"
        "done\n"
        "printf '4|success|fim\\n' >> \"$f\"\n";
    ProcessResult run = runProcess("/bin/bash", {"-c", writer, "writer", progress, rootLog}, Capture::StandardError);
    watch.stop();
    ASSERT_TRUE(run.succeeded()) << run.error.text() << run.output;

    expectEvents(sink.events(), {
                                    event(1, "running", "passo 1"),
                                    event(1, "success", "ok 1"),
                                    event(2, "running", "passo 2"),
                                    event(2, "success", "ok 2"),
                                    event(3, "running", "passo 3"),
                                    event(3, "success", "ok 3"),
                                    event(4, "success", "fim"),
                                });
    std::vector<std::string> copied;
    for (const std::string& entry : sink.order()) {
        if (entry.rfind("log ", 0) == 0) copied.push_back(entry.substr(4));
    }
    EXPECT_EQ(copied, (std::vector<std::string>{"[root] passo 1 feito", "[root] passo 2 feito", "[root] passo 3 feito"}));
}

}  // namespace
}  // namespace quorvane
