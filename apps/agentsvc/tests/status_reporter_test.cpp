/*
 * Drives a StatusReporter through a sink that stands in for the system and checks which records
 * come out. A fixed run pins down the check points and accepted controls, two tests cover what
 * happens around STOPPED, and the last one reports from four threads at once. Each sink writes
 * into a local declared before the reporter, so the captured storage outlives it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/status_reporter.h"

namespace agentsvc {
namespace {

struct Recorder {
  std::vector<StatusRecord> records;
  // Read at the time of each call, because the sink captures `this`: changing it after the
  // reporter is built changes the answer to the next report. For the same reason a Recorder must
  // not be moved or copied once its sink is handed out.
  bool accept = true;
  StatusReporter::Sink sink() {
    return [this](const StatusRecord& r) {
      records.push_back(r);
      return accept;
    };
  }
};

StatusRecord rec(ServiceState state, std::uint32_t controls, std::uint32_t exitCode, std::uint32_t specific,
                 std::uint32_t checkPoint, std::uint32_t waitHint) {
  return StatusRecord{kOwnProcessType, state, controls, exitCode, specific, checkPoint, waitHint};
}

TEST(StatusReporter, NormalRunGivesTheExpectedRecords) {
  Recorder recorder;
  StatusReporter reporter(recorder.sink());
  reporter.setOwnProcess();
  EXPECT_EQ(reporter.report(ServiceState::StartPending, 0, 3000), ReportOutcome::Reported);
  reporter.report(ServiceState::StartPending, 0, 3000);
  reporter.report(ServiceState::Running, 0, 0);
  reporter.reportCurrent();  // interrogate
  reporter.report(ServiceState::StopPending, 0, 0);
  reporter.report(ServiceState::Stopped, 0, 0);
  // The check point counts pending reports only and is not reset by RUNNING: 1 and 2 for the two
  // starts, 0 for both RUNNING records, then 3 for the stop. No controls are accepted while
  // starting; from RUNNING on it is kAcceptStop.
  EXPECT_EQ(recorder.records, (std::vector<StatusRecord>{
                                  rec(ServiceState::StartPending, 0, 0, 0, 1, 3000),
                                  rec(ServiceState::StartPending, 0, 0, 0, 2, 3000),
                                  rec(ServiceState::Running, kAcceptStop, 0, 0, 0, 0),
                                  rec(ServiceState::Running, kAcceptStop, 0, 0, 0, 0),
                                  rec(ServiceState::StopPending, kAcceptStop, 0, 0, 3, 0),
                                  rec(ServiceState::Stopped, kAcceptStop, 0, 0, 0, 0),
                              }));
}

TEST(StatusReporter, NothingFollowsStopped) {
  Recorder recorder;
  StatusReporter reporter(recorder.sink());
  reporter.setOwnProcess();
  reporter.setServiceSpecificExitCode(2);
  reporter.report(ServiceState::Stopped, kServiceSpecificError, 0);
  EXPECT_EQ(reporter.report(ServiceState::Stopped, 0, 0), ReportOutcome::AlreadyStopped);
  EXPECT_EQ(reporter.report(ServiceState::StopPending, 0, 0), ReportOutcome::AlreadyStopped);
  EXPECT_EQ(reporter.reportCurrent(), ReportOutcome::AlreadyStopped);
  // ASSERT, since the next line indexes the first record and must not run on an empty vector.
  ASSERT_EQ(recorder.records.size(), 1u);
  EXPECT_EQ(recorder.records[0], rec(ServiceState::Stopped, kAcceptStop, kServiceSpecificError, 2, 0, 0));
  EXPECT_TRUE(reporter.stopped());
}

TEST(StatusReporter, AFailedStoppedReportMayBeRetried) {
  Recorder recorder;
  recorder.accept = false;
  StatusReporter reporter(recorder.sink());
  // The sink's refusal must not latch the stopped state, or the retry below would return
  // AlreadyStopped.
  EXPECT_EQ(reporter.report(ServiceState::Stopped, 0, 0), ReportOutcome::Failed);
  recorder.accept = true;
  EXPECT_EQ(reporter.report(ServiceState::Stopped, 0, 0), ReportOutcome::Reported);
}

// Reports from several threads reach the sink whole, one at a time, with check points in
// the order they were handed out, and exactly one STOPPED.
TEST(StatusReporter, ConcurrentReportsNeitherTearNorReorder) {
  std::atomic<int> inSink{0};
  std::atomic<bool> overlapped{false};
  std::vector<StatusRecord> seen;
  StatusReporter reporter([&](const StatusRecord& r) {
    // fetch_add returns the count before the call, so anything but 0 means another thread is still
    // inside the sink. The yield below widens that window, and `seen` has no lock of its own: it
    // relies on the reporter's serialising.
    if (inSink.fetch_add(1) != 0) overlapped = true;
    seen.push_back(r);
    std::this_thread::yield();
    inSink.fetch_sub(1);
    return true;
  });
  reporter.setOwnProcess();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&reporter, t] {
      for (int i = 0; i < 200; ++i) {
        // Even threads report STOP_PENDING with exit code 0 or 2, odd ones RUNNING with 1 or 3, so
        // a record mixed from two threads shows up as an odd code on a pending state.
        reporter.report(t % 2 == 0 ? ServiceState::StopPending : ServiceState::Running, t, i);
      }
      // Whichever thread gets here first ends the sequence for all, so the number of records
      // varies from run to run and is not checked.
      reporter.report(ServiceState::Stopped, 0, 0);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(overlapped);
  std::uint32_t lastCheckPoint = 0;
  int stoppedCount = 0;
  for (const StatusRecord& r : seen) {
    if (r.currentState == ServiceState::StopPending) {
      EXPECT_GT(r.checkPoint, lastCheckPoint);
      lastCheckPoint = r.checkPoint;
      EXPECT_EQ(r.win32ExitCode % 2, 0u);  // written by an even thread, whole
    } else {
      EXPECT_EQ(r.checkPoint, 0u);
    }
    stoppedCount += r.currentState == ServiceState::Stopped;
  }
  EXPECT_EQ(stoppedCount, 1);
  EXPECT_EQ(seen.back().currentState, ServiceState::Stopped);
}

}  // namespace
}  // namespace agentsvc
