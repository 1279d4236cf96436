#include "cli/file_io.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <mutex>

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
std::atomic<bool> g_bUnnamed{true};

// What the streaming writer gathers before each write call.
constexpr size_t BUFFER_BYTES = size_t{1} << 16;

// The temporary names that exist at this moment, for the termination signals to remove.
// A writer enters its name before it creates the file, with the termination signals
// blocked in its thread from then until the file exists (or failed to), so that the
// handler, which runs in another thread, waits for it; a writer that finds the process
// dying creates nothing. Every state is a lock-free atomic.
constexpr size_t TEMP_SLOTS = 64;
enum : int { SLOT_FREE = 0, SLOT_FILLING = 1, SLOT_CREATING = 2, SLOT_NAMED = 3 };
struct TempSlot {
    std::atomic<int> nState{SLOT_FREE};
    char szPath[PATH_MAX]{};
};
// Constant-initialised: zero pages until used, not a loop at start-up that touches every one.
constinit TempSlot g_tempSlots[TEMP_SLOTS];
std::atomic<bool> g_bDying{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

constexpr int TERMINATION_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void RemoveTemporariesAndDie(int nSignal) {
    g_bDying.store(true);
    // A file being created is waited for (a few milliseconds at most, bounded all the same).
    for (int nRound = 0; nRound < 200; ++nRound) {
        bool bCreating = false;
        for (TempSlot& slot : g_tempSlots) bCreating = bCreating || slot.nState.load() == SLOT_CREATING;
        if (!bCreating) break;
        const struct timespec pause = {0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    for (TempSlot& slot : g_tempSlots) {
        const int nState = slot.nState.load();
        if (nState == SLOT_CREATING || nState == SLOT_NAMED) ::unlink(slot.szPath);
    }
    ::signal(nSignal, SIG_DFL);
    ::raise(nSignal);
}

sigset_t TerminationSet() {
    sigset_t set;
    ::sigemptyset(&set);
    for (const int nSignal : TERMINATION_SIGNALS) ::sigaddset(&set, nSignal);
    return set;
}

// Once per process, for the signals whose action is still the default (one that the
// caller set ignored, as nohup does, stays so).
void InstallSignalCleanup() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const int nSignal : TERMINATION_SIGNALS) {
            struct sigaction old {};
            if (::sigaction(nSignal, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
            struct sigaction action {};
            action.sa_handler = RemoveTemporariesAndDie;
            action.sa_mask = TerminationSet();
            (void)::sigaction(nSignal, &action, nullptr);
        }
    });
}

void ReleaseSlot(int& nSlot) {
    if (nSlot >= 0) g_tempSlots[nSlot].nState.store(SLOT_FREE);
    nSlot = -1;
}

// Makes a file under the temporary name strPath with create() (true when it exists
// after), entered among the names the termination signals remove.
template <class CreateFn>
bool CreateTemporary(const std::string& strPath, int& nSlot, CreateFn create) {
    const sigset_t set = TerminationSet();
    sigset_t old;
    ::pthread_sigmask(SIG_BLOCK, &set, &old);
    nSlot = -1;
    for (size_t i = 0; i < TEMP_SLOTS && nSlot < 0 && strPath.size() < PATH_MAX; ++i) {
        int nFree = SLOT_FREE;
        if (!g_tempSlots[i].nState.compare_exchange_strong(nFree, SLOT_FILLING)) continue;
        std::memcpy(g_tempSlots[i].szPath, strPath.c_str(), strPath.size() + 1);
        g_tempSlots[i].nState.store(SLOT_CREATING);
        nSlot = static_cast<int>(i);
    }
    // Without a free entry (more writers at once than entries) the file is made all the
    // same; only a signal would leave it behind.
    const bool bMade = !g_bDying.load() && create();
    if (nSlot >= 0) {
        if (bMade) g_tempSlots[nSlot].nState.store(SLOT_NAMED);
        else ReleaseSlot(nSlot);
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return bMade;
}

std::string FolderOf(const std::string& strPath) {
    const size_t uSlash = strPath.find_last_of('/');
    if (uSlash == std::string::npos) return ".";
    return uSlash == 0 ? "/" : strPath.substr(0, uSlash);
}

// The file a name leads to: symbolic links followed (at most 40, as the kernel does), the
// last one's target whether or not it exists.
bool FollowLinks(const std::string& strPath, std::string& strTarget, int& nErrno) {
    strTarget = strPath;
    for (int nLinks = 0; nLinks < 40; ++nLinks) {
        struct stat st {};
        if (::lstat(strTarget.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        std::vector<char> link(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t nLength = ::readlink(strTarget.c_str(), link.data(), link.size());
        if (nLength < 0 || static_cast<size_t>(nLength) >= link.size()) {
            nErrno = nLength < 0 ? errno : ENAMETOOLONG;
            return false;
        }
        const std::string strLink(link.data(), static_cast<size_t>(nLength));
        strTarget = strLink.front() == '/' ? strLink : FolderOf(strTarget) + "/" + strLink;
    }
    nErrno = ELOOP;
    return false;
}

// A short name in the folder, so that a target name close to the length limit still works.
std::string TemporaryName(const std::string& strFolder) {
    char sz[48];
    std::snprintf(sz, sizeof sz, "/.jb2-%x-%llx", static_cast<unsigned>(::getpid()),
                  static_cast<unsigned long long>(g_uTempCounter.fetch_add(1)));
    return strFolder + sz;
}

}  // namespace

void UseUnnamedTemporaries(bool bUse) { g_bUnnamed.store(bUse); }

bool SameFile(const std::string& strA, const std::string& strB) {
    if (strA == "-" || strB == "-") return false;
    struct stat a {
    }, b{};
    return ::stat(strA.c_str(), &a) == 0 && ::stat(strB.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}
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
    if (m_nFd >= 0 && !m_bStdout) ::close(m_nFd);
    if (!m_strTemp.empty()) ::unlink(m_strTemp.c_str());
    ReleaseSlot(m_nSlot);
    m_strTemp.clear();
    m_nFd = -1;
}

bool AtomicFileWriter::Open(const std::string& strPath, std::string& strError) {
    Discard();
    m_nErrno = 0;
    m_uWritten = 0;
    m_buffer.clear();
    m_buffer.reserve(BUFFER_BYTES);
    m_bStdout = strPath == "-";
    m_bStraight = m_bUnnamed = m_bKeepMode = false;
    if (m_bStdout) {
        m_strPath = strPath;
        m_nFd = STDOUT_FILENO;
        return true;
    }
    int nErrno = 0;
    if (!FollowLinks(strPath, m_strPath, nErrno)) {
        strError = ErrnoText(nErrno);
        return false;
    }
    struct stat st {};
    if (::stat(m_strPath.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            strError = "is a folder (-o DIR converts into a folder)";
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            // Nothing to replace: a device or FIFO takes the bytes where it stands.
            m_bStraight = true;
            m_nFd = ::open(m_strPath.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            if (m_nFd < 0) {
                strError = ErrnoText(errno);
                return false;
            }
            return true;
        }
        m_bKeepMode = true;
        m_uMode = st.st_mode & 07777;
        m_uUid = st.st_uid;
        m_uGid = st.st_gid;
    }
    InstallSignalCleanup();
    const std::string strFolder = FolderOf(m_strPath);
    // The mode 0666 lets the umask decide the permissions of a new file, as for any file
    // the tool creates.
    m_nFd = g_bUnnamed.load() ? ::open(strFolder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666) : -1;
    if (m_nFd >= 0) {
        m_bUnnamed = true;
        return true;
    }
    // O_EXCL on a name unique to this process and call.
    for (int nTry = 0; nTry < 100 && m_nFd < 0; ++nTry) {
        const std::string strTemp = TemporaryName(strFolder);
        const bool bMade = CreateTemporary(strTemp, m_nSlot, [&] {
            m_nFd = ::open(strTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            nErrno = errno;
            return m_nFd >= 0;
        });
        if (bMade) m_strTemp = strTemp;
        else if (nErrno != EEXIST) break;
    }
    if (m_nFd < 0) {
        strError = ErrnoText(nErrno);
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

// Gives the unnamed file its temporary name (entered for the signal handler first).
bool AtomicFileWriter::NameUnnamed(int& nErrno) {
    const std::string strTemp = TemporaryName(FolderOf(m_strPath));
    const std::string strProc = "/proc/self/fd/" + std::to_string(m_nFd);
    const bool bNamed = CreateTemporary(strTemp, m_nSlot, [&] {
        if (::linkat(AT_FDCWD, strProc.c_str(), AT_FDCWD, strTemp.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
            ::linkat(m_nFd, "", AT_FDCWD, strTemp.c_str(), AT_EMPTY_PATH) == 0)
            return true;
        nErrno = errno;
        return false;
    });
    if (bNamed) m_strTemp = strTemp;
    return bNamed;
}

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
        if (bOk && m_bKeepMode) {
            // The replacement keeps the replaced file's owner (where we may) and mode. Each
            // change writes the inode through the journal, so only a difference is changed.
            struct stat st {};
            const bool bKnown = ::fstat(m_nFd, &st) == 0;
            if (!bKnown || st.st_uid != m_uUid || st.st_gid != m_uGid) (void)!::fchown(m_nFd, m_uUid, m_uGid);
            if ((!bKnown || (st.st_mode & 07777) != m_uMode) && ::fchmod(m_nFd, m_uMode) != 0) {
                nErrno = errno;
                bOk = false;
            }
        }
        if (bOk && m_bUnnamed && !NameUnnamed(nErrno)) bOk = false;
        if (::close(m_nFd) != 0 && bOk) {
            nErrno = errno;
            bOk = false;
        }
        m_nFd = -1;
        if (bOk && !m_bStraight && std::rename(m_strTemp.c_str(), m_strPath.c_str()) != 0) {
            nErrno = errno;
            bOk = false;
        }
        if (bOk) m_strTemp.clear();  // renamed: nothing to remove
        Discard();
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
