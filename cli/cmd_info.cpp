// jb2 info FILE: what the file's headers announce, without decoding it.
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
#include "cli/formats.hpp"
#include "cli/jbig2_read.hpp"
#include "entry/result.hpp"
#include "kernel/requests.hpp"
#include "kernel/streams.hpp"
#include "t88/decoder.hpp"
#include "t88/error.hpp"

namespace Jb2Cli {
namespace {

struct InfoArgs {
    std::string strFile;
    bool bJson = false;
    bool bStrict = false;
    bool bEmbedded = false;
    bool bSegments = false;
};

// What the T.88 library finds in the segment headers of a file not in the codec's layout.
struct T88Summary {
    std::vector<Tavrix::T88::PageSummary> pages;
    std::vector<Tavrix::T88::SegmentHeader> segments;
    std::vector<std::pair<std::string, unsigned>> holds;  // segment type names and counts, in first-seen order
};

using Tavrix::Jbig2Read::DotsPerInch;

// What the headers announce. A file in the codec's layout (or any, with --strict) is
// described by the codec; any other by its page information segments, walked by the T.88
// library, the first page's size and resolution (dots per inch) in the codec's words.
int32_t Describe(const InfoArgs& args, Tavrix::Kernel::FILEINFO& info, std::optional<T88Summary>& t88,
                 std::string& strWhy) {
    if (args.bStrict) {
        Tavrix::Kernel::FileRedirects files;
        return Tavrix::Kernel::DescribeFile(files, args.strFile.c_str(), info);
    }
    std::vector<uint8_t> bytes;
    int32_t nRead = 0;
    if (!Tavrix::Cli::ReadJbig2Bytes(args.strFile, bytes, nRead)) return nRead;
    if (!args.bEmbedded && !Tavrix::Kernel::IsStrictLayout(bytes)) {
        // Not a JBIG2 file at all: the codec's refusal, with what the bytes are instead.
        strWhy = Tavrix::Cli::NotJbig2Text(bytes);
        if (!strWhy.empty()) {
            Tavrix::Kernel::MemoryRedirects memory(bytes);
            return Tavrix::Kernel::DescribeStream(memory, memory.Handle(), info);
        }
    }
    Tavrix::Jbig2Read::Jbig2Description more;
    const int32_t nResult = Tavrix::Jbig2Read::DescribeJbig2(bytes, args.bEmbedded, info, strWhy, &more);
    if (!more.pages.empty()) t88 = T88Summary{std::move(more.pages), std::move(more.segments), std::move(more.holds)};
    return nResult;
}

std::string JsonNumbers(const std::vector<uint32_t>& numbers) {
    std::string s = "[";
    for (size_t i = 0; i < numbers.size(); ++i) s += (i ? "," : "") + std::to_string(numbers[i]);
    return s + "]";
}

std::string DataLength(const Tavrix::T88::SegmentHeader& seg) {
    return std::to_string(seg.data.size()) + (seg.uDeclaredLength == Tavrix::T88::DATA_LENGTH_UNKNOWN ? " (open)" : "");
}

int RunInfo(const InfoArgs& args) {
    Tavrix::Kernel::FILEINFO info;
    std::optional<T88Summary> t88;
    std::string strWhy;
    const int32_t nResult = Describe(args, info, t88, strWhy);
    if (!strWhy.empty()) return ReportFailure(args.strFile, strWhy);
    if (nResult != Tavrix::Kernel::Codecs::RESULT_SUCCESS) return ReportFailure(args.strFile, nResult);
    // Sizes of 2^31 and above arrive as negative values; no page of ours has them.
    if (info.Width < 0 || info.Height < 0) return ReportFailure(args.strFile, Tavrix::Kernel::HOST_RESULT_BAD_SIZE);
    const size_t uPages = t88 ? t88->pages.size() : 1;
    // --segments on a file in the codec's layout too: its headers, walked the same way.
    std::vector<Tavrix::T88::SegmentHeader> segments;
    if (t88) segments = t88->segments;
    else if (args.bSegments && !args.bStrict) {
        try {
            std::vector<uint8_t> bytes;
            int32_t nRead = 0;
            if (Tavrix::Cli::ReadJbig2Bytes(args.strFile, bytes, nRead))
                segments = Tavrix::T88::ParseFile(bytes, args.bEmbedded).segments;
        } catch (const Tavrix::T88::Error& e) {
            return ReportFailure(args.strFile, e.what());
        }
    }

    if (args.bJson) {
        std::cout << "{\"width\":" << info.Width << ",\"height\":" << info.Height
                  << ",\"x_resolution\":" << info.XResolution << ",\"y_resolution\":" << info.YResolution
                  << ",\"bits_per_pixel\":" << info.BitsPerPixel << ",\"format\":" << info.Format
                  << ",\"compression\":" << JsonString(info.Compression) << ",\"pages\":" << uPages;
        if (t88) {
            std::cout << ",\"page_list\":[";
            for (size_t i = 0; i < t88->pages.size(); ++i) {
                const Tavrix::T88::PageSummary& p = t88->pages[i];
                std::cout << (i ? "," : "") << "{\"number\":" << p.uNumber << ",\"width\":" << p.uWidth
                          << ",\"height\":" << p.uHeight << ",\"x_resolution\":" << DotsPerInch(p.uXResolution)
                          << ",\"y_resolution\":" << DotsPerInch(p.uYResolution)
                          << ",\"striped\":" << (p.bStriped ? "true" : "false") << "}";
            }
            std::cout << "],\"holds\":{";
            for (size_t i = 0; i < t88->holds.size(); ++i)
                std::cout << (i ? "," : "") << JsonString(t88->holds[i].first) << ":" << t88->holds[i].second;
            std::cout << "}";
        }
        if (args.bSegments) {
            std::cout << ",\"segments\":[";
            for (size_t i = 0; i < segments.size(); ++i) {
                const Tavrix::T88::SegmentHeader& seg = segments[i];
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
        std::cout << "width           " << info.Width << "\n"
                  << "height          " << info.Height << "\n"
                  << "x resolution    " << info.XResolution << "\n"
                  << "y resolution    " << info.YResolution << "\n"
                  << "bits per pixel  " << info.BitsPerPixel << "\n"
                  << "format          " << info.Format << " (JBIG2)\n"
                  << "compression     " << info.Compression << "\n"
                  << "pages           " << uPages << "\n";
        if (t88) {
            if (t88->pages.size() > 1)
                for (const Tavrix::T88::PageSummary& p : t88->pages)
                    std::cout << "page " << std::left << std::setw(11) << p.uNumber << p.uWidth << " x " << p.uHeight
                              << ", " << DotsPerInch(p.uXResolution) << " x " << DotsPerInch(p.uYResolution) << " dpi"
                              << (p.bStriped ? ", striped" : "") << "\n";
            std::cout << "holds           ";
            for (size_t i = 0; i < t88->holds.size(); ++i)
                std::cout << (i ? ", " : "") << t88->holds[i].first
                          << (t88->holds[i].second > 1 ? " (" + std::to_string(t88->holds[i].second) + ")" : "");
            std::cout << "\n";
        }
        if (args.bSegments)
            for (const Tavrix::T88::SegmentHeader& seg : segments) {
                std::string strRefs;
                for (const uint32_t u : seg.referred) strRefs += (strRefs.empty() ? "" : " ") + std::to_string(u);
                std::cout << "segment " << seg.uNumber << ": " << Tavrix::T88::SegmentTypeName(seg.ucType) << ", page "
                          << seg.uPage << ", refers to " << (strRefs.empty() ? "none" : strRefs) << ", "
                          << DataLength(seg) << " bytes" << (seg.bFromGlobals ? ", globals" : "") << "\n";
            }
    }
    std::cout.flush();
    return std::cout ? EXIT_OK : ReportFailure("standard output", "could not write");
}

}  // namespace

void RegisterInfoCommand(CLI::App& app, int& nExit) {
    auto pArgs = std::make_shared<InfoArgs>();
    CLI::App* pCommand = app.add_subcommand("info", "Show the page size, resolution and depth of a JBIG2 file");
    pCommand->add_option("FILE", pArgs->strFile, "JBIG2 file to describe ('-' for standard input)")->required();
    pCommand->add_flag("--json", pArgs->bJson,
                       "Print one JSON object with the keys width, height, x_resolution, y_resolution, "
                       "bits_per_pixel, format, compression and pages (and for standard T.88 files page_list, "
                       "holds and, with --segments, segments)");
    pCommand->add_flag("--segments", pArgs->bSegments,
                       "List the segment headers: number, type, page, referred-to segments, data length");
    CLI::Option* pStrict = pCommand->add_flag(
        "--strict", pArgs->bStrict,
        "Describe with the codec's reader alone (the file header and page information, 43 bytes): no T.88 "
        "library for standard T.88 files");
    pCommand->add_flag("--embedded", pArgs->bEmbedded, "The input is a headerless stream, as a PDF embeds it")
        ->excludes(pStrict);
    pCommand->footer(
        "A file in this codec's layout is described from its first 43 bytes; any other T.88 file by its segment "
        "headers: the first page's size and resolution (in dots per inch), every page and what the file holds.");
    pCommand->callback([pArgs, &nExit] { nExit = RunInfo(*pArgs); });
}

}  // namespace Jb2Cli
