// Our host's streams: buffered files and growable memory blocks, behind the plug-in's
// stream operations.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "host/host.hpp"

namespace Tavrix::Kernel {

using Codecs::KernelCodecsRedirects;
using Codecs::StreamHandle;

// Our streams also seek from the end (the codec only uses SEEK_BEGIN and SEEK_CURRENT).
inline constexpr int32_t SEEK_END_OF_STREAM = 2;

// Files through stdio with a large buffer, so that the decoder's one-byte reads cost a
// function call, not a system call. The names "-" stand for standard input (reading)
// and standard output (writing).
class FileRedirects final : public KernelCodecsRedirects {
public:
    StreamHandle Open(const char* pszName, int32_t nMode, int32_t nAccess, int32_t nShare) override;
    uint32_t Read(StreamHandle pStream, void* pBuffer, uint32_t uCount) override;
    uint32_t Write(StreamHandle pStream, const void* pBuffer, uint32_t uCount) override;
    int64_t Seek(StreamHandle pStream, int64_t nOffset, int32_t nOrigin) override;
    void Close(StreamHandle pStream) override;
    // The number of streams opened and not yet closed.
    [[nodiscard]] int OpenCount() const { return m_nOpen; }
    // True once a Close found a write that did not reach the file (Close has no result).
    [[nodiscard]] bool CloseFailed() const { return m_bCloseFailed; }

private:
    bool LoadStandardInput();

    int m_nOpen = 0;
    bool m_bCloseFailed = false;
    std::vector<uint8_t> m_stdin;  // standard input, read whole on its first Open
    bool m_bStdinLoaded = false;
    bool m_bStdinFailed = false;
};

// One memory block, readable, writable and growable. Open returns the block's stream
// whatever the name (create/truncate empties it); the block outlives Close.
class MemoryRedirects final : public KernelCodecsRedirects {
public:
    MemoryRedirects() = default;
    explicit MemoryRedirects(std::vector<uint8_t> data) : m_data(std::move(data)) {}

    StreamHandle Open(const char* pszName, int32_t nMode, int32_t nAccess, int32_t nShare) override;
    uint32_t Read(StreamHandle pStream, void* pBuffer, uint32_t uCount) override;
    uint32_t Write(StreamHandle pStream, const void* pBuffer, uint32_t uCount) override;
    int64_t Seek(StreamHandle pStream, int64_t nOffset, int32_t nOrigin) override;
    void Close(StreamHandle pStream) override;

    [[nodiscard]] const std::vector<uint8_t>& Data() const { return m_data; }
    std::vector<uint8_t>& Data() { return m_data; }
    [[nodiscard]] int64_t Position() const { return m_nPos; }
    [[nodiscard]] int OpenCount() const { return m_nOpen; }
    [[nodiscard]] int CloseCount() const { return m_nClosed; }
    // A stream over the block for an information request (no Open needed).
    [[nodiscard]] StreamHandle Handle();

    // Fault injection, by call number (counted from 0 since construction); -1 disarms.
    // A failing Read returns READ_FAILED, a failing Write writes nothing, a failing Seek
    // returns -1 and does not move; a short Read or Write moves one byte fewer than asked
    // (the bytes it does move are real). Open gives no stream while FailOpen is set.
    enum class Fault : uint8_t { FAIL, SHORT };
    void FailReadAt(int64_t nCall, Fault kind = Fault::FAIL) { m_read = {nCall, kind}; }
    void FailWriteAt(int64_t nCall, Fault kind = Fault::FAIL) { m_write = {nCall, kind}; }
    void FailSeekAt(int64_t nCall) { m_nFailSeekAt = nCall; }
    void FailOpen(bool bFail) { m_bFailOpen = bFail; }
    [[nodiscard]] int64_t ReadCount() const { return m_nReads; }
    [[nodiscard]] int64_t WriteCount() const { return m_nWrites; }
    [[nodiscard]] int64_t SeekCount() const { return m_nSeeks; }
    // Closes of a stream that was not open (a second Close of the same Open included).
    [[nodiscard]] int BadCloseCount() const { return m_nBadCloses; }

private:
    std::vector<uint8_t> m_data;
    int64_t m_nPos = 0;
    int m_nOpen = 0;
    int m_nClosed = 0;
    int m_nBadCloses = 0;
    bool m_bOpen = false;
    int64_t m_nReads = 0;
    int64_t m_nWrites = 0;
    int64_t m_nSeeks = 0;
    struct Armed {
        int64_t nCall = -1;
        Fault kind = Fault::FAIL;
    };
    Armed m_read, m_write;
    int64_t m_nFailSeekAt = -1;
    bool m_bFailOpen = false;
};

}  // namespace Tavrix::Kernel
