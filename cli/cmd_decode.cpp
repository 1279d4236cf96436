// jb2 decode IN OUT: a JBIG2 file to a raw PBM (P4, 1 = black). "-" reads standard input
// or writes standard output.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "cli/jbig2_read.hpp"
#include "entry/result.hpp"
#include "kernel/bitmap.hpp"
#include "kernel/requests.hpp"
#include "kernel/streams.hpp"

#if __has_include("cli/commands.hpp")
#include "cli/commands.hpp"
#endif

namespace Jb2Cli {
namespace {

using namespace Tavrix::Kernel;

struct DecodeArgs {
    std::string strIn;
    std::string strOut;
    uint64_t uMaxPixels = DEFAULT_MAX_PIXELS;
    std::string strSltp;  // empty: native for the codec's layout, t88 for re-laid files
    bool bStrict = false;
    bool bEmbedded = false;
};

// "jb2: FILE: <words> (<code>)" on standard error; the exit status of a failed command.
int Fail(const std::string& strFile, int32_t nResult) {
    std::cerr << "jb2: " << strFile << ": " << HostResultText(nResult) << " (" << nResult << ")\n";
    return 1;
}

// Writes the bitmap as P4, top row first; the file is complete only when 1 is returned.
int32_t WritePbm(const std::string& strOut, const Bitmap& bitmap) {
    const BitmapHandle* pHandle = bitmap.Handle();
    const uint32_t uWidth = static_cast<uint32_t>(pHandle->Width);
    const uint32_t uHeight = static_cast<uint32_t>(pHandle->Height);
    const size_t uRowBytes = static_cast<size_t>((uint64_t{uWidth} + 7) / 8);
    const bool bStdout = strOut == "-";
    std::FILE* pFile = bStdout ? stdout : std::fopen(strOut.c_str(), "wb");
    if (pFile == nullptr) return Codecs::RESULT_FILE_CREATE;
    bool bWritten = std::fprintf(pFile, "P4\n%u %u\n", uWidth, uHeight) > 0;
    for (uint32_t y = 0; bWritten && y < uHeight && uRowBytes > 0; ++y)
        bWritten = std::fwrite(bitmap.Row(static_cast<int32_t>(y)), 1, uRowBytes, pFile) == uRowBytes;
    // Buffered bytes can still fail to reach the file at the flush or the close.
    bWritten = std::fflush(pFile) == 0 && bWritten;
    if (!bStdout) bWritten = std::fclose(pFile) == 0 && bWritten;
    return bWritten ? Codecs::RESULT_SUCCESS : Codecs::RESULT_FILE_WRITE;
}

int RunDecode(const DecodeArgs& args) {
    Bitmap bitmap;
    Tavrix::Cli::Jbig2ReadOptions options;
    options.uMaxPixels = args.uMaxPixels;
    if (!args.strSltp.empty()) options.bT88Sltp = args.strSltp == "t88";
    options.bStrict = args.bStrict;
    options.bEmbedded = args.bEmbedded;
    std::string strError;
    if (!Tavrix::Cli::ReadJbig2(args.strIn, options, bitmap, strError)) {
        std::cerr << "jb2: " << args.strIn << ": " << strError << "\n";
        return 1;
    }
    // Nothing is written for a file that did not decode whole.
    const int32_t nWrite = WritePbm(args.strOut, bitmap);
    if (nWrite != Codecs::RESULT_SUCCESS) return Fail(args.strOut == "-" ? "standard output" : args.strOut, nWrite);
    return 0;
}

}  // namespace

void RegisterDecodeCommand(CLI::App& app, int& nExit) {
    auto pArgs = std::make_shared<DecodeArgs>();
    CLI::App* pCommand = app.add_subcommand("decode", "Decode a JBIG2 file to a raw PBM (P4, 1 = black)");
    pCommand->add_option("IN", pArgs->strIn, "JBIG2 file to decode ('-' for standard input)")->required();
    pCommand->add_option("OUT", pArgs->strOut, "PBM file to write ('-' for standard output)")->required();
    pCommand->add_option("--max-pixels", pArgs->uMaxPixels, "Refuse pages of more pixels than this")
        ->default_val(DEFAULT_MAX_PIXELS)
        ->check(CLI::PositiveNumber);
    pCommand
        ->add_option("--sltp", pArgs->strSltp,
                     "Context of the typical-prediction bit: native (this codec's files) or t88 (numbered as T.88 "
                     "numbers it); default native for files in this codec's layout, t88 for re-laid ones")
        ->check(CLI::IsMember({"native", "t88"}));
    CLI::Option* pStrict = pCommand->add_flag(
        "--strict", pArgs->bStrict, "Read with the codec's reader alone: no re-laying out of standard T.88 files");
    pCommand
        ->add_flag("--embedded", pArgs->bEmbedded, "The input is a headerless stream, as a PDF embeds it")
        ->excludes(pStrict);
    pCommand->callback([pArgs, &nExit] { nExit = RunDecode(*pArgs); });
}

}  // namespace Jb2Cli
