#include "kernel/streams.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

namespace Tavrix::Kernel {
namespace {

using namespace Codecs;

constexpr size_t FILE_BUFFER_SIZE = size_t{1} << 18;
// A block in memory grows to this size at most; a write beyond it fails like a full disk.
constexpr size_t MAX_BLOCK_SIZE = size_t{1} << 36;

// A stream of FileRedirects: a stdio file, or a block in memory when the name is "-"
// (standard input is read whole when first opened, so that the stream can seek and be
// opened again; standard output is collected and written out at Close, so that a writer
// can go back and patch what it wrote).
struct FileStream {
    FILE* pFile = nullptr;
    std::unique_ptr<char[]> pBuffer;  // stdio buffer, outlives pFile
    const std::vector<uint8_t>* pInput = nullptr;  // standard input's bytes
    std::vector<uint8_t> output;                   // bytes for standard output
    bool bToStdout = false;
    size_t uPos = 0;  // position in pInput or output
};

FileStream* ToFile(StreamHandle pStream) { return reinterpret_cast<FileStream*>(pStream); }
StreamHandle ToHandle(FileStream* pStream) { return reinterpret_cast<StreamHandle>(pStream); }

// A new position from an origin and offset, or -1 when it lies before the start.
int64_t MovedPosition(int64_t nCurrent, int64_t nEnd, int64_t nOffset, int32_t nOrigin) {
    int64_t nBase = 0;
    if (nOrigin == SEEK_BEGIN) nBase = 0;
    else if (nOrigin == SEEK_CURRENT) nBase = nCurrent;
    else if (nOrigin == SEEK_END_OF_STREAM) nBase = nEnd;
    else return -1;
    if (nOffset < -nBase) return -1;
    if (nOffset > INT64_MAX - nBase) return -1;
    return nBase + nOffset;
}

// Reads from a block; 0 at its end. Inlined into the Read methods, which the decoder
// calls once per coded byte.
[[gnu::always_inline]] inline uint32_t ReadBlock(const std::vector<uint8_t>& data, size_t& uPos, void* pBuffer, uint32_t uCount) {
    if (uPos >= data.size()) return 0;
    if (uCount == 1) {
        // The decoder reads its coded bytes one per call: no library call for those.
        *static_cast<uint8_t*>(pBuffer) = data[uPos++];
        return 1;
    }
    const size_t uTake = std::min<size_t>(uCount, data.size() - uPos);
    std::memcpy(pBuffer, data.data() + uPos, uTake);
    uPos += uTake;
    return static_cast<uint32_t>(uTake);
}

// Writes into a block, growing it (with zeros across any gap a seek left).
uint32_t WriteBlock(std::vector<uint8_t>& data, size_t& uPos, const void* pBuffer, uint32_t uCount) {
    if (uCount == 0 || uPos > MAX_BLOCK_SIZE || uCount > MAX_BLOCK_SIZE - uPos) return 0;
    try {
        if (uPos + uCount > data.size()) data.resize(uPos + uCount);
    } catch (const std::exception&) {  // out of memory: the write fails
        return 0;
    }
    std::memcpy(data.data() + uPos, pBuffer, uCount);
    uPos += uCount;
    return uCount;
}

}  // namespace

// --- FileRedirects -------------------------------------------------------------------------

bool FileRedirects::LoadStandardInput() {
    if (m_bStdinLoaded) return !m_bStdinFailed;
    m_bStdinLoaded = true;
    uint8_t buffer[1 << 16];
    for (;;) {
        const size_t uGot = std::fread(buffer, 1, sizeof buffer, stdin);
        m_stdin.insert(m_stdin.end(), buffer, buffer + uGot);
        if (uGot < sizeof buffer) break;
    }
    m_bStdinFailed = std::ferror(stdin) != 0;
    return !m_bStdinFailed;
}

StreamHandle FileRedirects::Open(const char* pszName, int32_t nMode, int32_t nAccess, int32_t /*nShare*/) {
    if (pszName == nullptr) return nullptr;
    const bool bWrite = nMode == OPEN_CREATE_TRUNCATE;
    if (!bWrite && nMode != OPEN_EXISTING) return nullptr;

    auto pStream = std::make_unique<FileStream>();
    if (std::strcmp(pszName, "-") == 0) {
        if (bWrite) {
            pStream->bToStdout = true;
        } else {
            if (!LoadStandardInput()) return nullptr;
            pStream->pInput = &m_stdin;
        }
    } else {
        const char* pszMode = bWrite ? "w+b" : (nAccess == ACCESS_READ_WRITE ? "r+b" : "rb");
        pStream->pFile = std::fopen(pszName, pszMode);
        if (pStream->pFile == nullptr) return nullptr;
        // Not value-initialised: stdio fills it, and a short file touches few of its pages.
        pStream->pBuffer.reset(new char[FILE_BUFFER_SIZE]);
        std::setvbuf(pStream->pFile, pStream->pBuffer.get(), _IOFBF, FILE_BUFFER_SIZE);
    }
    ++m_nOpen;
    return ToHandle(pStream.release());
}

uint32_t FileRedirects::Read(StreamHandle pStream, void* pBuffer, uint32_t uCount) {
    FileStream* pFile = ToFile(pStream);
    if (pFile == nullptr || (pBuffer == nullptr && uCount != 0)) return READ_FAILED;
    if (pFile->pInput) return ReadBlock(*pFile->pInput, pFile->uPos, pBuffer, uCount);
    if (pFile->bToStdout) return ReadBlock(pFile->output, pFile->uPos, pBuffer, uCount);
    if (uCount == 1) {
        // The decoder's byte-at-a-time path: no locking, no system call until the buffer drains.
        const int nByte = getc_unlocked(pFile->pFile);
        if (nByte == EOF) return std::ferror(pFile->pFile) ? READ_FAILED : 0;
        *static_cast<uint8_t*>(pBuffer) = static_cast<uint8_t>(nByte);
        return 1;
    }
    const size_t uGot = std::fread(pBuffer, 1, uCount, pFile->pFile);
    if (uGot == 0 && uCount != 0 && std::ferror(pFile->pFile)) return READ_FAILED;
    return static_cast<uint32_t>(uGot);
}

uint32_t FileRedirects::Write(StreamHandle pStream, const void* pBuffer, uint32_t uCount) {
    FileStream* pFile = ToFile(pStream);
    if (pFile == nullptr || pFile->pInput || (pBuffer == nullptr && uCount != 0)) return 0;
    if (pFile->bToStdout) return WriteBlock(pFile->output, pFile->uPos, pBuffer, uCount);
    return static_cast<uint32_t>(std::fwrite(pBuffer, 1, uCount, pFile->pFile));
}

int64_t FileRedirects::Seek(StreamHandle pStream, int64_t nOffset, int32_t nOrigin) {
    FileStream* pFile = ToFile(pStream);
    if (pFile == nullptr) return -1;
    if (pFile->pInput || pFile->bToStdout) {
        const size_t uSize = pFile->pInput ? pFile->pInput->size() : pFile->output.size();
        const int64_t nPos = MovedPosition(static_cast<int64_t>(pFile->uPos), static_cast<int64_t>(uSize), nOffset,
                                           nOrigin);
        if (nPos < 0) return -1;
        pFile->uPos = static_cast<size_t>(nPos);
        return nPos;
    }
    int nWhence = SEEK_SET;
    if (nOrigin == SEEK_CURRENT) nWhence = SEEK_CUR;
    else if (nOrigin == SEEK_END_OF_STREAM) nWhence = SEEK_END;
    else if (nOrigin != SEEK_BEGIN) return -1;
    if (fseeko(pFile->pFile, static_cast<off_t>(nOffset), nWhence) != 0) return -1;
    return static_cast<int64_t>(ftello(pFile->pFile));
}

void FileRedirects::Close(StreamHandle pStream) {
    FileStream* pFile = ToFile(pStream);
    if (pFile == nullptr) return;
    if (pFile->pFile) {
        const bool bFailed = std::ferror(pFile->pFile) != 0;
        if (std::fclose(pFile->pFile) != 0 || bFailed) m_bCloseFailed = true;
    } else if (pFile->bToStdout) {
        const size_t uSize = pFile->output.size();
        if (uSize != 0 && std::fwrite(pFile->output.data(), 1, uSize, stdout) != uSize) m_bCloseFailed = true;
        if (std::fflush(stdout) != 0) m_bCloseFailed = true;
    }
    delete pFile;
    --m_nOpen;
}

// --- MemoryRedirects -----------------------------------------------------------------------

StreamHandle MemoryRedirects::Handle() { return reinterpret_cast<StreamHandle>(this); }

StreamHandle MemoryRedirects::Open(const char* /*pszName*/, int32_t nMode, int32_t /*nAccess*/,
                                   int32_t /*nShare*/) {
    if (m_bFailOpen) return nullptr;
    if (nMode == OPEN_CREATE_TRUNCATE) m_data.clear();
    else if (nMode != OPEN_EXISTING) return nullptr;
    m_nPos = 0;
    ++m_nOpen;
    m_bOpen = true;
    return Handle();
}

uint32_t MemoryRedirects::Read(StreamHandle pStream, void* pBuffer, uint32_t uCount) {
    if (pStream != Handle() || (pBuffer == nullptr && uCount != 0)) return READ_FAILED;
    const bool bFault = m_nReads++ == m_read.nCall;
    if (bFault && m_read.kind == Fault::FAIL) return READ_FAILED;
    if (bFault) uCount = uCount > 0 ? uCount - 1 : 0;
    size_t uPos = static_cast<size_t>(m_nPos);
    const uint32_t uGot = ReadBlock(m_data, uPos, pBuffer, uCount);
    m_nPos = static_cast<int64_t>(uPos);
    return uGot;
}

uint32_t MemoryRedirects::Write(StreamHandle pStream, const void* pBuffer, uint32_t uCount) {
    if (pStream != Handle() || (pBuffer == nullptr && uCount != 0)) return 0;
    const bool bFault = m_nWrites++ == m_write.nCall;
    if (bFault && (m_write.kind == Fault::FAIL || uCount <= 1)) return 0;
    size_t uPos = static_cast<size_t>(m_nPos);
    const uint32_t uPut = WriteBlock(m_data, uPos, pBuffer, bFault ? uCount - 1 : uCount);
    m_nPos = static_cast<int64_t>(uPos);
    return uPut;
}

int64_t MemoryRedirects::Seek(StreamHandle pStream, int64_t nOffset, int32_t nOrigin) {
    if (pStream != Handle()) return -1;
    if (m_nSeeks++ == m_nFailSeekAt) return -1;
    const int64_t nPos = MovedPosition(m_nPos, static_cast<int64_t>(m_data.size()), nOffset, nOrigin);
    if (nPos < 0) return -1;
    m_nPos = nPos;
    return nPos;
}

void MemoryRedirects::Close(StreamHandle pStream) {
    if (pStream != Handle()) return;
    ++m_nClosed;
    if (!m_bOpen) ++m_nBadCloses;
    m_bOpen = false;
}

}  // namespace Tavrix::Kernel
