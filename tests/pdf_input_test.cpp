// JBIG2 images read out of PDFs (pdf/, through libqpdf) and `jb2 decode FILE.pdf -o DIR`:
// a PDF that `jb2 pdf` wrote (also encrypted by qpdf), and PDFs made here with globals (symbol and pattern
// dictionaries of the UBC files moved into a JBIG2Globals stream), filters before
// JBIG2Decode, images in a nested form and an image of another kind; damaged PDFs refused.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "interop_helpers.hpp"
#include "pdf/jbig2_images.hpp"
#include "t88/decoder.hpp"
#include "t88/segments/segment.hpp"

using InteropTest::ReadFile;
using InteropTest::TempDir;
using InteropTest::WriteFile;

namespace {

// A PDF written object by object, with a cross-reference table that gives every offset.
class PdfBuilder {
public:
    int Reserve() {
        m_objects.emplace_back();
        return static_cast<int>(m_objects.size());
    }
    void Set(int nObject, const std::string& sBody) { m_objects[static_cast<size_t>(nObject - 1)] = sBody; }
    int Add(const std::string& sBody) {
        const int n = Reserve();
        Set(n, sBody);
        return n;
    }
    int AddStream(const std::string& sDict, const std::vector<uint8_t>& data) {
        return Add("<< /Length " + std::to_string(data.size()) + " " + sDict + " >>\nstream\n" +
                   std::string(data.begin(), data.end()) + "\nendstream");
    }
    // Pages drawing the given image XObjects (name, object), each page its own list, in its
    // order; or, where `contents` gives a page's content stream, that stream.
    std::vector<uint8_t> Build(const std::vector<std::vector<std::pair<std::string, int>>>& pages,
                               const std::vector<std::string>& contents = {}) {
        const int nPages = Reserve();
        std::string sKids;
        for (size_t uPage = 0; uPage < pages.size(); ++uPage) {
            std::string sXObjects, sContent;
            for (const auto& [sName, nObject] : pages[uPage]) {
                sXObjects += "/" + sName + " " + std::to_string(nObject) + " 0 R ";
                sContent += "q 100 0 0 100 0 0 cm /" + sName + " Do Q\n";
            }
            if (uPage < contents.size()) sContent = contents[uPage];
            const int nContent = AddStream("", {sContent.begin(), sContent.end()});
            sKids += std::to_string(Add("<< /Type /Page /Parent " + std::to_string(nPages) +
                                        " 0 R /MediaBox [0 0 612 792] /Resources << /XObject << " + sXObjects +
                                        ">> >> /Contents " + std::to_string(nContent) + " 0 R >>")) +
                     " 0 R ";
        }
        Set(nPages, "<< /Type /Pages /Kids [" + sKids + "] /Count " + std::to_string(pages.size()) + " >>");
        const int nCatalog = Add("<< /Type /Catalog /Pages " + std::to_string(nPages) + " 0 R >>");
        std::string sPdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
        std::vector<size_t> offsets;
        for (size_t i = 0; i < m_objects.size(); ++i) {
            offsets.push_back(sPdf.size());
            sPdf += std::to_string(i + 1) + " 0 obj\n" + m_objects[i] + "\nendobj\n";
        }
        const size_t uXref = sPdf.size();
        sPdf += "xref\n0 " + std::to_string(m_objects.size() + 1) + "\n0000000000 65535 f \n";
        for (size_t uOffset : offsets) {
            char sz[21];
            std::snprintf(sz, sizeof sz, "%010zu 00000 n \n", uOffset);
            sPdf += sz;
        }
        sPdf += "trailer\n<< /Size " + std::to_string(m_objects.size() + 1) + " /Root " + std::to_string(nCatalog) +
                " 0 R >>\nstartxref\n" + std::to_string(uXref) + "\n%%EOF\n";
        return {sPdf.begin(), sPdf.end()};
    }

private:
    std::vector<std::string> m_objects;
};

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data) {
    uLongf uSize = compressBound(data.size());
    std::vector<uint8_t> out(uSize);
    if (compress(out.data(), &uSize, data.data(), data.size()) != Z_OK) return {};
    out.resize(uSize);
    return out;
}

