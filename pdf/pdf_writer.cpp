/*
 * Turns a list of bilevel images into one PDF held in memory, and holds the text helpers that go
 * with it. BuildPdf works in passes: it checks the images, gives out the object numbers, then
 * writes the objects through a PdfBuilder and closes with the cross-reference table. Numbers come
 * before writing because the page tree and each page refer to objects that stand later in the
 * output. The builder appends straight to the caller's vector, so a byte offset in the table is
 * simply the vector's size when that object began. ParsePageSize and PdfTextString need no builder
 * and can be called on their own.
 */
#include "pdf/pdf_writer.hpp"

#include <locale.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "t88/segments/relayout.hpp"

namespace Tavrix::Pdf {

namespace {

// A decimal number without exponent and without trailing zeros, whatever the locale.
// printf rounds the exact value as std::to_chars does. The decimal point is the C locale's,
// for this thread and this call only.
std::string Number(double d) {
    // Made on the first call and kept for the life of the process, so later calls pay only for the
    // switch.
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    const locale_t previous = cLocale != static_cast<locale_t>(0) ? ::uselocale(cLocale) : static_cast<locale_t>(0);
    char sz[400];  // %.4f of the largest double takes 314
    const int nLength = std::snprintf(sz, sizeof sz, "%.4f", d);
    if (previous != static_cast<locale_t>(0)) ::uselocale(previous);
    // snprintf returns the length it wanted, not what fitted, so it is clamped to the buffer; a
    // negative result gives an empty string.
    std::string s(sz, nLength > 0 ? std::min<size_t>(static_cast<size_t>(nLength), sizeof sz - 1) : 0);
    // Zeros are stripped only behind a decimal point: 612 is printed as "612.0000" and ends as
    // "612", 595.2756 stays whole. Text without a point is left as it is.
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    return s;
}

// Zero, negative, infinite and NaN resolutions all become the default, so the divisions in
// BuildPdf never see them.
double EffectiveDpi(double d) { return std::isfinite(d) && d > 0 ? d : PDF_DEFAULT_DPI; }

// Writes numbered objects and remembers where each one starts. Taking a number (NewObject) is
// separate from writing it (BeginObject), which lets an object be referred to before it exists.
// Each number taken must be begun before Finish, or its table entry keeps offset 0. Offsets count
// from the start of the output vector, so that vector has to be empty when building starts.
class PdfBuilder {
public:
    explicit PdfBuilder(std::vector<uint8_t>& out) : m_out(out) {}

    void Text(const std::string& s) { m_out.insert(m_out.end(), s.begin(), s.end()); }
    void Bytes(const std::vector<uint8_t>& b) { m_out.insert(m_out.end(), b.begin(), b.end()); }

    // Starts object `uNumber`, recording its byte offset for the cross-reference table.
    void BeginObject(uint32_t uNumber) {
        if (m_offsets.size() <= uNumber) m_offsets.resize(uNumber + 1, 0);
        m_offsets[uNumber] = m_out.size();
        Text(std::to_string(uNumber) + " 0 obj\n");
    }
    void EndObject() { Text("endobj\n"); }

    [[nodiscard]] uint32_t NewObject() { return m_uNext++; }

    // /Length counts the data alone; the line break before endstream is not part of it. The data
    // is copied as it is, so any filter named in `dict` must already have been applied.
    void Stream(const std::string& dict, const std::vector<uint8_t>& data) {
        Text("<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n");
        Bytes(data);
        Text("\nendstream\n");
    }

