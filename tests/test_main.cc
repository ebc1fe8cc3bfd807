// The main of every test binary. As in the server, SIGPIPE is ignored before any test runs: a
// test, or the code under test, that writes to a peer or a child that has gone gets EPIPE
// instead of ending the run.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/process.h"

namespace {

using ::testing::TestPartResult;
using ::testing::UnitTest;

// What failed in the run's set-up before the first test: the first line of its first failure
// after FAIL()'s own "Failed", or nothing when the set-up went well.
std::string SetUpFailure() {
  const ::testing::TestResult& setUp = UnitTest::GetInstance()->ad_hoc_test_result();
  for (int i = 0; i < setUp.total_part_count(); ++i) {
    const TestPartResult& part = setUp.GetTestPartResult(i);
    if (!part.failed()) continue;
    std::string message = part.message();
    if (message.rfind("Failed\n", 0) == 0) message.erase(0, 7);
    return message.substr(0, message.find('\n'));
  }
  return "";
}

// GoogleTest's own printer, except that a test that it skips because the run's set-up failed
// says so, and what failed, on its SKIPPED line, where GoogleTest gives no reason at all.
class PrinterWithSkipReasons : public ::testing::TestEventListener {
 public:
  explicit PrinterWithSkipReasons(::testing::TestEventListener* printer) : printer_(printer) {}

  void OnTestPartResult(const TestPartResult& result) override {
    if (!SkippedForSetUp(result)) {
      printer_->OnTestPartResult(result);
      return;
    }
    printer_->OnTestPartResult(TestPartResult(result.type(), result.file_name(),
                                              result.line_number(),
                                              "not run: the run's set-up failed (above)"));
  }

  void OnTestEnd(const ::testing::TestInfo& test) override {
    const ::testing::TestResult& result = *test.result();
    if (result.total_part_count() != 1 || !SkippedForSetUp(result.GetTestPartResult(0))) {
      printer_->OnTestEnd(test);
      return;
    }
    std::printf("[  SKIPPED ] %s.%s (%lld ms), as the run's set-up failed: %s\n",
                test.test_suite_name(), test.name(), static_cast<long long>(result.elapsed_time()),
                SetUpFailure().c_str());
    std::fflush(stdout);
  }

  void OnTestProgramStart(const UnitTest& unit) override { printer_->OnTestProgramStart(unit); }
  void OnTestIterationStart(const UnitTest& unit, int iteration) override {
    printer_->OnTestIterationStart(unit, iteration);
  }
  void OnEnvironmentsSetUpStart(const UnitTest& unit) override {
    printer_->OnEnvironmentsSetUpStart(unit);
  }
  void OnEnvironmentsSetUpEnd(const UnitTest& unit) override {
    printer_->OnEnvironmentsSetUpEnd(unit);
  }
  void OnTestSuiteStart(const ::testing::TestSuite& suite) override {
    printer_->OnTestSuiteStart(suite);
  }
  void OnTestCaseStart(const ::testing::TestCase& suite) override {
    printer_->OnTestCaseStart(suite);
  }
  void OnTestStart(const ::testing::TestInfo& test) override { printer_->OnTestStart(test); }
  void OnTestDisabled(const ::testing::TestInfo& test) override { printer_->OnTestDisabled(test); }
  void OnTestSuiteEnd(const ::testing::TestSuite& suite) override {
    printer_->OnTestSuiteEnd(suite);
  }
  void OnTestCaseEnd(const ::testing::TestCase& suite) override { printer_->OnTestCaseEnd(suite); }
  void OnEnvironmentsTearDownStart(const UnitTest& unit) override {
    printer_->OnEnvironmentsTearDownStart(unit);
  }
  void OnEnvironmentsTearDownEnd(const UnitTest& unit) override {
    printer_->OnEnvironmentsTearDownEnd(unit);
  }
  void OnTestIterationEnd(const UnitTest& unit, int iteration) override {
    printer_->OnTestIterationEnd(unit, iteration);
  }
  void OnTestProgramEnd(const UnitTest& unit) override { printer_->OnTestProgramEnd(unit); }

 private:
  // A skip with no reason of its own, in a run whose set-up failed: GoogleTest's skip of
  // every test after such a failure.
  static bool SkippedForSetUp(const TestPartResult& result) {
    return result.skipped() && *result.message() == '\0' && !SetUpFailure().empty();
  }

  std::unique_ptr<::testing::TestEventListener> printer_;
};

void ShowSkipReasons() {
  ::testing::TestEventListeners& listeners = UnitTest::GetInstance()->listeners();
  if (::testing::TestEventListener* printer = listeners.default_result_printer()) {
    listeners.Release(printer);
    listeners.Append(new PrinterWithSkipReasons(printer));
  }
}

}  // namespace

int main(int argc, char** argv) {
  platform::Process::IgnoreBrokenPipes();
  ::testing::InitGoogleTest(&argc, argv);
  ShowSkipReasons();
  const int status = RUN_ALL_TESTS();
  // A failure outside every test (the set-up before the first one) leaves GoogleTest's summary
  // at "0 FAILED TESTS", its tests skipped: the last line says that the run failed.
  const UnitTest& run = *UnitTest::GetInstance();
  if (run.ad_hoc_test_result().Failed()) {
    if (run.successful_test_count() + run.failed_test_count() == 0) {
      std::printf("[  FAILED  ] the run: its set-up failed (above), so no test ran\n");
    } else {
      std::printf("[  FAILED  ] the run: a failure outside its tests (above)\n");
    }
    std::fflush(stdout);
  }
  return status;
}
