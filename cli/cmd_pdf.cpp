// jb2 pdf IN... -o OUT.pdf: one PDF page per input image, each page one JBIG2Decode image
// coded by this codec in the embedded form.
#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "cli/common.hpp"
#include "cli/file_io.hpp"
#include "cli/formats.hpp"
#include "cli/image_read.hpp"
#include "cli/symbols_encode.hpp"
#include "entry/result.hpp"
#include "kernel/pdf_writer.hpp"
#include "kernel/requests.hpp"
#include "kernel/streams.hpp"

namespace Jb2Cli {
namespace {

using namespace Tavrix::Kernel;

struct PdfArgs {
    std::vector<std::string> inputs;
    std::string strOut;
    int nTemplate = 0;
    bool bTpgdon = false;
    uint64_t uMaxPixels = DEFAULT_MAX_PIXELS;
    std::string strSltp;  // of JBIG2 inputs; empty: as jb2 decode chooses
    bool bStrict = false;
    bool bEmbedded = false;
    bool bSymbols = false;  // symbol coding, the symbols of several pages in JBIG2Globals
    unsigned uLossy = 0;    // with bSymbols: --lossy's level
};

// T.88's nominal AT pixels of each template.
Codecs::FILEJBIG2OPTIONS SaveOptions(const PdfArgs& args) {
    Codecs::FILEJBIG2OPTIONS options{};
    options.ucTemplateType = static_cast<uint8_t>(args.nTemplate);
    if (args.nTemplate == 0) {
        options.GBATX1 = 3, options.GBATY1 = -1, options.GBATX2 = -3, options.GBATY2 = -1;
        options.GBATX3 = 2, options.GBATY3 = -2, options.GBATX4 = -2, options.GBATY4 = -2;
    } else {
        options.GBATX1 = static_cast<int8_t>(args.nTemplate == 1 ? 3 : 2), options.GBATY1 = -1;
    }
    // PDF readers decode with T.88's context numbering, so typical prediction always uses it.
    options.uSaveFlags = Codecs::SAVE_EMBEDDED | (args.bTpgdon ? Codecs::SAVE_TPGDON | Codecs::SAVE_T88_SLTP : 0u);
    return options;
}

int RunPdf(const PdfArgs& args) {
    if (args.uLossy > 0 && !args.bSymbols) return ReportUsage("pdf", "--lossy needs --symbols");
    if (args.uLossy > 3) return ReportUsage("pdf", "--lossy takes a level from 1 to 3");
    Tavrix::Cli::InputImageOptions input;
    input.jbig2.uMaxPixels = args.uMaxPixels;
    if (!args.strSltp.empty()) input.jbig2.bT88Sltp = args.strSltp == "t88";
    input.jbig2.bStrict = args.bStrict;
    input.jbig2.bEmbedded = args.bEmbedded;
    const Codecs::FILEJBIG2OPTIONS options = SaveOptions(args);

    const std::string strOutName = DisplayName(args.strOut, true);
    for (const std::string& strIn : args.inputs)
        if (Tavrix::Cli::SameFile(strIn, args.strOut))
            return ReportFailure(DisplayName(strIn, false), "the output " + args.strOut + " would replace the input");
    if (const std::string strWhy =
            Tavrix::Cli::UnwrittenOutputText(args.strOut, {Tavrix::Cli::ImageFormat::Pdf}, "PDF (.pdf)");
        !strWhy.empty())
        return ReportUsage("pdf", strWhy);
    std::vector<PdfImage> images;
    std::vector<Bitmap> symbolPages;  // --symbols: every page, coded together at the end
    symbolPages.reserve(args.inputs.size());
    for (const std::string& strIn : args.inputs) {
        std::vector<Tavrix::Cli::Jbig2Page> pages;
        std::string strError;
        // A JBIG2 input of several pages gives a PDF page for each.
        if (!Tavrix::Cli::ReadInputPages(strIn, input, pages, strError))
            return ReportFailure(DisplayName(strIn, false), strError);
        for (Tavrix::Cli::Jbig2Page& page : pages) {
            Bitmap& bitmap = page.bitmap;
            // Decided before coding: a PDF page needs pixels.
            if (bitmap.Handle()->Width == 0 || bitmap.Handle()->Height == 0)
                return ReportFailure(DisplayName(strIn, false),
                                     "the image is empty (" + std::to_string(bitmap.Handle()->Width) + " x " +
                                         std::to_string(bitmap.Handle()->Height) + " pixels): a PDF page needs pixels");
            MemoryRedirects memory;
            if (!args.bSymbols) {
                const int32_t nSaved = SaveFile(memory, "page", bitmap, options);
                if (nSaved != Codecs::RESULT_SUCCESS) return ReportFailure(DisplayName(strIn, false), nSaved);
            }

            const BitmapHandle* pHandle = bitmap.Handle();
            PdfImage image;
            image.uWidth = static_cast<uint32_t>(pHandle->Width);
            image.uHeight = static_cast<uint32_t>(pHandle->Height);
            // A resolution only counts when both directions give one; else the writer's 300 dpi.
            if (pHandle->XResolution > 0 && pHandle->YResolution > 0) {
                image.dXDpi = pHandle->XResolution;
                image.dYDpi = pHandle->YResolution;
            }
            image.jbig2Embedded = std::move(memory.Data());
            images.push_back(std::move(image));
            if (args.bSymbols) symbolPages.push_back(std::move(bitmap));
        }
    }
    if (args.bSymbols) {
        std::vector<const Bitmap*> pages;
        for (const Bitmap& b : symbolPages) pages.push_back(&b);
        Tavrix::T88::Symbols::EmbeddedStreams streams;
        std::string strError;
        if (!Tavrix::Cli::SymbolEncodeStreams(pages, streams, strError, args.uLossy))
            return ReportFailure(strOutName, strError);
        auto globals = std::make_shared<const std::vector<uint8_t>>(std::move(streams.globals));
        for (size_t i = 0; i < images.size(); ++i) {
            images[i].jbig2Embedded = std::move(streams.pages[i]);
            if (!globals->empty()) images[i].jbig2Globals = globals;
        }
    }

    std::vector<uint8_t> pdf;
    std::string strError;
    if (!BuildPdf(images, pdf, strError)) return ReportFailure(strOutName, strError);
    if (!Tavrix::Cli::WriteFileAtomically(args.strOut, pdf, strError)) return ReportFailure(strOutName, strError);
    return EXIT_OK;
}

}  // namespace

void RegisterPdfCommand(CLI::App& app, int& nExit) {
    auto pArgs = std::make_shared<PdfArgs>();
    CLI::App* pCommand =
        app.add_subcommand("pdf", "Put images (PBM or JBIG2) into a PDF, one page each, coded as JBIG2");
    pCommand->add_option("IN", pArgs->inputs, "Input images, one page each ('-' for standard input)")->required();
    pCommand->add_option("-o,--output", pArgs->strOut, "PDF file to write ('-' for standard output)")->required();
    pCommand->add_option("--template", pArgs->nTemplate, "GBTEMPLATE 0 to 3 (T.88's nominal AT pixels)")
        ->check(CLI::Range(0, 3))
        ->capture_default_str();
    pCommand->add_flag("--tpgdon", pArgs->bTpgdon,
                       "Typical prediction (TPGDON), with the SLTP context numbered as T.88 numbers it");
    pCommand->add_option("--max-pixels", pArgs->uMaxPixels, "Refuse input pages of more pixels than this")
        ->default_val(DEFAULT_MAX_PIXELS)
        ->check(CLI::PositiveNumber);
    pCommand
        ->add_option("--sltp", pArgs->strSltp,
                     "JBIG2 inputs: context of the typical-prediction bit, native or t88 (default as jb2 decode)")
        ->check(CLI::IsMember({"native", "t88"}));
    CLI::Option* pStrict =
        pCommand->add_flag("--strict", pArgs->bStrict, "JBIG2 inputs: the codec's reader alone, no T.88 library");
    pCommand->add_flag("--embedded", pArgs->bEmbedded, "JBIG2 inputs are headerless streams, as a PDF embeds them")
        ->excludes(pStrict);
    pCommand->add_flag("--symbols", pArgs->bSymbols,
                       "Symbol coding, lossless: each distinct glyph coded once, the glyphs of several pages in "
                       "one shared dictionary (JBIG2Globals)");
    pCommand->add_flag("--lossy{2}", pArgs->uLossy,
                       "With --symbols: glyphs that cannot differ in any stroke from their class's symbol are shown as "
                       "that symbol (LEVEL 1 to 3, default 2)");
    pCommand->footer("Each page's size comes from its image's resolution; 300 dpi when it gives none.");
    pCommand->callback([pArgs, &nExit] { nExit = RunPdf(*pArgs); });
}

}  // namespace Jb2Cli
