// The tests' jb2 runner (test_env.hpp) run inside a scratch folder, so that relative names
// on the command line resolve there.
#pragma once

#include <string>

#include "tests/interop_helpers.hpp"
#include "tests/test_env.hpp"

namespace clirun {

using InteropTest::TempDir;
using testenv::Quote;
using testenv::ToolRun;

// jb2 ARGS in dir, standard input from strStdin.
inline ToolRun RunJb2(const std::string& args, const TempDir& dir, const std::string& strStdin = "/dev/null") {
    return testenv::RunJb2(args, {dir.File(""), strStdin});
}

}  // namespace clirun