    // The classic cross-reference table: each entry exactly 20 bytes.
    void Finish(uint32_t uRoot, uint32_t uInfo) {
        // Taken before the word xref is written, since startxref has to point at that word.
        const size_t uXref = m_out.size();
        Text("xref\n0 " + std::to_string(m_offsets.size()) + "\n");
        // Entry 0 is the head of the free list and no real object, which is why the loop below
        // starts at 1.
        Text("0000000000 65535 f \n");
        for (size_t i = 1; i < m_offsets.size(); ++i) {
            char sz[32];
            // Ten digits, a space, five digits, a space, the letter, then a space and a line feed
            // make the 20 bytes. Dropping the space before the line feed would break the fixed
            // width by which readers find entries.
            std::snprintf(sz, sizeof sz, "%010llu 00000 n \n", static_cast<unsigned long long>(m_offsets[i]));
            Text(sz);
        }
        // /Size is the highest object number plus one, which is the table's length with entry 0
        // counted.
        Text("trailer\n<< /Size " + std::to_string(m_offsets.size()) + " /Root " + std::to_string(uRoot) + " 0 R" +
             (uInfo != 0 ? " /Info " + std::to_string(uInfo) + " 0 R" : std::string()) + " >>\nstartxref\n" +
             std::to_string(uXref) + "\n%%EOF\n");
    }

private:
    std::vector<uint8_t>& m_out;
    std::vector<size_t> m_offsets{0};
    // Starts at 1, so 0 is free to mean "no such object" for uInfo and uGlobals.
    uint32_t m_uNext = 1;
};

// The next code point of UTF-8 text; a byte that starts no valid sequence gives U+FFFD.
char32_t NextCodePoint(std::string_view sv, size_t& u) {
    // The caller guarantees u < sv.size(). At least this byte is consumed, so a loop over the text
    // always ends.
    const auto uc = static_cast<uint8_t>(sv[u++]);
    if (uc < 0x80) return uc;
    const int nMore = uc >= 0xF0 && uc < 0xF5 ? 3 : uc >= 0xE0 ? 2 : uc >= 0xC2 && uc < 0xE0 ? 1 : -1;
    if (nMore < 0 || u + static_cast<size_t>(nMore) > sv.size()) return U'\uFFFD';
    // Keeps the lead byte's payload: 5, 4 or 3 bits for 1, 2 or 3 following bytes. E2 82 AC starts
    // with 2, becomes 0x82, then 0x20AC.
    char32_t c = uc & (0x3F >> nMore);
    for (int n = 0; n < nMore; ++n) {
        const auto ucNext = static_cast<uint8_t>(sv[u]);
        // u still points at the byte that does not fit, so the next call reads it as the start of
        // a new character.
        if ((ucNext & 0xC0) != 0x80) return U'\uFFFD';
        c = (c << 6) | (ucNext & 0x3F);
        ++u;
    }
    // Refuses overlong forms, surrogates and values above Unicode's range: E0 80 80 decodes to 0,
    // which is below the 0x800 that three bytes must reach.
    const char32_t cMinimum = nMore == 1 ? 0x80 : nMore == 2 ? 0x800 : 0x10000;
    if (c < cMinimum || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return U'\uFFFD';
    return c;
}

// Reads a number with an optional unit into points; "8.5in" gives 612. The sign and size are not
// judged here: ParsePageSize checks the range.
bool ParseLength(std::string_view sv, double& dPoints) {
    static constexpr struct {
        std::string_view svUnit;
        // The empty unit must stay last, because every text ends with it and it would hide the
        // real units.
        double dPoints;
    } UNITS[] = {{"mm", 72.0 / 25.4}, {"cm", 72.0 / 2.54}, {"in", 72.0}, {"pt", 1.0}, {"", 1.0}};
    for (const auto& unit : UNITS) {
        if (!sv.ends_with(unit.svUnit)) continue;
        const std::string_view svNumber = sv.substr(0, sv.size() - unit.svUnit.size());
        double d = 0;
        const auto [pEnd, error] = std::from_chars(svNumber.data(), svNumber.data() + svNumber.size(), d);
        // The number must fill all that stands before the unit, so blanks or a second "x" make the
        // text fail.
        if (error != std::errc() || pEnd != svNumber.data() + svNumber.size() || svNumber.empty()) return false;
        dPoints = d * unit.dPoints;
        // from_chars also accepts "inf" and "nan", which are turned down here.
        return std::isfinite(dPoints);
    }
    return false;
}

}  // namespace

// Works on a lowercase copy, so names, units and the "x" match in any case. strError is set only
// when nothing is returned.
std::optional<PageSize> ParsePageSize(std::string_view svText, std::string& strError) {
    std::string strLower(svText);
    std::transform(strLower.begin(), strLower.end(), strLower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (strLower == "a4") return PageSize{72.0 * 210 / 25.4, 72.0 * 297 / 25.4};
    if (strLower == "letter") return PageSize{612, 792};
    const size_t uX = strLower.find('x');
    PageSize size;
    if (uX != std::string::npos) {
        std::string strWidth = strLower.substr(0, uX);
        const std::string strHeight = strLower.substr(uX + 1);
        // A unit after the height alone counts for both: "8.5x11in".
        for (const char* pszUnit : {"mm", "cm", "in", "pt"})
            if (strHeight.ends_with(pszUnit) && !strWidth.empty() &&
                std::isdigit(static_cast<unsigned char>(strWidth.back())))
                strWidth += pszUnit;
        // The largest page PDF readers take is 200 inches on a side.
        if (ParseLength(strWidth, size.dWidth) && ParseLength(strHeight, size.dHeight) && size.dWidth >= 1 &&
            size.dHeight >= 1 && size.dWidth <= 14400 && size.dHeight <= 14400)
            return size;
    }
    strError = "--page-size takes A4, letter or WxH (numbers in pt, or with mm, cm or in; 1 pt to 200 in), not '" +
               std::string(svText) + "'";
    return std::nullopt;
}

std::string PdfTextString(std::string_view svUtf8) {
    // Control characters, line breaks included, send the whole text to the UTF-16 form. Empty text
    // counts as plain and gives "()".
    const bool bPlain = std::all_of(svUtf8.begin(), svUtf8.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    if (bPlain) {
        std::string str = "(";
        for (const char c : svUtf8) {
            // A bare parenthesis or backslash could end or alter the literal string, so each gets
            // a backslash before it.
            if (c == '(' || c == ')' || c == '\\') str += '\\';
            str += c;
        }
        return str + ")";
    }
    std::string str = "<FEFF";
    // Four hex digits and the terminator; `unit` is only given values up to 0xFFFF.
    char sz[5];
    const auto unit = [&](uint32_t u) {
        std::snprintf(sz, sizeof sz, "%04X", u);
        str += sz;
    };
    for (size_t u = 0; u < svUtf8.size();) {
        const char32_t c = NextCodePoint(svUtf8, u);
        if (c < 0x10000) {
            unit(static_cast<uint32_t>(c));
        } else {
            // Beyond U+FFFF a surrogate pair is needed: U+1F600 leaves 0xF600, whose upper bits
            // give D83D and lower ten bits DE00.
            unit(0xD800 + ((static_cast<uint32_t>(c) - 0x10000) >> 10));
            unit(0xDC00 + ((static_cast<uint32_t>(c) - 0x10000) & 0x3FF));
        }
    }
    return str + ">";
}

bool BuildPdf(const std::vector<PdfImage>& images, std::vector<uint8_t>& pdf, std::string& error,
              const PdfOptions& options) {
    pdf.clear();
    if (images.empty()) {
        error = "no image to write";
        return false;
    }
    // All images are checked before the first byte is written, so a failure leaves `pdf` empty.
    for (size_t i = 0; i < images.size(); ++i) {
        const PdfImage& im = images[i];
        uint32_t uWidth = 0, uHeight = 0;
        if (im.uWidth == 0 || im.uHeight == 0) {
            error = "image " + std::to_string(i + 1) + " is empty";
            return false;
        }
        // The filter takes the image size from the stream; a different /Width or /Height
        // would make viewers misdraw it.
        if (!T88::PeekPageSize(im.jbig2Embedded, true, uWidth, uHeight)) {
            error = "image " + std::to_string(i + 1) + " has no embedded JBIG2 page information";
            return false;
        }
        // A height of 0xFFFFFFFF is how JBIG2 marks a page height not known in advance, so
        // im.uHeight is then taken as given.
        if (uWidth != im.uWidth || (uHeight != im.uHeight && uHeight != 0xFFFFFFFFu)) {
            error = "image " + std::to_string(i + 1) + " is " + std::to_string(im.uWidth) + " x " +
                    std::to_string(im.uHeight) + " but its JBIG2 stream holds a page of " + std::to_string(uWidth) +
                    " x " + std::to_string(uHeight);
            return false;
        }
    }

    PdfBuilder b(pdf);
    b.Text("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n");  // binary comment: the file holds 8-bit data

    // Object numbers: the catalog, the page tree, then for each page its page, contents,
    // image and globals (when it has them), then the document information.
    const uint32_t uCatalog = b.NewObject(), uPages = b.NewObject();
    // Object numbers of one page, kept at the same index as its image; uGlobals is 0 when the
    // image has none.
    struct PageObjects {
        uint32_t uPage, uContents, uImage, uGlobals;
    };
    std::vector<PageObjects> objects;
    std::map<const std::vector<uint8_t>*, uint32_t> globals;  // each shared stream once
    for (const PdfImage& im : images) {
        PageObjects o{b.NewObject(), 0, 0, 0};
        o.uContents = b.NewObject();
        o.uImage = b.NewObject();
        if (im.jbig2Globals != nullptr && !im.jbig2Globals->empty()) {
            // The key is the vector's address, not its contents: equal bytes in two separate
            // vectors become two objects. Two images sharing one get 3, 4, 5 with globals 6, then
            // 7, 8, 9 with globals 6 again.
            const auto [it, bNew] = globals.emplace(im.jbig2Globals.get(), 0);
            if (bNew) it->second = b.NewObject();
            o.uGlobals = it->second;
        }
        objects.push_back(o);
    }
    std::set<uint32_t> globalsWritten;
    const bool bInfo = !options.strTitle.empty() || !options.strAuthor.empty();
    const uint32_t uInfo = bInfo ? b.NewObject() : 0;

    b.BeginObject(uCatalog);
    b.Text("<< /Type /Catalog /Pages " + std::to_string(uPages) + " 0 R >>\n");
    b.EndObject();
    b.BeginObject(uPages);
    std::string kids;
    // Appended piece by piece: GCC 12 at -O3 takes "literal" + std::string&& for an
    // overlapping copy (-Wrestrict).
    for (const PageObjects& o : objects) {
        if (!kids.empty()) kids += ' ';
        kids += std::to_string(o.uPage);
        kids += " 0 R";
    }
    b.Text("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(images.size()) + " >>\n");
    b.EndObject();

    for (size_t i = 0; i < images.size(); ++i) {
        const PdfImage& im = images[i];
        const PageObjects& o = objects[i];
        // The image's own size in points, then the page's and where the image goes on it.
        const double dImageWidth = 72.0 * im.uWidth / EffectiveDpi(im.dXDpi);
        // Each axis has its own resolution, so non-square pixels keep their shape: 3300 rows at
        // 300 dpi give 792 points.
        const double dImageHeight = 72.0 * im.uHeight / EffectiveDpi(im.dYDpi);
        double dPageWidth = dImageWidth, dPageHeight = dImageHeight, dDrawWidth = dImageWidth,
               dDrawHeight = dImageHeight;
        if (options.pageSize) {
            dPageWidth = options.pageSize->dWidth;
            dPageHeight = options.pageSize->dHeight;
            if (options.bFit) {
                // The smaller ratio keeps both sides on the page, and it enlarges as well as
                // shrinks. A 300 x 300 point image on a 600 x 900 page is scaled by 2 and then
                // sits 150 points up.
                const double dScale = std::min(dPageWidth / dImageWidth, dPageHeight / dImageHeight);
                dDrawWidth = dImageWidth * dScale;
                dDrawHeight = dImageHeight * dScale;
            }
        }
        // Negative when an unscaled image is larger than the page: 700 points on a 612 point page
        // start at -44, so both edges lose the same amount.
        const std::string strX = Number((dPageWidth - dDrawWidth) / 2), strY = Number((dPageHeight - dDrawHeight) / 2);

        b.BeginObject(o.uPage);
        b.Text("<< /Type /Page /Parent " + std::to_string(uPages) + " 0 R /MediaBox [0 0 " + Number(dPageWidth) + " " +
               Number(dPageHeight) + "] /Resources << /XObject << /Im0 " + std::to_string(o.uImage) +
               " 0 R >> >> /Contents " + std::to_string(o.uContents) + " 0 R >>\n");
        b.EndObject();

        // PDF draws an image into a 1 x 1 square, so the matrix carries the full drawn size and
        // the offset. The name must match the one in the page's /Resources.
        const std::string content =
            "q " + Number(dDrawWidth) + " 0 0 " + Number(dDrawHeight) + " " + strX + " " + strY + " cm /Im0 Do Q\n";
        b.BeginObject(o.uContents);
        b.Stream("", std::vector<uint8_t>(content.begin(), content.end()));
        b.EndObject();

        // JBIG2Decode turns a 1 bit into a black sample by its definition, so no /Decode.
        const std::string strParms =
            o.uGlobals != 0 ? " /DecodeParms << /JBIG2Globals " + std::to_string(o.uGlobals) + " 0 R >>" : "";
        b.BeginObject(o.uImage);
        b.Stream("/Type /XObject /Subtype /Image /Width " + std::to_string(im.uWidth) + " /Height " +
                     std::to_string(im.uHeight) + " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode" +
                     strParms,
                 im.jbig2Embedded);
        b.EndObject();
        // Pages that share globals carry the same number; the stream goes out with the first of
        // them, as a number may be defined only once.
        if (o.uGlobals != 0 && globalsWritten.insert(o.uGlobals).second) {
            b.BeginObject(o.uGlobals);
            b.Stream("", *im.jbig2Globals);
            b.EndObject();
        }
    }
    if (bInfo) {
        b.BeginObject(uInfo);
        std::string strInfo = "<<";
        if (!options.strTitle.empty()) strInfo += " /Title " + PdfTextString(options.strTitle);
        if (!options.strAuthor.empty()) strInfo += " /Author " + PdfTextString(options.strAuthor);
        b.Text(strInfo + " >>\n");
        b.EndObject();
    }
    // Must come last, when the offset of each object is known.
    b.Finish(uCatalog, uInfo);
    return true;
}

}  // namespace Tavrix::Pdf
