// jb2 pdf IN... -o OUT.pdf: one PDF page per input image, each page one JBIG2Decode image
// coded by this codec in the embedded form.
#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "cli/common.hpp"
#include "cli/file_io.hpp"
#include "cli/image_read.hpp"
#include "entry/result.hpp"
#include "pdf/pdf_writer.hpp"
#include "kernel/requests.hpp"
#include "kernel/streams.hpp"

namespace Jb2Cli {
namespace {

using namespace Tavrix::Kernel;
using Tavrix::Pdf::BuildPdf;
using Tavrix::Pdf::PdfImage;

struct PdfArgs {
    std::vector<std::string> inputs;
    std::string strOut;
    int nTemplate = 0;
    bool bTpgdon = false;
    uint64_t uMaxPixels = DEFAULT_MAX_PIXELS;
    std::string strSltp;  // of JBIG2 inputs; empty: as jb2 decode chooses
    bool bStrict = false;
    bool bEmbedded = false;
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
    Tavrix::Cli::InputImageOptions input;
    input.jbig2.uMaxPixels = args.uMaxPixels;
    if (!args.strSltp.empty()) input.jbig2.bT88Sltp = args.strSltp == "t88";
    input.jbig2.bStrict = args.bStrict;
    input.jbig2.bEmbedded = args.bEmbedded;
    const Codecs::FILEJBIG2OPTIONS options = SaveOptions(args);

    for (const std::string& strIn : args.inputs)
        if (Tavrix::Cli::SameFile(strIn, args.strOut))
            return ReportFailure(strIn, "the output " + args.strOut + " would replace the input");
    std::vector<PdfImage> images;
    for (const std::string& strIn : args.inputs) {
        Bitmap bitmap;
        std::string strError;
        if (!Tavrix::Cli::ReadInputImage(strIn, input, bitmap, strError)) return ReportFailure(strIn, strError);
        // Decided before coding: a PDF page needs pixels.
        if (bitmap.Handle()->Width == 0 || bitmap.Handle()->Height == 0)
            return ReportFailure(strIn, "the image is empty (" + std::to_string(bitmap.Handle()->Width) + " x " +
                                            std::to_string(bitmap.Handle()->Height) + " pixels): a PDF page needs pixels");
        MemoryRedirects memory;
        const int32_t nSaved = SaveFile(memory, "page", bitmap, options);
        if (nSaved != Codecs::RESULT_SUCCESS) return ReportFailure(strIn, nSaved);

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
    }

    std::vector<uint8_t> pdf;
    std::string strError;
    if (!BuildPdf(images, pdf, strError)) return ReportFailure(args.strOut, strError);
    if (!Tavrix::Cli::WriteFileAtomically(args.strOut, pdf, strError)) return ReportFailure(args.strOut, strError);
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
        pCommand->add_flag("--strict", pArgs->bStrict, "JBIG2 inputs: the codec's reader alone, no re-laying out");
    pCommand->add_flag("--embedded", pArgs->bEmbedded, "JBIG2 inputs are headerless streams, as a PDF embeds them")
        ->excludes(pStrict);
    pCommand->footer("Each page's size comes from its image's resolution; 300 dpi when it gives none.");
    pCommand->callback([pArgs, &nExit] { nExit = RunPdf(*pArgs); });
}

}  // namespace Jb2Cli
