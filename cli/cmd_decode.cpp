// jb2 decode IN OUT, and jb2 decode -o DIR FILE...: JBIG2 files to PBM (P4, 1 = black), 1-bit
// grayscale PNG or CCITT G4 TIFF images. "-" reads standard input or writes standard output.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "cli/batch.hpp"
#include "cli/commands.hpp"
#include "cli/common.hpp"
#include "cli/file_io.hpp"
#include "cli/formats.hpp"
#include "imageio/image_bitmap.hpp"
#include "cli/jbig2_read.hpp"
#include "cli/pdf_input.hpp"
#include "entry/result.hpp"
#include "imageio/pbm.hpp"
#include "imageio/png_io.hpp"
#include "imageio/tiff_io.hpp"
#include "kernel/bitmap.hpp"
#include "kernel/requests.hpp"
#include "kernel/streams.hpp"
#include "pdf/jbig2_images.hpp"

namespace Tavrix::Cli {
namespace {

using namespace Tavrix::Kernel;
using Tavrix::Cli::ImageFormat;

struct DecodeArgs {
    std::vector<std::string> files;  // IN OUT, or with -o the inputs
    std::string strOutDir;
    unsigned uJobs = 0;
    std::string strFormat;
    uint64_t uMaxPixels = DEFAULT_MAX_PIXELS;
    std::string strSltp;  // empty: found for the codec's layout, t88 for every other file
    bool bStrict = false;
    bool bEmbedded = false;
    uint32_t uPage = 0;
    std::string strGlobals;
};

struct DecodeSettings {
    Tavrix::Cli::Jbig2ReadOptions read;
    std::string strGlobals;  // --globals
    bool bVerbose = false;
    std::optional<ImageFormat> outputFormat;  // --format
};

// Writes the pages as one TIFF (CCITT G4) under strOut's name, all or nothing; the bytes
// written, or 0 with words in strError.
uint64_t WriteTiff(const std::vector<const Bitmap*>& pages, const std::string& strOut, std::string& strError) {
    Tavrix::ImageIo::TiffWriter tiff;
    for (const Bitmap* pBitmap : pages) {
        Tavrix::ImageIo::BilevelImage image;
        if (!Tavrix::ImageIo::BitmapToImage(*pBitmap, image)) {
            strError = "out of memory";
            return 0;
        }
        if (!tiff.AddPage(image, strError)) return 0;
    }
    std::vector<uint8_t> bytes;
    if (!tiff.Finish(bytes, strError) || !Tavrix::Cli::WriteFileAtomically(strOut, bytes, strError)) return 0;
    return bytes.size();
}

// Writes the bitmap as a PBM, PNG or TIFF file under strOut's name, all or nothing; the
// bytes written, or 0 with words in strError. A PBM goes from the bitmap's rows straight
// into the file.
uint64_t WriteImage(const Bitmap& bitmap, ImageFormat format, const std::string& strOut, std::string& strError) {
    if (format == ImageFormat::Tiff) return WriteTiff({&bitmap}, strOut, strError);
    if (format == ImageFormat::Png) {
        Tavrix::ImageIo::BilevelImage image;
        std::vector<uint8_t> bytes;
        if (!Tavrix::ImageIo::BitmapToImage(bitmap, image)) {
            strError = "out of memory";
            return 0;
        }
        if (!Tavrix::ImageIo::WritePng(image, bytes, strError) ||
            !Tavrix::Cli::WriteFileAtomically(strOut, bytes, strError))
            return 0;
        return bytes.size();
    }
    Tavrix::Cli::AtomicFileWriter writer;
    if (!writer.Open(strOut, strError)) return 0;
    const auto sink = [&writer](std::span<const uint8_t> bytes) { return writer.Write(bytes); };
    if (!Tavrix::ImageIo::WritePbmTo(bitmap, sink, strError)) {
        // Not committed: the writer removes its temporary file. Its reason says more.
        if (!writer.FailureText().empty()) strError = writer.FailureText();
        return 0;
    }
    if (!writer.Commit(strError)) return 0;
    return writer.BytesWritten();
}

// The output of page uNumber: "%d" in the name replaced by the number, or else (a file of
// several pages in a batch) "-N" put before the extension.
std::string PageOutputName(const std::string& strOut, uint32_t uNumber) {
    const size_t uAt = strOut.find("%d");
    if (uAt != std::string::npos) return strOut.substr(0, uAt) + std::to_string(uNumber) + strOut.substr(uAt + 2);
    const std::filesystem::path path(strOut);
    return (path.parent_path() / (path.stem().string() + "-" + std::to_string(uNumber) + path.extension().string()))
        .string();
}

// One JBIG2 file to its images; the single and the batch form both come here. A file of
// several pages goes into one TIFF of as many pages; any other output format needs --page,
// "%d" in the output name, or the batch form (which names each page's image name-N.ext);
// *pnUsage gets EXIT_USAGE when it has none of these. Nothing is
// written for a file that did not decode whole, and nothing appears under an output's name
// unless its whole image could be written.
FileOutcome DecodeOne(const DecodeSettings& settings, const std::string& strIn, const std::string& strOut, bool bBatch,
                      int* pnUsage = nullptr) {
    FileOutcome outcome;
    std::string strError;
    std::vector<uint8_t> bytes;
    int32_t nRead = 0;
    if (!Tavrix::Cli::ReadJbig2Bytes(strIn, bytes, nRead)) {
        ReportFailure(DisplayName(strIn, false), Tavrix::Cli::ResultMessage(nRead));
        return outcome;
    }
    Tavrix::Cli::Jbig2ReadOptions read = settings.read;
    if (!Tavrix::Cli::PrepareJbig2Input(strIn, settings.strGlobals, read, strError)) {
        ReportFailure(DisplayName(strIn, false), strError);
        return outcome;
    }
    const bool bPattern = strOut.find("%d") != std::string::npos;
    // A TIFF takes every page of the file, coded as each page is decoded.
    const bool bTiff = !bPattern && Tavrix::Cli::ChooseOutputFormat(strOut, settings.outputFormat, ImageFormat::Pbm) ==
                                        ImageFormat::Tiff;
    Tavrix::ImageIo::TiffWriter tiff;
    // Writes one page under its name (or into the TIFF); the names written so far, removed
    // if a later page fails.
    std::vector<std::string> written;
    auto writePage = [&](const Tavrix::Cli::Jbig2Page& page, bool bNumbered, std::string& strWhy) {
        const auto uWidth = static_cast<uint64_t>(page.bitmap.Handle()->Width);
        const auto uHeight = static_cast<uint64_t>(page.bitmap.Handle()->Height);
        ++outcome.uPages;
        outcome.uPixels += uWidth * uHeight;
        outcome.uBitmapBytes += (uWidth + 7) / 8 * uHeight;
        if (bTiff) {
            Tavrix::ImageIo::BilevelImage image;
            if (!Tavrix::ImageIo::BitmapToImage(page.bitmap, image)) strWhy = "out of memory";
            const bool bAdded = strWhy.empty() && tiff.AddPage(image, strWhy);
            if (!bAdded) strWhy = DisplayName(strOut, true) + ": " + strWhy;
            return bAdded;
        }
        const std::string strPageOut = bNumbered ? PageOutputName(strOut, page.uNumber) : strOut;
        const ImageFormat format = Tavrix::Cli::ChooseOutputFormat(strPageOut, settings.outputFormat, ImageFormat::Pbm);
        const uint64_t uBytesOut = WriteImage(page.bitmap, format, strPageOut, strWhy);
        if (uBytesOut == 0) {
            strWhy = DisplayName(strPageOut, true) + ": " + strWhy;
            return false;
        }
        written.push_back(strPageOut);
        outcome.uBytesOut += uBytesOut;
        return true;
    };
    if (read.uPage == 0 && (bPattern || bBatch || bTiff)) {
        // Every page, each written as soon as it is decoded. A batch names a file's pages
        // NAME-N only when it has several.
        std::vector<uint32_t> numbers;
        const bool bNumbered =
            bPattern || !Tavrix::Cli::ListJbig2Pages(bytes, read, numbers, strError) || numbers.size() > 1;
        bool bWriteFailed = false;
        const bool bOk = Tavrix::Cli::DecodeJbig2EachPage(
            bytes, read,
            [&](Tavrix::Cli::Jbig2Page&& page, std::string& strWhy) {
                bWriteFailed = !writePage(page, bNumbered, strWhy);
                return !bWriteFailed;
            },
            strError);
        if (!bOk) {
            std::error_code ignored;
            for (const std::string& strWritten : written) std::filesystem::remove(strWritten, ignored);
            if (bWriteFailed) ErrorLine("jb2: " + strError);
            else ReportFailure(DisplayName(strIn, false), strError);
            return FileOutcome{};
        }
    } else {
        if (read.uPage == 0 && pnUsage != nullptr) {
            std::vector<uint32_t> numbers;
            if (Tavrix::Cli::ListJbig2Pages(bytes, read, numbers, strError) && numbers.size() > 1) {
                *pnUsage = ReportUsage("decode", DisplayName(strIn, false) + " has " + std::to_string(numbers.size()) +
                                                     " pages: pick one with --page N, or write them all with %d in "
                                                     "OUT (the page number), into one TIFF, or with -o DIR");
                return outcome;
            }
        }
        Tavrix::Cli::Jbig2Page page;
        Tavrix::Cli::Jbig2ReadInfo info;
        if (!Tavrix::Cli::DecodeJbig2(bytes, read, page.bitmap, strError, &info)) {
            ReportFailure(DisplayName(strIn, false), strError);
            return outcome;
        }
        if (!info.strSltp.empty())
            VerboseLine("jb2: " + DisplayName(strIn, false) + ": typical prediction: " + info.strSltp);
        page.uNumber = read.uPage == 0 ? 1 : read.uPage;
        if (!writePage(page, bPattern, strError)) {
            ErrorLine("jb2: " + strError);
            return FileOutcome{};
        }
    }
    if (bTiff) {
        std::vector<uint8_t> tiffBytes;
        if (!tiff.Finish(tiffBytes, strError) || !Tavrix::Cli::WriteFileAtomically(strOut, tiffBytes, strError)) {
            ReportFailure(DisplayName(strOut, true), strError);
            return FileOutcome{};
        }
        outcome.uBytesOut = tiffBytes.size();
    }
    std::error_code error;
    const uintmax_t uInSize = strIn == "-" ? 0 : std::filesystem::file_size(strIn, error);
    outcome.bOk = true;
    outcome.uBytesIn = error ? 0 : uInSize;
    return outcome;
}

int RunDecode(const DecodeArgs& args) {
    DecodeSettings settings;
    settings.read.uMaxPixels = args.uMaxPixels;
    if (!args.strSltp.empty()) settings.read.bT88Sltp = args.strSltp == "t88";
    settings.read.bStrict = args.bStrict;
    settings.read.bEmbedded = args.bEmbedded;
    settings.bVerbose = GetVerbosity() == Verbosity::Verbose;
    settings.read.uPage = args.uPage;
    settings.strGlobals = args.strGlobals;
    if (!args.strGlobals.empty() && !args.bEmbedded &&
        !std::all_of(args.files.begin(), args.files.end(),
                     [](const std::string& s) { return Tavrix::Cli::IsEmbeddedName(s); }))
        return ReportUsage("decode", "--globals goes with --embedded (or .jb2e inputs)");
    if (!args.strFormat.empty()) {
        const auto format = Tavrix::Cli::ParseFormatName(args.strFormat);
        if (!format || (*format != ImageFormat::Pbm && *format != ImageFormat::Png && *format != ImageFormat::Tiff))
            return ReportUsage("decode", "--format must be pbm, png or tiff, not '" + args.strFormat + "'");
        settings.outputFormat = format;
    }
    if (args.strOutDir.empty()) {
        if (args.files.size() != 2) return ReportUsage("decode", "takes IN OUT, or -o DIR and the files to convert");
        if (args.files[0] != "-" && Tavrix::Pdf::LooksLikePdf(args.files[0]))
            return ReportUsage("decode", args.files[0] + " is a PDF: decode its JBIG2 images with -o DIR");
        if (Tavrix::Cli::SameFile(args.files[0], args.files[1]))
            return ReportFailure(args.files[0], "the output " + args.files[1] + " would replace the input");
        if (!settings.outputFormat) {
            const std::string strWhy =
                Tavrix::Cli::UnwrittenOutputText(args.files[1], {ImageFormat::Pbm, ImageFormat::Png, ImageFormat::Tiff},
                                                 "PBM (.pbm), PNG (.png) or TIFF (.tif, .tiff)");
            if (!strWhy.empty()) return ReportUsage("decode", strWhy);
        }
        int nUsage = EXIT_OK;
        const bool bOk = DecodeOne(settings, args.files[0], args.files[1], false, &nUsage).bOk;
        return nUsage != EXIT_OK ? nUsage : bOk ? EXIT_OK : EXIT_FAILED;
    }
    BatchRequest request;
    request.strCommand = "decode";
    request.bBitmapsIn = false;
    request.strOutDir = args.strOutDir;
    const ImageFormat outputFormat = settings.outputFormat.value_or(ImageFormat::Pbm);
    request.strExtension = Tavrix::Cli::FormatExtension(outputFormat);
    request.uJobs = args.uJobs;
    // Each PDF into its JBIG2 images, then the JBIG2 files as a batch.
    PdfDecodeRequest pdfRequest{args.strOutDir, request.strExtension, args.uMaxPixels,
                                [outputFormat](const Bitmap& bitmap, const std::string& strOut, std::string& strError) {
                                    return WriteImage(bitmap, outputFormat, strOut, strError);
                                }};
    int nPdfExit = EXIT_OK;
    for (const std::string& strIn : args.files) {
        if (strIn == "-" || !Tavrix::Pdf::LooksLikePdf(strIn)) {
            request.inputs.push_back(strIn);
        } else if (DecodePdfImages(strIn, pdfRequest) != EXIT_OK) {
            nPdfExit = EXIT_FAILED;
        }
    }
    if (request.inputs.empty()) return nPdfExit;
    const int nExit = RunBatch(request, [&settings](const std::string& strIn, const std::string& strOut) {
        return DecodeOne(settings, strIn, strOut, true);
    });
    return nExit == EXIT_OK ? nPdfExit : nExit;
}

}  // namespace

void RegisterDecodeCommand(CLI::App& app, int& nExit) {
    auto pArgs = std::make_shared<DecodeArgs>();
    CLI::App* pCommand = app.add_subcommand(
        "decode", "Decode JBIG2 files to PBM (P4, 1 = black), 1-bit grayscale PNG or G4 TIFF images");
    pCommand
        ->add_option("FILES", pArgs->files,
                     "IN OUT ('-' for standard input or output; OUT's extension .pbm, .png, .tif or .tiff picks the "
                     "format; a TIFF holds every page), "
                     "or with -o DIR the JBIG2 files to decode (a PDF: every JBIG2 image in it)")
        ->required();
    pCommand->add_option("-o,--output-dir", pArgs->strOutDir,
                         "decode every FILE into DIR, named after it with the extension of the output format");
    pCommand->add_option("--jobs", pArgs->uJobs, "files decoded at once (default: the number of processors)")
        ->check(CLI::PositiveNumber);
    pCommand->add_option("--format", pArgs->strFormat,
                         "write pbm, png or tiff (CCITT G4, every page in one file), whatever the output's name says");
    pCommand->add_option("--max-pixels", pArgs->uMaxPixels, "Refuse pages of more pixels than this")
        ->default_val(DEFAULT_MAX_PIXELS)
        ->check(CLI::PositiveNumber);
    pCommand
        ->add_option("--sltp", pArgs->strSltp,
                     "Context of the typical-prediction bit: native (the host toolkit's numbering) or t88 (as T.88 "
                     "numbers it); default: found from the file in this codec's layout, t88 for every other file")
        ->check(CLI::IsMember({"native", "t88"}));
    AddVerbosityOptions(*pCommand, "say which SLTP numbering a typical-prediction file was read with");
    pCommand->add_option("--page", pArgs->uPage, "decode page N (as the file numbers its pages, from 1) alone")
        ->check(CLI::PositiveNumber);
    CLI::Option* pStrict = pCommand->add_flag(
        "--strict", pArgs->bStrict, "Read with the codec's reader alone: no T.88 library for standard T.88 files");
    pCommand
        ->add_flag("--embedded", pArgs->bEmbedded,
                   "The input is a headerless stream, as a PDF embeds it (a .jb2e input always is)")
        ->excludes(pStrict);
    pCommand
        ->add_option("--globals", pArgs->strGlobals,
                     "the embedded stream's globals (a PDF's JBIG2Globals; beside a .jb2e, its .jb2g is taken)")
        ->excludes(pStrict);
    pCommand->callback([pArgs, &nExit] { nExit = RunDecode(*pArgs); });
}

}  // namespace Tavrix::Cli
