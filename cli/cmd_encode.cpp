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
#include "optimize/optimize.hpp"
#include "optimize/page_file.hpp"
#include "optimize/symbols_encode.hpp"
#include "entry/result.hpp"
#include "format/records.hpp"
#include "imageio/binarize.hpp"
#include "kernel/bitmap.hpp"
#include "t88/segments/relayout.hpp"
#include "kernel/requests.hpp"

namespace {

using Tavrix::Kernel::Codecs::FILEJBIG2OPTIONS;
namespace Codecs = Tavrix::Kernel::Codecs;

// The options as typed, each with the value it has when not given. RegisterEncodeCommand binds the
// fields to the command line, and RunEncode checks them and turns them into an EncodeSettings
// before a file is opened.
struct EncodeArgs {
    std::vector<std::string> files;  // IN OUT, or with -o the inputs
    std::string sOutDir;
    unsigned uJobs = 0;
    std::string sFormat;
    std::string sThreshold = "otsu";
    uint64_t uMaxPixels = Tavrix::ImageIo::DEFAULT_MAX_PIXELS;
    bool bOptimize = false, bSymbols = false;
    // 0 without --lossy, 2 for the bare flag, otherwise the level given. RunEncode refuses a level
    // above 3, and any level without --symbols.
    unsigned uLossy = 0;  // --lossy[=LEVEL]
    int nTemplate = 0;
    std::string sAt, sResolution, sSltp = "t88";
    bool bTpgdon = false, bNoEndMarker = false, bNoFileHeader = false, bNoEndOfPage = false, bNoEndOfFile = false,
         bEmbedded = false;
};

// The save options, or words saying which option the codec would refuse.
bool BuildOptions(const EncodeArgs& args, FILEJBIG2OPTIONS& options, bool& bResolution, int32_t& nXRes,
                  int32_t& nYRes, std::string& sError) {
    // Tested as an int, before the cast to uint8_t below: 256 would otherwise turn into template 0
    // and pass unnoticed.
    if (args.nTemplate < 0 || args.nTemplate > 3) {
        sError = "--template must be 0, 1, 2 or 3, not " + std::to_string(args.nTemplate);
        return false;
    }
    options.ucTemplateType = static_cast<uint8_t>(args.nTemplate);
    // T.88's nominal AT positions.
    std::vector<long long> at = args.nTemplate == 0   ? std::vector<long long>{3, -1, -3, -1, 2, -2, -2, -2}
                                : args.nTemplate == 1 ? std::vector<long long>{3, -1}
                                                      : std::vector<long long>{2, -1};
    // Template 0 has four AT pixels, the others one. The list always holds 2 * uPairs numbers,
    // from the defaults above or from --at, so the loop below stays inside it.
    const size_t uPairs = args.nTemplate == 0 ? 4 : 1;
    if (!args.sAt.empty()) {
        // A list that does not parse and one of the wrong length get the same message. With
        // template 0, "3,-1" is refused: it holds 2 numbers where 8 are needed.
        const auto parsed = Tavrix::Cli::ParseIntegerList(args.sAt);
        if (!parsed || parsed->size() != 2 * uPairs) {
            sError = "--at takes " + std::string(uPairs == 4 ? "four X,Y pairs" : "one X,Y pair") +
                     " for template " + std::to_string(args.nTemplate) + ", got '" + args.sAt + "'";
            return false;
        }
        at = *parsed;
    }
    // In the order of the list, X before Y, so that pair i lands in pFields[2 * i] and pFields[2 *
    // i + 1]. With templates 1 to 3 only GBATX1 and GBATY1 are set here and the other six are left
    // as they were.
    int8_t* pFields[8] = {&options.GBATX1, &options.GBATY1, &options.GBATX2, &options.GBATY2,
                          &options.GBATX3, &options.GBATY3, &options.GBATX4, &options.GBATY4};
    for (size_t i = 0; i < uPairs; ++i) {
        const long long nX = at[2 * i], nY = at[2 * i + 1];
        const std::string sPixel =
            "AT pixel A" + std::to_string(i + 1) + " (" + std::to_string(nX) + "," + std::to_string(nY) + ")";
        // Must come before the casts to int8_t: (253,-1) would wrap to (-3,-1), a position that is
        // allowed, and the file would be coded with a pixel the user did not ask for.
        if (nX < -128 || nX > 127 || nY < -128 || nY > 127) {
            sError = sPixel + ": offsets must lie between -128 and 127";
            return false;
        }
        // Coder and decoder can both use a pixel as context only when it is already known, hence
        // this test on top of the range. The default positions go through it too.
        if (!Codecs::IsValidATPixel(static_cast<int8_t>(nX), static_cast<int8_t>(nY))) {
            sError = sPixel + " does not lie before the pixel being coded: Y must be below 0, or 0 with X below 0";
            return false;
        }
        *pFields[2 * i] = static_cast<int8_t>(nX);
        *pFields[2 * i + 1] = static_cast<int8_t>(nY);
    }

    // The bits are gathered in a local and stored only after --sltp has been accepted. A caller
    // must not use the options when this function returns false, since some fields are set by
    // then.
    uint32_t uFlags = 0;
    if (args.bNoEndMarker) uFlags |= Codecs::SAVE_NO_END_MARKER;
    if (args.bNoFileHeader) uFlags |= Codecs::SAVE_NO_FILE_HEADER;
    if (args.bNoEndOfPage) uFlags |= Codecs::SAVE_NO_END_OF_PAGE;
    if (args.bNoEndOfFile) uFlags |= Codecs::SAVE_NO_END_OF_FILE;
    if (args.bEmbedded) uFlags |= Codecs::SAVE_EMBEDDED;
    if (args.bTpgdon) uFlags |= Codecs::SAVE_TPGDON;
    // The option is registered without a list of allowed values, so a misspelt name is caught
    // here. "native" sets no bit: it is the absence of SAVE_T88_SLTP.
    if (args.sSltp == "t88") uFlags |= Codecs::SAVE_T88_SLTP;
    else if (args.sSltp != "native") {
        sError = "--sltp must be 'native' or 't88', not '" + args.sSltp + "'";
        return false;
    }
    options.uSaveFlags = uFlags;

    // Without --resolution both stay 0 and bResolution is false, which makes TakePage keep the
    // resolution the page was read with. An explicit 0 is different: it replaces the page's own.
    nXRes = nYRes = 0;
    bResolution = !args.sResolution.empty();
    if (bResolution) {
        // The upper bound makes the casts to int32_t below exact; 2147483648 is refused instead of
        // becoming negative.
        const auto parsed = Tavrix::Cli::ParseResolution(args.sResolution);
        if (!parsed || parsed->first < 0 || parsed->second < 0 || parsed->first > INT32_MAX ||
            parsed->second > INT32_MAX) {
            sError = "--resolution takes X or X,Y, whole numbers from 0 to 2147483647, got '" + args.sResolution + "'";
            return false;
        }
        nXRes = static_cast<int32_t>(parsed->first);
        nYRes = static_cast<int32_t>(parsed->second);
    }
    return true;
}

// Everything one file's conversion needs; read-only, shared by every file of a batch.
struct EncodeSettings {
    // Template, AT pixels and save flags as BuildOptions left them. Each EncodeOne hands them to a
    // coder of its own.
    FILEJBIG2OPTIONS options;
    bool bResolution = false;  // --resolution given: it replaces the input's
    int32_t nXRes = 0, nYRes = 0;
    Tavrix::Cli::ImageInputOptions input;
    bool bOptimize = false;
    bool bVerbose = false;
    bool bSymbols = false;  // --symbols: symbol coding (optimize/symbols_encode.cpp)
    unsigned uLossy = 0;    // with --symbols: --lossy's level
    // Stays 1 in a batch, where the files themselves already run side by side. RunEncode raises it
    // only for a single file with --optimize.
    unsigned uOptimizeThreads = 1;
};

// What --optimize kept for a page of uBytes, for --verbose.
std::string ChoiceText(const Tavrix::Optimize::OptimizeResult& best, size_t uBytes) {
    const std::string sKept = best.bSymbolsKept ? "symbol coding (" + best.sSymbolSummary + ")"
                                                : Tavrix::Optimize::DescribeChoice(best.chosen);
    const std::string sTried =
        std::to_string(best.uTried) + (best.bSymbolsTried ? " choices (symbol coding among them)" : " choices");
    // A page of 1500 bytes against a default of 2000 gives 100 * (1 - 0.75) = 25.0. A default size
    // of 0 would divide by zero, so it counts as no saving.
    const double dSaving =
        best.uDefaultSize > 0 ? 100.0 * (1.0 - static_cast<double>(uBytes) / best.uDefaultSize) : 0.0;
    std::ostringstream text;
    // Together with std::fixed this means one digit after the point, as in "25.0", not one
    // significant digit.
    text.precision(1);
    text << std::fixed << "; --optimize tried " << sTried << " and kept " << sKept << ": " << dSaving
         << "% smaller than the defaults (" << best.uDefaultSize << " bytes)";
    return text.str();
}

// Sets --resolution on a page and counts it in the outcome.
void TakePage(const EncodeSettings& settings, Tavrix::Kernel::Bitmap& bitmap, Tavrix::Cli::FileOutcome& outcome) {
    // Written into the bitmap itself, so this has to happen before the page is coded; both callers
    // take the page first.
    if (settings.bResolution) {
        bitmap.Handle()->XResolution = settings.nXRes;
        bitmap.Handle()->YResolution = settings.nYRes;
    }
    // Widened to 64 bits before multiplying, so that the product of two 32-bit sides cannot
    // overflow.
    const auto uWidth = static_cast<uint64_t>(bitmap.Handle()->Width);
    const auto uHeight = static_cast<uint64_t>(bitmap.Handle()->Height);
    outcome.uPixels += uWidth * uHeight;
    // Each row is rounded up to whole bytes: 10 x 4 pixels come to (10 + 7) / 8 * 4 = 8 bytes,
    // though 40 bits would fit in 5.
    outcome.uBitmapBytes += (uWidth + 7) / 8 * uHeight;
    ++outcome.uPages;
}

// Every page of each input for --symbols, which codes them together.
bool ReadAllPages(const EncodeSettings& settings, const std::vector<std::string>& inputs,
                  std::vector<Tavrix::Kernel::Bitmap>& bitmaps, Tavrix::Cli::FileOutcome& outcome) {
    // Pages are appended in the order of the inputs and, within one input, in the order they are
    // read; that is their order in the output. The first input that fails ends the whole run, as
    // one file is made of all of them.
    for (const std::string& sIn : inputs) {
        const std::string sName = Tavrix::Cli::DisplayName(sIn, false);
        Tavrix::Cli::ImageInput input;
        std::string sError;
        if (!Tavrix::Cli::OpenImageFile(input, sIn, settings.input, sError))
            return Tavrix::Cli::ReportFailure(sName, sError), false;
        const bool bRead =
            Tavrix::Cli::ReadPages(input, sName, [&](Tavrix::Cli::InputPage& page, const std::string&, bool) {
                // Before the move below, because it reads and changes the bitmap through its
                // handle.
                TakePage(settings, page.bitmap, outcome);
                // Moved out because the pages must outlive the input they came from: coding starts
                // only when every input has been read.
                bitmaps.push_back(std::move(page.bitmap));
                return true;
            });
        if (!bRead) return false;
        // Added up over the inputs, where EncodeOne has just one size to set.
        outcome.uBytesIn += input.FileBytes();
    }
    return true;
}

// --symbols: the pages of the inputs in one file, the symbols of several pages in a global
// dictionary.
Tavrix::Cli::FileOutcome EncodeSymbols(const EncodeSettings& settings, const std::vector<std::string>& inputs,
                                       const std::string& sOut) {
    Tavrix::Cli::FileOutcome outcome;
    std::vector<Tavrix::Kernel::Bitmap> bitmaps;
    // A fresh outcome is returned, so the pages counted before the failure do not reach the
    // caller.
    if (!ReadAllPages(settings, inputs, bitmaps, outcome)) return Tavrix::Cli::FileOutcome{};
    std::vector<const Tavrix::Kernel::Bitmap*> pages;
    // Pointers into the vector, taken only now that it has stopped growing: a later push_back
    // could move the bitmaps and leave the pointers dangling.
    for (const Tavrix::Kernel::Bitmap& bitmap : bitmaps) pages.push_back(&bitmap);
    std::vector<uint8_t> bytes;
    std::string sSummary, sError;
    // The file is written only if the coding succeeded. Both steps put their words in sError, so
    // one report under the output's name serves for either.
    if (!Tavrix::Optimize::SymbolEncodeFile(pages, bytes, sSummary, sError, settings.uLossy) ||
        !Tavrix::Cli::WriteFileAtomically(sOut, bytes, sError)) {
        Tavrix::Cli::ReportFailure(Tavrix::Cli::DisplayName(sOut, true), sError);
        return Tavrix::Cli::FileOutcome{};
    }
    Tavrix::Cli::VerboseLine("jb2: " + Tavrix::Cli::DisplayName(sOut, true) + ": " + std::to_string(pages.size()) +
                             (pages.size() == 1 ? " page, " : " pages, ") + std::to_string(outcome.uBytesIn) +
                             " bytes to " + std::to_string(bytes.size()) + "; --symbols: " + sSummary);
    outcome.bOk = true;
    outcome.uBytesOut = bytes.size();
    return outcome;
}

// One image file to one JBIG2 file: a single page as the codec writes it, several pages
// (a TIFF, a stream of netpbm images) as one file of as many pages. The single and the
// batch form both come here. Nothing appears under strOut's name unless the whole file
// could be made.
Tavrix::Cli::FileOutcome EncodeOne(const EncodeSettings& settings, const std::string& sIn, const std::string& sOut) {
    using Tavrix::Cli::DisplayName;
    using Tavrix::Cli::ReportFailure;
    // With --symbols in a batch each input becomes a file of its own, and no symbols are shared
    // between inputs. Several inputs go into one file only in the IN... OUT form, where RunEncode
    // calls EncodeSymbols itself.
    if (settings.bSymbols) return EncodeSymbols(settings, {sIn}, sOut);
    Tavrix::Cli::FileOutcome outcome;
    const std::string sName = DisplayName(sIn, false);
    Tavrix::Cli::ImageInput input;
    std::string sError;
    if (!Tavrix::Cli::OpenImageFile(input, sIn, settings.input, sError)) {
        ReportFailure(sName, sError);
        return outcome;
    }
    // Local to this call, like the input and the outcome, so the threads of a batch share nothing
    // but the read-only settings.
    Tavrix::Optimize::PagesToFile coder(settings.options, settings.bOptimize, settings.uOptimizeThreads);
    // ReadPages hands over the pages one at a time and each is coded at once, so this path does
    // not collect the bitmaps as EncodeSymbols does. The coder gathers the results until Finish.
    const auto encodePage = [&](Tavrix::Cli::InputPage& page, const std::string& sPage, bool bSeveral) {
        TakePage(settings, page.bitmap, outcome);
        int32_t nResult = 0;
        // A failure comes in one of two forms: a result code from the codec, reported against the
        // page, or, with the code still at success, words in sError, reported against the file.
        if (!coder.Add(page.bitmap, bSeveral, nResult, sError)) {
            if (nResult != Codecs::RESULT_SUCCESS) ReportFailure(sPage, nResult);
            else ReportFailure(sName, sError);
            return false;
        }
        const Tavrix::Kernel::BitmapHandle* pHandle = page.bitmap.Handle();
        // LastSize and LastChoice speak of the page just added, so the line has to be made before
        // the next Add. ChoiceText is used only with --optimize, when there is a choice to
        // describe.
        Tavrix::Cli::VerboseLine("jb2: " + sPage + ": " + std::to_string(pHandle->Width) + " x " +
                                 std::to_string(pHandle->Height) + " (" + page.strKind + ") to " +
                                 std::to_string(coder.LastSize()) + " bytes" +
                                 (settings.bOptimize ? ChoiceText(coder.LastChoice(), coder.LastSize()) : ""));
        return true;
    };
    if (!Tavrix::Cli::ReadPages(input, sName, encodePage)) return Tavrix::Cli::FileOutcome{};
    std::vector<uint8_t> bytes;
    // Only after the last page, since this yields the bytes of the whole file. Until the write
    // below, a failure leaves the output's name untouched.
    if (!coder.Finish(bytes, sError)) {
        ReportFailure(sName, sError);
        return outcome;
    }
    if (!Tavrix::Cli::WriteFileAtomically(sOut, bytes, sError)) {
        ReportFailure(DisplayName(sOut, true), sError);
        return outcome;
    }
    outcome.bOk = true;
    outcome.uBytesIn = input.FileBytes();
    outcome.uBytesOut = bytes.size();
    return outcome;
}

// Checks the options, then takes one of three ways: all inputs into one symbol-coded file, one IN
// to one OUT, or a batch into a directory. Returns the exit code of the command.
int RunEncode(const EncodeArgs& args) {
    EncodeSettings settings;
    std::string sError;
    // Every option is checked before anything is read or written.
    if (!BuildOptions(args, settings.options, settings.bResolution, settings.nXRes, settings.nYRes, sError))
        return Tavrix::Cli::ReportUsage("encode", sError);
    if (!args.sFormat.empty()) {
        using Tavrix::Cli::ImageFormat;
        // ImageFormat has values that are not input images, Jbig2 among them, so a name that
        // parses is still tested against the three formats encode reads.
        const auto format = Tavrix::Cli::ParseFormatName(args.sFormat);
        if (!format || (*format != ImageFormat::Pbm && *format != ImageFormat::Png && *format != ImageFormat::Tiff))
            return Tavrix::Cli::ReportUsage("encode",
                                            "--format must be pbm (pgm, ppm), png or tiff, not '" + args.sFormat + "'");
        settings.input.forced = format;
    }
    const auto threshold = Tavrix::ImageIo::ParseThreshold(args.sThreshold, sError);
    if (!threshold) return Tavrix::Cli::ReportUsage("encode", sError);
    settings.input.threshold = *threshold;
    settings.input.uMaxPixels = args.uMaxPixels;
    settings.bOptimize = args.bOptimize;
    settings.bVerbose = Tavrix::Cli::GetVerbosity() == Tavrix::Cli::Verbosity::Verbose;
    settings.bSymbols = args.bSymbols;
    settings.uLossy = args.uLossy;
    // Tested before the range, so --lossy=5 without --symbols is answered with the missing option
    // first.
    if (args.uLossy > 0 && !args.bSymbols) return Tavrix::Cli::ReportUsage("encode", "--lossy needs --symbols");
    if (args.uLossy > 3) return Tavrix::Cli::ReportUsage("encode", "--lossy takes a level from 1 to 3");
    // Asked of the system only when threads are to be used.
    const auto jobs = [&args] { return args.uJobs == 0 ? Tavrix::Cli::DefaultJobs() : args.uJobs; };

    if (args.sOutDir.empty()) {
        // The last name is OUT, and only --symbols takes several before it: "a.png b.png out.jb2"
        // makes one file of both with --symbols and is a usage error without it.
        if (args.files.size() < 2 || (args.files.size() > 2 && !args.bSymbols))
            return Tavrix::Cli::ReportUsage("encode", "takes IN OUT, or -o DIR and the files to convert");
        const std::string& sOut = args.files.back();
        const std::vector<std::string> inputs(args.files.begin(), args.files.end() - 1);
        // Every input is compared, as with --symbols any of them could be the file that OUT would
        // overwrite.
        for (const std::string& sIn : inputs)
            if (Tavrix::Cli::SameFile(sIn, sOut))
                return Tavrix::Cli::ReportFailure(Tavrix::Cli::DisplayName(sIn, false),
                                                  "the output " + sOut + " would replace the input");
        // An empty text means the output's name is acceptable; otherwise it holds the words for
        // the usage error.
        if (const std::string sWhy =
                Tavrix::Cli::UnwrittenOutputText(sOut, {Tavrix::Cli::ImageFormat::Jbig2}, "JBIG2 (.jb2, .jbig2)");
            !sWhy.empty())
            return Tavrix::Cli::ReportUsage("encode", sWhy);
        if (args.bSymbols)
            return EncodeSymbols(settings, inputs, sOut).bOk ? Tavrix::Cli::EXIT_OK : Tavrix::Cli::EXIT_FAILED;
        // A single file may spread the --optimize candidates over the jobs.
        if (settings.bOptimize) settings.uOptimizeThreads = jobs();
        // There are exactly two names here: more than two pass the check above only with
        // --symbols, which has already returned.
        return EncodeOne(settings, args.files[0], args.files[1]).bOk ? Tavrix::Cli::EXIT_OK : Tavrix::Cli::EXIT_FAILED;
    }
    Tavrix::Cli::BatchRequest request;
    request.strCommand = "encode";
    // With -o every name is an input, the last one included. bBitmapsIn keeps its default of true,
    // which suits encoding.
    request.inputs = args.files;
    request.strOutDir = args.sOutDir;
    request.strExtension = ".jb2";
    request.uJobs = jobs();
    // The settings are captured by reference and live in this function, so every conversion must
    // be over when RunBatch returns.
    return Tavrix::Cli::RunBatch(request, [&settings](const std::string& sIn, const std::string& sOut) {
        return EncodeOne(settings, sIn, sOut);
    });
}

}  // namespace

