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
#include "kernel/relayout.hpp"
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

void Put32(std::vector<uint8_t>& bytes, uint32_t u) {
    for (int nShift = 24; nShift >= 0; nShift -= 8) bytes.push_back(static_cast<uint8_t>(u >> nShift));
}

// The codec's description of a re-laid page: the file header and page information it would
// read for a page of that size and resolution (dots per inch, as the host counts them).
int32_t DescribeRelaidPage(const Tavrix::Kernel::RelaidPage& page, Tavrix::Kernel::FILEINFO& info) {
    std::vector<uint8_t> head = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, 0x01};
    Put32(head, 1);                               // pages
    Put32(head, 0);                               // segment number
    head.insert(head.end(), {0x30, 0x00, 0x01});  // page information, no references, page 1
    Put32(head, 19);
    Put32(head, page.uWidth);
    Put32(head, page.uHeight);
    Put32(head, page.uXDpi);
    Put32(head, page.uYDpi);
    head.insert(head.end(), {0x00, 0x00, 0x00});  // page flags, striping
    Tavrix::Kernel::MemoryRedirects memory(std::move(head));
    return Tavrix::Kernel::DescribeStream(memory, memory.Handle(), info);
}

// What the headers announce. A file in the codec's layout (or any, with --strict) is
// described by the codec; a standard file by the page that re-laying it out finds. A file
// that cannot be re-laid out is still described when the codec reads its first headers.
int32_t Describe(const InfoArgs& args, Tavrix::Kernel::FILEINFO& info, std::string& strWhy) {
    if (args.bStrict) {
        Tavrix::Kernel::FileRedirects files;
        return Tavrix::Kernel::DescribeFile(files, args.strFile.c_str(), info);
    }
    std::vector<uint8_t> bytes;
    int32_t nRead = 0;
    if (!Tavrix::Cli::ReadJbig2Bytes(args.strFile, bytes, nRead)) return nRead;
    Tavrix::Kernel::MemoryRedirects memory(bytes);
    const int32_t nCodec = args.bEmbedded ? Tavrix::Kernel::Codecs::RESULT_INV_PARAMETER
                                          : Tavrix::Kernel::DescribeStream(memory, memory.Handle(), info);
    if (!args.bEmbedded && Tavrix::Kernel::IsStrictLayout(bytes)) return nCodec;
    if (!args.bEmbedded) {
        strWhy = Tavrix::Cli::NotJbig2Text(bytes);
        if (!strWhy.empty()) return nCodec;
    }
    Tavrix::Kernel::RelaidPage page;
    if (Tavrix::Kernel::RelayoutJbig2(bytes, args.bEmbedded, page, strWhy)) {
        if (page.uWidth > INT32_MAX || page.uHeight > INT32_MAX) return Tavrix::Kernel::HOST_RESULT_BAD_SIZE;
        info = {};
        return DescribeRelaidPage(page, info);
    }
    if (nCodec == Tavrix::Kernel::Codecs::RESULT_SUCCESS) strWhy.clear();
    return nCodec;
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
