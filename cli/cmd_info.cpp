// jb2 info FILE...: what each file's headers announce, without decoding it: for JBIG2 files
// the page and its generic regions, for the images the tool reads (PBM, PGM, PPM, PNG,
// TIFF) what kind of image each page is.
#include <algorithm>
#include <iomanip>
#include <iostream>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/commands.hpp"
#include "cli/common.hpp"
#include "cli/file_io.hpp"
#include "cli/formats.hpp"
#include "cli/jbig2_read.hpp"
#include "entry/result.hpp"
#include "imageio/netpbm.hpp"
#include "imageio/png_io.hpp"
#include "imageio/tiff_io.hpp"
#include "kernel/requests.hpp"
#include "kernel/streams.hpp"
#include "t88/decoder.hpp"
#include "t88/error.hpp"

namespace Tavrix::Cli {
namespace {

// The option parser fills one of these, and it then travels by value: RunInfo sets strFile for
// each input, and InfoOne turns bEmbedded on or fills globals in its own copy. What one file
// needed therefore never carries over to the next.
struct InfoArgs {
    std::vector<std::string> files;
    std::string strFile;  // the one being described
    bool bJson = false;
    bool bStrict = false;
    bool bEmbedded = false;
    bool bSegments = false;
    std::vector<uint8_t> globals;  // of a .jb2e, its .jb2g
};

// What the T.88 library finds in the segment headers of a file not in the codec's layout.
struct T88Summary {
    // Describe builds a summary only when there is at least one page, so code that finds a summary
    // can count on pages not being empty.
    std::vector<Tavrix::T88::PageSummary> pages;
    std::vector<Tavrix::T88::SegmentHeader> segments;
    std::vector<std::pair<std::string, unsigned>> holds;  // segment type names and counts, in first-seen order
    bool bHostResolution = false;                         // the pages hold dots per inch (the codec's layout)
};

using Tavrix::Jbig2Read::PageDpi;

// What the headers announce. A file in the codec's layout (or any, with --strict) is
// described by the codec; any other by its page information segments, walked by the T.88
// library, the first page's size and resolution (dots per inch) in the codec's words.
int32_t Describe(const InfoArgs& args, Tavrix::Kernel::FILEINFO& info, std::optional<T88Summary>& t88,
                 std::string& strWhy) {
    // The codec opens the file by its path here. Neither strWhy nor t88 is touched, so a refusal
    // reaches the user through the result number alone, and the output has no page list.
    if (args.bStrict) {
        Tavrix::Kernel::FileRedirects files;
        return Tavrix::Kernel::DescribeFile(files, args.strFile.c_str(), info);
    }
    std::vector<uint8_t> bytes;
    int32_t nRead = 0;
    // A failed read leaves strWhy empty, so InfoOne words the message from the number in nRead.
    if (!Tavrix::Cli::ReadJbig2Bytes(args.strFile, bytes, nRead)) return nRead;
    // A headerless stream has no file header to compare, so --embedded skips this test. Otherwise
    // bytes in the codec's layout go straight on, and only the others are asked whether they are
    // some other kind of file.
    if (!args.bEmbedded && !Tavrix::T88::IsStrictLayout(bytes)) {
        // Not a JBIG2 file at all: the codec's refusal, with what the bytes are instead.
        strWhy = Tavrix::Cli::NotJbig2Text(bytes);
        // InfoOne looks at strWhy before the number, so this text is what the user reads, while
        // the codec's own verdict is still returned for the caller.
        if (!strWhy.empty()) {
            Tavrix::Kernel::MemoryRedirects memory(bytes);
            return Tavrix::Kernel::DescribeStream(memory, memory.Handle(), info);
        }
    }
    Tavrix::Jbig2Read::Jbig2Description more;
    // The globals matter only to a stream that has a .jb2g beside it; for other input the vector
    // is empty.
    const int32_t nResult = Tavrix::Jbig2Read::DescribeJbig2(bytes, args.bEmbedded, info, strWhy, &more, args.globals);
    // The vectors are moved out of the description, so nothing may read them from it after this.
    // With no pages t88 stays empty, and InfoOne then reports one page and leaves out the page
    // list.
    if (!more.pages.empty())
        t88 = T88Summary{std::move(more.pages), std::move(more.segments), std::move(more.holds), more.bHostResolution};
    return nResult;
}

// The numbers 3 and 5 give [3,5], and an empty vector gives [], so the result is a complete JSON
// value either way.
std::string JsonNumbers(const std::vector<uint32_t>& numbers) {
    std::string s = "[";
    for (size_t i = 0; i < numbers.size(); ++i) s += (i ? "," : "") + std::to_string(numbers[i]);
    return s + "]";
}

// The size is that of the data the segment really holds, not the declared length, which may be the
// marker for unknown. A segment of 120 bytes with an open length gives "120 (open)".
std::string DataLength(const Tavrix::T88::SegmentHeader& seg) {
    return std::to_string(seg.data.size()) + (seg.uDeclaredLength == Tavrix::T88::DATA_LENGTH_UNKNOWN ? " (open)" : "");
}

using Tavrix::Jbig2Read::GenericRegions;
using Tavrix::Jbig2Read::RegionCoding;

// One loop serves both outputs. The pixels 3,-1 and -3,-1 come out as "(3,-1) (-3,-1)" in text and
// as [[3,-1],[-3,-1]] in JSON. With no AT pixels the text is empty and the JSON is an empty array.
std::string AtText(const RegionCoding& region, bool bJson) {
    std::string s = bJson ? "[" : "";
    for (size_t u = 0; u < region.at.size(); ++u)
        s += (u ? (bJson ? "," : " ") : "") + std::string(bJson ? "[" : "(") + std::to_string(region.at[u].first) +
             "," + std::to_string(region.at[u].second) + (bJson ? "]" : ")");
    return s + (bJson ? "]" : "");
}

// One page of an image file, as its headers describe it.
struct ImagePage {
    // DescribeImage takes this from the header or image reader, and PrintImage shows it as it
    // stands.
    std::string strKind;
    uint32_t uWidth = 0, uHeight = 0;
    Tavrix::ImageIo::Resolution resolution;
};

// The pages of a PBM, PGM, PPM, PNG or TIFF file. False with a reason for a file that does
// not read as one.
bool DescribeImage(Tavrix::Cli::ImageFormat format, const std::vector<uint8_t>& bytes, std::vector<ImagePage>& pages,
                   std::string& strWhy) {
    using Tavrix::Cli::ImageFormat;
    // A netpbm file may hold several images one after another, so the loop goes on to the end of
    // the bytes and adds a page for each. The limit of UINT64_MAX means that no image is refused
    // for its pixel count. Netpbm headers give no resolution, hence the empty last field.
    if (format == ImageFormat::Pbm) {
        Tavrix::ImageIo::NetpbmReader reader(bytes, UINT64_MAX);
        while (!reader.AtEnd()) {
            Tavrix::ImageIo::NetpbmHeader header;
            // One image that does not read fails the whole file: the caller prints nothing of the
            // pages gathered before it.
            if (!reader.Skip(header, strWhy)) return false;
            pages.push_back({header.Describe(), header.uWidth, header.uHeight, {}});
        }
        return true;
    }
    if (format == ImageFormat::Tiff) {
        Tavrix::ImageIo::TiffReader reader;
        if (!reader.Open(bytes, UINT64_MAX, strWhy)) return false;
        // The directory of each page is described in file order, so an index here plus one is the
        // page number PrintImage shows.
        for (size_t u = 0; u < reader.PageCount(); ++u) {
            Tavrix::ImageIo::TiffPageInfo info;
            if (!reader.Describe(u, info, strWhy)) return false;
            pages.push_back({info.Describe(), info.uWidth, info.uHeight, info.resolution});
        }
        return true;
    }
    // Whatever is neither netpbm nor TIFF is read as PNG, so a caller must pass only these three
    // formats, as InfoOne does. Unlike the other two, this branch reads the image itself, so the
    // usual pixel limit applies.
    Tavrix::ImageIo::SourceImage image;
    if (!Tavrix::ImageIo::ReadPng(bytes, Tavrix::ImageIo::DEFAULT_MAX_PIXELS, image, strWhy)) return false;
    pages.push_back({image.strKind, static_cast<uint32_t>(image.Width()), static_cast<uint32_t>(image.Height()),
                     image.GetResolution()});
    return true;
}

// An unknown resolution is shown as 0, so the keys and lines for it are present for every image.
long long Dpi(const Tavrix::ImageIo::Resolution& resolution, bool bX) {
    return resolution.bKnown ? Tavrix::ImageIo::RoundHalfAway(bX ? resolution.dXDpi : resolution.dYDpi) : 0;
}

// The pages must not be empty, since the first one supplies the main values. Further pages appear
// only in a list that is added when there is more than one. Write errors are not looked at here:
// RunInfo tests the stream once, at the end.
int PrintImage(const InfoArgs& args, Tavrix::Cli::ImageFormat format, const std::vector<ImagePage>& pages) {
    const ImagePage& first = pages.front();
    if (args.bJson) {
        std::cout << "{";
        // The file's name is needed only to tell several results apart, so a single file's output
        // goes without it.
        if (args.files.size() > 1) std::cout << "\"file\":" << JsonString(args.strFile) << ",";
        std::cout << "\"format\":" << JsonString(Tavrix::Cli::FormatName(format))
                  << ",\"kind\":" << JsonString(first.strKind) << ",\"width\":" << first.uWidth
                  << ",\"height\":" << first.uHeight << ",\"x_resolution\":" << Dpi(first.resolution, true)
                  << ",\"y_resolution\":" << Dpi(first.resolution, false) << ",\"pages\":" << pages.size();
        if (pages.size() > 1) {
            std::cout << ",\"page_list\":[";
            for (size_t u = 0; u < pages.size(); ++u)
                std::cout << (u ? "," : "") << "{\"number\":" << u + 1 << ",\"kind\":" << JsonString(pages[u].strKind)
                          << ",\"width\":" << pages[u].uWidth << ",\"height\":" << pages[u].uHeight
                          << ",\"x_resolution\":" << Dpi(pages[u].resolution, true)
                          << ",\"y_resolution\":" << Dpi(pages[u].resolution, false) << "}";
            std::cout << "]";
        }
        std::cout << "}\n";
    } else {
        if (args.files.size() > 1) std::cout << "file            " << args.strFile << "\n";
        std::cout << "kind            " << first.strKind << "\n"
                  << "width           " << first.uWidth << "\n"
                  << "height          " << first.uHeight << "\n"
                  << "x resolution    " << Dpi(first.resolution, true) << "\n"
                  << "y resolution    " << Dpi(first.resolution, false) << "\n"
                  << "pages           " << pages.size() << "\n";
        // The word "page" with its space takes 5 columns and the padded number 11, which together
        // make the 16 columns of the labels above. The width holds for the number alone; the
        // page's size follows without padding.
        if (pages.size() > 1)
            for (size_t u = 0; u < pages.size(); ++u)
                std::cout << "page " << std::left << std::setw(11) << u + 1 << pages[u].uWidth << " x "
                          << pages[u].uHeight << ", " << pages[u].strKind << "\n";
    }
    return EXIT_OK;
}

// Tries the image formats first, then JBIG2 through Describe, then collects segments and regions,
// and prints last. The argument is a copy because the steps change it.
int InfoOne(InfoArgs args) {
    // A .jb2e is embedded, with the .jb2g beside it, as jb2 decode takes them.
    if (!args.bStrict) {
        // The command's own --embedded is the starting value, and the file's name may add to it.
        // The result is written back, as the format test, Describe and the segment parser below
        // all depend on it.
        Tavrix::Cli::Jbig2ReadOptions read;
        read.bEmbedded = args.bEmbedded;
        std::string strWhy;
        if (!Tavrix::Cli::PrepareJbig2Input(args.strFile, "", read, strWhy))
            return ReportFailure(DisplayName(args.strFile, false), strWhy);
        args.bEmbedded = read.bEmbedded;
        args.globals = std::move(read.globals);
    }
    // The images the tool reads are described as what they are.
    if (!args.bEmbedded && !args.bStrict) {
        // Only input that may have a recognisable header is probed: a headerless stream has none,
        // and --strict leaves the judgement to the codec. Any other format, unknown included, goes
        // on to Describe, which words the refusal.
        const Tavrix::Cli::ImageFormat format = Tavrix::Cli::DetectFileFormat(args.strFile);
        if (format == Tavrix::Cli::ImageFormat::Pbm || format == Tavrix::Cli::ImageFormat::Png ||
            format == Tavrix::Cli::ImageFormat::Tiff) {
            std::vector<uint8_t> bytes;
            std::vector<ImagePage> pages;
            std::string strWhy;
            // The file must be read before it can be described. Whichever of the two fails has set
            // strWhy, so one report covers both.
            if (!Tavrix::Cli::ReadWholeFile(args.strFile, bytes, strWhy) ||
                !DescribeImage(format, bytes, pages, strWhy))
                return ReportFailure(DisplayName(args.strFile, false), strWhy);
            return PrintImage(args, format, pages);
        }
    }
    Tavrix::Kernel::FILEINFO info;
    std::optional<T88Summary> t88;
    std::string strWhy;
    const int32_t nResult = Describe(args, info, t88, strWhy);
    const std::string strName = DisplayName(args.strFile, false);
    // The text comes first because it says more than the number. The size is tested last, as info
    // means something only after success.
    if (!strWhy.empty()) return ReportFailure(strName, strWhy);
    if (nResult != Tavrix::Kernel::Codecs::RESULT_SUCCESS) return ReportFailure(strName, nResult);
    // Sizes of 2^31 and above arrive as negative values; no page of ours has them.
    if (info.Width < 0 || info.Height < 0) return ReportFailure(strName, Tavrix::Kernel::HOST_RESULT_BAD_SIZE);
    const size_t uPages = t88 ? t88->pages.size() : 1;
    // The segment headers: for --segments (a file in the codec's layout too) and for the
    // generic regions' coding (none for a file cut short).
    std::vector<Tavrix::T88::SegmentHeader> segments;
    if (t88) segments = t88->segments;
    std::vector<RegionCoding> regions;
    // The bytes are parsed here even when Describe has used the codec, because its answer holds no
    // segment headers. With --strict this is skipped, and both lists stay empty.
    if (!args.bStrict) {
        std::vector<uint8_t> bytes;
        int32_t nRead = 0;
        try {
            if (Tavrix::Cli::ReadJbig2Bytes(args.strFile, bytes, nRead)) {
                std::vector<Tavrix::T88::SegmentHeader> parsed =
                    Tavrix::T88::ParseFile(bytes, args.bEmbedded, args.globals).segments;
                // The regions are worked out before parsed is moved away in the next step.
                regions = GenericRegions(parsed);
                // A summary has its own list of segments already, so the parsed one is kept only
                // for files without a summary.
                if (!t88) segments = std::move(parsed);
            }
        } catch (const Tavrix::T88::Error& e) {
            // The headers were described successfully by now, so a parse error normally costs only
            // the region lines. It fails the file when --segments asked for a list and no summary
            // can supply one.
            if (args.bSegments && !t88) return ReportFailure(strName, e.what());
        }
    }

    // Every failure has returned before this point, so a file that fails never leaves half an
    // object or a few stray lines on standard output.
    if (args.bJson) {
        std::cout << "{";
        if (args.files.size() > 1) std::cout << "\"file\":" << JsonString(args.strFile) << ",";
        std::cout << "\"width\":" << info.Width << ",\"height\":" << info.Height
                  << ",\"x_resolution\":" << info.XResolution << ",\"y_resolution\":" << info.YResolution
                  << ",\"bits_per_pixel\":" << info.BitsPerPixel << ",\"format\":" << info.Format
                  << ",\"compression\":" << JsonString(info.Compression) << ",\"pages\":" << uPages;
        // The key is left out, not written as an empty array, when no generic region was found.
        if (!regions.empty()) {
            std::cout << ",\"regions\":[";
            for (size_t i = 0; i < regions.size(); ++i) {
                const RegionCoding& r = regions[i];
                std::cout << (i ? "," : "") << "{\"segment\":" << r.uSegment << ",\"width\":" << r.uWidth
                          << ",\"height\":" << r.uHeight << ",\"coding\":" << (r.bMmr ? "\"mmr\"" : "\"arithmetic\"");
                // MMR coding uses no template, AT pixels or typical prediction, so these keys
                // exist for arithmetic coding only.
                if (!r.bMmr)
                    std::cout << ",\"template\":" << r.nTemplate << ",\"at\":" << AtText(r, true)
                              << ",\"tpgdon\":" << (r.bTpgdon ? "true" : "false");
                std::cout << ",\"data_length\":" << r.uDataLength << "}";
            }
            std::cout << "]";
        }
        // Here the list is written even for a single page, unlike the one for images, which needs
        // at least two.
        if (t88) {
            std::cout << ",\"page_list\":[";
            for (size_t i = 0; i < t88->pages.size(); ++i) {
                // T.88 counts resolution in pixels per metre, while the codec's layout holds dots
                // per inch. The flag tells PageDpi which of the two the numbers are.
                const Tavrix::T88::PageSummary& p = t88->pages[i];
                std::cout << (i ? "," : "") << "{\"number\":" << p.uNumber << ",\"width\":" << p.uWidth
                          << ",\"height\":" << p.uHeight
                          << ",\"x_resolution\":" << PageDpi(p.uXResolution, t88->bHostResolution)
                          << ",\"y_resolution\":" << PageDpi(p.uYResolution, t88->bHostResolution)
                          << ",\"striped\":" << (p.bStriped ? "true" : "false") << "}";
            }
            std::cout << "],\"holds\":{";
            // The segment type names serve as the keys of this object, in the order in which the
            // types first appear.
            for (size_t i = 0; i < t88->holds.size(); ++i)
                std::cout << (i ? "," : "") << JsonString(t88->holds[i].first) << ":" << t88->holds[i].second;
            std::cout << "}";
        }
        if (args.bSegments) {
            std::cout << ",\"segments\":[";
            for (size_t i = 0; i < segments.size(); ++i) {
                const Tavrix::T88::SegmentHeader& seg = segments[i];
                // An 8-bit type streamed directly would come out as a character, 48 as the digit
                // 0, so it is widened to int first. The open length has a key of its own, which
                // keeps data_length a plain number; the text output joins the two.
                std::cout << (i ? "," : "") << "{\"number\":" << seg.uNumber << ",\"type\":" << int{seg.ucType}
                          << ",\"name\":" << JsonString(Tavrix::T88::SegmentTypeName(seg.ucType))
                          << ",\"page\":" << seg.uPage << ",\"referred\":" << JsonNumbers(seg.referred)
                          << ",\"data_length\":" << seg.data.size() << ",\"open_length\":"
                          << (seg.uDeclaredLength == Tavrix::T88::DATA_LENGTH_UNKNOWN ? "true" : "false")
                          << (seg.bFromGlobals ? ",\"globals\":true" : "") << "}";
            }
            std::cout << "]";
        }
        std::cout << "}\n";
    } else {
        if (args.files.size() > 1) std::cout << "file            " << args.strFile << "\n";
        std::cout << "width           " << info.Width << "\n"
                  << "height          " << info.Height << "\n"
                  << "x resolution    " << info.XResolution << "\n"
                  << "y resolution    " << info.YResolution << "\n"
                  << "bits per pixel  " << info.BitsPerPixel << "\n"
                  << "format          " << info.Format << " (JBIG2)\n"
                  << "compression     " << info.Compression << "\n"
                  << "pages           " << uPages << "\n";
        // One line for each generic region, with the same choice as in JSON: coding details for
        // arithmetic coding, and just the name for MMR.
        for (const RegionCoding& r : regions) {
            std::cout << "region          segment " << r.uSegment << ", " << r.uWidth << " x " << r.uHeight << ", ";
            if (r.bMmr) std::cout << "MMR";
            else
                std::cout << "template " << r.nTemplate << ", AT " << AtText(r, false) << ", TPGDON "
                          << (r.bTpgdon ? "on" : "off");
            std::cout << ", " << r.uDataLength << " bytes\n";
        }
        if (t88) {
            // A single page is already covered by the width, height and resolution lines above, so
            // the list starts at two pages.
            if (t88->pages.size() > 1)
                for (const Tavrix::T88::PageSummary& p : t88->pages)
                    std::cout << "page " << std::left << std::setw(11) << p.uNumber << p.uWidth << " x " << p.uHeight
                              << ", " << PageDpi(p.uXResolution, t88->bHostResolution) << " x "
                              << PageDpi(p.uYResolution, t88->bHostResolution) << " dpi"
                              << (p.bStriped ? ", striped" : "") << "\n";
            std::cout << "holds           ";
            // A count is added only above one: a type found three times is followed by "(3)", a
            // type found once stands alone.
            for (size_t i = 0; i < t88->holds.size(); ++i)
                std::cout << (i ? ", " : "") << t88->holds[i].first
                          << (t88->holds[i].second > 1 ? " (" + std::to_string(t88->holds[i].second) + ")" : "");
            std::cout << "\n";
        }
        if (args.bSegments)
            for (const Tavrix::T88::SegmentHeader& seg : segments) {
                // References to segments 2 and 5 give "2 5"; an empty string is shown as "none".
                std::string strRefs;
                for (const uint32_t u : seg.referred) strRefs += (strRefs.empty() ? "" : " ") + std::to_string(u);
                std::cout << "segment " << seg.uNumber << ": " << Tavrix::T88::SegmentTypeName(seg.ucType) << ", page "
                          << seg.uPage << ", refers to " << (strRefs.empty() ? "none" : strRefs) << ", "
                          << DataLength(seg) << " bytes" << (seg.bFromGlobals ? ", globals" : "") << "\n";
            }
    }
    return EXIT_OK;
}

// Describes the files in the order given. A file that fails sets the exit code but does not stop
// the others.
int RunInfo(InfoArgs args) {
    int nExit = EXIT_OK;
    for (const std::string& strFile : args.files) {
        args.strFile = strFile;
        if (InfoOne(args) != EXIT_OK) nExit = EXIT_FAILED;
    }
    // Output still in the buffer can fail only when it is written, so the flush has to come before
    // the test. A failed write replaces the result of the files, even when all of them were
    // described.
    std::cout.flush();
    return std::cout ? nExit : ReportFailure("standard output", "could not write");
}

}  // namespace

void RegisterInfoCommand(CLI::App& app, int& nExit) {
    // Parsing happens after this function has returned, so the options live in a shared object
    // that the callback keeps alive. The caller's nExit is held by reference and must outlive the
    // parse.
    auto pArgs = std::make_shared<InfoArgs>();
    CLI::App* pCommand =
        app.add_subcommand("info", "Show what JBIG2 files and input images hold: pages, sizes, resolution, coding");
    pCommand
        ->add_option("FILES", pArgs->files,
                     "Files to describe ('-' for standard input): JBIG2 files, and the PBM, PGM, PPM, PNG and "
                     "TIFF images the tool reads")
        ->required();
    pCommand->add_flag("--json", pArgs->bJson,
                       "Print one JSON object per file, one a line, with the keys width, height, x_resolution, "
                       "y_resolution, bits_per_pixel, format, compression, pages and regions (and for standard T.88 "
                       "files page_list, holds and, with --segments, segments; with several files, file); for an "
                       "image format, kind, width, height, x_resolution, y_resolution, pages (and page_list)");
    pCommand->add_flag("--segments", pArgs->bSegments,
                       "List the segment headers: number, type, page, referred-to segments, data length");
    // The option is kept so that --embedded can exclude it: the parser then refuses the pair, and
    // InfoOne never sees both set.
    CLI::Option* pStrict = pCommand->add_flag(
        "--strict", pArgs->bStrict,
        "Describe with the codec's reader alone (the file header and page information, 43 bytes): no T.88 "
        "library for standard T.88 files");
    pCommand
        ->add_flag("--embedded", pArgs->bEmbedded,
                   "The input is a headerless stream, as a PDF embeds it (a .jb2e input always is, with the .jb2g "
                   "beside it as its globals)")
        ->excludes(pStrict);
    pCommand->footer(
        "A file in this codec's layout is described from its first 43 bytes; any other T.88 file by its segment "
        "headers: the first page's size and resolution (in dots per inch), every page and what the file holds.");
    // The callback runs once the options have been parsed, so RunInfo sees their final values.
    pCommand->callback([pArgs, &nExit] { nExit = RunInfo(*pArgs); });
}

}  // namespace Tavrix::Cli
