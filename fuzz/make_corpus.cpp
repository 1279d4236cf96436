// Writes the seed corpora of the fuzz targets, made by the project's own encoder:
//   make_corpus DIR   ->  DIR/info, DIR/load, DIR/roundtrip, DIR/decode, DIR/pbm
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/seed_files.hpp"

namespace {

bool WriteSeed(const std::filesystem::path& dir, const std::string& sName, const std::vector<uint8_t>& bytes) {
    std::ofstream out(dir / sName, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The round-trip target reads its options from the end of the input, last byte first:
// mode, the eight AT bytes, width (low, high), height; the pixels are the front.
std::vector<uint8_t> RoundTripInput(const Tavrix::Seeds::SeedFile& f) {
    std::vector<uint8_t> v = f.pixels;
    const auto& o = f.options;
    const uint8_t ucMode = static_cast<uint8_t>(o.ucTemplateType | (f.bEndMarker ? 0 : 4) | (f.bTPGDON ? 8 : 0));
    const int8_t at[8] = {o.GBATX1, o.GBATY1, o.GBATX2, o.GBATY2, o.GBATX3, o.GBATY3, o.GBATX4, o.GBATY4};
    v.push_back(static_cast<uint8_t>(f.nHeight));
    v.push_back(static_cast<uint8_t>(f.nWidth >> 8));
    v.push_back(static_cast<uint8_t>(f.nWidth));
    for (int i = 7; i >= 0; --i) v.push_back(static_cast<uint8_t>(at[i]));
    v.push_back(ucMode);
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_corpus DIR\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    for (const char* psz : {"info", "load", "roundtrip", "decode", "pbm"}) std::filesystem::create_directories(root / psz);

    const auto files = Tavrix::Seeds::MakeSeedFiles();
    bool bOk = !files.empty();
    for (const auto& f : files) {
        std::vector<uint8_t> load = f.bytes;
        load.push_back(0);  // option byte: SLTP in this codec's numbering
        bOk = WriteSeed(root / "load", f.sName, load) && bOk;
        bOk = WriteSeed(root / "roundtrip", f.sName, RoundTripInput(f)) && bOk;
    }
    // Describing reads 43 bytes: the whole file of one seed per template is enough.
    for (const auto& f : files)
        if (f.options.GBATX1 == Tavrix::Seeds::AT_CHOICES[0].at[0] || f.nTemplate != 0)
            if (!f.bTPGDON && f.bEndMarker && !f.bLengthUnknown)
                bOk = WriteSeed(root / "info", f.sName, f.bytes) && bOk;
    // A larger page for the loader, so that mutations of the coded data reach many rows.
    {
        const auto pixels = Tavrix::Seeds::SeedPixels(203, 61, 99);
        auto options = Tavrix::Seeds::OptionsFor(0, Tavrix::Seeds::AT_CHOICES[0], true, true);
        auto bytes = Tavrix::Seeds::SaveToBytes(203, 61, pixels, options);
        bOk = !bytes.empty() && bOk;
        bytes.push_back(0);
        bOk = WriteSeed(root / "load", "t0-nominal-tpgd-203x61", bytes) && bOk;
    }
    // The tolerant reader: files in the codec's layout (SLTP found), the same as headerless
    // streams, and with an extension segment after the page information, which only the
    // re-laying out reads. The last byte is the target's option byte.
    for (const auto& f : files) {
        if (f.options.GBATX1 != Tavrix::Seeds::AT_CHOICES[0].at[0] && f.nTemplate == 0) continue;
        std::vector<uint8_t> strict = f.bytes;
        strict.push_back(0);
        bOk = WriteSeed(root / "decode", f.sName, strict) && bOk;
        if (f.bLengthUnknown) continue;
        const size_t uRegionEnd = f.bytes.size() - Tavrix::Seeds::TRAILER_SIZE;
        std::vector<uint8_t> embedded(f.bytes.begin() + Tavrix::Seeds::OFS_PAGE_INFO, f.bytes.begin() + uRegionEnd);
        embedded.push_back(1);
        bOk = WriteSeed(root / "decode", f.sName + "-embedded", embedded) && bOk;
        // Segment 5, type 62 (extension), page 1, 4 bytes of data; the segment numbers after
        // it stay ascending enough for a standard reader.
        std::vector<uint8_t> extended(f.bytes.begin(), f.bytes.begin() + Tavrix::Seeds::OFS_REGION);
        extended.insert(extended.end(), {0, 0, 0, 1, 62, 0, 1, 0, 0, 0, 4, 0, 0, 0, 0});
        extended.insert(extended.end(), f.bytes.begin() + Tavrix::Seeds::OFS_REGION, f.bytes.end());
        extended.push_back(0);
        bOk = WriteSeed(root / "decode", f.sName + "-extension", extended) && bOk;
    }
    // PBM: raw and plain, a comment, odd widths, and a stream of two images.
    {
        const auto pixels = Tavrix::Seeds::SeedPixels(13, 5, 7);
        const std::string header = "P4\n# seed\n13 5\n";
        std::vector<uint8_t> raw(header.begin(), header.end());
        raw.insert(raw.end(), pixels.begin(), pixels.end());
        bOk = WriteSeed(root / "pbm", "raw-13x5", raw) && bOk;
        std::vector<uint8_t> two = raw;
        two.insert(two.end(), raw.begin(), raw.end());
        bOk = WriteSeed(root / "pbm", "raw-two-images", two) && bOk;
        std::string plain = "P1\n13 5\n";
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 13; ++x) plain += ((pixels[size_t(y) * 2 + size_t(x / 8)] >> (7 - x % 8)) & 1) ? "1 " : "0 ";
            plain += "\n";
        }
        bOk = WriteSeed(root / "pbm", "plain-13x5", std::vector<uint8_t>(plain.begin(), plain.end())) && bOk;
    }
    if (!bOk) {
        std::fprintf(stderr, "make_corpus: a seed could not be made or written\n");
        return 1;
    }
    return 0;
}