// A JBIG2 file split as a PDF producer splits it: its dictionaries and tables, made global
// (page association 0), in the globals stream; the rest but the end of file in the embedded
// stream. Both sequential, every header followed by its data.
struct Split {
    std::vector<uint8_t> embedded, globals;
};
Split SplitForPdf(const std::vector<uint8_t>& file) {
    Split split;
    const Tavrix::T88::ParsedFile parsed = Tavrix::T88::ParseFile(file, false);
    for (const Tavrix::T88::SegmentHeader& segment : parsed.segments) {
        if (segment.ucType == Tavrix::T88::SEG_END_OF_FILE) continue;
        const bool bGlobal = segment.ucType == Tavrix::T88::SEG_SYMBOL_DICTIONARY ||
                             segment.ucType == Tavrix::T88::SEG_PATTERN_DICTIONARY ||
                             segment.ucType == Tavrix::T88::SEG_TABLES;
        std::vector<uint8_t> header(file.begin() + static_cast<std::ptrdiff_t>(segment.uHeaderOffset),
                                    file.begin() + static_cast<std::ptrdiff_t>(segment.uHeaderOffset + segment.uHeaderLength));
        if (bGlobal) {
            const size_t uPageBytes = segment.bPageAssociation4 ? 4 : 1;
            std::fill(header.end() - 4 - static_cast<std::ptrdiff_t>(uPageBytes), header.end() - 4, 0);
        }
        std::vector<uint8_t>& out = bGlobal ? split.globals : split.embedded;
        out.insert(out.end(), header.begin(), header.end());
        out.insert(out.end(), segment.data.begin(), segment.data.end());
    }
    return split;
}

std::string ImageDict(uint32_t uWidth, uint32_t uHeight, const std::string& sFilter, const std::string& sParms) {
    return "/Type /XObject /Subtype /Image /Width " + std::to_string(uWidth) + " /Height " + std::to_string(uHeight) +
           " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter " + sFilter + (sParms.empty() ? "" : " /DecodeParms " + sParms);
}

Tavrix::T88::Bitmap ReadPbm(const std::string& sPath) {
    InteropTest::Pbm pbm;
    if (!InteropTest::ReadPnm(sPath, pbm)) return {};
    Tavrix::T88::Bitmap bitmap(pbm.uWidth, pbm.uHeight);
    bitmap.data = pbm.bits;
    bitmap.ClearPadding();
    return bitmap;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

struct ToolRun {
    int nExit = -1;
    std::string sErr;
};
ToolRun Jb2(const std::string& sArgs, const TempDir& dir) {
    const std::string sCommand = Quote(TAVRIX_JB2_PATH) + " " + sArgs + " </dev/null >/dev/null 2>" + Quote(dir.File("stderr"));
    const int nStatus = std::system(sCommand.c_str());
    const std::vector<uint8_t> err = ReadFile(dir.File("stderr"));
    return {WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1, std::string(err.begin(), err.end())};
}

const std::string UBC_MORE_DIR = std::string(TAVRIX_SHARED_DIR) + "/testfiles/ubc-more/";

}  // namespace

