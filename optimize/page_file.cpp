/*
 * Codes pages one by one and holds the results in memory until Finish hands them over. A lone page
 * is kept as a complete file, a page of several as an embedded stream for joining. Pass the same
 * bSeveral for every page of a file, because Finish ignores the single file once any stream is
 * stored.
 */
#include "optimize/page_file.hpp"

#include "entry/result.hpp"
#include "t88/segments/relayout.hpp"

namespace Tavrix::Optimize {

namespace Codecs = Kernel::Codecs;

PagesToFile::PagesToFile(const Codecs::FILEJBIG2OPTIONS& options, bool bOptimize, unsigned uThreads)
    : m_options(options), m_bOptimize(bOptimize), m_uThreads(uThreads) {}

bool PagesToFile::Add(Kernel::Bitmap& bitmap, bool bSeveral, int32_t& nResult, std::string& sError) {
    nResult = Codecs::RESULT_SUCCESS;
    constexpr uint32_t SINGLE_PAGE_FLAGS =
        Codecs::SAVE_NO_FILE_HEADER | Codecs::SAVE_NO_END_OF_PAGE | Codecs::SAVE_NO_END_OF_FILE | Codecs::SAVE_EMBEDDED;
    if (bSeveral && (m_options.uSaveFlags & SINGLE_PAGE_FLAGS) != 0) {
        sError =
            "a file of several pages is written whole: --embedded and --no-file-header, --no-end-of-page, "
            "--no-end-of-file are for single pages";
        return false;
    }
    Codecs::FILEJBIG2OPTIONS options = m_options;
    // Set on the local copy: in m_options the flag would make the check above refuse the next
    // page. It also keeps symbol coding out of OptimizeSave.
    if (bSeveral) options.uSaveFlags |= Codecs::SAVE_EMBEDDED;
    std::vector<uint8_t> coded;
    if (m_bOptimize) {
        nResult = OptimizeSave(bitmap, options, m_uThreads, m_lastChoice);
        coded = std::move(m_lastChoice.bytes);
        m_lastChoice.bytes.clear();
    } else {
        nResult = SaveToMemory(bitmap, options, coded);
    }
    if (nResult != Codecs::RESULT_SUCCESS) return false;
    m_uLastSize = coded.size();
    if (bSeveral) m_pages.push_back(std::move(coded));
    else m_single = std::move(coded);
    return true;
}

bool PagesToFile::Finish(std::vector<uint8_t>& bytes, std::string& sError) {
    if (m_pages.empty()) {
        // Moved out, so Finish delivers a single page once.
        bytes = std::move(m_single);
        return true;
    }
    return T88::JoinPages(m_pages, bytes, sError);
}

}  // namespace Tavrix::Optimize
