// The tool's image inputs: imageio's reader (imageio/image_input.hpp) over a file ("-" is
// standard input), each page named and its threshold notice said as the commands do.
#pragma once

#include <functional>
#include <string>

#include "cli/formats.hpp"
#include "imageio/image_input.hpp"

namespace Tavrix::Cli {

using ImageIo::ImageInput;
using ImageIo::ImageInputOptions;
using ImageIo::InputPage;

// Reads the file ("-" is standard input) and opens it as ImageInput::Open does. False with
// a one-line reason.
[[nodiscard]] bool OpenImageFile(ImageInput& input, const std::string& strPath, const ImageInputOptions& options,
                                 std::string& strError);

// The name of a page in messages: the file's, with " page N" when it holds several (or
// when it is not yet known to hold one only).
[[nodiscard]] std::string PageName(const std::string& strFile, size_t uPage, bool bSeveral);

// Reads every page of an open input in turn: names it (PageName of strName), says a
// thresholded page's notice, and hands it to onPage with its name and whether the file
// holds several. False when a page does not read (reported as strName's failure) or
// onPage returns false.
using PageFn = std::function<bool(InputPage& page, const std::string& strPage, bool bSeveral)>;
[[nodiscard]] bool ReadPages(ImageInput& input, const std::string& strName, const PageFn& onPage);

}  // namespace Tavrix::Cli
