// The manual page and the shell completions are true to the tool: every option that a
// command's --help lists is in docs/jb2.1.md and in both completion scripts.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "tests/test_env.hpp"

namespace {

const char* const COMMANDS[] = {"info", "decode", "encode", "pdf", "help"};

std::set<std::string> HelpOptions(const std::string& strCommand) {
    const testenv::ToolRun run = testenv::RunJb2(strCommand + " --help", {});
    EXPECT_EQ(run.nExit, 0) << strCommand;
    std::set<std::string> options;
    const std::regex option("--[a-z][a-z0-9-]*");
    for (auto it = std::sregex_iterator(run.strOut.begin(), run.strOut.end(), option); it != std::sregex_iterator(); ++it)
        options.insert(it->str());
    return options;
}

TEST(Docs, EveryHelpOptionIsInTheManualAndTheCompletions) {
    const std::string strManual = testenv::ReadText(std::string(TAVRIX_SOURCE_DIR) + "/docs/jb2.1.md");
    const std::string strBash = testenv::ReadText(std::string(TAVRIX_SOURCE_DIR) + "/completions/jb2.bash");
    const std::string strZsh = testenv::ReadText(std::string(TAVRIX_SOURCE_DIR) + "/completions/_jb2");
    ASSERT_FALSE(strManual.empty() || strBash.empty() || strZsh.empty());
    size_t uOptions = 0;
    for (const char* pszCommand : COMMANDS) {
        for (const std::string& strOption : HelpOptions(pszCommand)) {
            ++uOptions;
            // pandoc's Markdown writes an option's leading hyphen escaped: **\--json**.
            EXPECT_NE(strManual.find("\\" + strOption), std::string::npos) << pszCommand << " " << strOption;
            if (strOption == "--help") continue;
            EXPECT_NE(strBash.find(strOption), std::string::npos) << "bash: " << pszCommand << " " << strOption;
            EXPECT_NE(strZsh.find(strOption), std::string::npos) << "zsh: " << pszCommand << " " << strOption;
        }
    }
    EXPECT_GT(uOptions, 30u);  // the help was read at all
}

}  // namespace