namespace Tavrix::Cli {

// Declares the subcommand and its options. Parsing fills the EncodeArgs and then runs the
// callback, which leaves the exit code in nExit; the caller's variable must therefore live until
// parsing is done.
void RegisterEncodeCommand(CLI::App& app, int& nExit) {
    // Shared with the callback, which keeps it alive after this function returns: the options hold
    // references to its fields and write to them only during parsing.
    auto args = std::make_shared<EncodeArgs>();
    CLI::App* pCmd = app.add_subcommand(
        "encode", "Encode PBM, PGM, PPM, PNG or TIFF images as JBIG2 files (several pages: one file of as many)");
    pCmd->add_option("FILES", args->files,
                     "IN OUT (- for standard input or output), or with -o DIR the images to convert")
        ->required();
    pCmd->add_option("-o,--output-dir", args->sOutDir,
                     "convert every FILE into DIR, named after it with the extension .jb2");
    // Zero is refused here, so uJobs is 0 only when the option was not given, and RunEncode then
    // asks DefaultJobs.
    pCmd->add_option("--jobs", args->uJobs, "files converted at once (default: the number of processors)")
        ->check(CLI::PositiveNumber);
    pCmd->add_option("--format", args->sFormat,
                     "read the input as pbm (also PGM, PPM), png or tiff, whatever its content");
    pCmd->add_option("--max-pixels", args->uMaxPixels, "refuse input pages of more pixels than this")
        ->default_val(Tavrix::ImageIo::DEFAULT_MAX_PIXELS)
        ->check(CLI::PositiveNumber);
    pCmd->add_option("--threshold", args->sThreshold,
                     "gray and colour input: N (pixels darker than 0 to 255 become black), otsu (a level from the "
                     "page's histogram), or sauvola[=WINDOW[,K]] (a level for each pixel from its neighbourhood, "
                     "for uneven lighting)")
        ->capture_default_str();
    // The pointers to this option and the next two are kept so that --optimize and --symbols,
    // which settle the template, AT pixels and TPGDON themselves, can exclude them.
    CLI::Option* pTemplate = pCmd->add_option("--template", args->nTemplate, "GBTEMPLATE 0 to 3")->capture_default_str();
    CLI::Option* pAt = pCmd->add_option(
        "--at", args->sAt, "AT pixels X,Y (templates 1-3) or X,Y,X,Y,X,Y,X,Y (template 0); default T.88's nominal ones");
    CLI::Option* pTpgdon = pCmd->add_flag("--tpgdon", args->bTpgdon, "typical prediction (TPGDON)");
    pCmd->add_flag("--optimize", args->bOptimize,
                   "try templates 0 to 3, TPGDON on and off, a few AT placements and symbol coding; keep the "
                   "smallest file")
        ->excludes(pTemplate, pAt, pTpgdon);
    CLI::Option* pSymbols = pCmd->add_flag("--symbols", args->bSymbols,
                   "symbol coding, lossless: each distinct glyph coded once; with several inputs before OUT, "
                   "one file of all the pages")
        ->excludes(pTemplate, pAt, pTpgdon);
    // The {2} is what CLI11 stores for the flag without a value; --lossy=1 stores 1. The range is
    // checked in RunEncode.
    pCmd->add_flag(
        "--lossy{2}", args->uLossy,
        "with --symbols: glyphs that cannot differ in any stroke from their class's symbol are shown as that "
        "symbol (LEVEL 1 to 3, default 2: how many pixels may differ)");
    Tavrix::Cli::AddVerbosityOptions(*pCmd, "say what each file came to, and what --optimize chose");
    pCmd->add_option("--sltp", args->sSltp,
                     "context of the typical-prediction bit: t88 (as T.88 numbers it, which every decoder reads) or "
                     "native (the host toolkit's numbering)")
        ->capture_default_str();
    // The segment options shape the generic file; a symbol-coded file has its own layout.
    pSymbols->excludes(pCmd->add_flag("--no-end-marker", args->bNoEndMarker, "no 0xFF 0xAC after the coded data"));
    // An exclusion works both ways in CLI11, so declaring it on --symbols is enough, whichever of
    // the two is typed first.
    pSymbols->excludes(pCmd->add_flag("--no-file-header", args->bNoFileHeader, "no file header"));
    pSymbols->excludes(pCmd->add_flag("--no-end-of-page", args->bNoEndOfPage, "no end-of-page segment"));
    pSymbols->excludes(pCmd->add_flag("--no-end-of-file", args->bNoEndOfFile, "no end-of-file segment"));
    pSymbols->excludes(pCmd->add_flag("--embedded", args->bEmbedded,
                                      "the form a PDF JBIG2Decode stream holds: no file header, end of page or end of "
                                      "file"));
    pCmd->add_option("--resolution", args->sResolution,
                     "resolution X[,Y] in dots per inch stored in the page (default: a PNG's pHYs, else 0)");
    // Takes args by value, which holds a share of the EncodeArgs, and nExit by reference, since a
    // callback has no return value to pass the exit code through.
    pCmd->callback([args, &nExit]() { nExit = RunEncode(*args); });
}

}  // namespace Tavrix::Cli
