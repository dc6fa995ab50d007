// Error, warning and alert channels, the per-thread location and the
// unrecoverable-error report.
#include "tzmin/tz_err.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tz_test_support.h"
#include "tzmin/file/tz_file.h"
#include "tzmin/string/tz_string.h"
#include "tzmin/threads/tz_thread.h"

namespace {

// Points the output stream at a memory stream for the test's duration.
class CapturedLog {
 public:
  // Saves the current output stream so the destructor can put it back; sink_ is declared before
  // previous_, so it is already built when this initializer calls sink_.stream().
  CapturedLog() : previous_(tz_set_output_stream(sink_.stream())) {}
  // Puts back the earlier stream even when an expectation failed, so later tests log where they
  // did before.
  ~CapturedLog() { tz_set_output_stream(previous_); }
  std::string text() { return sink_.text(); }

 private:
  ByteSink sink_;
  tz_file* previous_;
};

// Runs body on a new thread and waits for it.
void onFreshThread(const std::function<void()>& body) { std::thread(body).join(); }

TEST(TzErrTest, ErrorThrowsTheFormattedMessageAndRecordsTheLocation) {
  // tz_error_at returns something called with printf-style arguments that formats and throws;
  // "read_%d error" with 32 must become "read_32 error", and the given file and line must become
  // the thread's recorded location.
  expectRaised([] { tz_error_at("tzmin\\file\\file", 92)("read_%d error", 32); }, "read_32 error",
               "tzmin\\file\\file", 92);
}

TEST(TzErrTest, NullFileKeepsThePreviousLocation) {
  expectRaised([] { tz_error_at("here", 1)("first"); }, "first", "here", 1);
  // A null file leaves the recorded location as it was, so file and line both stay at "here" and 1
  // instead of taking 2.
  expectRaised([] { tz_error_at(nullptr, 2)("second"); }, "second", "here", 1);
}

TEST(TzErrTest, MessageIsCutTo499Characters) {
  std::string longText(1000, 'm');
  // The 1000-character message must come back cut to its first 499 characters.
  RaisedError e = raisedBy([&] { tz_error_at("f", 1)("%s", longText.c_str()); });
  EXPECT_EQ(std::string(499, 'm'), e.message);
}

TEST(TzErrTest, CopiesOwnTheirMessage) {
  // Each copy and assignment keeps its own text: giving a new text to a afterwards leaves b and c
  // at "one".
  tz_err a("one");
  tz_err b(a);
  tz_err c("two");
  c = a;
  a = tz_err("three");
  EXPECT_STREQ("one", b.message());
  EXPECT_STREQ("one", c.message());
  EXPECT_STREQ("three", a.message());
  EXPECT_STREQ("", tz_err(nullptr).message());
}

TEST(TzErrTest, EachThreadKeepsItsOwnLocation) {
  const int kThreads = 4;
  std::vector<std::string> files(kThreads);
  std::vector<int> lines(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++) {
    // Each thread raises 100 times, catching each error, then reads back its own last location;
    // thread 2, for example, must see "even" and 2099, whatever the other threads raised in the
    // meantime.
    threads.emplace_back([i, &files, &lines] {
      std::string file = "thread" + std::to_string(i);
      for (int round = 0; round < 100; round++) {
        try {
          tz_error_at(i % 2 ? "odd" : "even", i * 1000 + round)("boom");
        } catch (const tz_err&) {
        }
      }
      const char* recorded = nullptr;
      tz_last_error_location(&recorded, &lines[i]);
      files[i] = recorded;
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; i++) {
    EXPECT_EQ(i % 2 ? "odd" : "even", files[i]);
    EXPECT_EQ(i * 1000 + 99, lines[i]);
  }
}

TEST(TzErrTest, ThreadWithoutErrorsHasNoLocation) {
  // Calling tz_error_at without its call operator records a location on this thread without
  // raising; the fresh thread below must still report none.
  tz_error_at("main", 5);
  onFreshThread([] {
    const char* file = "unset";
    int line = -1;
    tz_last_error_location(&file, &line);
    EXPECT_EQ(nullptr, file);
    EXPECT_EQ(0, line);
  });
}

TEST(TzErrTest, DefaultWarningGoesToTheOutputStream) {
  CapturedLog log;
  // With a location the text reads "Warning (file:line) : message"; the second warning runs on a
  // thread with no location and a null file, so only "Warning plain" appears.
  tz_warning_at("tzmin\\x", 7)("careful %d", 3);
  onFreshThread([] { tz_warning_at(nullptr, 0)("plain"); });
  EXPECT_EQ("Warning (tzmin\\x:7) : careful 3\nWarning plain\n", log.text());
}

TEST(TzErrTest, DefaultAlertAndLogGoToTheOutputStream) {
  CapturedLog log;
  tz_alert("alert %s", "text");
  // tz_log returns the count of bytes it wrote: "|12|" is 4.
  EXPECT_EQ(4, tz_log("|%u|", 12u));
  EXPECT_EQ("alert text|12|", log.text());
}

TEST(TzErrTest, LogWithoutOutputStreamWritesNothing) {
  // With no output stream, logging writes nothing and returns 0; the old stream is set again
  // afterwards for the other tests.
  tz_file* previous = tz_set_output_stream(nullptr);
  EXPECT_EQ(0, tz_log("lost"));
  tz_set_output_stream(previous);
}

TEST(TzErrTest, ReleasingTheOutputStreamUnsetsOnlyThatStream) {
  CapturedLog log;
  ByteSink other;
  // Releasing a stream that is not the current one leaves the output stream as it was, so "kept"
  // still arrives.
  tz_release_output_stream(other.stream());
  EXPECT_EQ(4, tz_log("kept"));
  // Releasing the current stream unsets it, so "lost" is dropped and 0 is returned.
  tz_release_output_stream(tz_output_stream());
  EXPECT_EQ(0, tz_log("lost"));
  EXPECT_EQ("kept", log.text());
}

TEST(TzErrTest, BoxesBecomeStderrLines) {
  CapturedLog log;
  testing::internal::CaptureStderr();
  // Each box prints a line to stderr; the alert box also logs "Alert : look" to the output stream,
  // while the warning box logs nothing there.
  tz_warning_box("low disk");
  tz_alert_box(tz_string("look"));
  EXPECT_EQ("Warning!: low disk\nAlert: look\n", testing::internal::GetCapturedStderr());
  EXPECT_EQ("Alert : look", log.text());
}

TEST(TzErrTest, HandlersCanBeReplacedAndRestored) {
  // Static, so that the lambda needs no capture and can convert to a plain handler function
  // pointer.
  static std::string seen;
  tz_warning_handler previous = tz_set_warning_handler([](const char* m) { seen = m; });
  tz_warning_at("w", 1)("to %s", "handler");
  EXPECT_EQ("to handler", seen);
  EXPECT_NE(previous, tz_get_warning_handler());
  tz_set_warning_handler(previous);
  EXPECT_EQ(previous, tz_get_warning_handler());
}

TEST(TzErrTest, RaiseErrorThrowsEvenWhenTheHandlerReturns) {
  tz_error_handler previous = tz_set_error_handler([](const char*) {});
  // The installed handler returns without throwing, yet tz_raise_error must still throw a tz_err
  // carrying the formatted message and the file.
  RaisedError e = raisedBy([] { tz_raise_error("src", 3, "still %s", "raised"); });
  // Restored before the checks, so later tests run with the previous handler.
  tz_set_error_handler(previous);
  EXPECT_EQ("still raised", e.message);
  EXPECT_EQ("src", e.file);
}

TEST(TzErrTest, ReportShowsTheLocationCaptionAndTheMessage) {
  try {
    tz_error_at("tzmin\\file\\file", 92)("read_32 error");
  } catch (const tz_err& e) {
    testing::internal::CaptureStderr();
    // The report goes to stderr: "Unrecoverable error at file:line" from the recorded location,
    // then the message on its own line.
    tz_report_unrecoverable(e);
    EXPECT_EQ("Unrecoverable error at tzmin\\file\\file:92\nread_32 error\n",
              testing::internal::GetCapturedStderr());
  }
}

// Runs body on a support-library thread, whose entry ends the process when a
// tz_err escapes, and waits for it.
void runOnLibraryThread(void (*body)()) {
  // The entry gets a void* argument, so the plain function pointer travels through it by
  // reinterpret_cast and is cast back to be called.
  tz_thread_handle thread = tz_add_thread([](void* arg) { reinterpret_cast<void (*)()>(arg)(); }, 0,
                                          reinterpret_cast<void*>(body));
  // A zero handle means no thread was started; ASSERT leaves this helper so tz_wait_thread is not
  // called with it.
  ASSERT_NE(0u, thread);
  tz_wait_thread(thread, 0);
}

TEST(TzErrDeathTest, UncaughtErrorInAThreadEndsTheProcessWithMinusOne) {
  // Threadsafe style is used because the statement run in the child starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child must exit with status 255, which is how -1 appears as an exit code, and its stderr
  // must match the report; backslashes are doubled because the expected text is a regular
  // expression.
  EXPECT_EXIT(runOnLibraryThread([] { tz_error_at("tzmin\\file\\file", 92)("read_32 error"); }),
              testing::ExitedWithCode(255), "Unrecoverable error at tzmin\\\\file\\\\file:92\nread_32 error\n");
}

TEST(TzErrDeathTest, ThreadWithoutLocationShowsThePlainCaption) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A tz_err thrown directly records no location on this new thread, so the caption has no "at"
  // part; "^" anchors the match at the start of stderr.
  EXPECT_EXIT(runOnLibraryThread([] { throw tz_err("no location"); }), testing::ExitedWithCode(255),
              "^Unrecoverable error\nno location\n");
}

}  // namespace
