// Runs the jb2 tool from tests: the command line, standard input from a file (or nothing),
// and what it printed and returned.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/interop_helpers.hpp"

namespace clirun {

using InteropTest::TempDir;

// The text in single quotes for sh.
inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct Jb2Run {
    int nExit = -1;  // -1: killed by a signal
    std::string out, err;
};

inline std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// jb2 ARGS, run in dir (relative names resolve there), with standard input from strStdin
// (none: /dev/null).
inline Jb2Run RunJb2(const std::string& args, const TempDir& dir, const std::string& strStdin = "/dev/null") {
    const std::string o = dir.File(".stdout"), e = dir.File(".stderr");
    const std::string command = "cd " + Quote(dir.File("")) + " && " + Quote(TAVRIX_JB2_PATH) + " " +
                                args + " <" + Quote(strStdin) + " >" + Quote(o) + " 2>" +
                                Quote(e);
    const int n = std::system(command.c_str());
    Jb2Run run;
    run.nExit = WIFEXITED(n) ? WEXITSTATUS(n) : -1;
    run.out = Slurp(o);
    run.err = Slurp(e);
    return run;
}

}  // namespace clirun
