// jb2 decode IN OUT, and jb2 decode -o DIR FILE...: JBIG2 files to PBM (P4, 1 = black), 1-bit
// grayscale PNG or CCITT G4 TIFF images. "-" reads standard input or writes standard output.
#include <CLI/CLI.hpp>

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
#include "cli/image_bitmap.hpp"
#include "cli/jbig2_read.hpp"
#include "imageio/pbm.hpp"
#include "imageio/png_io.hpp"
#include "imageio/tiff_io.hpp"
#include "entry/result.hpp"
#include "kernel/bitmap.hpp"
#include "kernel/requests.hpp"
#include "kernel/streams.hpp"

namespace Jb2Cli {
namespace {

using namespace Tavrix::Kernel;
using Tavrix::Cli::ImageFormat;

struct DecodeArgs {
    std::vector<std::string> files;  // IN OUT, or with -o the inputs
    std::string strOutDir;
    unsigned uJobs = 0;
    std::string strFormat;
    uint64_t uMaxPixels = DEFAULT_MAX_PIXELS;
    std::string strSltp;  // empty: native for the codec's layout, t88 for re-laid files
    bool bStrict = false;
    bool bEmbedded = false;
};

struct DecodeSettings {
    Tavrix::Cli::Jbig2ReadOptions read;
    bool bVerbose = false;
    std::optional<ImageFormat> outputFormat;  // --format
};

// Writes the bitmap as a PBM or PNG file under strOut's name, all or nothing; the bytes
// written, or 0 with words in strError. A PBM goes from the bitmap's rows straight into
// the file.
uint64_t WriteImage(const Bitmap& bitmap, ImageFormat format, const std::string& strOut, std::string& strError) {
    if (format == ImageFormat::Png || format == ImageFormat::Tiff) {
        Tavrix::ImageIo::BilevelImage image;
        std::vector<uint8_t> bytes;
        if (!Tavrix::Cli::BitmapToImage(bitmap, image)) {
            strError = "out of memory";
            return 0;
        }
        Tavrix::ImageIo::TiffWriter tiff;
        const bool bCoded = format == ImageFormat::Png
                                ? Tavrix::ImageIo::WritePng(image, bytes, strError)
                                : tiff.AddPage(image, strError) && tiff.Finish(bytes, strError);
        if (!bCoded || !Tavrix::Cli::WriteFileAtomically(strOut, bytes, strError)) return 0;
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

// One JBIG2 file to one image; the single and the batch form both come here. Nothing is
// written for a file that did not decode whole, and nothing appears under strOut's name
// unless the whole image could be written.
FileOutcome DecodeOne(const DecodeSettings& settings, const std::string& strIn, const std::string& strOut) {
    FileOutcome outcome;
    Bitmap bitmap;
    std::string strError;
    Tavrix::Cli::Jbig2ReadInfo info;
    if (!Tavrix::Cli::ReadJbig2(strIn, settings.read, bitmap, strError, &info)) {
        ReportFailure(DisplayName(strIn, false), strError);
        return outcome;
    }
    if (settings.bVerbose && !info.strSltp.empty())
        ErrorLine("jb2: " + DisplayName(strIn, false) + ": typical prediction decoded with " + info.strSltp);
    const ImageFormat format = Tavrix::Cli::ChooseOutputFormat(strOut, settings.outputFormat, ImageFormat::Pbm);
    const uint64_t uBytesOut = WriteImage(bitmap, format, strOut, strError);
    if (uBytesOut == 0) {
        ReportFailure(DisplayName(strOut, true), strError);
        return outcome;
    }
    std::error_code error;
    const uintmax_t uInSize = strIn == "-" ? 0 : std::filesystem::file_size(strIn, error);
    outcome.bOk = true;
    outcome.uBytesIn = error ? 0 : uInSize;
    outcome.uBytesOut = uBytesOut;
    outcome.uPixels = static_cast<uint64_t>(bitmap.Handle()->Width) * static_cast<uint64_t>(bitmap.Handle()->Height);
    outcome.uPages = 1;
    outcome.uBitmapBytes = (static_cast<uint64_t>(bitmap.Handle()->Width) + 7) / 8 * static_cast<uint64_t>(bitmap.Handle()->Height);
    return outcome;
}

int RunDecode(const DecodeArgs& args) {
    DecodeSettings settings;
    settings.read.uMaxPixels = args.uMaxPixels;
    if (!args.strSltp.empty()) settings.read.bT88Sltp = args.strSltp == "t88";
    settings.read.bStrict = args.bStrict;
    settings.read.bEmbedded = args.bEmbedded;
    settings.bVerbose = GetVerbosity() == Verbosity::Verbose;
    if (!args.strFormat.empty()) {
        const auto format = Tavrix::Cli::ParseFormatName(args.strFormat);
        if (!format || (*format != ImageFormat::Pbm && *format != ImageFormat::Png && *format != ImageFormat::Tiff))
            return ReportUsage("decode", "--format must be pbm, png or tiff, not '" + args.strFormat + "'");
        settings.outputFormat = format;
    }
    if (args.strOutDir.empty()) {
        if (args.files.size() != 2) return ReportUsage("decode", "takes IN OUT, or -o DIR and the files to convert");
        if (Tavrix::Cli::SameFile(args.files[0], args.files[1]))
            return ReportFailure(args.files[0], "the output " + args.files[1] + " would replace the input");
        return DecodeOne(settings, args.files[0], args.files[1]).bOk ? EXIT_OK : EXIT_FAILED;
    }
    BatchRequest request;
    request.strCommand = "decode";
    request.bBitmapsIn = false;
    request.inputs = args.files;
    request.strOutDir = args.strOutDir;
    request.strExtension = Tavrix::Cli::FormatExtension(settings.outputFormat.value_or(ImageFormat::Pbm));
    request.uJobs = args.uJobs;
    return RunBatch(request, [&settings](const std::string& strIn, const std::string& strOut) {
        return DecodeOne(settings, strIn, strOut);
    });
}

}  // namespace

void RegisterDecodeCommand(CLI::App& app, int& nExit) {
    auto pArgs = std::make_shared<DecodeArgs>();
    CLI::App* pCommand =
        app.add_subcommand("decode", "Decode JBIG2 files to PBM (P4, 1 = black) or 1-bit grayscale PNG images");
    pCommand
        ->add_option("FILES", pArgs->files,
                     "IN OUT ('-' for standard input or output; OUT's extension .pbm, .png, .tif or .tiff picks the format), "
                     "or with -o DIR the JBIG2 files to decode")
        ->required();
    pCommand->add_option("-o,--output-dir", pArgs->strOutDir,
                         "decode every FILE into DIR, named after it with the extension of the output format");
    pCommand->add_option("--jobs", pArgs->uJobs, "files decoded at once (default: the number of processors)")
        ->check(CLI::PositiveNumber);
    pCommand->add_option("--format", pArgs->strFormat, "write pbm, png or tiff (CCITT G4), whatever the output's name says");
    pCommand->add_option("--max-pixels", pArgs->uMaxPixels, "Refuse pages of more pixels than this")
        ->default_val(DEFAULT_MAX_PIXELS)
        ->check(CLI::PositiveNumber);
    pCommand
        ->add_option("--sltp", pArgs->strSltp,
                     "Context of the typical-prediction bit: native (the host toolkit's numbering) or t88 (as T.88 "
                     "numbers it); default: found from the file in this codec's layout, t88 for re-laid ones")
        ->check(CLI::IsMember({"native", "t88"}));
    AddVerbosityOptions(*pCommand, "say which SLTP numbering a typical-prediction file was read with");
    CLI::Option* pStrict = pCommand->add_flag(
        "--strict", pArgs->bStrict, "Read with the codec's reader alone: no re-laying out of standard T.88 files");
    pCommand
        ->add_flag("--embedded", pArgs->bEmbedded, "The input is a headerless stream, as a PDF embeds it")
        ->excludes(pStrict);
    pCommand->callback([pArgs, &nExit] { nExit = RunDecode(*pArgs); });
}

}  // namespace Jb2Cli