TEST(PdfInput, PdfWrittenByJb2PdfDecodesBackPixelForPixel) {
    TAVRIX_NEEDS_SHARED_FILES();
    TempDir dir;
    const std::string sPage = std::string(TAVRIX_SOURCE_DIR) + "/samples/page.pbm";
    const std::string sCrafted = std::string(TAVRIX_SHARED_DIR) + "/testfiles/crafted/sltp-context-t1-tpgdon.pbm";
    ASSERT_EQ(Jb2("pdf " + Quote(sPage) + " " + Quote(sCrafted) + " -o " + Quote(dir.File("doc.pdf")), dir).nExit, 0);
    const ToolRun run = Jb2("decode " + Quote(dir.File("doc.pdf")) + " -o " + Quote(dir.File("out")), dir);
    ASSERT_EQ(run.nExit, 0) << run.sErr;
    EXPECT_NE(run.sErr.find("2 of 2 JBIG2 images"), std::string::npos) << run.sErr;
    EXPECT_EQ(ReadPbm(dir.File("out/doc-p1-i1.pbm")), ReadPbm(sPage));
    EXPECT_EQ(ReadPbm(dir.File("out/doc-p2-i1.pbm")), ReadPbm(sCrafted));
    // Encrypted by qpdf with an empty user password, every kind a PDF may use: RC4 40 and 128,
    // AES-128 and AES-256 (libqpdf's crypto, which jb2 carries on Nettle).
    if (InteropTest::HaveTool("qpdf")) {
        for (const std::string sCrypt : {"40", "128 --use-aes=n", "128 --use-aes=y", "256"}) {
            ASSERT_TRUE(InteropTest::RunQuiet("qpdf --allow-weak-crypto --encrypt '' owner " + sCrypt + " -- " +
                                              Quote(dir.File("doc.pdf")) + " " + Quote(dir.File("locked.pdf"))));
            const ToolRun locked = Jb2("decode " + Quote(dir.File("locked.pdf")) + " -o " + Quote(dir.File("locked")), dir);
            ASSERT_EQ(locked.nExit, 0) << sCrypt << ": " << locked.sErr;
            EXPECT_EQ(ReadPbm(dir.File("locked/locked-p1-i1.pbm")), ReadPbm(sPage)) << sCrypt;
            EXPECT_EQ(ReadPbm(dir.File("locked/locked-p2-i1.pbm")), ReadPbm(sCrafted)) << sCrypt;
        }
    }
    // PDFs and JBIG2 files in one batch.
    ASSERT_EQ(Jb2("encode " + Quote(sCrafted) + " " + Quote(dir.File("single.jb2")), dir).nExit, 0);
    const ToolRun mixed = Jb2("decode " + Quote(dir.File("doc.pdf")) + " " + Quote(dir.File("single.jb2")) + " -o " +
                                  Quote(dir.File("mixed")), dir);
    ASSERT_EQ(mixed.nExit, 0) << mixed.sErr;
    EXPECT_EQ(ReadPbm(dir.File("mixed/doc-p2-i1.pbm")), ReadPbm(sCrafted));
    EXPECT_EQ(ReadPbm(dir.File("mixed/single.pbm")), ReadPbm(sCrafted));
    // A PDF names no single output.
    const ToolRun usage = Jb2("decode " + Quote(dir.File("doc.pdf")) + " " + Quote(dir.File("one.pbm")), dir);
    EXPECT_EQ(usage.nExit, 2);
    EXPECT_NE(usage.sErr.find("-o DIR"), std::string::npos) << usage.sErr;
    EXPECT_FALSE(std::filesystem::exists(dir.File("one.pbm")));
}

TEST(PdfInput, GlobalsFiltersAndNestedFormsInPageOrder) {
    TAVRIX_NEEDS_SHARED_FILES();
    const std::vector<uint8_t> text = ReadFile(UBC_MORE_DIR + "042_10.jb2"), halftone = ReadFile(UBC_MORE_DIR + "amb_1.jb2");
    const Tavrix::T88::Bitmap page042 = ReadPbm(UBC_MORE_DIR + "042.pbm"), pageAmb = ReadPbm(UBC_MORE_DIR + "amb.pbm");
    if (text.empty() || halftone.empty() || !page042.uWidth || !pageAmb.uWidth)
        GTEST_SKIP() << "the shared test files are missing";
    const Split textSplit = SplitForPdf(text), halftoneSplit = SplitForPdf(halftone);
    ASSERT_FALSE(textSplit.globals.empty());
    ASSERT_FALSE(halftoneSplit.globals.empty());

    PdfBuilder pdf;
    // Page 1: a symbol-coded image with its symbol dictionary in the globals.
    const int nTextGlobals = pdf.AddStream("", textSplit.globals);
    const int nText = pdf.AddStream(ImageDict(page042.uWidth, page042.uHeight, "/JBIG2Decode",
                                              "<< /JBIG2Globals " + std::to_string(nTextGlobals) + " 0 R >>"),
                                    textSplit.embedded);
    // Page 2: an image of another kind (skipped), then a form holding the halftone image
    // (deflated before JBIG2Decode, its globals deflated too) and the page 1 image again.
    const int nGray = pdf.AddStream(ImageDict(2, 1, "/FlateDecode", ""), Deflate({0x40}));
    const int nHalftoneGlobals = pdf.AddStream("/Filter /FlateDecode", Deflate(halftoneSplit.globals));
    const int nHalftone = pdf.AddStream(
        ImageDict(pageAmb.uWidth, pageAmb.uHeight, "[/FlateDecode /JBIG2Decode]",
                  "[null << /JBIG2Globals " + std::to_string(nHalftoneGlobals) + " 0 R >>]"),
        Deflate(halftoneSplit.embedded));
    const std::string sForm = "/Im1 Do /Im2 Do";
    const int nForm = pdf.AddStream("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /Im1 " +
                                        std::to_string(nHalftone) + " 0 R /Im2 " + std::to_string(nText) + " 0 R >> >>",
                                    {sForm.begin(), sForm.end()});
    const std::vector<uint8_t> bytes = pdf.Build({{{"Im0", nText}}, {{"A", nGray}, {"B", nForm}}});

    struct Seen {
        uint32_t uPage, uImage;
        std::string sName;
        Tavrix::T88::Bitmap bitmap;
    };
    std::vector<Seen> seen;
    Tavrix::Pdf::ForEachJbig2Image(bytes, "test.pdf", [&](const Tavrix::Pdf::Jbig2Image& image) {
        ASSERT_TRUE(image.sError.empty()) << image.sError;
        const auto pages = Tavrix::T88::DecodeAllPages(image.data, true, image.globals, {});
        ASSERT_EQ(pages.size(), 1u);
        seen.push_back({image.uPage, image.uImage, image.sName, pages[0].bitmap});
    });
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].uPage, 1u);
    EXPECT_EQ(seen[0].sName, "/Im0");
    EXPECT_TRUE(seen[0].bitmap == page042);
    EXPECT_EQ(seen[1].uPage, 2u);
    EXPECT_EQ(seen[1].uImage, 1u);
    EXPECT_TRUE(seen[1].bitmap == pageAmb);
    EXPECT_EQ(seen[2].uPage, 2u);
    EXPECT_EQ(seen[2].uImage, 2u);
    EXPECT_TRUE(seen[2].bitmap == page042);

    // The same through the tool, PNG this time.
    TempDir dir;
    WriteFile(dir.File("mixed.pdf"), bytes);
    const ToolRun run = Jb2("decode --format png " + Quote(dir.File("mixed.pdf")) + " -o " + Quote(dir.File("out")), dir);
    ASSERT_EQ(run.nExit, 0) << run.sErr;
    for (const char* szName : {"mixed-p1-i1.png", "mixed-p2-i1.png", "mixed-p2-i2.png"})
        EXPECT_TRUE(std::filesystem::exists(dir.File(std::string("out/") + szName))) << szName;
}

