// jb2 info FILE: what the file's headers announce, without decoding it.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/commands.hpp"
#include "cli/common.hpp"
#include "cli/formats.hpp"
#include "cli/jbig2_read.hpp"
#include "entry/result.hpp"
#include "kernel/requests.hpp"
#include "kernel/streams.hpp"

namespace Jb2Cli {
namespace {

struct InfoArgs {
    std::string strFile;
    bool bJson = false;
    bool bStrict = false;
    bool bEmbedded = false;
};

// A file in the codec's layout (or any, with --strict) is described by the codec; a
// standard file by the page that re-laying it out finds.
int32_t Describe(const InfoArgs& args, Tavrix::Kernel::FILEINFO& info, std::string& strWhy) {
    if (args.bStrict) {
        Tavrix::Kernel::FileRedirects files;
        return Tavrix::Kernel::DescribeFile(files, args.strFile.c_str(), info);
    }
    std::vector<uint8_t> bytes;
    int32_t nRead = 0;
    if (!Tavrix::Cli::ReadJbig2Bytes(args.strFile, bytes, nRead)) return nRead;
    if (!args.bEmbedded && !Tavrix::Kernel::IsStrictLayout(bytes)) {
        // Not a JBIG2 file at all: the codec's own refusal, with what the bytes are instead.
        strWhy = Tavrix::Cli::NotJbig2Text(bytes);
        if (!strWhy.empty()) {
            Tavrix::Kernel::MemoryRedirects memory(bytes);
            return Tavrix::Kernel::DescribeStream(memory, memory.Handle(), info);
        }
    }
    return Tavrix::Jbig2Read::DescribeJbig2(bytes, args.bEmbedded, info, strWhy);
}

int RunInfo(const InfoArgs& args) {
    Tavrix::Kernel::FILEINFO info;
    std::string strWhy;
    const int32_t nResult = Describe(args, info, strWhy);
    if (!strWhy.empty()) return ReportFailure(args.strFile, strWhy);
    if (nResult != Tavrix::Kernel::Codecs::RESULT_SUCCESS) return ReportFailure(args.strFile, nResult);
    // Sizes of 2^31 and above arrive as negative values; no page of ours has them.
    if (info.Width < 0 || info.Height < 0) return ReportFailure(args.strFile, Tavrix::Kernel::HOST_RESULT_BAD_SIZE);

    if (args.bJson) {
        std::cout << "{\"width\":" << info.Width << ",\"height\":" << info.Height
                  << ",\"x_resolution\":" << info.XResolution << ",\"y_resolution\":" << info.YResolution
                  << ",\"bits_per_pixel\":" << info.BitsPerPixel << ",\"format\":" << info.Format
                  << ",\"compression\":" << JsonString(info.Compression) << "}\n";
    } else {
        std::cout << "width           " << info.Width << "\n"
                  << "height          " << info.Height << "\n"
                  << "x resolution    " << info.XResolution << "\n"
                  << "y resolution    " << info.YResolution << "\n"
                  << "bits per pixel  " << info.BitsPerPixel << "\n"
                  << "format          " << info.Format << " (JBIG2)\n"
                  << "compression     " << info.Compression << "\n";
    }
    std::cout.flush();
    return std::cout ? EXIT_OK : ReportFailure("standard output", "could not write");
}

}  // namespace

void RegisterInfoCommand(CLI::App& app, int& nExit) {
    auto pArgs = std::make_shared<InfoArgs>();
    CLI::App* pCommand = app.add_subcommand("info", "Show the page size, resolution and depth of a JBIG2 file");
    pCommand->add_option("FILE", pArgs->strFile, "JBIG2 file to describe ('-' for standard input)")->required();
    pCommand->add_flag("--json", pArgs->bJson,
                       "Print one JSON object with the keys width, height, x_resolution, y_resolution, "
                       "bits_per_pixel, format and compression");
    CLI::Option* pStrict = pCommand->add_flag(
        "--strict", pArgs->bStrict,
        "Describe with the codec's reader alone (the file header and page information, 43 bytes): no re-laying "
        "out of standard T.88 files");
    pCommand->add_flag("--embedded", pArgs->bEmbedded, "The input is a headerless stream, as a PDF embeds it")
        ->excludes(pStrict);
    pCommand->footer(
        "A file in this codec's layout is described from its first 43 bytes; a standard T.88 file (other "
        "organisations, extension segments, stripes) by the page that re-laying it out finds, with its resolution "
        "in dots per inch.");
    pCommand->callback([pArgs, &nExit] { nExit = RunInfo(*pArgs); });
}

}  // namespace Jb2Cli
