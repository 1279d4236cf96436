// jb2 info FILE: what the file's headers announce, without decoding it.
#include <iostream>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/commands.hpp"
#include "cli/common.hpp"
#include "entry/result.hpp"
#include "kernel/requests.hpp"
#include "kernel/streams.hpp"

namespace Jb2Cli {
namespace {

struct InfoArgs {
    std::string strFile;
    bool bJson = false;
};

int RunInfo(const InfoArgs& args) {
    Tavrix::Kernel::FileRedirects files;
    Tavrix::Kernel::FILEINFO info;
    const int32_t nResult = Tavrix::Kernel::DescribeFile(files, args.strFile.c_str(), info);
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
    pCommand->footer("Reads only the file header and the page information segment (43 bytes).");
    pCommand->callback([pArgs, &nExit] { nExit = RunInfo(*pArgs); });
}

}  // namespace Jb2Cli
