// jb2 encode IN OUT, and jb2 encode -o DIR FILE...: PBM or PNG images to JBIG2 files.
#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/batch.hpp"
#include "cli/commands.hpp"
#include "cli/common.hpp"
#include "cli/file_io.hpp"
#include "cli/formats.hpp"
#include "cli/image_input.hpp"
#include "cli/optimize.hpp"
#include "entry/result.hpp"
#include "format/records.hpp"
#include "kernel/bitmap.hpp"
#include "kernel/requests.hpp"

namespace {

using Tavrix::Kernel::Codecs::FILEJBIG2OPTIONS;
namespace Codecs = Tavrix::Kernel::Codecs;

struct EncodeArgs {
    std::vector<std::string> files;  // IN OUT, or with -o the inputs
    std::string sOutDir;
    unsigned uJobs = 0;
    std::string sFormat;
    int nThreshold = Tavrix::ImageIo::DEFAULT_THRESHOLD;
    bool bOptimize = false;
    int nTemplate = 0;
    std::string sAt, sResolution, sSltp = "t88";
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
bool BuildOptions(const EncodeArgs& args, FILEJBIG2OPTIONS& options, bool& bResolution, int32_t& nXRes,
                  int32_t& nYRes, std::string& sError) {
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

    nXRes = nYRes = 0;
    bResolution = !args.sResolution.empty();
    if (bResolution) {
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

// Everything one file's conversion needs; read-only, shared by every file of a batch.
struct EncodeSettings {
    FILEJBIG2OPTIONS options;
    bool bResolution = false;  // --resolution given: it replaces the input's
    int32_t nXRes = 0, nYRes = 0;
    Tavrix::Cli::ImageInputOptions input;
    bool bOptimize = false;
    bool bVerbose = false;
    unsigned uOptimizeThreads = 1;
};

// One image to one JBIG2 file; the single and the batch form both come here. Nothing
// appears under strOut's name unless the whole file could be made.
Jb2Cli::FileOutcome EncodeOne(const EncodeSettings& settings, const std::string& sIn, const std::string& sOut) {
    using Jb2Cli::DisplayName;
    using Jb2Cli::ReportFailure;
    Jb2Cli::FileOutcome outcome;
    Tavrix::Kernel::Bitmap bitmap;
    Tavrix::Cli::ImageInputInfo info;
    std::string sError;
    if (!Tavrix::Cli::ReadBilevelImage(sIn, settings.input, bitmap, info, sError)) {
        ReportFailure(DisplayName(sIn, false), sError);
        return outcome;
    }
    if (info.notice) Jb2Cli::ErrorLine(*info.notice);
    if (settings.bResolution) {
        bitmap.Handle()->XResolution = settings.nXRes;
        bitmap.Handle()->YResolution = settings.nYRes;
    }

    std::vector<uint8_t> bytes;
    std::string sChoice;
    if (settings.bOptimize) {
        Tavrix::Cli::OptimizeResult best;
        const int32_t nResult = Tavrix::Cli::OptimizeSave(bitmap, settings.options, settings.uOptimizeThreads, best);
        if (nResult != Codecs::RESULT_SUCCESS) {
            ReportFailure(DisplayName(sIn, false), nResult);
            return outcome;
        }
        bytes = std::move(best.bytes);
        const double dSaving =
            best.uDefaultSize > 0 ? 100.0 * (1.0 - static_cast<double>(bytes.size()) / best.uDefaultSize) : 0.0;
        std::ostringstream text;
        text.precision(1);
        text << std::fixed << "; --optimize tried " << best.uTried << " choices and kept "
             << Tavrix::Cli::DescribeChoice(best.chosen) << ": " << dSaving << "% smaller than the defaults ("
             << best.uDefaultSize << " bytes)";
        sChoice = text.str();
    } else {
        const int32_t nResult = Tavrix::Cli::SaveToMemory(bitmap, settings.options, bytes);
        if (nResult != Codecs::RESULT_SUCCESS) {
            ReportFailure(DisplayName(sIn, false), nResult);
            return outcome;
        }
    }
    if (!Tavrix::Cli::WriteFileAtomically(sOut, bytes, sError)) {
        ReportFailure(DisplayName(sOut, true), sError);
        return outcome;
    }
    const Tavrix::Kernel::BitmapHandle* pHandle = bitmap.Handle();
    outcome.bOk = true;
    outcome.uBytesIn = info.uBytes;
    outcome.uBytesOut = bytes.size();
    outcome.uPixels = static_cast<uint64_t>(pHandle->Width) * static_cast<uint64_t>(pHandle->Height);
    outcome.uPages = 1;
    outcome.uBitmapBytes = (static_cast<uint64_t>(pHandle->Width) + 7) / 8 * static_cast<uint64_t>(pHandle->Height);
    if (settings.bVerbose) {
        Jb2Cli::ErrorLine("jb2: " + DisplayName(sIn, false) + ": " + std::to_string(pHandle->Width) + " x " +
                          std::to_string(pHandle->Height) + ", " + std::to_string(info.uBytes) + " bytes to " +
                          std::to_string(bytes.size()) + sChoice);
    }
    return outcome;
}

int RunEncode(const EncodeArgs& args) {
    EncodeSettings settings;
    std::string sError;
    // Every option is checked before anything is read or written.
    if (!BuildOptions(args, settings.options, settings.bResolution, settings.nXRes, settings.nYRes, sError))
        return Jb2Cli::ReportUsage("encode", sError);
    if (!args.sFormat.empty()) {
        const auto format = Tavrix::Cli::ParseFormatName(args.sFormat);
        if (!format || (*format != Tavrix::Cli::ImageFormat::Pbm && *format != Tavrix::Cli::ImageFormat::Png))
            return Jb2Cli::ReportUsage("encode", "--format must be pbm or png, not '" + args.sFormat + "'");
        settings.input.forced = format;
    }
    settings.input.nThreshold = args.nThreshold;
    settings.bOptimize = args.bOptimize;
    settings.bVerbose = Jb2Cli::GetVerbosity() == Jb2Cli::Verbosity::Verbose;
    // Asked of the system only when threads are to be used.
    const auto jobs = [&args] { return args.uJobs == 0 ? Jb2Cli::DefaultJobs() : args.uJobs; };

    if (args.sOutDir.empty()) {
        if (args.files.size() != 2)
            return Jb2Cli::ReportUsage("encode", "takes IN OUT, or -o DIR and the files to convert");
        if (Tavrix::Cli::SameFile(args.files[0], args.files[1]))
            return Jb2Cli::ReportFailure(args.files[0], "the output " + args.files[1] + " would replace the input");
        // A single file may spread the --optimize candidates over the jobs.
        if (settings.bOptimize) settings.uOptimizeThreads = jobs();
        return EncodeOne(settings, args.files[0], args.files[1]).bOk ? Jb2Cli::EXIT_OK : Jb2Cli::EXIT_FAILED;
    }
    Jb2Cli::BatchRequest request;
    request.strCommand = "encode";
    request.inputs = args.files;
    request.strOutDir = args.sOutDir;
    request.strExtension = ".jb2";
    request.uJobs = jobs();
    return Jb2Cli::RunBatch(request, [&settings](const std::string& sIn, const std::string& sOut) {
        return EncodeOne(settings, sIn, sOut);
    });
}

}  // namespace

namespace Jb2Cli {

void RegisterEncodeCommand(CLI::App& app, int& nExit) {
    auto args = std::make_shared<EncodeArgs>();
    CLI::App* pCmd =
        app.add_subcommand("encode", "Encode PBM (P4 or P1, 1 = black) or PNG images as JBIG2 files");
    pCmd->add_option("FILES", args->files,
                     "IN OUT (- for standard input or output), or with -o DIR the images to convert")
        ->required();
    pCmd->add_option("-o,--output-dir", args->sOutDir,
                     "convert every FILE into DIR, named after it with the extension .jb2");
    pCmd->add_option("--jobs", args->uJobs, "files converted at once (default: the number of processors)")
        ->check(CLI::PositiveNumber);
    pCmd->add_option("--format", args->sFormat, "read the input as pbm or png, whatever its content");
    pCmd->add_option("--threshold", args->nThreshold,
                     "gray and colour input: pixels darker than this (0 to 255) become black")
        ->check(CLI::Range(0, 255))
        ->capture_default_str();
    CLI::Option* pTemplate = pCmd->add_option("--template", args->nTemplate, "GBTEMPLATE 0 to 3")->capture_default_str();
    CLI::Option* pAt = pCmd->add_option(
        "--at", args->sAt, "AT pixels X,Y (templates 1-3) or X,Y,X,Y,X,Y,X,Y (template 0); default T.88's nominal ones");
    CLI::Option* pTpgdon = pCmd->add_flag("--tpgdon", args->bTpgdon, "typical prediction (TPGDON)");
    pCmd->add_flag("--optimize", args->bOptimize,
                   "try templates 0 to 3, TPGDON on and off and a few AT placements; keep the smallest file")
        ->excludes(pTemplate, pAt, pTpgdon);
    Jb2Cli::AddVerbosityOptions(*pCmd, "say what each file came to, and what --optimize chose");
    pCmd->add_option("--sltp", args->sSltp,
                     "context of the typical-prediction bit: t88 (as T.88 numbers it, which every decoder reads) or "
                     "native (the host toolkit's numbering)")
        ->capture_default_str();
    pCmd->add_flag("--no-end-marker", args->bNoEndMarker, "no 0xFF 0xAC after the coded data");
    pCmd->add_flag("--no-file-header", args->bNoFileHeader, "no file header");
    pCmd->add_flag("--no-end-of-page", args->bNoEndOfPage, "no end-of-page segment");
    pCmd->add_flag("--no-end-of-file", args->bNoEndOfFile, "no end-of-file segment");
    pCmd->add_flag("--embedded", args->bEmbedded,
                   "the form a PDF JBIG2Decode stream holds: no file header, end of page or end of file");
    pCmd->add_option("--resolution", args->sResolution,
                     "resolution X[,Y] in dots per inch stored in the page (default: a PNG's pHYs, else 0)");
    pCmd->callback([args, &nExit]() { nExit = RunEncode(*args); });
}

}  // namespace Jb2Cli
