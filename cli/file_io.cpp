#include "cli/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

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

}  // namespace

bool ReadWholeFile(const std::string& strPath, std::vector<uint8_t>& bytes, std::string& strError) {
    bytes.clear();
    const bool bStdin = strPath == "-";
    const int nFd = bStdin ? STDIN_FILENO : ::open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (nFd < 0) {
        strError = ErrnoText(errno);
        return false;
    }
    uint8_t aucChunk[65536];
    bool bOk = true;
    for (;;) {
        const ssize_t nRead = ::read(nFd, aucChunk, sizeof aucChunk);
        if (nRead < 0) {
            if (errno == EINTR) continue;
            strError = ErrnoText(errno);
            bOk = false;
            break;
        }
        if (nRead == 0) break;
        bytes.insert(bytes.end(), aucChunk, aucChunk + nRead);
    }
    if (!bStdin) ::close(nFd);
    if (!bOk) bytes.clear();
    return bOk;
}

bool WriteFileAtomically(const std::string& strPath, std::span<const uint8_t> bytes, std::string& strError) {
    int nErrno = 0;
    if (strPath == "-") {
        if (!WriteAll(STDOUT_FILENO, bytes, nErrno)) {
            strError = ErrnoText(nErrno);
            return false;
        }
        return true;
    }

    // O_EXCL on a name unique to this process and call; the mode 0666 lets the umask
    // decide the permissions, as for any file the tool creates.
    std::string strTemp;
    int nFd = -1;
    for (int nTry = 0; nTry < 100 && nFd < 0; ++nTry) {
        strTemp = strPath + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(g_uTempCounter.fetch_add(1));
        nFd = ::open(strTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (nFd < 0 && errno != EEXIST) break;
    }
    if (nFd < 0) {
        strError = ErrnoText(errno);
        return false;
    }
    bool bOk = WriteAll(nFd, bytes, nErrno);
    if (::close(nFd) != 0 && bOk) {
        nErrno = errno;
        bOk = false;
    }
    if (bOk && std::rename(strTemp.c_str(), strPath.c_str()) != 0) {
        nErrno = errno;
        bOk = false;
    }
    if (!bOk) {
        ::unlink(strTemp.c_str());
        strError = ErrnoText(nErrno);
    }
    return bOk;
}

}  // namespace Tavrix::Cli
