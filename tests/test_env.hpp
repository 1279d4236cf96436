// What the tests share about their surroundings, in one place: the shared test files beside
// the clone (optional: a test that needs them is skipped, saying where it looked, when the
// folder is absent), the jb2 tool and the independent tools run as black boxes, files and
// scratch folders.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testenv {

// --- The shared test files ------------------------------------------------------------------

// True when the shared folder (TAVRIX_SHARED_DIR) holds its testfiles/ folder.
[[nodiscard]] bool HaveSharedFiles();
// The path of a file under the shared folder, e.g. SharedPath("testfiles/ubc/042_1.jb2").
[[nodiscard]] std::string SharedPath(const std::string& strRelative);
// Why a test that needs the shared files did not run.
[[nodiscard]] std::string SharedFilesAbsent();

// First in a test (or a fixture's SetUp) that reads shared files. With the folder present a
// named file that is missing fails the test where it is read.
#define TAVRIX_NEEDS_SHARED_FILES()                                                        \
    do {                                                                                   \
        if (!::testenv::HaveSharedFiles()) GTEST_SKIP() << ::testenv::SharedFilesAbsent(); \
    } while (0)

// --- Files ------------------------------------------------------------------------------------

// The whole file; a file that cannot be read adds a failure and gives no bytes.
[[nodiscard]] std::vector<uint8_t> ReadFile(const std::filesystem::path& path);
[[nodiscard]] std::string ReadText(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
void WriteText(const std::filesystem::path& path, const std::string& strText);

// A fresh folder, removed with its contents with the object; unique across the test
// processes that ctest runs in parallel.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& strTag = "test");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    [[nodiscard]] const std::filesystem::path& Path() const { return m_path; }
    [[nodiscard]] std::filesystem::path operator/(const std::string& strName) const { return m_path / strName; }
    [[nodiscard]] std::string File(const std::string& strName) const { return (m_path / strName).string(); }
    [[nodiscard]] bool Valid() const { return !m_path.empty(); }

private:
    std::filesystem::path m_path;
};

// --- Programs ---------------------------------------------------------------------------------

// A word quoted for the shell.
[[nodiscard]] std::string Quote(const std::string& str);

// True when the program is on the PATH (asked once per name).
[[nodiscard]] bool HaveTool(const std::string& strName);

struct ToolRun {
    int nExit = -1;  // the exit status, -1 when the program did not exit normally
    std::string strOut, strErr;
};
struct RunIn {
    std::string strDir;                  // the working folder; empty: the test's own
    std::string strStdin = "/dev/null";  // standard input, a file
};

// Runs a shell command line, standard output and standard error each into a file of their
// own (never a terminal), and returns both.
[[nodiscard]] ToolRun Run(const std::string& strCommandLine, const RunIn& in = {});
// Runs the jb2 built with the tests; strArgs are its arguments, quoted as needed.
[[nodiscard]] ToolRun RunJb2(const std::string& strArgs, const RunIn& in = {});

}  // namespace testenv
