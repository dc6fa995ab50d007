// The built-in self-tests that the console command "test" runs: quick checks
// of the main behaviour of the units the server relies on most (32-bit hash
// table, tokenizer, case-insensitive search, tag records, bit array, linked
// list, server list). They work on objects of their own only: no global
// object, file or socket is touched, so they may run while the server serves.
// Main thread (any one thread at a time).
#pragma once

// One self-test.
class SelfTest {
 public:
  SelfTest() = default;
  SelfTest(const SelfTest&) = delete;
  SelfTest& operator=(const SelfTest&) = delete;
  virtual ~SelfTest() = default;

  // Runs the test; true when it passed.
  virtual bool run() = 0;
  // A short name for messages.
  virtual const char* name() const = 0;
};

// Makes the tests afresh, runs them one after the other until the first that
// fails, and deletes them. True when all passed; otherwise *failed (when not
// null) receives the failed test's name.
bool runSelfTests(const char** failed = nullptr);
