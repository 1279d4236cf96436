// jb2 encode IN OUT: a PBM image to a JBIG2 file.
#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "cli/pbm.hpp"
#include "entry/result.hpp"
#include "format/records.hpp"
#include "kernel/bitmap.hpp"
#include "kernel/requests.hpp"
#include "kernel/streams.hpp"

namespace {

using Tavrix::Kernel::Codecs::FILEJBIG2OPTIONS;
namespace Codecs = Tavrix::Kernel::Codecs;

struct EncodeArgs {
    std::string sIn, sOut;
    int nTemplate = 0;
    std::string sAt, sResolution, sSltp = "native";
    bool bTpgdon = false, bNoEndMarker = false, bNoFileHeader = false, bNoEndOfPage = false, bNoEndOfFile = false,
         bEmbedded = false;
};

// Comma-separated integers; nullopt when a field is not an integer.
std::optional<std::vector<long long>> ParseList(const std::string& sText) {
    std::vector<long long> values;
    std::stringstream ss(sText);
    std::string sField;
    while (std::getline(ss, sField, ',')) {
        try {
            size_t uUsed = 0;
            const long long n = std::stoll(sField, &uUsed);
            if (uUsed != sField.size()) return std::nullopt;
            values.push_back(n);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    if (sText.empty() || sText.back() == ',') return std::nullopt;
    return values;
}

// The save options, or words saying which option the codec would refuse.
bool BuildOptions(const EncodeArgs& args, FILEJBIG2OPTIONS& options, int32_t& nXRes, int32_t& nYRes,
                  std::string& sError) {
    if (args.nTemplate < 0 || args.nTemplate > 3) {
        sError = "--template must be 0, 1, 2 or 3, not " + std::to_string(args.nTemplate);
        return false;
    }
    options.ucTemplateType = static_cast<uint8_t>(args.nTemplate);
    // T.88's nominal AT positions.
    std::vector<long long> at = args.nTemplate == 0   ? std::vector<long long>{3, -1, -3, -1, 2, -2, -2, -2}
                                : args.nTemplate == 1 ? std::vector<long long>{3, -1}
                                                      : std::vector<long long>{2, -1};
    const size_t uPairs = args.nTemplate == 0 ? 4 : 1;
    if (!args.sAt.empty()) {
        const auto parsed = ParseList(args.sAt);
        if (!parsed || parsed->size() != 2 * uPairs) {
            sError = "--at takes " + std::string(uPairs == 4 ? "four X,Y pairs" : "one X,Y pair") +
                     " for template " + std::to_string(args.nTemplate) + ", got '" + args.sAt + "'";
            return false;
        }
        at = *parsed;
    }
    int8_t* pFields[8] = {&options.GBATX1, &options.GBATY1, &options.GBATX2, &options.GBATY2,
                          &options.GBATX3, &options.GBATY3, &options.GBATX4, &options.GBATY4};
    for (size_t i = 0; i < uPairs; ++i) {
        const long long nX = at[2 * i], nY = at[2 * i + 1];
        const std::string sPixel =
            "AT pixel A" + std::to_string(i + 1) + " (" + std::to_string(nX) + "," + std::to_string(nY) + ")";
        if (nX < -128 || nX > 127 || nY < -128 || nY > 127) {
            sError = sPixel + ": offsets must lie between -128 and 127";
            return false;
        }
        if (!Codecs::IsValidATPixel(static_cast<int8_t>(nX), static_cast<int8_t>(nY))) {
            sError = sPixel + " does not lie before the pixel being coded: Y must be below 0, or 0 with X below 0";
            return false;
        }
        *pFields[2 * i] = static_cast<int8_t>(nX);
        *pFields[2 * i + 1] = static_cast<int8_t>(nY);
    }

    uint32_t uFlags = 0;
    if (args.bNoEndMarker) uFlags |= Codecs::SAVE_NO_END_MARKER;
    if (args.bNoFileHeader) uFlags |= Codecs::SAVE_NO_FILE_HEADER;
    if (args.bNoEndOfPage) uFlags |= Codecs::SAVE_NO_END_OF_PAGE;
    if (args.bNoEndOfFile) uFlags |= Codecs::SAVE_NO_END_OF_FILE;
    if (args.bEmbedded) uFlags |= Codecs::SAVE_EMBEDDED;
    if (args.bTpgdon) uFlags |= Codecs::SAVE_TPGDON;
    if (args.sSltp == "t88") uFlags |= Codecs::SAVE_T88_SLTP;
    else if (args.sSltp != "native") {
        sError = "--sltp must be 'native' or 't88', not '" + args.sSltp + "'";
        return false;
    }
    options.uSaveFlags = uFlags;

    nXRes = nYRes = 0;  // a PBM carries no resolution
    if (!args.sResolution.empty()) {
        const auto parsed = ParseList(args.sResolution);
        if (!parsed || parsed->empty() || parsed->size() > 2 || (*parsed)[0] < 0 || parsed->back() < 0 ||
            (*parsed)[0] > INT32_MAX || parsed->back() > INT32_MAX) {
            sError = "--resolution takes X or X,Y, whole numbers from 0 to 2147483647, got '" + args.sResolution + "'";
            return false;
        }
        nXRes = static_cast<int32_t>((*parsed)[0]);
        nYRes = static_cast<int32_t>(parsed->back());
    }
    return true;
}

// A new, empty file beside sTarget (or in the temporary directory), readable as a file
// created normally would be; its name, or empty with errno set.
std::string MakeTemporaryFile(const std::string& sTarget) {
    namespace fs = std::filesystem;
    fs::path dir = sTarget == "-" ? fs::temp_directory_path() : fs::path(sTarget).parent_path();
    const std::string sName = sTarget == "-" ? std::string("jb2-encode") : fs::path(sTarget).filename().string();
    std::string sTemplate = (dir / ("." + sName + ".tmp-XXXXXX")).string();
    std::vector<char> buffer(sTemplate.begin(), sTemplate.end());
    buffer.push_back('\0');
    const int fd = ::mkstemp(buffer.data());
    if (fd < 0) return {};
    const mode_t uMask = ::umask(0);
    ::umask(uMask);
    (void)::fchmod(fd, 0666 & ~uMask);
    ::close(fd);
    return std::string(buffer.data());
}

bool CopyFileToStdout(const std::string& sPath) {
    std::ifstream in(sPath, std::ios::binary);
    if (!in) return false;
    std::cout << in.rdbuf();
    std::cout.flush();
    return static_cast<bool>(std::cout);
}

int RunEncode(const EncodeArgs& args) {
    FILEJBIG2OPTIONS options;
    int32_t nXRes = 0, nYRes = 0;
    std::string sError;
    // Every option is checked before anything is read or written.
    if (!BuildOptions(args, options, nXRes, nYRes, sError)) {
        std::cerr << "jb2 encode: " << sError << '\n';
        return 2;
    }

    Tavrix::Kernel::Bitmap bitmap;
    bool bRead = false;
    if (args.sIn == "-") {
        bRead = Tavrix::Cli::ReadPbm(std::cin, bitmap, sError);
    } else {
        std::ifstream in(args.sIn, std::ios::binary);
        if (!in) {
            std::cerr << "jb2 encode: cannot open " << args.sIn << ": " << std::strerror(errno) << '\n';
            return 1;
        }
        bRead = Tavrix::Cli::ReadPbm(in, bitmap, sError);
    }
    if (!bRead) {
        std::cerr << "jb2 encode: " << (args.sIn == "-" ? std::string("standard input") : args.sIn) << ": "
                  << sError << '\n';
        return 1;
    }
    bitmap.Handle()->XResolution = nXRes;
    bitmap.Handle()->YResolution = nYRes;

    // The codec deletes nothing on failure, so write beside OUT and rename only on success:
    // a failed save never leaves a partial file under OUT's name.
    const std::string sTemp = MakeTemporaryFile(args.sOut);
    if (sTemp.empty()) {
        std::cerr << "jb2 encode: cannot create a file beside " << args.sOut << ": " << std::strerror(errno) << '\n';
        return 1;
    }
    Tavrix::Kernel::FileRedirects redirects;
    const int32_t nResult = Tavrix::Kernel::SaveFile(redirects, sTemp.c_str(), bitmap, options);
    if (nResult != Codecs::RESULT_SUCCESS) {
        std::remove(sTemp.c_str());
        std::cerr << "jb2 encode: " << Tavrix::Kernel::HostResultText(nResult) << " (" << nResult << ")\n";
        return 1;
    }
    if (args.sOut == "-") {
        const bool bCopied = CopyFileToStdout(sTemp);
        std::remove(sTemp.c_str());
        if (!bCopied) {
            std::cerr << "jb2 encode: could not write to standard output\n";
            return 1;
        }
        return 0;
    }
    if (std::rename(sTemp.c_str(), args.sOut.c_str()) != 0) {
        const int nErr = errno;
        std::remove(sTemp.c_str());
        std::cerr << "jb2 encode: cannot rename to " << args.sOut << ": " << std::strerror(nErr) << '\n';
        return 1;
    }
    return 0;
}

}  // namespace

namespace Jb2Cli {

void RegisterEncodeCommand(CLI::App& app, int& nExit) {
    auto args = std::make_shared<EncodeArgs>();
    CLI::App* pCmd = app.add_subcommand("encode", "Encode a PBM image (P4 or P1, 1 = black) as a JBIG2 file");
    pCmd->add_option("IN", args->sIn, "PBM input, - for standard input")->required();
    pCmd->add_option("OUT", args->sOut, "JBIG2 output, - for standard output")->required();
    pCmd->add_option("--template", args->nTemplate, "GBTEMPLATE 0 to 3")->capture_default_str();
    pCmd->add_option("--at", args->sAt,
                     "AT pixels X,Y (templates 1-3) or X,Y,X,Y,X,Y,X,Y (template 0); default T.88's nominal ones");
    pCmd->add_flag("--tpgdon", args->bTpgdon, "typical prediction (TPGDON)");
    pCmd->add_option("--sltp", args->sSltp,
                     "context of the typical-prediction bit: native (this codec's) or t88 (as T.88 numbers it, "
                     "for other decoders)")
        ->capture_default_str();
    pCmd->add_flag("--no-end-marker", args->bNoEndMarker, "no 0xFF 0xAC after the coded data");
    pCmd->add_flag("--no-file-header", args->bNoFileHeader, "no file header");
    pCmd->add_flag("--no-end-of-page", args->bNoEndOfPage, "no end-of-page segment");
    pCmd->add_flag("--no-end-of-file", args->bNoEndOfFile, "no end-of-file segment");
    pCmd->add_flag("--embedded", args->bEmbedded,
                   "the form a PDF JBIG2Decode stream holds: no file header, end of page or end of file");
    pCmd->add_option("--resolution", args->sResolution, "resolution X[,Y] stored in the page (default 0)");
    pCmd->callback([args, &nExit]() { nExit = RunEncode(*args); });
}

}  // namespace Jb2Cli
