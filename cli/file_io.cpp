#include "cli/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Tavrix::Cli {
namespace {

std::string ErrnoText(int nErrno) { return std::strerror(nErrno); }

// Writes all bytes to a descriptor, retrying short writes and interruptions.
bool WriteAll(int nFd, std::span<const uint8_t> bytes, int& nErrno) {
    size_t uDone = 0;
    while (uDone < bytes.size()) {
        const ssize_t nWritten = ::write(nFd, bytes.data() + uDone, bytes.size() - uDone);
        if (nWritten < 0) {
            if (errno == EINTR) continue;
            nErrno = errno;
            return false;
        }
        uDone += static_cast<size_t>(nWritten);
    }
    return true;
}

std::atomic<uint64_t> g_uTempCounter{0};

// What the streaming writer gathers before each write call.
constexpr size_t BUFFER_BYTES = size_t{1} << 16;

}  // namespace

bool ReadAll(int nFd, std::vector<uint8_t>& bytes, int& nErrno) {
    bytes.clear();
    // Read straight into the vector: a regular file's size is known, so it takes one
    // allocation and one read (the extra byte sees the end of the file); others grow.
    struct stat st {};
    size_t uWant = size_t{1} << 16;
    if (::fstat(nFd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
        static_cast<uint64_t>(st.st_size) < SIZE_MAX / 2)
        uWant = static_cast<size_t>(st.st_size) + 1;
    size_t uUsed = 0;
    for (;;) {
        if (bytes.size() == uUsed) bytes.resize(uUsed == 0 ? uWant : std::max(2 * uUsed, uUsed + (size_t{1} << 16)));
        const ssize_t nRead = ::read(nFd, bytes.data() + uUsed, bytes.size() - uUsed);
        if (nRead < 0) {
            if (errno == EINTR) continue;
            nErrno = errno;
            bytes.clear();
            return false;
        }
        if (nRead == 0) break;
        uUsed += static_cast<size_t>(nRead);
    }
    bytes.resize(uUsed);
    return true;
}

bool ReadWholeFile(const std::string& strPath, std::vector<uint8_t>& bytes, std::string& strError) {
    bytes.clear();
    const bool bStdin = strPath == "-";
    const int nFd = bStdin ? STDIN_FILENO : ::open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (nFd < 0) {
        strError = ErrnoText(errno);
        return false;
    }
    int nErrno = 0;
    const bool bOk = ReadAll(nFd, bytes, nErrno);
    if (!bOk) strError = ErrnoText(nErrno);
    if (!bStdin) ::close(nFd);
    return bOk;
}

AtomicFileWriter::~AtomicFileWriter() { Discard(); }

void AtomicFileWriter::Discard() {
    if (m_nFd >= 0 && !m_bStdout) {
        ::close(m_nFd);
        ::unlink(m_strTemp.c_str());
    }
    m_nFd = -1;
}

bool AtomicFileWriter::Open(const std::string& strPath, std::string& strError) {
    Discard();
    m_strPath = strPath;
    m_nErrno = 0;
    m_uWritten = 0;
    m_buffer.clear();
    m_buffer.reserve(BUFFER_BYTES);
    m_bStdout = strPath == "-";
    if (m_bStdout) {
        m_nFd = STDOUT_FILENO;
        return true;
    }
    // O_EXCL on a name unique to this process and call; the mode 0666 lets the umask
    // decide the permissions, as for any file the tool creates.
    for (int nTry = 0; nTry < 100 && m_nFd < 0; ++nTry) {
        m_strTemp = strPath + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(g_uTempCounter.fetch_add(1));
        m_nFd = ::open(m_strTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_nFd < 0 && errno != EEXIST) break;
    }
    if (m_nFd < 0) {
        strError = ErrnoText(errno);
        return false;
    }
    return true;
}

bool AtomicFileWriter::Flush() {
    if (m_nErrno == 0 && !m_buffer.empty() && !WriteAll(m_nFd, m_buffer, m_nErrno)) {
        m_buffer.clear();
        return false;
    }
    m_buffer.clear();
    return m_nErrno == 0;
}

bool AtomicFileWriter::Write(std::span<const uint8_t> bytes) {
    if (m_nFd < 0 || m_nErrno != 0) return false;
    m_uWritten += bytes.size();
    if (m_buffer.size() + bytes.size() > BUFFER_BYTES) {
        if (!Flush()) return false;
        // A piece as large as the buffer goes straight out.
        if (bytes.size() >= BUFFER_BYTES) return WriteAll(m_nFd, bytes, m_nErrno);
    }
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
    return true;
}

std::string AtomicFileWriter::FailureText() const { return m_nErrno != 0 ? ErrnoText(m_nErrno) : std::string(); }

bool AtomicFileWriter::Commit(std::string& strError) {
    if (m_nFd < 0) {
        strError = "no file open";
        return false;
    }
    bool bOk = Flush();
    int nErrno = m_nErrno;
    if (m_bStdout) {
        m_nFd = -1;
    } else {
        if (::close(m_nFd) != 0 && bOk) {
            nErrno = errno;
            bOk = false;
        }
        m_nFd = -1;
        if (bOk && std::rename(m_strTemp.c_str(), m_strPath.c_str()) != 0) {
            nErrno = errno;
            bOk = false;
        }
        if (!bOk) ::unlink(m_strTemp.c_str());
    }
    if (!bOk) strError = ErrnoText(nErrno);
    return bOk;
}

bool WriteFileAtomically(const std::string& strPath, std::span<const uint8_t> bytes, std::string& strError) {
    AtomicFileWriter writer;
    if (!writer.Open(strPath, strError)) return false;
    (void)writer.Write(bytes);
    return writer.Commit(strError);
}

}  // namespace Tavrix::Cli
