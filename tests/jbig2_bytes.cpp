/*
 * Makes an empty scratch directory under the system's temporary path and deletes it on
 * destruction; the process id and an atomic counter keep concurrent names apart.
 */
#include "jbig2_bytes.hpp"

#include <unistd.h>

#include <atomic>

namespace TestBytes {

ScratchDir::ScratchDir(const std::string& strTag) {
    static std::atomic<int> nNext{0};
    m_path = std::filesystem::temp_directory_path() /
             ("tavrix-" + strTag + "-" + std::to_string(getpid()) + "-" + std::to_string(nNext++));
    std::filesystem::remove_all(m_path);
    std::filesystem::create_directories(m_path);
}

ScratchDir::~ScratchDir() {
    std::error_code error;
    std::filesystem::remove_all(m_path, error);
}

}  // namespace TestBytes
