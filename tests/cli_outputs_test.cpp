// Outputs go where asked, and only there: devices and FIFOs are written in place, symbolic
// links through, a replaced file keeps its mode, an output that is the input is refused,
// and no temporary file survives a failure or a termination signal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli/file_io.hpp"
#include "tests/cli_run.hpp"
#include "tests/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using clirun::Quote;
using clirun::RunJb2;
using InteropTest::TempDir;

const std::string PAGE = std::string(TAVRIX_SOURCE_DIR) + "/samples/page.pbm";

// Names in the folder that look like our temporary files.
std::vector<std::string> Temporaries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".jb2-", 0) == 0 || name.find(".tmp-") != std::string::npos) names.push_back(name);
    }
    return names;
}

TEST(Outputs, DevicesAreWrittenInPlaceAndTheirErrorsReported) {
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    ASSERT_EQ(RunJb2("encode " + Quote(PAGE) + " x.jb2", dir).nExit, 0);
    EXPECT_EQ(RunJb2("decode x.jb2 /dev/null", dir).nExit, 0);
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/null was replaced";
    if (::access("/dev/full", W_OK) == 0) {
        const clirun::ToolRun full = RunJb2("decode x.jb2 /dev/full", dir);
        EXPECT_EQ(full.nExit, 1);
        EXPECT_NE(full.strErr.find("No space left on device"), std::string::npos) << full.strErr;
        EXPECT_EQ(RunJb2("encode " + Quote(PAGE) + " /dev/full", dir).nExit, 1);
    }
}

