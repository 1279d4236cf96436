#include "pdf/jbig2_images.hpp"

// qpdf's own pointer type is not used here: std::shared_ptr throughout (qpdf 11's level 4).
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <fstream>
#include <memory>
#include <set>

namespace Tavrix::Pdf {

namespace {

std::vector<uint8_t> Bytes(const std::shared_ptr<Buffer>& buffer) {
    if (!buffer || buffer->getSize() == 0) return {};
    const unsigned char* p = buffer->getBuffer();
    return {p, p + buffer->getSize()};
}

// The filters of a stream and their parameters, one entry each (null where none is given).
void Filters(QPDFObjectHandle dict, std::vector<QPDFObjectHandle>& filters, std::vector<QPDFObjectHandle>& parms) {
    QPDFObjectHandle filter = dict.getKey("/Filter");
    QPDFObjectHandle decodeParms = dict.getKey("/DecodeParms");
    if (filter.isName()) {
        filters = {filter};
        parms = {decodeParms};
    } else if (filter.isArray()) {
        filters = filter.getArrayAsVector();
        if (decodeParms.isArray()) {
            parms = decodeParms.getArrayAsVector();
        } else if (decodeParms.isDictionary() && filters.size() == 1) {
            parms = {decodeParms};   // a one-filter array with its parameters not in one: as readers take it
        }
    }
    parms.resize(filters.size(), QPDFObjectHandle::newNull());
}

// The names that a content stream draws with Do, in its order.
class DrawnNames : public QPDFObjectHandle::ParserCallbacks {
public:
    explicit DrawnNames(std::vector<std::string>& names) : m_names(names) {}
    void handleObject(QPDFObjectHandle object) override {
        if (object.isOperator() && object.getOperatorValue() == "Do" && m_last.isName())
            m_names.push_back(m_last.getName());
        m_last = object;
    }
    void handleEOF() override {}

private:
    std::vector<std::string>& m_names;
    QPDFObjectHandle m_last;  // the operand before the operator
};

using NamedImages = std::vector<std::pair<std::string, QPDFObjectHandle>>;

// Forms nested deeper than this are not followed in drawing order (a hostile file could nest
// them until the stack ends); their images still come, in the resources' order.
constexpr int MAX_FORM_DEPTH = 64;

// The images that a page or form draws, in drawing order, into `images` (each once, by
// `seen`): its content stream parsed for Do, a form followed into where it is drawn (once:
// what it draws is in by then, and a form that draws itself ends there).
void CollectDrawn(const QPDFObjectHandle& owner, QPDFObjectHandle resources, std::set<QPDFObjGen>& forms,
                  std::set<QPDFObjGen>& seen, NamedImages& images, int nDepth = 0) {
    std::vector<std::string> names;
    DrawnNames callbacks(names);
    QPDFPageObjectHelper(owner).parseContents(&callbacks);
    QPDFObjectHandle xobjects = resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle::newNull();
    if (!xobjects.isDictionary()) return;
    for (const std::string& sName : names) {
        QPDFObjectHandle xobject = xobjects.getKey(sName);
        if (!xobject.isStream()) continue;
        QPDFObjectHandle subtype = xobject.getDict().getKey("/Subtype");
        if (subtype.isNameAndEquals("/Image")) {
            if (seen.insert(xobject.getObjGen()).second) images.emplace_back(sName, xobject);
        } else if (subtype.isNameAndEquals("/Form") && nDepth < MAX_FORM_DEPTH &&
                   forms.insert(xobject.getObjGen()).second) {
            // A form without resources of its own uses those of what draws it.
            QPDFObjectHandle own = xobject.getDict().getKey("/Resources");
            CollectDrawn(xobject, own.isDictionary() ? own : resources, forms, seen, images, nDepth + 1);
        }
    }
}

class Reader {
public:
    explicit Reader(QPDF& qpdf) : m_qpdf(qpdf) {}

