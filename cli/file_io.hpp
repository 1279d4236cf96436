// Whole-file reads and all-or-nothing writes for the jb2 tool.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Tavrix::Cli {

// Reads an open descriptor to its end; false with the errno of the failed read (bytes are
// then empty).
[[nodiscard]] bool ReadAll(int nFd, std::vector<uint8_t>& bytes, int& nErrno);
// Reads a whole file ("-" is standard input); false with a reason on failure.
[[nodiscard]] bool ReadWholeFile(const std::string& strPath, std::vector<uint8_t>& bytes, std::string& strError);

// Writes bytes to a file ("-" is standard output). A regular file is written under a
// unique temporary name in the same folder and renamed over the target only once every
// byte reached the disk, so a failure never leaves a partial file under the target's name
// (nor a temporary one). Safe to call from several threads at once.
[[nodiscard]] bool WriteFileAtomically(const std::string& strPath, std::span<const uint8_t> bytes,
                                       std::string& strError);

// The same, for output produced piece by piece: Open makes the temporary file (or takes
// standard output for "-"), Write buffers and writes, Commit writes the rest and renames
// the file over the target. A writer destroyed before a successful Commit removes its
// temporary file, so nothing appears under the target's name. The first failure sticks:
// later writes do nothing and Commit reports it.
class AtomicFileWriter {
public:
    AtomicFileWriter() = default;
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    [[nodiscard]] bool Open(const std::string& strPath, std::string& strError);
    bool Write(std::span<const uint8_t> bytes);
    [[nodiscard]] bool Commit(std::string& strError);
    [[nodiscard]] uint64_t BytesWritten() const { return m_uWritten; }
    // Why a write failed; empty while none has.
    [[nodiscard]] std::string FailureText() const;

private:
    bool Flush();
    void Discard();

    std::string m_strPath, m_strTemp;
    int m_nFd = -1;
    bool m_bStdout = false;
    int m_nErrno = 0;  // the first failure
    uint64_t m_uWritten = 0;
    std::vector<uint8_t> m_buffer;
};

}  // namespace Tavrix::Cli
