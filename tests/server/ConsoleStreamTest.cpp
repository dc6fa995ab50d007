// The console stream: text written whole, to the console or the diagnostic
// output, and the output stream left clean when it goes.
#include "server/ConsoleStream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tzmin/tz_err.h"

namespace {

// The flush pushes buffered writes to the file, and the rewind reads it from the start. The read
// leaves the position at the end, so later writes append.
std::string contentOf(FILE* file) {
  fflush(file);
  rewind(file);
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  return text;
}

class ConsoleStreamTest : public ::testing::Test {
 protected:
  ConsoleStreamTest() : out(tmpfile()), diagnostics(tmpfile()) {}
  ~ConsoleStreamTest() override {
    fclose(out);
    fclose(diagnostics);
  }
  FILE* out;
  FILE* diagnostics;
};

TEST_F(ConsoleStreamTest, ConsoleTextGoesToTheConsole) {
  // isConsole picks the destination: true sends text to the console file. The next test shows that
  // a fresh stream sends text to diagnostics.
  ConsoleStream stream(out, diagnostics);
  stream.isConsole = true;
  EXPECT_EQ(5, stream.write("hello", 5));
  EXPECT_EQ("hello", contentOf(out));
  EXPECT_EQ("", contentOf(diagnostics));
}

TEST_F(ConsoleStreamTest, WithoutConsoleTextGoesToDiagnostics) {
  ConsoleStream stream(out, diagnostics);
  EXPECT_EQ(3, stream.write("abc", 3));
  EXPECT_EQ("abc", contentOf(diagnostics));
  EXPECT_EQ("", contentOf(out));
}

TEST_F(ConsoleStreamTest, TextsOf1024BytesOrMoreAreWrittenComplete) {
  // Sizes just below, at and above 1024 cover the boundary. The '%' at the end fails the
  // comparison if the text is ever treated as a format.
  for (int size : {1023, 1024, 5000}) {
    FILE* file = tmpfile();
    ConsoleStream stream(file, diagnostics);
    stream.isConsole = true;
    std::string text(static_cast<size_t>(size), 'a');
    text[static_cast<size_t>(size) - 1] = '%';  // a text, never a format
    EXPECT_EQ(size, stream.write(text.data(), size));
    EXPECT_EQ(text, contentOf(file)) << size;
    fclose(file);
  }
}

TEST_F(ConsoleStreamTest, TheLibraryLogsOntoIt) {
  ConsoleStream stream(out, diagnostics);
  stream.isConsole = true;
  // tz_set_output_stream returns the stream it replaces. Restoring it before the stream goes out
  // of scope keeps the global from pointing at a destroyed object.
  tz_file* saved = tz_set_output_stream(&stream);
  tz_log("value %d\n", 7);
  tz_set_output_stream(saved);
  EXPECT_EQ("value 7\n", contentOf(out));
}

// The destructor sets the global output to null only when it points at this stream. The saved
// output is restored afterwards for the tests that follow.
TEST_F(ConsoleStreamTest, DestructionClearsOutputStreamWhenItPointsThere) {
  tz_file* saved = tz_output_stream();
  {
    ConsoleStream stream(out, diagnostics);
    tz_set_output_stream(&stream);
  }
  EXPECT_EQ(nullptr, tz_output_stream());
  tz_set_output_stream(saved);
}

}  // namespace