TEST(Outputs, AFifosReaderGetsTheWholeFile) {
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    ASSERT_EQ(RunJb2("encode " + Quote(PAGE) + " x.jb2", dir).nExit, 0);
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    // The reader copies the FIFO into a file; the writer's open waits for it.
    const std::string command = "cat " + Quote(dir.File("fifo")) + " > " + Quote(dir.File("got.pbm")) + " &";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_EQ(RunJb2("decode x.jb2 fifo", dir).nExit, 0);
    ASSERT_EQ(RunJb2("decode x.jb2 want.pbm", dir).nExit, 0);
    for (int i = 0; i < 100 && fs::file_size(dir.File("got.pbm")) < fs::file_size(dir.File("want.pbm")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(InteropTest::ReadFile(dir.File("got.pbm")), InteropTest::ReadFile(dir.File("want.pbm")));
    EXPECT_TRUE(fs::is_fifo(dir.File("fifo")));
}

TEST(Outputs, LinksAreWrittenThroughAndModesKept) {
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    ASSERT_EQ(RunJb2("encode " + Quote(PAGE) + " x.jb2", dir).nExit, 0);
    fs::create_directory(dir.File("sub"));
    InteropTest::WriteFile(dir.File("sub/target.pbm"), {'o', 'l', 'd'});
    ASSERT_EQ(::chmod(dir.File("sub/target.pbm").c_str(), 0600), 0);
    fs::create_symlink("sub/target.pbm", dir.File("link.pbm"));
    fs::create_symlink("absent.pbm", dir.File("sub/dangling.pbm"));

    ASSERT_EQ(RunJb2("decode x.jb2 link.pbm", dir).nExit, 0);
    ASSERT_EQ(RunJb2("decode x.jb2 sub/dangling.pbm", dir).nExit, 0);
    ASSERT_EQ(RunJb2("decode x.jb2 want.pbm", dir).nExit, 0);
    const std::vector<uint8_t> want = InteropTest::ReadFile(dir.File("want.pbm"));
    EXPECT_TRUE(fs::is_symlink(dir.File("link.pbm")));
    EXPECT_EQ(InteropTest::ReadFile(dir.File("sub/target.pbm")), want);
    EXPECT_TRUE(fs::is_symlink(dir.File("sub/dangling.pbm")));
    EXPECT_EQ(InteropTest::ReadFile(dir.File("sub/absent.pbm")), want);
    struct stat st {};
    ASSERT_EQ(::stat(dir.File("sub/target.pbm").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(Temporaries(dir.File("")).empty());
    EXPECT_TRUE(Temporaries(dir.File("sub")).empty());
}

// The output that is the input, by any name, is refused before anything is written.
TEST(Outputs, TheInputIsNeverTheOutput) {
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    fs::copy_file(PAGE, dir.File("a.pbm"));
    ASSERT_EQ(RunJb2("encode a.pbm x.jb2", dir).nExit, 0);
    fs::create_hard_link(dir.File("a.pbm"), dir.File("hard.pbm"));
    fs::create_symlink("a.pbm", dir.File("soft.pbm"));
    const std::vector<uint8_t> page = InteropTest::ReadFile(PAGE), jb2 = InteropTest::ReadFile(dir.File("x.jb2"));
    for (const std::string args : {"encode a.pbm a.pbm", "encode a.pbm ./a.pbm", "encode a.pbm hard.pbm",
                                   "encode a.pbm soft.pbm", "decode x.jb2 x.jb2", "pdf a.pbm -o a.pbm"}) {
        const clirun::ToolRun run = RunJb2(args, dir);
        EXPECT_EQ(run.nExit, 1) << args;
        EXPECT_NE(run.strErr.find("would replace the input"), std::string::npos) << args << ": " << run.strErr;
    }
    EXPECT_EQ(InteropTest::ReadFile(dir.File("a.pbm")), page);
    EXPECT_EQ(InteropTest::ReadFile(dir.File("x.jb2")), jb2);
    const clirun::ToolRun batch = RunJb2("encode -o . hard.pbm", dir);  // out: ./hard.jb2, no clash
    EXPECT_EQ(batch.nExit, 0) << batch.strErr;
}

// Names up to the file-name limit work: the temporary name is short.
TEST(Outputs, NamesAtTheLengthLimit) {
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    const std::string name = std::string(251, 'n') + ".jb2";  // 255 bytes
    ASSERT_EQ(RunJb2("encode " + Quote(PAGE) + " " + name, dir).nExit, 0);
    EXPECT_TRUE(fs::exists(dir.File(name)));
    EXPECT_EQ(RunJb2("encode " + Quote(PAGE) + " " + name, dir).nExit, 0) << "replacing it";
}

// A writer killed by a termination signal before its commit leaves no temporary file,
// unnamed (O_TMPFILE) or named.
TEST(Outputs, TerminationSignalsLeaveNoTemporary) {
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    for (const bool bUnnamed : {true, false})
        for (const int nSignal : {SIGINT, SIGTERM, SIGHUP}) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                Tavrix::Cli::UseUnnamedTemporaries(bUnnamed);
                Tavrix::Cli::AtomicFileWriter writer;
                std::string strError;
                if (!writer.Open(dir.File("out.jb2"), strError)) ::_exit(3);
                (void)writer.Write(std::vector<uint8_t>(200000, 7));
                ::raise(nSignal);
                ::_exit(4);  // not reached: the signal ends the process
            }
            int nStatus = 0;
            ASSERT_EQ(::waitpid(pid, &nStatus, 0), pid);
            EXPECT_TRUE(WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == nSignal) << nStatus;
            EXPECT_TRUE(Temporaries(dir.File("")).empty()) << (bUnnamed ? "unnamed" : "named") << " " << nSignal;
            EXPECT_FALSE(fs::exists(dir.File("out.jb2")));
        }
}

// A batch interrupted by each signal leaves only complete outputs.
TEST(Outputs, AnInterruptedBatchLeavesOnlyCompleteFiles) {
    TempDir dir;
    ASSERT_TRUE(dir.Valid());
    // Dense pages code slowly enough for a signal to land in the middle of the batch.
    const testsupport::Image noise = testsupport::RandomImage(1500, 1500, 11, 50);
    std::vector<uint8_t> pbm;
    const std::string header = "P4\n1500 1500\n";
    pbm.assign(header.begin(), header.end());
    pbm.insert(pbm.end(), noise.data.begin(), noise.data.end());
    std::string inputs;
    for (int i = 0; i < 24; ++i) {
        InteropTest::WriteFile(dir.File("in" + std::to_string(i) + ".pbm"), pbm);
        inputs += " in" + std::to_string(i) + ".pbm";
    }
    ASSERT_EQ(RunJb2("encode in0.pbm want.jb2", dir).nExit, 0);
    const std::vector<uint8_t> want = InteropTest::ReadFile(dir.File("want.jb2"));
    for (const int nSignal : {SIGINT, SIGTERM, SIGHUP}) {
        const std::string out = dir.File("out" + std::to_string(nSignal));
        const std::string command = "cd " + Quote(dir.File("")) + " && exec " + Quote(TAVRIX_JB2_PATH) +
                                    " encode --jobs 2 -o " + Quote(out) + inputs + " 2>/dev/null";
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Signal once the first output is there, while the others are being written.
        for (int i = 0; i < 500 && !(fs::is_directory(out) && !fs::is_empty(out)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ::kill(pid, nSignal);
        int nStatus = 0;
        ASSERT_EQ(::waitpid(pid, &nStatus, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == nSignal) << "signal " << nSignal << ": " << nStatus;
        size_t uComplete = 0;
        for (const auto& entry : fs::directory_iterator(out)) {
            EXPECT_EQ(InteropTest::ReadFile(entry.path().string()), want) << entry.path();
            ++uComplete;
        }
        EXPECT_LT(uComplete, 24u) << "signal " << nSignal << " came after the batch";
        EXPECT_TRUE(Temporaries(out).empty()) << "signal " << nSignal;
    }
}

}  // namespace
