// Checks of a call that stops the run: it throws the error type expected,
// of status 255, whose text is exactly the one expected, after printing
// exactly what is expected on standard output.  For a table of cases:
//
//   EXPECT_TRUE(support::stops<vornix::InputError>([&] { initname(2); },
//                                                  c.message))
//       << c.text;
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <exception>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "vornix/error.h"

namespace support {

template <class E, class F>
testing::AssertionResult stops(F&& call, const std::string& text,
                               const std::string& printed = "") {
  static_assert(std::is_base_of<vornix::Error, E>::value,
                "a stop is a vornix::Error");
  using testing::PrintToString;
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  std::string problem;
  try {
    call();
    problem = "returned normally";
  } catch (const vornix::Error& e) {
    if (typeid(e) != typeid(E))
      problem = std::string("threw ") + typeid(e).name() + " instead of " +
                typeid(E).name() + ", text " + PrintToString(e.text());
    else if (e.status() != 255)
      problem = "stopped with status " + std::to_string(e.status());
    else if (e.text() != text)
      problem = "stopped with the text\n  " + PrintToString(e.text()) +
                "\ninstead of\n  " + PrintToString(text);
  } catch (const std::exception& e) {
    problem = std::string("threw ") + typeid(e).name() + ": " + e.what();
  } catch (...) {
    problem = "threw something that is not an error";
  }
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  if (problem.empty() && out != printed)
    problem = "printed\n  " + PrintToString(out) + "\ninstead of\n  " +
              PrintToString(printed);
  if (!problem.empty()) return testing::AssertionFailure() << problem;
  return testing::AssertionSuccess();
}

}  // namespace support
