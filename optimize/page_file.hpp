// The pages of one input image as one JBIG2 file, as `jb2 encode IN OUT` writes it (and the
// Python module's encode_file): a single page as the codec, or --optimize, codes it; each
// page of a file of several coded in the embedded form and the pages joined into one
// sequential file of as many pages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.hpp"
#include "kernel/bitmap.hpp"
#include "optimize/optimize.hpp"

namespace Tavrix::Optimize {

class PagesToFile {
public:
    // uThreads: the threads --optimize spreads one page's choices over.
    PagesToFile(const Kernel::Codecs::FILEJBIG2OPTIONS& options, bool bOptimize, unsigned uThreads);

    // Codes the next page; bSeveral: the file holds more than one. False with the codec's
    // result code in nResult, or (nResult 0) words in sError for options that only a single
    // page takes.
    [[nodiscard]] bool Add(Kernel::Bitmap& bitmap, bool bSeveral, int32_t& nResult, std::string& sError);
    // The last page added: its coded size, and with --optimize what was chosen (bytes empty).
    [[nodiscard]] size_t LastSize() const { return m_uLastSize; }
    [[nodiscard]] const OptimizeResult& LastChoice() const { return m_lastChoice; }
    // The file of every page added. False with sError.
    [[nodiscard]] bool Finish(std::vector<uint8_t>& bytes, std::string& sError);

private:
    Kernel::Codecs::FILEJBIG2OPTIONS m_options;
    bool m_bOptimize;
    unsigned m_uThreads;
    std::vector<std::vector<uint8_t>> m_pages;  // embedded streams of a file of several
    std::vector<uint8_t> m_single;              // or the one page's file
    size_t m_uLastSize = 0;
    OptimizeResult m_lastChoice;
};

}  // namespace Tavrix::Optimize