    void Run(const std::function<void(const Jbig2Image&)>& onImage) {
        std::vector<QPDFPageObjectHelper> pages;
        try {
            pages = QPDFPageDocumentHelper(m_qpdf).getAllPages();
        } catch (const std::exception& error) {
            throw Error(std::string("the PDF's pages cannot be found (") + error.what() + ")");
        }
        uint32_t uPage = 0;
        for (QPDFPageObjectHelper& page : pages) {
            ++uPage;
            uint32_t uImage = 0;
            std::set<QPDFObjGen> seen, forms;
            // Collected first, so that the callback runs outside qpdf's traversal: the images
            // as the page draws them, then those its resources hold and it never draws (or
            // that its content stream, damaged, no longer shows), in the resources' order.
            NamedImages images;
            try {
                CollectDrawn(page.getObjectHandle(), page.getAttribute("/Resources", false), forms, seen, images);
            } catch (const std::exception&) {
                // What was parsed stays; the resources give the rest.
            }
            try {
                page.forEachImage(true, [&](QPDFObjectHandle& image, QPDFObjectHandle&, std::string const& sKey) {
                    if (seen.insert(image.getObjGen()).second) images.emplace_back(sKey, image);
                });
            } catch (const std::exception& error) {
                throw Error("page " + std::to_string(uPage) + ": its images cannot be found (" + error.what() + ")");
            }
            for (auto& [sKey, image] : images) {
                Jbig2Image out;
                try {
                    if (!Read(image, out, uPage, sKey)) continue;
                } catch (const Error& error) {
                    out = Jbig2Image{};
                    out.sError = error.what();
                } catch (const std::exception& error) {
                    out = Jbig2Image{};
                    out.sError = "page " + std::to_string(uPage) + ", image " + sKey + ": it cannot be read (" +
                                 error.what() + ")";
                }
                out.uPage = uPage;
                out.uImage = ++uImage;
                out.sName = sKey;
                onImage(out);
            }
        }
    }

private:
    [[noreturn]] void Refuse(uint32_t uPage, const std::string& sKey, const std::string& sWhy) const {
        throw Error("page " + std::to_string(uPage) + ", image " + sKey + ": " + sWhy);
    }

    // False when the image is not JBIG2-coded.
    bool Read(QPDFObjectHandle image, Jbig2Image& out, uint32_t uPage, const std::string& sKey) {
        QPDFObjectHandle dict = image.getDict();
        std::vector<QPDFObjectHandle> filters, parms;
        Filters(dict, filters, parms);
        size_t uJbig2 = filters.size();
        for (size_t i = 0; i < filters.size(); ++i)
            if (filters[i].isNameAndEquals("/JBIG2Decode")) uJbig2 = i;
        if (uJbig2 == filters.size()) return false;
        if (uJbig2 + 1 != filters.size()) Refuse(uPage, sKey, "JBIG2Decode is not its last filter");
        for (const char* szKey : {"/Width", "/Height"}) {
            QPDFObjectHandle value = dict.getKey(szKey);
            (szKey[1] == 'W' ? out.nWidth : out.nHeight) = value.isInteger() ? value.getIntValue() : 0;
        }
        try {
            if (filters.size() == 1) {
                out.data = Bytes(image.getRawStreamData());
            } else {
                // The filters before JBIG2Decode undone by qpdf on a copy that has only them.
                QPDFObjectHandle copy = QPDFObjectHandle::newStream(&m_qpdf, image.getRawStreamData());
                copy.getDict().replaceKey("/Filter", QPDFObjectHandle::newArray({filters.begin(), filters.end() - 1}));
                copy.getDict().replaceKey("/DecodeParms", QPDFObjectHandle::newArray({parms.begin(), parms.end() - 1}));
                out.data = Bytes(copy.getStreamData(qpdf_dl_all));
            }
            QPDFObjectHandle jbig2Parms = parms.back();
            if (jbig2Parms.isDictionary()) {
                QPDFObjectHandle globals = jbig2Parms.getKey("/JBIG2Globals");
                if (globals.isStream()) {
                    out.globals = Bytes(globals.getStreamData(qpdf_dl_all));
                } else if (!globals.isNull()) {
                    Refuse(uPage, sKey, "its JBIG2Globals is not a stream");
                }
            }
        } catch (const Error&) {
            throw;
        } catch (const std::exception& error) {
            Refuse(uPage, sKey, std::string("its data cannot be read (") + error.what() + ")");
        }
        return true;
    }

    QPDF& m_qpdf;
};

template <class Open>
void Process(Open open, const std::function<void(const Jbig2Image&)>& onImage) {
    QPDF qpdf;
    qpdf.setSuppressWarnings(true);
    try {
        open(qpdf);
    } catch (const std::exception& error) {
        throw Error(std::string("not a PDF that can be read (") + error.what() + ")");
    }
    Reader(qpdf).Run(onImage);
}

}  // namespace

void ForEachJbig2Image(const std::string& sPath, const std::function<void(const Jbig2Image&)>& onImage) {
    Process([&](QPDF& qpdf) { qpdf.processFile(sPath.c_str()); }, onImage);
}

void ForEachJbig2Image(const uint8_t* pPdf, size_t uSize, const std::string& sDescription,
                       const std::function<void(const Jbig2Image&)>& onImage) {
    Process([&](QPDF& qpdf) { qpdf.processMemoryFile(sDescription.c_str(), reinterpret_cast<const char*>(pPdf), uSize); },
            onImage);
}

bool LooksLikePdf(const std::string& sPath) {
    std::ifstream in(sPath, std::ios::binary);
    std::string sHead(1024, '\0');
    in.read(sHead.data(), static_cast<std::streamsize>(sHead.size()));
    sHead.resize(static_cast<size_t>(in.gcount()));
    return sHead.find("%PDF-") != std::string::npos;
}

}  // namespace Tavrix::Pdf
