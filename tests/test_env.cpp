/*
 * Gives tests their files, scratch folders and child programs. Problems with files and folders are
 * recorded as non-fatal gtest failures, so a caller goes on with empty bytes or an invalid folder.
 * Run ties the parts together: it makes a ScratchDir, lets the shell write both outputs there, and
 * reads them back through ReadText. HaveSharedFiles and HaveTool keep their answers in statics for
 * the life of the process.
 */
#include "test_env.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

namespace testenv {

bool HaveSharedFiles() {
    static const bool bPresent = std::filesystem::is_directory(std::string(TAVRIX_SHARED_DIR) + "/testfiles");
    return bPresent;
}

std::string SharedPath(const std::string& strRelative) { return std::string(TAVRIX_SHARED_DIR) + "/" + strRelative; }

std::string SharedFilesAbsent() {
    return "the shared test files are absent (" + std::string(TAVRIX_SHARED_DIR) +
           "/testfiles); configure with -DTAVRIX_SHARED_DIR=... to run this test";
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadText(const std::filesystem::path& path) {
    const std::vector<uint8_t> bytes = ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

void WriteText(const std::filesystem::path& path, const std::string& strText) {
    WriteFile(path, std::vector<uint8_t>(strText.begin(), strText.end()));
}

ScratchDir::ScratchDir(const std::string& strTag) {
    // The process ID separates parallel test processes, the atomic counter the objects within one.
    static std::atomic<int> nNext{0};
    m_path = std::filesystem::temp_directory_path() /
             ("tavrix-" + strTag + "-" + std::to_string(getpid()) + "-" + std::to_string(nNext++));
    std::error_code error;
    // A leftover folder of the same name must go first: create_directories returns false for one
    // that already exists.
    std::filesystem::remove_all(m_path, error);
    if (!std::filesystem::create_directories(m_path, error)) {
        ADD_FAILURE() << "cannot create " << m_path;
        // An empty path marks the object invalid and keeps the destructor from removing anything.
        m_path.clear();
    }
}

ScratchDir::~ScratchDir() {
    std::error_code error;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, error);
}

std::string Quote(const std::string& str) {
    std::string strQuoted = "'";
    // A quote inside closes the word, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'.
    for (char c : str) strQuoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return strQuoted + "'";
}

bool HaveTool(const std::string& strName) {
    static std::mutex mutex;
    static std::map<std::string, bool> known;
    // Held during the shell call too, so that threads asking for the same name run it once.
    const std::lock_guard<std::mutex> lock(mutex);
    const auto it = known.find(strName);
    if (it != known.end()) return it->second;
    const bool bHave = std::system(("command -v " + Quote(strName) + " >/dev/null 2>&1").c_str()) == 0;
    known.emplace(strName, bHave);
    return bHave;
}

ToolRun Run(const std::string& strCommandLine, const RunIn& in) {
    const ScratchDir capture("run");
    const std::string strOut = capture.File("stdout"), strErr = capture.File("stderr");
    // The parentheses make the redirections cover a whole pipeline or list, not just its last
    // command.
    std::string strCommand =
        "(" + strCommandLine + ") <" + Quote(in.strStdin) + " >" + Quote(strOut) + " 2>" + Quote(strErr);
    // The cd comes before the redirections, so a relative strStdin is looked up in strDir.
    if (!in.strDir.empty()) strCommand = "cd " + Quote(in.strDir) + " && " + strCommand;
    const int nStatus = std::system(strCommand.c_str());
    ToolRun run;
    run.nExit = nStatus != -1 && WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
    run.strOut = ReadText(strOut);
    run.strErr = ReadText(strErr);
    return run;
}

ToolRun RunJb2(const std::string& strArgs, const RunIn& in) { return Run(Quote(TAVRIX_JB2_PATH) + " " + strArgs, in); }

}  // namespace testenv