// Within a page, images come as the content stream draws them, not in the order of their
// resource names: into a form where it is drawn, an image drawn twice once, then an image the
// page holds and never draws. A form that draws itself ends; a damaged content stream still
// gives every image.
TEST(PdfInput, ImagesInDrawingOrder) {
    PdfBuilder pdf;
    // The data is not decoded here: each image is told by its /Width.
    const auto image = [&pdf](uint32_t uWidth) { return pdf.AddStream(ImageDict(uWidth, 1, "/JBIG2Decode", ""), {0}); };
    const int nA = image(1), nM = image(2), nZ = image(3), nB = image(4);
    const int nForm = pdf.Reserve();
    const std::string sForm = "/M Do /A Do /F Do";
    pdf.Set(nForm, "<< /Length " + std::to_string(sForm.size()) +
                       " /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /M " +
                       std::to_string(nM) + " 0 R /A " + std::to_string(nA) + " 0 R /F " + std::to_string(nForm) +
                       " 0 R >> >> >>\nstream\n" + sForm + "\nendstream");
    const std::vector<std::pair<std::string, int>> resources = {{"A", nA}, {"B", nB}, {"F", nForm}, {"Z", nZ}};
    const std::vector<uint8_t> drawn =
        pdf.Build({resources, resources}, {"q /Z Do Q q /F Do Q /A Do /Z Do", "/Z Do /F Do ( unterminated"});
    std::vector<std::vector<int64_t>> widths(2);
    std::vector<std::vector<std::string>> names(2);
    Tavrix::Pdf::ForEachJbig2Image(drawn, "drawn.pdf", [&](const Tavrix::Pdf::Jbig2Image& im) {
        ASSERT_TRUE(im.sError.empty()) << im.sError;
        ASSERT_TRUE(im.uPage == 1 || im.uPage == 2);
        EXPECT_EQ(im.uImage, widths[im.uPage - 1].size() + 1);
        widths[im.uPage - 1].push_back(im.nWidth);
        names[im.uPage - 1].push_back(im.sName);
    });
    EXPECT_EQ(widths[0], (std::vector<int64_t>{3, 2, 1, 4}));
    EXPECT_EQ(names[0], (std::vector<std::string>{"/Z", "/M", "/A", "/B"}));
    // Parsed as far as it goes (qpdf stops at the broken string), the rest from the resources.
    ASSERT_EQ(widths[1].size(), 4u);
    EXPECT_EQ(widths[1][0], 3);
}

