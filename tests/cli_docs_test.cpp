// The manual page and the shell completions are true to the tool: every option that a
// command's --help lists is in docs/jb2.1.md and in both completion scripts, and the zsh
// completion, run by zsh itself, offers them.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/test_env.hpp"

namespace {

const char* const COMMANDS[] = {"info", "decode", "encode", "pdf", "help"};

std::set<std::string> HelpOptions(const std::string& strCommand) {
    const testenv::ToolRun run = testenv::RunJb2(strCommand + " --help", {});
    EXPECT_EQ(run.nExit, 0) << strCommand;
    // Every "--name" in the text: two hyphens, a letter, then letters, digits and hyphens.
    std::set<std::string> options;
    const std::string& str = run.strOut;
    const auto isName = [](char c, bool bFirst) {
        return (c >= 'a' && c <= 'z') || (!bFirst && ((c >= '0' && c <= '9') || c == '-'));
    };
    for (size_t u = str.find("--"); u != std::string::npos; u = str.find("--", u + 2)) {
        size_t uEnd = u + 2;
        while (uEnd < str.size() && isName(str[uEnd], uEnd == u + 2)) ++uEnd;
        if (uEnd > u + 2) options.insert(str.substr(u, uEnd - u));
    }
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

// The zsh completion loads (its syntax, and compinit finds it by its #compdef line) and, in an
// interactive zsh, offers the commands after "jb2 " and every option of a command's --help
// after "jb2 COMMAND --".
TEST(Docs, ZshCompletionOffersEveryCommandAndOption) {
    if (!testenv::HaveTool("zsh")) GTEST_SKIP() << "zsh not installed";
    const std::string strDir = std::string(TAVRIX_SOURCE_DIR) + "/completions";
    const testenv::ToolRun syntax = testenv::Run("zsh -n " + testenv::Quote(strDir + "/_jb2"));
    ASSERT_EQ(syntax.nExit, 0) << syntax.strErr;
    const auto complete = [&strDir](const std::string& strLine) {
        const testenv::ToolRun run = testenv::Run(
            "timeout 60 zsh -f " + testenv::Quote(std::string(TAVRIX_SOURCE_DIR) + "/tests/zsh_complete.zsh") + " " +
            testenv::Quote(strDir) + " " + testenv::Quote(strLine));
        EXPECT_EQ(run.nExit, 0) << strLine << ": " << run.strErr;
        std::set<std::string> matches;
        for (size_t u = 0, uEnd; u < run.strOut.size(); u = uEnd + 1) {
            uEnd = run.strOut.find('\n', u);
            if (uEnd == std::string::npos) uEnd = run.strOut.size();
            if (uEnd > u) matches.insert(run.strOut.substr(u, uEnd - u));
        }
        return matches;
    };
    EXPECT_EQ(complete("jb2 "), std::set<std::string>(std::begin(COMMANDS), std::end(COMMANDS)));
    for (const char* pszCommand : COMMANDS) {
        if (std::string(pszCommand) == "help") continue;
        const std::set<std::string> offered = complete(std::string("jb2 ") + pszCommand + " --");
        for (const std::string& strOption : HelpOptions(pszCommand)) {
            if (strOption == "--help") continue;
            EXPECT_TRUE(offered.count(strOption)) << pszCommand << " " << strOption;
        }
    }
}

}  // namespace
