#include "t88/symbols/components.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace Tavrix::T88::Symbols {
namespace {

struct Run {
    uint32_t uY;
    uint32_t uX0;   // first black column
    uint32_t uX1;   // one past the last
    uint32_t uLabel;
};

// Union-find over run labels, by index with path halving; the smaller label is the root,
// so a component's root is the label of its first run.
uint32_t Find(std::vector<uint32_t>& parent, uint32_t u) {
    while (parent[u] != u) {
        parent[u] = parent[parent[u]];
        u = parent[u];
    }
    return u;
}
void Union(std::vector<uint32_t>& parent, uint32_t a, uint32_t b) {
    a = Find(parent, a);
    b = Find(parent, b);
    if (a < b) parent[b] = a;
    else if (b < a) parent[a] = b;
}

// The first column at or after x whose pixel is bBlack, or uWidth when there is none.
// Bits past the width are 0, so a search for black ends there by itself.
template <bool bBlack>
uint32_t NextPixel(const uint8_t* pRow, uint32_t x, uint32_t uWidth) {
    const uint32_t uBytes = (uWidth + 7) / 8;
    uint32_t b = x >> 3;
    if (b >= uBytes) return uWidth;
    const uint8_t ucFlip = bBlack ? 0x00 : 0xFF;
    uint8_t uc = static_cast<uint8_t>((pRow[b] ^ ucFlip) & (0xFFu >> (x & 7)));
    if (uc == 0) {
        ++b;
        const uint64_t uFlip64 = bBlack ? 0 : ~uint64_t{0};
        for (; b + 8 <= uBytes; b += 8) {
            uint64_t w;
            std::memcpy(&w, pRow + b, 8);
            if ((w ^ uFlip64) != 0) break;
        }
        while (b < uBytes && static_cast<uint8_t>(pRow[b] ^ ucFlip) == 0) ++b;
        if (b >= uBytes) return uWidth;
        uc = static_cast<uint8_t>(pRow[b] ^ ucFlip);
    }
    return std::min(uWidth, b * 8 + static_cast<uint32_t>(std::countl_zero(uc)));
}

// The runs of black pixels of one row, appended to runs with fresh labels.
void RowRuns(const uint8_t* pRow, uint32_t uWidth, uint32_t uY, std::vector<Run>& runs) {
    uint32_t x = 0;
    while ((x = NextPixel<true>(pRow, x, uWidth)) < uWidth) {
        const uint32_t uEnd = NextPixel<false>(pRow, x, uWidth);
        runs.push_back({uY, x, uEnd, static_cast<uint32_t>(runs.size())});
        x = uEnd;
    }
}

}  // namespace

uint64_t HashBitmap(const Bitmap& bitmap) {
    // FNV-1a over 64-bit words, seeded with the size.
    uint64_t h = 0xcbf29ce484222325ull ^ (uint64_t{bitmap.uWidth} << 32 | bitmap.uHeight);
    const uint8_t* p = bitmap.data.data();
    const size_t n = bitmap.data.size();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * 0x100000001b3ull;
        h ^= h >> 29;
    }
    for (; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h ^ (h >> 32);
}

std::vector<Component> FindComponents(const Bitmap& page) {
    std::vector<Run> runs;
    runs.reserve(1024);
    std::vector<uint32_t> parent;
    size_t uPrevBegin = 0, uPrevEnd = 0;  // the runs of the row above
    for (uint32_t y = 0; y < page.uHeight; ++y) {
        const size_t uBegin = runs.size();
        RowRuns(page.Row(y), page.uWidth, y, runs);
        const size_t uEnd = runs.size();
        parent.resize(uEnd);
        for (size_t i = uBegin; i < uEnd; ++i) parent[i] = static_cast<uint32_t>(i);
        // 8-connected: a run touches a run above that overlaps it widened by one column.
        size_t j = uPrevBegin;
        for (size_t i = uBegin; i < uEnd; ++i) {
            const uint32_t uLo = runs[i].uX0, uHi = runs[i].uX1;  // touches [uLo - 1, uHi]
            while (j < uPrevEnd && runs[j].uX1 < uLo) ++j;          // ends left of uLo - 1
            for (size_t k = j; k < uPrevEnd && runs[k].uX0 <= uHi; ++k) Union(parent, runs[k].uLabel, runs[i].uLabel);
        }
        uPrevBegin = uBegin;
        uPrevEnd = uEnd;
    }

    // Roots to component indices in the order of their first run.
    const size_t uRuns = runs.size();
    std::vector<uint32_t> index(uRuns, 0xFFFFFFFFu);
    struct Box {
        uint32_t x0, y0, x1, y1;  // x1, y1 inclusive
        uint64_t uPixels;
        uint32_t uRuns;
    };
    std::vector<Box> boxes;
    std::vector<uint32_t> compOfRun(uRuns);
    for (size_t i = 0; i < uRuns; ++i) {
        const uint32_t r = Find(parent, static_cast<uint32_t>(i));
        if (index[r] == 0xFFFFFFFFu) {
            index[r] = static_cast<uint32_t>(boxes.size());
            boxes.push_back({runs[i].uX0, runs[i].uY, runs[i].uX1 - 1, runs[i].uY, 0, 0});
        }
        const uint32_t c = index[r];
        compOfRun[i] = c;
        Box& b = boxes[c];
        b.x0 = std::min(b.x0, runs[i].uX0);
        b.x1 = std::max(b.x1, runs[i].uX1 - 1);
        b.y1 = runs[i].uY;
        b.uPixels += runs[i].uX1 - runs[i].uX0;
        ++b.uRuns;
    }

    std::vector<Component> comps(boxes.size());
    for (size_t c = 0; c < boxes.size(); ++c) {
        const Box& b = boxes[c];
        comps[c].uX = b.x0;
        comps[c].uY = b.y0;
        comps[c].uPixels = b.uPixels;
        comps[c].bitmap = Bitmap(b.x1 - b.x0 + 1, b.y1 - b.y0 + 1);
    }
    // Paint each run into its component's bitmap.
    for (size_t i = 0; i < uRuns; ++i) {
        Component& comp = comps[compOfRun[i]];
        uint8_t* pRow = comp.bitmap.Row(runs[i].uY - comp.uY);
        uint32_t x0 = runs[i].uX0 - comp.uX;
        const uint32_t x1 = runs[i].uX1 - comp.uX;
        // Leading partial byte, whole bytes, trailing partial byte.
        while (x0 < x1 && (x0 & 7) != 0) {
            pRow[x0 >> 3] = static_cast<uint8_t>(pRow[x0 >> 3] | (0x80u >> (x0 & 7)));
            ++x0;
        }
        if (x0 < x1 && x1 - x0 >= 8) {
            const uint32_t uFull = (x1 - x0) >> 3;
            std::memset(pRow + (x0 >> 3), 0xFF, uFull);
            x0 += uFull * 8;
        }
        while (x0 < x1) {
            pRow[x0 >> 3] = static_cast<uint8_t>(pRow[x0 >> 3] | (0x80u >> (x0 & 7)));
            ++x0;
        }
    }
    for (Component& comp : comps) comp.uHash = HashBitmap(comp.bitmap);
    return comps;
}

}  // namespace Tavrix::T88::Symbols
