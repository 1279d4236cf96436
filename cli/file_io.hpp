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

// Writes bytes to a file ("-" is standard output). A symbolic link is written through to
// its target. A regular file (or a name that does not exist yet) is written unnamed (or,
// where the file system cannot, under a short temporary name) in the target's folder and
// renamed over the target only once every byte was written, keeping the mode of the file
// it replaces; so a failure, or SIGINT, SIGTERM or SIGHUP, never leaves a partial file
// under the target's name nor a temporary one. Devices, FIFOs and sockets are written
// straight, and every write error there (ENOSPC included) is reported. Safe to call from
// several threads at once.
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
    bool NameUnnamed(int& nErrno);

    std::string m_strPath;  // the file that gets the bytes (a symbolic link's target)
    std::string m_strTemp;  // the temporary name while one exists
    int m_nFd = -1;
    bool m_bStdout = false;
    bool m_bStraight = false;  // a device, FIFO or socket: written in place
    bool m_bUnnamed = false;   // O_TMPFILE: named only at the commit
    int m_nSlot = -1;          // the temporary name's entry among those removed on a signal
    bool m_bKeepMode = false;  // the file replaced had this mode
    uint32_t m_uMode = 0, m_uUid = 0, m_uGid = 0;
    int m_nErrno = 0;  // the first failure
    uint64_t m_uWritten = 0;
    std::vector<uint8_t> m_buffer;
};

// Whether writers try O_TMPFILE first (the default); false makes every one take a named
// temporary, as on file systems without O_TMPFILE (for tests of that path).
void UseUnnamedTemporaries(bool bUse);

// True when both names lead to the same existing file (symbolic and hard links, "./a" and
// "a" included); "-" is never the same as anything.
[[nodiscard]] bool SameFile(const std::string& strA, const std::string& strB);

}  // namespace Tavrix::Cli
