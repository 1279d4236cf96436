/*
 * Wraps embedded JBIG2 streams, unchanged, into a PDF of one page per image, and writes it to
 * disk. BuildPdf checks every image before it emits anything, then has PdfBuilder append the
 * objects to one byte vector. Object numbers are fixed by arithmetic beforehand, so objects can
 * refer to later ones, while byte offsets are recorded as each object starts and end up in the
 * cross-reference table. WritePdf puts the finished bytes in a temporary file and renames it over
 * the target.
 */
#include "kernel/pdf_writer.hpp"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "kernel/relayout.hpp"

namespace Tavrix::Kernel {

namespace {

// A decimal number without exponent and without trailing zeros, whatever the locale.
// printf rounds the exact value as std::to_chars does. The decimal point is the C locale's,
// for this thread and this call only.
std::string Number(double d) {
    // Created once and kept for the life of the program; if that fails, the number is printed in
    // the thread's current locale.
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    const locale_t previous = cLocale != static_cast<locale_t>(0) ? ::uselocale(cLocale) : static_cast<locale_t>(0);
    char sz[400];  // %.4f of the largest double takes 314
    const int nLength = std::snprintf(sz, sizeof sz, "%.4f", d);
    if (previous != static_cast<locale_t>(0)) ::uselocale(previous);
    std::string s(sz, nLength > 0 ? std::min<size_t>(static_cast<size_t>(nLength), sizeof sz - 1) : 0);
    // Zeros are cut only after a decimal point: 612.0000 becomes 612 and 595.2000 becomes 595.2.
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    return s;
}

// A zero, negative, infinite or NaN resolution falls back to the default, so the page size never
// divides by zero.
double EffectiveDpi(double d) { return std::isfinite(d) && d > 0 ? d : PDF_DEFAULT_DPI; }

// Offsets are positions in m_out, so the vector must be empty when the builder starts. m_offsets
// is indexed by object number, and slot 0 stands for the table's free entry.
class PdfBuilder {
public:
    explicit PdfBuilder(std::vector<uint8_t>& out) : m_out(out) {}

    void Text(const std::string& s) { m_out.insert(m_out.end(), s.begin(), s.end()); }
    void Bytes(const std::vector<uint8_t>& b) { m_out.insert(m_out.end(), b.begin(), b.end()); }

    // Starts object `uNumber`, recording its byte offset for the cross-reference table.
    void BeginObject(uint32_t uNumber) {
        // Objects may come in any order, but each number up to the highest must be begun before
        // Finish, or its entry keeps offset 0.
        if (m_offsets.size() <= uNumber) m_offsets.resize(uNumber + 1, 0);
        m_offsets[uNumber] = m_out.size();
        Text(std::to_string(uNumber) + " 0 obj\n");
    }
    void EndObject() { Text("endobj\n"); }

    void Stream(const std::string& dict, const std::vector<uint8_t>& data) {
        // The length counts the data alone, not the line break put before endstream.
        Text("<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n");
        Bytes(data);
        Text("\nendstream\n");
    }

