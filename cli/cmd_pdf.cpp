// jb2 pdf IN... -o OUT.pdf: one PDF page per input image or page, each one JBIG2Decode
// image: images coded by this codec in the embedded form, JBIG2 files that PDF takes as
// they are passed through without decoding.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/batch.hpp"
#include "cli/commands.hpp"
#include "cli/common.hpp"
#include "cli/file_io.hpp"
#include "cli/formats.hpp"
#include "cli/image_input.hpp"
#include "cli/jbig2_read.hpp"
#include "jbig2read/pdf_pass.hpp"
#include "optimize/optimize.hpp"
#include "optimize/symbols_encode.hpp"
#include "entry/result.hpp"
#include "imageio/binarize.hpp"
#include "t88/segments/relayout.hpp"
#include "kernel/requests.hpp"
#include "pdf/pdf_writer.hpp"

namespace Tavrix::Cli {
namespace {

using namespace Tavrix::Kernel;
using Tavrix::Cli::ImageFormat;
using Tavrix::Pdf::PdfImage;

// The options as the parser leaves them. RunPdf checks them and turns them into a PdfRun; AddInput
// then gathers pages from each input, CodePages codes those that need it, and the finished images
// go to the PDF writer in the same order.
struct PdfArgs {
    std::vector<std::string> inputs;
    std::string strOut;
    int nTemplate = 0;
    bool bTpgdon = false;
    bool bOptimize = false;
    bool bSymbols = false;  // symbol coding, the symbols of several pages in JBIG2Globals
    // 0 means that --lossy was not given. RunPdf refuses a level above 3, and any level without
    // bSymbols.
    unsigned uLossy = 0;    // with bSymbols: --lossy's level
    // 0 stands for the default number of jobs, which RunPdf fills in.
    unsigned uJobs = 0;
    uint64_t uMaxPixels = DEFAULT_MAX_PIXELS;
    std::string strThreshold = "otsu";
    std::string strResolution;
    std::string strPageSize;
    bool bFit = false;
    std::string strTitle, strAuthor;
    std::string strSltp;  // of JBIG2 inputs; empty: as jb2 decode chooses
    bool bStrict = false;
    bool bEmbedded = false;
};

// T.88's nominal AT pixels of each template.
Codecs::FILEJBIG2OPTIONS SaveOptions(const PdfArgs& args) {
    Codecs::FILEJBIG2OPTIONS options{};
    options.ucTemplateType = static_cast<uint8_t>(args.nTemplate);
    // Template 0 has four adaptive pixels, the others one. What is not set here stays zero from
    // the initialisation above.
    if (args.nTemplate == 0) {
        options.GBATX1 = 3, options.GBATY1 = -1, options.GBATX2 = -3, options.GBATY2 = -1;
        options.GBATX3 = 2, options.GBATY3 = -2, options.GBATX4 = -2, options.GBATY4 = -2;
    } else {
        // Template 1 gets the pixel 3,-1; templates 2 and 3 get 2,-1.
        options.GBATX1 = static_cast<int8_t>(args.nTemplate == 1 ? 3 : 2), options.GBATY1 = -1;
    }
    // PDF readers decode with T.88's context numbering, so typical prediction always uses it
    // (also where --optimize turns it on).
    options.uSaveFlags = Codecs::SAVE_EMBEDDED | Codecs::SAVE_T88_SLTP | (args.bTpgdon ? Codecs::SAVE_TPGDON : 0u);
    return options;
}

// A page waiting to be coded (bitmap) or coded already (image.jbig2Embedded).
struct PendingPage {
    std::string strName;  // for messages
    Bitmap bitmap;
    // Set by AddBitmap only. A page passed through keeps false and an empty bitmap, and CodePages
    // goes by this flag when it picks its work.
    bool bCode = false;
    PdfImage image;
};

// What the stages share. It refers to the arguments without copying them, so they must outlive the
// run. The order of pages is the order in the PDF: coding fills each entry in place and never
// moves it.
struct PdfRun {
    const PdfArgs& args;
    Codecs::FILEJBIG2OPTIONS options;
    Tavrix::Cli::ImageInputOptions input;
    Tavrix::Cli::Jbig2ReadOptions jbig2;
    std::optional<std::pair<double, double>> resolution;  // --resolution, dots per inch
    unsigned uJobs = 1;
    std::vector<PendingPage> pages;
};

// Sets the page's size in pixels and its resolution (--resolution, else the file's when
// both directions give one, else the writer's 300 dpi).
void PlaceImage(const PdfRun& run, PdfImage& image, uint32_t uWidth, uint32_t uHeight, double dXDpi, double dYDpi) {
    image.uWidth = uWidth;
    image.uHeight = uHeight;
    // The option wins over whatever the file says. Otherwise both directions must be above 0: a
    // file that gives 200 across and 0 down is treated as giving none, and the image keeps its
    // preset values.
    if (run.resolution) {
        image.dXDpi = run.resolution->first;
        image.dYDpi = run.resolution->second;
    } else if (dXDpi > 0 && dYDpi > 0) {
        image.dXDpi = dXDpi;
        image.dYDpi = dYDpi;
    }
}

// Takes over the bitmap and queues it for CodePages. False means the reason has been reported, and
// it ends the whole run, not just this page.
bool AddBitmap(PdfRun& run, const std::string& strName, Bitmap bitmap) {
    const BitmapHandle* pHandle = bitmap.Handle();
    // Decided before coding: a PDF page needs pixels.
    if (pHandle->Width == 0 || pHandle->Height == 0) {
        ReportFailure(strName, "the image is empty (" + std::to_string(pHandle->Width) + " x " +
                                   std::to_string(pHandle->Height) + " pixels): a PDF page needs pixels");
        return false;
    }
    PendingPage page;
    page.strName = strName;
    PlaceImage(run, page.image, static_cast<uint32_t>(pHandle->Width), static_cast<uint32_t>(pHandle->Height),
               pHandle->XResolution, pHandle->YResolution);
    // The size and resolution were read through the handle before this move; pHandle must not be
    // used after it.
    page.bitmap = std::move(bitmap);
    page.bCode = true;
    run.pages.push_back(std::move(page));
    return true;
}

// A JBIG2 input: its pages as PDF takes them when it can, else decoded to be coded again
// (a file whose typical prediction uses the native SLTP numbering, which PDF readers
// misread, or one whose segments do not split into pages).
bool AddJbig2(PdfRun& run, const std::string& strIn, const std::string& strName, std::vector<uint8_t> bytes) {
    // A copy for this input alone: the step below may mark it as embedded and load its globals,
    // and the next input must start from the command's own settings.
    Tavrix::Cli::Jbig2ReadOptions jbig2 = run.jbig2;
    std::string strWhy;
    if (!Tavrix::Cli::PrepareJbig2Input(strIn, "", jbig2, strWhy)) {
        ReportFailure(strName, strWhy);
        return false;
    }
    // With several inputs, --embedded names the headerless ones: a file header wins.
    const size_t uHead = std::min(bytes.size(), Tavrix::Cli::FORMAT_PROBE_BYTES);
    // The bytes overrule both --embedded and the file's name. Globals loaded for the name are
    // dropped too, since a file with its own header is read without them.
    if (Tavrix::Cli::DetectFormat(std::span<const uint8_t>(bytes.data(), uHead)) == ImageFormat::Jbig2) {
        jbig2.bEmbedded = false;
        jbig2.globals.clear();
    }
    Tavrix::T88::PdfJbig2Parts parts;
    // False is not an error here: it leads to the decoding further down.
    if (Tavrix::Jbig2Read::PassThroughForPdf(bytes, jbig2, parts)) {
        // All pages of this file point to one shared buffer, so the globals are held once however
        // many pages there are.
        const auto globals = std::make_shared<const std::vector<uint8_t>>(std::move(parts.globals));
        for (size_t u = 0; u < parts.pages.size(); ++u) {
            Tavrix::T88::PdfJbig2Page& part = parts.pages[u];
            const std::string strPage = Tavrix::Cli::PageName(strName, u + 1, parts.pages.size() > 1);
            // The limit holds for pages that pass through too, as it does when they are decoded.
            if (!Tavrix::ImageIo::WithinPixelLimit(part.uWidth, part.uHeight, jbig2.uMaxPixels)) {
                ReportFailure(strPage, Tavrix::Cli::ResultMessage(HOST_RESULT_TOO_LARGE));
                return false;
            }
            // The same refusal as in AddBitmap, made here because pages that pass through never go
            // that way.
            if (part.uWidth == 0 || part.uHeight == 0) {
                ReportFailure(strPage, "the image is empty (" + std::to_string(part.uWidth) + " x " +
                                           std::to_string(part.uHeight) + " pixels): a PDF page needs pixels");
                return false;
            }
            PendingPage page;
            page.strName = strPage;
            PlaceImage(run, page.image, part.uWidth, part.uHeight, part.uXDpi, part.uYDpi);
            // With the stream filled and bCode left false, CodePages leaves this page alone. The
            // message below takes its size from the new place, as the part's own stream has been
            // moved away.
            page.image.jbig2Embedded = std::move(part.stream);
            page.image.jbig2Globals = globals;
            VerboseLine("jb2: " + strPage + ": " + std::to_string(part.uWidth) + " x " + std::to_string(part.uHeight) +
                        ", " + std::to_string(page.image.jbig2Embedded.size()) + " bytes passed through as they are");
            run.pages.push_back(std::move(page));
        }
        return true;
    }
    // Decoded (a page for every page of the file) to be coded again.
    std::vector<Tavrix::Cli::Jbig2Page> pages;
    // From here on the pages are ordinary bitmaps. They lose their original coding and are coded
    // again with this run's options, under the page numbers the decoder gave.
    std::string strError;
    if (!Tavrix::Cli::DecodeJbig2Pages(bytes, jbig2, pages, strError)) {
        ReportFailure(strName, strError);
        return false;
    }
    for (Tavrix::Cli::Jbig2Page& page : pages)
        if (!AddBitmap(run, Tavrix::Cli::PageName(strName, page.uNumber, pages.size() > 1), std::move(page.bitmap)))
            return false;
    return true;
}

// Reads one input whole and sends it down one of two ways: JBIG2 to AddJbig2, images through
// ReadPages to AddBitmap. Both end in run.pages, so calling this in input order keeps the pages in
// order.
bool AddInput(PdfRun& run, const std::string& strIn) {
    const std::string strName = DisplayName(strIn, false);
    std::vector<uint8_t> bytes;
    std::string strError;
    if (!Tavrix::Cli::ReadWholeFile(strIn, bytes, strError)) {
        ReportFailure(strName, strError);
        return false;
    }
    // A file may be shorter than the probe, so the span is cut to what was read.
    const size_t uHead = std::min(bytes.size(), Tavrix::Cli::FORMAT_PROBE_BYTES);
    ImageFormat format = Tavrix::Cli::ChooseInputFormat(std::span<const uint8_t>(bytes.data(), uHead), strIn);
    // A recognised format stands even with --embedded, so images and headerless streams can be
    // mixed in one command. Only unknown bytes are taken for JBIG2, and only when the option or
    // the name says so.
    if (format == ImageFormat::Unknown && (run.jbig2.bEmbedded || Tavrix::Cli::IsEmbeddedName(strIn)))
        format = ImageFormat::Jbig2;
    if (format == ImageFormat::Jbig2) return AddJbig2(run, strIn, strName, std::move(bytes));
    if (format != ImageFormat::Pbm && format != ImageFormat::Png && format != ImageFormat::Tiff) {
        strError = Tavrix::Cli::UnreadableInputText(format, bytes, "a PBM, PGM, PPM, PNG, TIFF or JBIG2 image");
        // An empty file gets no such hint, as no option could make it readable.
        if (format == ImageFormat::Unknown && !bytes.empty())
            strError += " (a headerless JBIG2 stream needs --embedded)";
        ReportFailure(strName, strError);
        return false;
    }
    Tavrix::Cli::ImageInput input;
    // The bytes move into the input here, so the messages that need them have to come earlier.
    if (!input.Open(std::move(bytes), strIn, run.input, strError)) {
        ReportFailure(strName, strError);
        return false;
    }
    return ReadPages(input, strName, [&run](InputPage& page, const std::string& strPage, bool) {
        // Zero is how PlaceImage recognises a missing resolution. Without this, whatever values
        // the bitmap carries would pass for the image's own.
        if (!page.bHasResolution) page.bitmap.Handle()->XResolution = page.bitmap.Handle()->YResolution = 0;
        return AddBitmap(run, strPage, std::move(page.bitmap));
    });
}

// --symbols: the pages that need coding coded together, the glyphs they share in one
// JBIG2Globals stream.
bool CodeSymbolPages(PdfRun& run, const std::vector<size_t>& todo, const std::string& strOutName) {
    // The encoder gets pointers into run.pages, so that vector must not grow until the call is
    // over.
    std::vector<const Bitmap*> bitmaps;
    for (const size_t u : todo) bitmaps.push_back(&run.pages[u].bitmap);
    Tavrix::T88::Symbols::EmbeddedStreams streams;
    std::string strError;
    // One call covers every page, because sharing glyphs needs them all at once. A failure is
    // therefore reported under the output's name, not a page's.
    if (!Tavrix::Optimize::SymbolEncodeStreams(bitmaps, streams, strError, run.args.uLossy))
        return ReportFailure(strOutName, strError), false;
    const auto globals = std::make_shared<const std::vector<uint8_t>>(std::move(streams.globals));
    for (size_t i = 0; i < todo.size(); ++i) {
        PendingPage& page = run.pages[todo[i]];
        page.image.jbig2Embedded = std::move(streams.pages[i]);
        // When the pages share nothing the pointer stays unset, so the image carries no reference
        // to an empty stream.
        if (!globals->empty()) page.image.jbig2Globals = globals;
        // The pixels are no longer needed once the stream exists, so their memory is given back
        // now.
        page.bitmap = Bitmap();
    }
    return true;
}

// Codes the pages that need it, up to run.uJobs at once; false when one fails.
bool CodePages(PdfRun& run, const std::string& strOutName) {
    // Indices, not copies: passed-through pages are skipped, while the coded ones keep their place
    // among them.
    std::vector<size_t> todo;
    for (size_t u = 0; u < run.pages.size(); ++u)
        if (run.pages[u].bCode) todo.push_back(u);
    // Symbol coding takes all pages together, so it uses neither the threads below nor the choice
    // made by --optimize. With nothing to code it succeeds at once.
    if (run.args.bSymbols) return todo.empty() || CodeSymbolPages(run, todo, strOutName);
    std::atomic<size_t> uNext{0};
    std::atomic<bool> bFailed{false};
    const auto worker = [&] {
        // Each fetch_add hands an index to one worker only. With 3 pages and 2 workers the values
        // 0, 1 and 2 are work, while 3 and 4 end the two loops. The failure flag is tested first,
        // so no new page is claimed after a failure.
        for (size_t i; !bFailed && (i = uNext.fetch_add(1)) < todo.size();) {
            // No lock is needed: each worker touches only the page it claimed, and the vector
            // keeps its size while they run.
            PendingPage& page = run.pages[todo[i]];
            std::vector<uint8_t> coded;
            int32_t nResult;
            if (run.args.bOptimize) {
                Tavrix::Optimize::OptimizeResult best;
                nResult = Tavrix::Optimize::OptimizeSave(page.bitmap, run.options, 1, best);
                coded = std::move(best.bytes);
            } else {
                nResult = Tavrix::Optimize::SaveToMemory(page.bitmap, run.options, coded);
            }
            if (nResult != Codecs::RESULT_SUCCESS) {
                ReportFailure(page.strName, nResult);
                // Stops the others from claiming more, but pages already being coded are finished,
                // so more than one failure may be reported.
                bFailed = true;
                return;
            }
            VerboseLine("jb2: " + page.strName + ": " + std::to_string(page.image.uWidth) + " x " +
                        std::to_string(page.image.uHeight) + " to " + std::to_string(coded.size()) + " bytes");
            page.image.jbig2Embedded = std::move(coded);
            // Releasing each bitmap as soon as it is coded lowers memory use while the remaining
            // pages are still waiting.
            page.bitmap = Bitmap();
        }
    };
    InstallKernel();  // the codec's kernel table, before any thread
    // There is no use for more threads than pages. With 4 jobs and 10 pages this gives 4, with 2
    // pages 2, and with none 0, in which case the worker below returns at once.
    const size_t uThreads = std::min<size_t>(run.uJobs, todo.size());
    std::vector<std::thread> threads;
    // Counting starts at 1 because the calling thread works as well: 4 jobs mean three new threads
    // and this one.
    for (size_t t = 1; t < uThreads; ++t) threads.emplace_back(worker);
    worker();
    // The workers use local variables of this function by reference, so all must have ended before
    // it returns. Destroying a thread that was not joined would also end the program.
    for (std::thread& thread : threads) thread.join();
    return !bFailed;
}

// Checks options first, then names, then reads, codes and writes. The output is written by the
// last step alone, so an earlier failure leaves an existing file as it was.
int RunPdf(const PdfArgs& args) {
    // The values follow the order of PdfRun's fields, so a new or moved field there needs the same
    // change here.
    PdfRun run{args, SaveOptions(args), {}, {}, std::nullopt, 1, {}};
    std::string strError;
    // Every option is checked before anything is read.
    const auto threshold = Tavrix::ImageIo::ParseThreshold(args.strThreshold, strError);
    if (!threshold) return ReportUsage("pdf", strError);
    if (args.uLossy > 0 && !args.bSymbols) return ReportUsage("pdf", "--lossy needs --symbols");
    if (args.uLossy > 3) return ReportUsage("pdf", "--lossy takes a level from 1 to 3");
    Tavrix::Pdf::PdfOptions pdfOptions;
    // An empty string means the option was not given. The page size then stays unset, and --fit
    // has nothing to scale to, so it is refused.
    if (!args.strPageSize.empty()) {
        pdfOptions.pageSize = Tavrix::Pdf::ParsePageSize(args.strPageSize, strError);
        if (!pdfOptions.pageSize) return ReportUsage("pdf", strError);
    } else if (args.bFit) {
        return ReportUsage("pdf", "--fit scales each image to the page that --page-size sets");
    }
    pdfOptions.bFit = args.bFit;
    pdfOptions.strTitle = args.strTitle;
    pdfOptions.strAuthor = args.strAuthor;
    if (!args.strResolution.empty()) {
        const auto resolution = ParseResolution(args.strResolution);
        // A value that does not parse and one that is not positive get the same message. Zero
        // cannot be let through, since PlaceImage applies this resolution without testing it.
        if (!resolution || resolution->first <= 0 || resolution->second <= 0)
            return ReportUsage(
                "pdf", "--resolution takes X or X,Y in dots per inch, above 0, not '" + args.strResolution + "'");
        run.resolution = std::pair<double, double>(resolution->first, resolution->second);
    }
    run.input.threshold = *threshold;
    run.input.uMaxPixels = args.uMaxPixels;
    run.jbig2.uMaxPixels = args.uMaxPixels;
    // Without --sltp the reader's own default is left alone. The parser admits only two words, so
    // anything but t88 is native.
    if (!args.strSltp.empty()) run.jbig2.bT88Sltp = args.strSltp == "t88";
    run.jbig2.bStrict = args.bStrict;
    run.jbig2.bEmbedded = args.bEmbedded;
    run.uJobs = args.uJobs == 0 ? DefaultJobs() : args.uJobs;

    const std::string strOutName = DisplayName(args.strOut, true);
    // Every input is compared with the output before the first is read, so a clash among many
    // files shows up before any work is done.
    for (const std::string& strIn : args.inputs)
        if (Tavrix::Cli::SameFile(strIn, args.strOut))
            return ReportFailure(DisplayName(strIn, false), "the output " + args.strOut + " would replace the input");
    if (const std::string strWhy =
            Tavrix::Cli::UnwrittenOutputText(args.strOut, {Tavrix::Cli::ImageFormat::Pdf}, "PDF (.pdf)");
        !strWhy.empty())
        return ReportUsage("pdf", strWhy);
    // The first input that fails ends the run: a PDF with missing pages is never written.
    for (const std::string& strIn : args.inputs)
        if (!AddInput(run, strIn)) return EXIT_FAILED;
    if (!CodePages(run, strOutName)) return EXIT_FAILED;

    std::vector<PdfImage> images;
    images.reserve(run.pages.size());
    // The images move out in page order, whether they were coded or passed through. After this,
    // run.pages holds only names and empty shells.
    for (PendingPage& page : run.pages) images.push_back(std::move(page.image));
    std::vector<uint8_t> pdf;
    // The whole document is built in memory first, so a failure while building it never reaches
    // the output file.
    if (!Tavrix::Pdf::BuildPdf(images, pdf, strError, pdfOptions)) return ReportFailure(strOutName, strError);
    if (!Tavrix::Cli::WriteFileAtomically(args.strOut, pdf, strError)) return ReportFailure(strOutName, strError);
    VerboseLine("jb2: " + strOutName + ": " + std::to_string(images.size()) +
                (images.size() == 1 ? " page, " : " pages, ") + std::to_string(pdf.size()) + " bytes");
    return EXIT_OK;
}

}  // namespace

void RegisterPdfCommand(CLI::App& app, int& nExit) {
    // The callback shares ownership of the options, which must last until parsing is done, after
    // this function has returned.
    auto pArgs = std::make_shared<PdfArgs>();
    CLI::App* pCommand = app.add_subcommand(
        "pdf", "Put images (PBM, PGM, PPM, PNG, TIFF or JBIG2) into a PDF, one page per image or page, coded as JBIG2");
    pCommand
        ->add_option("IN", pArgs->inputs,
                     "Input images ('-' for standard input); each page of a TIFF, netpbm stream or JBIG2 file a page")
        ->required();
    pCommand->add_option("-o,--output", pArgs->strOut, "PDF file to write ('-' for standard output)")->required();
    pCommand
        ->add_option("--threshold", pArgs->strThreshold,
                     "Gray and colour input: N (0 to 255), otsu, or sauvola[=WINDOW[,K]], as for jb2 encode")
        ->capture_default_str();
    pCommand->add_option("--resolution", pArgs->strResolution,
                         "X[,Y] dots per inch of every page, whatever the images say (default: theirs, else 300)");
    pCommand->add_option("--page-size", pArgs->strPageSize,
                         "A4, letter or WxH (pt, or with mm, cm, in): every page this size, the image centred");
    pCommand->add_flag("--fit", pArgs->bFit, "With --page-size: scale each image to the page, proportions kept");
    pCommand->add_option("--title", pArgs->strTitle, "The document's title (UTF-8)");
    pCommand->add_option("--author", pArgs->strAuthor, "The document's author (UTF-8)");
    // This option and --tpgdon are kept in variables because --optimize, which picks the coding
    // itself, excludes both. The range check is what lets SaveOptions treat every template but 0
    // and 1 as 2 or 3.
    CLI::Option* pTemplate =
        pCommand->add_option("--template", pArgs->nTemplate, "GBTEMPLATE 0 to 3 (T.88's nominal AT pixels)")
            ->check(CLI::Range(0, 3))
            ->capture_default_str();
    CLI::Option* pTpgdon = pCommand->add_flag(
        "--tpgdon", pArgs->bTpgdon, "Typical prediction (TPGDON), with the SLTP context numbered as T.88 numbers it");
    pCommand
        ->add_flag("--optimize", pArgs->bOptimize,
                   "Code each image the way that gives the smallest stream (as jb2 encode --optimize)")
        ->excludes(pTemplate, pTpgdon);
    pCommand->add_flag("--symbols", pArgs->bSymbols,
                       "Symbol coding, lossless: each distinct glyph coded once, the glyphs of several pages in "
                       "one shared dictionary (JBIG2Globals)");
    // Plain --lossy gives 2, --lossy=3 gives 3, and without the flag the value stays 0. The parser
    // sets no upper limit here, so RunPdf turns down a 4.
    pCommand->add_flag("--lossy{2}", pArgs->uLossy,
                       "With --symbols: glyphs that cannot differ in any stroke from their class's symbol are shown as "
                       "that symbol (LEVEL 1 to 3, default 2)");
    // The user cannot pass 0, which leaves that value free to mean that the option was not given.
    pCommand->add_option("--jobs", pArgs->uJobs, "Pages coded at once (default: the number of processors)")
        ->check(CLI::PositiveNumber);
    pCommand->add_option("--max-pixels", pArgs->uMaxPixels, "Refuse input pages of more pixels than this")
        ->default_val(DEFAULT_MAX_PIXELS)
        ->check(CLI::PositiveNumber);
    pCommand
        ->add_option("--sltp", pArgs->strSltp,
                     "JBIG2 inputs: context of the typical-prediction bit, native or t88 (default as jb2 decode)")
        ->check(CLI::IsMember({"native", "t88"}));
    // Kept for --embedded to exclude: the codec's reader alone and headerless streams cannot be
    // asked for together.
    CLI::Option* pStrict =
        pCommand->add_flag("--strict", pArgs->bStrict,
                           "JBIG2 inputs: decoded by the codec's reader alone (no T.88 library, no passing through)");
    pCommand
        ->add_flag("--embedded", pArgs->bEmbedded,
                   "JBIG2 inputs are headerless streams, as a PDF embeds them (a .jb2e input always is, with the "
                   ".jb2g beside it as its globals)")
        ->excludes(pStrict);
    AddVerbosityOptions(*pCommand, "say what each page came to");
    pCommand->footer(
        "Each page's size comes from its image's resolution; an image that gives none (a PBM) is taken as 300 dpi "
        "unless --resolution says otherwise. JBIG2 files that PDF takes as they are go in without being decoded.");
    // RunPdf takes the options by reference; the shared object captured here keeps them alive for
    // the whole run.
    pCommand->callback([pArgs, &nExit] { nExit = RunPdf(*pArgs); });
}

}  // namespace Tavrix::Cli
