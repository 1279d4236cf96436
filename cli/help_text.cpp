/*
 * Builds the tool's help as string constants fixed at compile time. Two macros hold the command
 * list and the examples as bare literals; each becomes a view of its own and is also spliced into
 * the full text, so an edit to a macro reaches both places. The macros are undefined at the end
 * and do not leak further.
 */
#include "cli/help_text.hpp"

namespace Tavrix::Cli {

// A macro and not a constant, because the compiler joins only adjacent string literals and
// HELP_TEXT needs these words in its middle. Every line but the last must end in a backslash, and
// a // comment inside would swallow the lines after it.
#define TAVRIX_HELP_COMMANDS                                                        \
    "Commands:\n"                                                                   \
    "  info     describe JBIG2 files and images: pages, size, resolution, coding\n" \
    "  encode   convert PBM, PGM, PPM, PNG or TIFF images to JBIG2\n"               \
    "  decode   convert JBIG2 files to PBM, PNG or TIFF\n"                          \
    "  pdf      put JBIG2-coded pages, one per image or page, into one PDF\n"       \
    "  help     show this text\n"

// Lines indented by two spaces say what a task is, those by four are the commands to type. The
// compiler sees plain text here, so a renamed option has to be changed by hand.
#define TAVRIX_HELP_EXAMPLES                                                              \
    "Examples:\n"                                                                         \
    "  A scan to JBIG2 (gray or colour scans go through Otsu's threshold unless told):\n" \
    "    jb2 encode scan.png scan.jb2\n"                                                  \
    "    jb2 encode --threshold 150 --tpgdon scan.png scan.jb2\n"                         \
    "  A photographed page with a shadow (a threshold for each pixel):\n"                 \
    "    jb2 encode --threshold sauvola photo.pgm photo.jb2\n"                            \
    "  A multi-page TIFF to a PDF of A4 pages:\n"                                         \
    "    jb2 pdf --page-size A4 --fit --title Minutes scan.tif -o minutes.pdf\n"          \
    "  The smallest file the codec can make of a page:\n"                                 \
    "    jb2 encode --optimize --verbose page.pbm page.jb2\n"                             \
    "  JBIG2 to PNG or G4 TIFF (the extension picks the format):\n"                       \
    "    jb2 decode page.jb2 page.png\n"                                                  \
    "    jb2 decode book.jb2 book.tif\n"                                                  \
    "  Every JBIG2 image of a PDF, as PBM (scan-p1-i1.pbm, scan-p2-i1.pbm, ...):\n"       \
    "    jb2 decode scan.pdf -o pages/\n"                                                 \
    "  Many pages to one PDF:\n"                                                          \
    "    jb2 pdf page1.png page2.png page3.png -o book.pdf\n"                             \
    "  Text pages several times smaller, losslessly (symbol coding):\n"                   \
    "    jb2 encode --symbols page.pbm page.jb2\n"                                        \
    "    jb2 pdf --symbols page1.pbm page2.pbm page3.pbm -o book.pdf\n"                   \
    "  A folder of scans to JBIG2, four at a time:\n"                                     \
    "    jb2 encode --jobs 4 -o out/ scans/*.png\n"                                       \
    "  Back to PNG, in a batch:\n"                                                        \
    "    jb2 decode --format png -o png/ out/*.jb2\n"                                     \
    "  What a file holds:\n"                                                              \
    "    jb2 info --json page.jb2 scan.tif\n"

// A const at namespace scope is local to its file by default; the extern declarations in the
// included header are what let other files link to these three.
const std::string_view HELP_COMMANDS = TAVRIX_HELP_COMMANDS;
const std::string_view HELP_EXAMPLES = TAVRIX_HELP_EXAMPLES;
// Both macros end in a newline, so the lone "\n" after each leaves exactly one blank line before
// the next section.
const std::string_view HELP_TEXT =
    "Usage: jb2 COMMAND [OPTIONS] ARGS...\n"
    "\n"
    "Reads and writes bilevel images as JBIG2 (ITU-T T.88): reads every T.88 file, writes\n"
    "generic regions or, with --symbols, symbol coding.\n"
    "\n" TAVRIX_HELP_COMMANDS "\n" TAVRIX_HELP_EXAMPLES
    "\n"
    "Run 'jb2 COMMAND --help' for the options of a command and 'man jb2' for the manual.\n"
    "Exit status: 0 success, 1 a file failed, 2 a usage error.\n";

#undef TAVRIX_HELP_COMMANDS
#undef TAVRIX_HELP_EXAMPLES

}  // namespace Tavrix::Cli