TEST(PdfInput, DamagedPdfsAreRefusedWithAMessage) {
    TempDir dir;
    const std::string sGood = dir.File("good.pdf");
    ASSERT_EQ(Jb2("pdf " + Quote(std::string(TAVRIX_SOURCE_DIR) + "/samples/page.pbm") + " -o " + Quote(sGood), dir).nExit, 0);
    const std::vector<uint8_t> good = ReadFile(sGood);

    // The image's JBIG2 data emptied and then cut short (its /Length kept: qpdf finds the
    // stream's end by "endstream"), a PDF of garbage, and one with no JBIG2 image.
    const std::string sGoodText(good.begin(), good.end());
    const size_t uStream = sGoodText.find("stream\n", sGoodText.find("/JBIG2Decode"));
    ASSERT_NE(uStream, std::string::npos);
    std::string sCut = sGoodText;
    sCut.erase(uStream + 7 + 40, sGoodText.find("endstream", uStream) - (uStream + 7 + 40));
    PdfBuilder gray;
    const std::vector<uint8_t> grayPdf = gray.Build({{{"A", gray.AddStream(ImageDict(2, 1, "/FlateDecode", ""), Deflate({0x40}))}}});
    const struct {
        const char* szName;
        std::vector<uint8_t> bytes;
        const char* szMessage;
    } cases[] = {
        {"cut", {sCut.begin(), sCut.end()}, "page 1, image 1"},
        {"garbage", {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n', 'x', 'y', 'z'}, "not a PDF that can be read"},
        {"gray", grayPdf, "no JBIG2 image"},
    };
    for (const auto& test : cases) {
        const std::string sPdf = dir.File(std::string(test.szName) + ".pdf");
        WriteFile(sPdf, test.bytes);
        const ToolRun run = Jb2("decode " + Quote(sPdf) + " -o " + Quote(dir.File(test.szName)), dir);
        EXPECT_EQ(run.nExit, 1) << test.szName;
        EXPECT_NE(run.sErr.find(test.szMessage), std::string::npos) << test.szName << ": " << run.sErr;
        EXPECT_FALSE(std::filesystem::exists(dir.File(std::string(test.szName) + "/" + test.szName + "-p1-i1.pbm")))
            << test.szName;
    }
}

TEST(PdfInput, CutAndCorruptedPdfsNeverCrash) {
    TAVRIX_NEEDS_SHARED_FILES();
    // The hand-made PDF with globals and filters, cut at many places and with bytes changed:
    // every outcome is an image, an image with sError, or an Error; never a crash (ASan).
    // Every cut of the good PDF's first part, in a heap block of its size, is tried too.
    const std::vector<uint8_t> text = ReadFile(UBC_MORE_DIR + "042_10.jb2");
    if (text.empty()) GTEST_SKIP() << "the shared test files are missing";
    const Split split = SplitForPdf(text);
    PdfBuilder pdf;
    const int nGlobals = pdf.AddStream("/Filter /FlateDecode", Deflate(split.globals));
    const int nImage = pdf.AddStream(ImageDict(1728, 2339, "[/FlateDecode /JBIG2Decode]",
                                               "[null << /JBIG2Globals " + std::to_string(nGlobals) + " 0 R >>]"),
                                     Deflate(split.embedded));
    const std::vector<uint8_t> good = pdf.Build({{{"Im0", nImage}}});
    // The reader alone: what the JBIG2 decoder makes of damaged streams its own tests try.
    auto Try = [](const std::vector<uint8_t>& bytes) {
        try {
            Tavrix::Pdf::ForEachJbig2Image(bytes, "damaged.pdf", [](const Tavrix::Pdf::Jbig2Image& image) {
                EXPECT_TRUE(image.sError.empty() || image.data.empty());
            });
        } catch (const Tavrix::Pdf::Error&) {
        }
    };
    for (size_t uSize = 0; uSize < good.size(); uSize += uSize < 2048 ? 1 : 1 + good.size() / 97)
        Try({good.begin(), good.begin() + static_cast<std::ptrdiff_t>(uSize)});
    std::mt19937 random(88);
    for (int n = 0; n < 200; ++n) {
        std::vector<uint8_t> bytes = good;
        for (int k = 0; k < 3; ++k) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
        Try(bytes);
    }
}
