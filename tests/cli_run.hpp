// Runs the jb2 tool from tests through the one runner (test_env.hpp), in a test's folder
// with standard input from a file (or nothing), in the form these tests read.
#pragma once

#include <string>
#include <utility>

#include "tests/interop_helpers.hpp"
#include "tests/test_env.hpp"

namespace clirun {

using InteropTest::TempDir;
using testenv::Quote;

struct Jb2Run {
    int nExit = -1;  // -1: killed by a signal
    std::string out, err;
};

// jb2 ARGS, run in dir (relative names resolve there), with standard input from strStdin
// (none: /dev/null).
inline Jb2Run RunJb2(const std::string& args, const TempDir& dir, const std::string& strStdin = "/dev/null") {
    testenv::ToolRun run = testenv::RunJb2(args, {.strDir = dir.File(""), .strStdin = strStdin});
    return {run.nExit, std::move(run.strOut), std::move(run.strErr)};
}

}  // namespace clirun
