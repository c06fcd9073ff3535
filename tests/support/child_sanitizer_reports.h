// File: tests/support/child_sanitizer_reports.h
//
// A sanitizer report of a child program fails the test that ran it, wherever the child's
// output went (a file, a pipe, /dev/null). Linked into every test executable: before main, the
// test process points the sanitizers of every program it starts (and of their children) at a
// folder of its own (log_path in ASAN_, UBSAN_, LSAN_ and TSAN_OPTIONS, which reach the
// children through the environment), and a global test environment fails the run when a
// report is found there at its end. The test process's own options were read before that,
// so its own reports still go to its stderr.
#pragma once

#include <string>
#include <vector>

namespace korvane::testing {

// The reports written so far by children of this process, each as "<file>:\n<text>"; they
// are removed, so each is returned once.
std::vector<std::string> TakeChildSanitizerReports();

// The prefix the children's sanitizers write to (files "<prefix>.<pid>").
std::string ChildSanitizerLogPrefix();

}  // namespace korvane::testing
