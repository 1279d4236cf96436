// Reading a JBIG2 file into bitmaps, as jb2's commands do: the file's bytes, then the
// reader of jbig2read/ (the codec's layout as it stands, every other T.88 file through the
// T.88 library).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "jbig2read/jbig2_read.hpp"

namespace Tavrix::Cli {

using Jbig2Read::DecodeJbig2EachPage;
using Jbig2Read::DecodeJbig2Pages;
using Jbig2Read::Jbig2Page;
using Jbig2Read::Jbig2ReadInfo;
using Jbig2Read::Jbig2ReadOptions;
using Jbig2Read::ListJbig2Pages;
using Jbig2Read::ResultMessage;

// Reads the whole file ("-" is standard input) through our host's file streams. False with
// the host's result code (RESULT_FILE_OPEN, RESULT_FILE_READ) in nResult.
[[nodiscard]] bool ReadJbig2Bytes(const std::string& strPath, std::vector<uint8_t>& bytes, int32_t& nResult);

// Jbig2Read::DecodeJbig2, and for bytes that are not a JBIG2 file at all (no header, not
// embedded), what they are instead ("a PNG image, not a JBIG2 file ...").
[[nodiscard]] bool DecodeJbig2(std::span<const uint8_t> bytes, const Jbig2ReadOptions& options,
                               Kernel::Bitmap& bitmap, std::string& strError, Jbig2ReadInfo* pInfo = nullptr);

// A JBIG2 input as its name tells, for every command that reads one: a .jb2e (pdfimages
// -all writes a PDF's JBIG2 streams so) is an embedded stream, and its globals are those of
// strGlobals or else of the .jb2g of the same name beside it. Sets read.bEmbedded (for a .jb2e;
// left as it is otherwise) and reads the globals of an embedded input into read.globals;
// false with words in strError when they cannot be read.
[[nodiscard]] bool PrepareJbig2Input(const std::string& strIn, const std::string& strGlobals, Jbig2ReadOptions& read,
                                     std::string& strError);

// Whether the name is that of an embedded stream (.jb2e, in any case).
[[nodiscard]] bool IsEmbeddedName(const std::string& strPath);

// ReadJbig2Bytes and DecodeJbig2 in one.
[[nodiscard]] bool ReadJbig2(const std::string& strPath, const Jbig2ReadOptions& options, Kernel::Bitmap& bitmap,
                             std::string& strError, Jbig2ReadInfo* pInfo = nullptr);

}  // namespace Tavrix::Cli