    // The classic cross-reference table: each entry exactly 20 bytes.
    void Finish(uint32_t uRoot) {
        // Taken before the table is written, because startxref must give the position of its first
        // byte.
        const size_t uXref = m_out.size();
        Text("xref\n0 " + std::to_string(m_offsets.size()) + "\n");
        Text("0000000000 65535 f \n");
        for (size_t i = 1; i < m_offsets.size(); ++i) {
            char sz[32];
            std::snprintf(sz, sizeof sz, "%010llu 00000 n \n", static_cast<unsigned long long>(m_offsets[i]));
            Text(sz);
        }
        // The size includes entry 0: one image without globals has objects 1 to 5 and a size of 6.
        Text("trailer\n<< /Size " + std::to_string(m_offsets.size()) + " /Root " + std::to_string(uRoot) +
             " 0 R >>\nstartxref\n" + std::to_string(uXref) + "\n%%EOF\n");
    }

private:
    std::vector<uint8_t>& m_out;
    std::vector<size_t> m_offsets{0};
};

}  // namespace

bool BuildPdf(const std::vector<PdfImage>& images, std::vector<uint8_t>& pdf, std::string& error) {
    // Cleared first, so offsets count from 0 and a refusal leaves the output empty.
    pdf.clear();
    if (images.empty()) {
        error = "no image to write";
        return false;
    }
    for (size_t i = 0; i < images.size(); ++i) {
        const PdfImage& im = images[i];
        uint32_t uWidth = 0, uHeight = 0;
        if (im.uWidth == 0 || im.uHeight == 0) {
            error = "image " + std::to_string(i + 1) + " is empty";
            return false;
        }
        // The filter takes the image size from the stream; a different /Width or /Height
        // would make viewers misdraw it.
        if (!PeekPageSize(im.jbig2Embedded, true, uWidth, uHeight)) {
            error = "image " + std::to_string(i + 1) + " has no embedded JBIG2 page information";
            return false;
        }
        // A stream height of 0xFFFFFFFF, which T.88 uses for a height not known in advance,
        // matches any uHeight.
        if (uWidth != im.uWidth || (uHeight != im.uHeight && uHeight != 0xFFFFFFFFu)) {
            error = "image " + std::to_string(i + 1) + " is " + std::to_string(im.uWidth) + " x " +
                    std::to_string(im.uHeight) + " but its JBIG2 stream holds a page of " + std::to_string(uWidth) +
                    " x " + std::to_string(uHeight);
            return false;
        }
    }

    PdfBuilder b(pdf);
    b.Text("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n");  // binary comment: the file holds 8-bit data

    const uint32_t uPages = static_cast<uint32_t>(images.size());
    b.BeginObject(1);
    b.Text("<< /Type /Catalog /Pages 2 0 R >>\n");
    b.EndObject();
    b.BeginObject(2);
    std::string kids;
    // Each page takes three numbers from 3 on, so three images give the kids 3, 6 and 9.
    for (uint32_t i = 0; i < uPages; ++i) kids += (i ? " " : "") + std::to_string(3 + 3 * i) + " 0 R";
    b.Text("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(uPages) + " >>\n");
    b.EndObject();

    // Each shared globals stream once, numbered after the pages' objects.
    std::map<const std::vector<uint8_t>*, uint32_t> globals;
    // The key is the stream's address: images sharing one object share its number, while equal
    // bytes at two addresses are written twice. A repeated emplace adds nothing and the size
    // stays, so numbers have no gaps; with two images they start at 9.
    for (const PdfImage& im : images)
        if (im.jbig2Globals != nullptr && !im.jbig2Globals->empty())
            globals.emplace(im.jbig2Globals.get(), 3 + 3 * uPages + static_cast<uint32_t>(globals.size()));

    for (uint32_t i = 0; i < uPages; ++i) {
        const PdfImage& im = images[i];
        const uint32_t uPage = 3 + 3 * i, uContents = uPage + 1, uImage = uPage + 2;
        // Null or empty globals are not in the map, and the image then gets no DecodeParms.
        const auto itGlobals = im.jbig2Globals ? globals.find(im.jbig2Globals.get()) : globals.end();
        const std::string decodeParms = itGlobals != globals.end()
                                            ? " /DecodeParms << /JBIG2Globals " + std::to_string(itGlobals->second) +
                                                  " 0 R >>"
                                            : "";
        // PDF units are 1/72 inch: 2480 pixels at 300 dots per inch give 595.2.
        const std::string w = Number(72.0 * im.uWidth / EffectiveDpi(im.dXDpi));
        const std::string h = Number(72.0 * im.uHeight / EffectiveDpi(im.dYDpi));

        b.BeginObject(uPage);
        b.Text("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h + "] /Resources << /XObject << /Im0 " +
               std::to_string(uImage) + " 0 R >> >> /Contents " + std::to_string(uContents) + " 0 R >>\n");
        b.EndObject();

        // An image is drawn in a unit square, so the matrix stretches it to the whole page.
        const std::string content = "q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q\n";
        b.BeginObject(uContents);
        b.Stream("", std::vector<uint8_t>(content.begin(), content.end()));
        b.EndObject();

        // JBIG2Decode turns a 1 bit into a black sample by its definition, so no /Decode.
        b.BeginObject(uImage);
        b.Stream("/Type /XObject /Subtype /Image /Width " + std::to_string(im.uWidth) + " /Height " +
                     std::to_string(im.uHeight) + " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode" + decodeParms,
                 im.jbig2Embedded);
        b.EndObject();
    }
    // The map runs in address order, not number order, which the table allows since offsets are
    // stored by number.
    for (const auto& [pStream, uObject] : globals) {
        b.BeginObject(uObject);
        b.Stream("", *pStream);
        b.EndObject();
    }
    b.Finish(1);
    return true;
}

bool WritePdf(const std::string& path, const std::vector<PdfImage>& images, std::string& error) {
    std::vector<uint8_t> pdf;
    if (!BuildPdf(images, pdf, error)) return false;

    // The temporary file lies in the target's directory, so the rename stays within one file
    // system and replaces the target in one step.
    std::string temp = path + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        error = "cannot create a file beside " + path + ": " + std::strerror(errno);
        return false;
    }
    int nError = 0;  // errno of the first failing step
    // Only the first failure is kept, as later steps may change errno; EIO stands in when errno is
    // 0.
    auto fail = [&nError]() { if (nError == 0) nError = errno ? errno : EIO; };
    if (fchmod(fd, 0644) != 0) fail();  // mkstemp gives 0600; the PDF is an ordinary document
    size_t uDone = 0;
    while (nError == 0 && uDone < pdf.size()) {
        // A write may take only part of the data, so the loop goes on from uDone, and an
        // interrupted call is repeated.
        const ssize_t n = write(fd, pdf.data() + uDone, pdf.size() - uDone);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail();
        else uDone += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
    if (nError == 0 && fsync(fd) != 0) fail();
    // Runs after a failure as well, so the descriptor is not leaked.
    if (close(fd) != 0) fail();
    // Reached without an error only when every byte is written; otherwise a file already at path
    // stays as it was.
    if (nError == 0 && std::rename(temp.c_str(), path.c_str()) != 0) fail();
    if (nError != 0) {
        error = "cannot write " + path + ": " + std::strerror(nError);
        unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace Tavrix::Kernel
