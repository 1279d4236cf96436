#include "t88/symbols/components.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>
#include <unordered_map>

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

namespace {

// For each component with isSpeck set, the nearest component with isHost set whose box
// lies within uReach pixels of its box (UINT32_MAX when none does).
std::vector<uint32_t> NearestHosts(const std::vector<Component>& components, const std::vector<bool>& isHost,
                                   const std::vector<bool>& isSpeck, uint32_t uReach) {
    // Hosts by grid cell of their box (cells of 64 pixels, above any reach asked for): a
    // box within reach of a speck shares the cell of the speck's corner or a neighbour.
    constexpr uint32_t CELL = 64;
    std::unordered_map<uint64_t, std::vector<uint32_t>> grid;
    auto key = [](uint32_t cx, uint32_t cy) { return uint64_t{cx} << 32 | cy; };
    for (uint32_t i = 0; i < components.size(); ++i) {
        if (!isHost[i]) continue;
        const Component& c = components[i];
        for (uint32_t cy = c.uY / CELL; cy <= (c.uY + c.bitmap.uHeight - 1) / CELL; ++cy)
            for (uint32_t cx = c.uX / CELL; cx <= (c.uX + c.bitmap.uWidth - 1) / CELL; ++cx)
                grid[key(cx, cy)].push_back(i);
    }
    std::vector<uint32_t> host(components.size(), UINT32_MAX);
    for (uint32_t i = 0; i < components.size(); ++i) {
        if (!isSpeck[i]) continue;
        const Component& s = components[i];
        const int64_t sx0 = s.uX, sy0 = s.uY, sx1 = sx0 + s.bitmap.uWidth - 1, sy1 = sy0 + s.bitmap.uHeight - 1;
        uint32_t uBest = UINT32_MAX;
        int64_t nBestGap = int64_t{uReach} + 1;
        for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx) {
                const int64_t cx = int64_t{s.uX / CELL} + dx, cy = int64_t{s.uY / CELL} + dy;
                if (cx < 0 || cy < 0) continue;
                const auto it = grid.find(key(uint32_t(cx), uint32_t(cy)));
                if (it == grid.end()) continue;
                for (uint32_t b : it->second) {
                    if (b == i) continue;
                    const Component& c = components[b];
                    const int64_t bx0 = c.uX, by0 = c.uY, bx1 = bx0 + c.bitmap.uWidth - 1,
                                  by1 = by0 + c.bitmap.uHeight - 1;
                    const int64_t gx = std::max<int64_t>({0, bx0 - sx1, sx0 - bx1});
                    const int64_t gy = std::max<int64_t>({0, by0 - sy1, sy0 - by1});
                    const int64_t nGap = std::max(gx, gy);
                    if (nGap < nBestGap || (nGap == nBestGap && b < uBest)) {
                        nBestGap = nGap;
                        uBest = b;
                    }
                }
            }
        host[i] = uBest;
    }
    return host;
}

// host's pixels and those of parts in one bitmap over their joint box, whose top-left
// corner on the page goes to (uX, uY).
Bitmap JoinedBitmap(const Component& host, std::span<const Component* const> parts, uint32_t& uX, uint32_t& uY) {
    uint32_t x0 = host.uX, y0 = host.uY, x1 = host.uX + host.bitmap.uWidth, y1 = host.uY + host.bitmap.uHeight;
    for (const Component* s : parts) {
        x0 = std::min(x0, s->uX);
        y0 = std::min(y0, s->uY);
        x1 = std::max(x1, s->uX + s->bitmap.uWidth);
        y1 = std::max(y1, s->uY + s->bitmap.uHeight);
    }
    Bitmap joined(x1 - x0, y1 - y0);
    auto paint = [&](const Component& part) {
        for (uint32_t y = 0; y < part.bitmap.uHeight; ++y)
            for (uint32_t x = 0; x < part.bitmap.uWidth; ++x)
                if (part.bitmap.Get(x, y)) joined.Set(part.uX - x0 + x, part.uY - y0 + y, 1);
    };
    paint(host);
    for (const Component* s : parts) paint(*s);
    uX = x0;
    uY = y0;
    return joined;
}

}  // namespace

void AttachSpecks(std::vector<Component>& components, uint64_t uMaxSpeck, uint32_t uReach) {
    // A speck that recurs exactly (the dot of an i, a full stop) is a glyph of its own; one
    // or two pixels recur by chance.
    std::unordered_map<uint64_t, uint32_t> seen;
    for (const Component& c : components)
        if (c.uPixels <= uMaxSpeck) ++seen[c.uHash];
    std::vector<bool> isHost(components.size()), isSpeck(components.size());
    for (size_t i = 0; i < components.size(); ++i) {
        isSpeck[i] = components[i].uPixels <= uMaxSpeck && (components[i].uPixels < 3 || seen[components[i].uHash] == 1);
        isHost[i] = components[i].uPixels > uMaxSpeck;
    }
    const std::vector<uint32_t> host = NearestHosts(components, isHost, isSpeck, uReach);
    std::vector<std::vector<const Component*>> attached(components.size());
    for (uint32_t i = 0; i < components.size(); ++i)
        if (host[i] != UINT32_MAX) attached[host[i]].push_back(&components[i]);
    for (uint32_t b = 0; b < components.size(); ++b) {
        if (attached[b].empty()) continue;
        Component& c = components[b];
        uint32_t uX = 0, uY = 0;
        Bitmap joined = JoinedBitmap(c, attached[b], uX, uY);
        for (const Component* s : attached[b]) c.uPixels += s->uPixels;
        c.bitmap = std::move(joined);
        c.uX = uX;
        c.uY = uY;
        c.uHash = HashBitmap(c.bitmap);
    }
    size_t uKept = 0;
    for (uint32_t i = 0; i < components.size(); ++i)
        if (host[i] == UINT32_MAX) {
            if (uKept != i) components[uKept] = std::move(components[i]);
            ++uKept;
        }
    components.resize(uKept);
}

}  // namespace Tavrix::T88::Symbols
