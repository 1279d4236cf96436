#include "t88/symbols/components.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>
#include <span>
#include <unordered_map>

#include "t88/page/compose.hpp"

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
    Compose(joined, host.bitmap, int64_t{host.uX} - x0, int64_t{host.uY} - y0, OP_OR);
    for (const Component* s : parts) Compose(joined, s->bitmap, int64_t{s->uX} - x0, int64_t{s->uY} - y0, OP_OR);
    uX = x0;
    uY = y0;
    return joined;
}

// Each component gains the pixels of parts[its index] (its box grows to hold them); then
// the components that bJoined(index) names, which are in those parts, are dropped.
template <typename Joined>
void MergeInto(std::vector<Component>& components, const std::vector<std::vector<const Component*>>& parts,
               Joined&& bJoined) {
    for (uint32_t b = 0; b < components.size(); ++b) {
        if (parts[b].empty()) continue;
        Component& c = components[b];
        uint32_t uX = 0, uY = 0;
        Bitmap joined = JoinedBitmap(c, parts[b], uX, uY);
        for (const Component* s : parts[b]) c.uPixels += s->uPixels;
        c.bitmap = std::move(joined);
        c.uX = uX;
        c.uY = uY;
        c.uHash = HashBitmap(c.bitmap);
    }
    size_t uKept = 0;
    for (uint32_t i = 0; i < components.size(); ++i)
        if (!bJoined(i)) {
            if (uKept != i) components[uKept] = std::move(components[i]);
            ++uKept;
        }
    components.resize(uKept);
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
    MergeInto(components, attached, [&](uint32_t i) { return host[i] != UINT32_MAX; });
}

void JoinPieces(std::vector<Component>& components, uint32_t uGap, uint32_t uMaxSide) {
    if (components.size() < 16 || uGap == 0) return;
    // Where most components recur exactly the page is rendered and its glyphs are whole:
    // joining would only make shapes that match nothing (on the rendered pages of
    // bench/symbols-table.sh 95 % recur, on the scan-like ones at most 34 %).
    std::unordered_map<uint64_t, uint32_t> seen;
    for (const Component& c : components) ++seen[c.uHash];
    size_t uRecurring = 0;
    for (const Component& c : components) uRecurring += seen[c.uHash] > 1;
    if (uRecurring * 100 >= components.size() * 60) return;
    // The page's glyph size: the width and the height that 98 % of the components of a
    // glyph's size stay within (the share made the scan-like pages of
    // bench/symbols-table.sh smallest; 94 and 99 less so, 100 joins glyphs).
    std::vector<int64_t> widths, heights;
    for (const Component& c : components)
        if (c.bitmap.uWidth <= uMaxSide && c.bitmap.uHeight <= uMaxSide) {
            widths.push_back(c.bitmap.uWidth);
            heights.push_back(c.bitmap.uHeight);
        }
    if (widths.size() < 16) return;
    auto quantile = [](std::vector<int64_t>& v) {
        const size_t k = std::min(v.size() - 1, v.size() * 98 / 100);
        std::nth_element(v.begin(), v.begin() + static_cast<ptrdiff_t>(k), v.end());
        return v[k];
    };
    const int64_t nMaxW = quantile(widths), nMaxH = quantile(heights);

    struct Group {
        int64_t x0, y0, x1, y1;  // inclusive
        [[nodiscard]] bool Fits(int64_t w, int64_t h) const { return x1 - x0 + 1 <= w && y1 - y0 + 1 <= h; }
    };
    std::vector<Group> groups(components.size());
    for (uint32_t i = 0; i < components.size(); ++i) {
        const Component& c = components[i];
        groups[i] = {c.uX, c.uY, int64_t{c.uX} + c.bitmap.uWidth - 1, int64_t{c.uY} + c.bitmap.uHeight - 1};
    }
    // Candidate pairs: boxes that share columns (pieces of a stroke broken across, however
    // far apart while they fit a glyph's height: on the scan-like pages 1.5 % smaller
    // files than within 3 pixels) or share rows and lie within uGap pixels side by side,
    // nearest first.
    struct Pair {
        int64_t nGap;
        uint32_t a, b;
        auto operator<=>(const Pair&) const = default;
    };
    std::vector<Pair> pairs;
    constexpr int64_t CELL = 64;
    std::unordered_map<uint64_t, std::vector<uint32_t>> grid;
    auto key = [](int64_t cx, int64_t cy) { return uint64_t(cx) << 32 | uint64_t(cy); };
    for (uint32_t i = 0; i < components.size(); ++i) {
        const Group& g = groups[i];
        if (!g.Fits(nMaxW, nMaxH)) continue;
        for (int64_t cy = g.y0 / CELL; cy <= g.y1 / CELL; ++cy)
            for (int64_t cx = g.x0 / CELL; cx <= g.x1 / CELL; ++cx) grid[key(cx, cy)].push_back(i);
    }
    for (uint32_t i = 0; i < components.size(); ++i) {
        const Group& g = groups[i];
        if (!g.Fits(nMaxW, nMaxH)) continue;
        for (int64_t cy = std::max<int64_t>(0, g.y0 - nMaxH) / CELL; cy <= (g.y1 + nMaxH) / CELL; ++cy)
            for (int64_t cx = std::max<int64_t>(0, g.x0 - uGap) / CELL; cx <= (g.x1 + uGap) / CELL; ++cx) {
                const auto it = grid.find(key(cx, cy));
                if (it == grid.end()) continue;
                for (uint32_t j : it->second) {
                    if (j <= i) continue;
                    const Group& h = groups[j];
                    const int64_t gx = std::max<int64_t>({0, h.x0 - g.x1 - 1, g.x0 - h.x1 - 1});
                    const int64_t gy = std::max<int64_t>({0, h.y0 - g.y1 - 1, g.y0 - h.y1 - 1});
                    if (gx == 0 || (gy == 0 && gx <= uGap)) pairs.push_back({gx + gy, i, j});
                }
            }
    }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    // Union-find, the smaller index the root: a group keeps its first component's place.
    std::vector<uint32_t> parent(components.size());
    std::iota(parent.begin(), parent.end(), 0u);
    auto find = [&](uint32_t u) {
        while (parent[u] != u) u = parent[u] = parent[parent[u]];
        return u;
    };
    bool bAny = false;
    for (const Pair& pr : pairs) {
        const uint32_t a = find(pr.a), b = find(pr.b);
        if (a == b) continue;
        const Group& ga = groups[a];
        const Group& gb = groups[b];
        const Group u{std::min(ga.x0, gb.x0), std::min(ga.y0, gb.y0), std::max(ga.x1, gb.x1), std::max(ga.y1, gb.y1)};
        if (!u.Fits(nMaxW, nMaxH)) continue;
        const uint32_t r = std::min(a, b);
        parent[std::max(a, b)] = r;
        groups[r] = u;
        bAny = true;
    }
    if (!bAny) return;
    std::vector<std::vector<const Component*>> parts(components.size());
    for (uint32_t i = 0; i < components.size(); ++i)
        if (find(i) != i) parts[find(i)].push_back(&components[i]);
    MergeInto(components, parts, [&](uint32_t i) { return find(i) != i; });
}

}  // namespace Tavrix::T88::Symbols
