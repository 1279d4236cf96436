/*
 * Takes a JBIG2 input from a path to a bitmap. ReadJbig2Bytes loads the bytes and fails with a
 * result code, DecodeJbig2 decodes them and fails with words, and ReadJbig2 chains the two.
 * PrepareJbig2Input belongs before decoding, as it fills in the embedded flag and the globals that
 * the decoder takes from the options.
 */
#include "cli/jbig2_read.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <system_error>
#include <utility>

#include "cli/file_io.hpp"
#include "cli/formats.hpp"
#include "entry/result.hpp"
#include "kernel/streams.hpp"

namespace Tavrix::Cli {

using namespace Kernel;
namespace Codecs = Kernel::Codecs;

bool ReadJbig2Bytes(const std::string& strPath, std::vector<uint8_t>& bytes, int32_t& nResult) {
    bytes.clear();
    nResult = Codecs::RESULT_SUCCESS;
    if (strPath == "-") {
        // Standard input as the codec's file streams take it (read whole on Open).
        FileRedirects files;
        StreamHandle pStream = files.Open("-", Codecs::OPEN_EXISTING, Codecs::ACCESS_READ, Codecs::SHARE_READ);
        if (pStream == nullptr) {
            nResult = Codecs::RESULT_FILE_OPEN;
            return false;
        }
        std::vector<uint8_t> chunk(size_t{1} << 16);
        for (;;) {
            const uint32_t uGot = files.Read(pStream, chunk.data(), static_cast<uint32_t>(chunk.size()));
            if (uGot == Codecs::READ_FAILED) {
                nResult = Codecs::RESULT_FILE_READ;
                // Leaves the loop, not the function, so that the stream is still closed. What
                // arrived before the failure stays in bytes, so callers must go by the result.
                break;
            }
            if (uGot == 0) break;
            // A read may fill only part of the chunk; the rest still holds older data and must not
            // be appended.
            bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + uGot);
        }
        files.Close(pStream);
        return nResult == Codecs::RESULT_SUCCESS;
    }
    // A named file straight into memory: no stdio buffer, no copy.
    const int nFd = ::open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (nFd < 0) {
        nResult = Codecs::RESULT_FILE_OPEN;
        return false;
    }
    int nErrno = 0;
    // No early return on failure, so the descriptor is closed either way. The errno is not passed
    // on.
    if (!ReadAll(nFd, bytes, nErrno)) nResult = Codecs::RESULT_FILE_READ;
    ::close(nFd);
    return nResult == Codecs::RESULT_SUCCESS;
}

bool DecodeJbig2(std::span<const uint8_t> bytes, const Jbig2ReadOptions& options, Bitmap& bitmap,
                 std::string& strError, Jbig2ReadInfo* pInfo) {
    // Embedded streams carry no file header, so judging them by one would turn good input away.
    if (!options.bStrict && !options.bEmbedded && !T88::IsStrictLayout(bytes)) {
        // Not a JBIG2 file at all: say what it is rather than what the segments lack.
        if (std::string strWhy = NotJbig2Text(bytes); !strWhy.empty()) {
            // Clears the outputs so that a caller reusing them does not see an earlier image.
            bitmap = Bitmap();
            strError = std::move(strWhy);
            if (pInfo) *pInfo = {};
            return false;
        }
    }
    return Jbig2Read::DecodeJbig2(bytes, options, bitmap, strError, pInfo);
}

bool IsEmbeddedName(const std::string& strPath) {
    std::string strExt = std::filesystem::path(strPath).extension().string();
    // Without the unsigned cast, a byte above 127 could reach tolower as a negative value, which
    // is undefined.
    for (char& c : strExt) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return strExt == ".jb2e";
}

bool PrepareJbig2Input(const std::string& strIn, const std::string& strGlobals, Jbig2ReadOptions& read,
                       std::string& strError) {
    const bool bByName = IsEmbeddedName(strIn);
    if (bByName) read.bEmbedded = true;
    std::string strFrom = strGlobals;
    if (strFrom.empty() && bByName) {
        // For example, in/p-000.jb2e looks for in/p-000.jb2g, but only when no globals were named.
        std::string strSibling = std::filesystem::path(strIn).replace_extension(".jb2g").string();
        std::error_code error;
        // The error_code overload does not throw; a sibling that is missing or cannot be examined
        // just means no globals.
        if (std::filesystem::is_regular_file(strSibling, error)) strFrom = strSibling;
    }
    // Globals named for an input that is not embedded are not even opened.
    if (strFrom.empty() || !read.bEmbedded) return true;
    int32_t nResult = 0;
    if (!ReadJbig2Bytes(strFrom, read.globals, nResult)) {
        strError = "globals " + strFrom + ": " + ResultMessage(nResult);
        return false;
    }
    return true;
}

bool ReadJbig2(const std::string& strPath, const Jbig2ReadOptions& options, Bitmap& bitmap, std::string& strError,
               Jbig2ReadInfo* pInfo) {
    std::vector<uint8_t> bytes;
    int32_t nResult = 0;
    if (!ReadJbig2Bytes(strPath, bytes, nResult)) {
        bitmap = Bitmap();
        strError = ResultMessage(nResult);
        return false;
    }
    return Tavrix::Cli::DecodeJbig2(bytes, options, bitmap, strError, pInfo);
}

}  // namespace Tavrix::Cli
