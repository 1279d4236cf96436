#include "t88/symbols/symbol_coder.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <numeric>
#include <unordered_map>

#include "t88/dicts/symbol_dict_encoder.hpp"
#include "t88/error.hpp"
#include "t88/page/compose.hpp"
#include "t88/regions/generic_encoder.hpp"
#include "t88/regions/text_encoder.hpp"
#include "t88/segments/writer.hpp"
#include "t88/symbols/classes.hpp"
#include "t88/symbols/components.hpp"

namespace Tavrix::T88::Symbols {
namespace {

// A component larger than this either way is a figure or a rule, not a glyph: it goes to a
// generic region.
constexpr uint32_t MAX_SYMBOL_SIDE = 320;

struct SymbolEntry {
    const Bitmap* pBitmap;         // the first component of this shape
    uint32_t uUses = 0;
    uint32_t uFirstPage = 0;
    bool bMultiPage = false;
};

struct PlannedInstance {
    uint32_t uSymbol;              // into the symbol table
    uint32_t uX, uY;
    const Bitmap* pRefined = nullptr;
    int32_t nDx = 0, nDy = 0;
};

struct PagePlan {
    std::vector<Component> components;
    std::vector<PlannedInstance> instances;
    std::vector<uint32_t> residual;  // indices of components left to generic coding
};

// The plan of a whole document.
struct Plan {
    std::vector<PagePlan> pages;
    std::vector<SymbolEntry> symbols;
    std::deque<Bitmap> prototypes;  // class prototypes that are no component's bitmap
    uint64_t uSubstituted = 0;      // --lossy: instances that show their reference instead
    uint64_t uChangedPixels = 0;    // and the pixels that differ thereby
};

// Bits a symbol costs besides its bitmap (its width delta, its share of the height class,
// and a longer ID for every instance: the ID alphabet grows), and a refinement besides its
// bitmap (RI and the size and offset deltas, which the reference's box makes nearly
// constant). Measured on the scan-like pages of bench/symbols-table.sh.
constexpr double SYMBOL_OVERHEAD_BITS = 30;
constexpr double REFINEMENT_OVERHEAD_BITS = 4;
// A shape is refined where the estimate of its refinement is below this share of the
// estimate of a symbol of its own: the estimates favour refinement (their context counts
// start from nothing, where the coder's refinement contexts have learnt from the page's
// other glyphs first), and on the scan-like pages of bench/symbols-table.sh 0.8 made the
// files 0.7 % smaller than 1 did (0.7 and 0.9 less so).
constexpr double REFINEMENT_BIAS = 0.8;

// The box sizes a class's members may differ by, nearest first.
constexpr auto SIZE_STEPS = [] {
    std::array<std::pair<int32_t, int32_t>, 25> steps{};
    size_t n = 0;
    for (int32_t d = 0; d <= 4; ++d)
        for (int32_t dh = -2; dh <= 2; ++dh)
            for (int32_t dw = -2; dw <= 2; ++dw)
                if ((dw < 0 ? -dw : dw) + (dh < 0 ? -dh : dh) == d) steps[n++] = {dw, dh};
    return steps;
}();

// Shapes by their size, for the search of near ones: a list per width and height up to
// the largest (of the glyphs' and their prototypes', a few pixels larger at most).
class SizeIndex {
public:
    SizeIndex(uint32_t uMaxWidth, uint32_t uMaxHeight)
        : uMaxWidth_(uMaxWidth), uMaxHeight_(uMaxHeight), bySize_(size_t{uMaxWidth} * uMaxHeight) {}
    void Add(const GlyphShape& shape, uint32_t uId) {
        if (std::vector<uint32_t>* p = At(shape.uWidth, shape.uHeight)) p->push_back(uId);
    }
    [[nodiscard]] const std::vector<uint32_t>* Find(int64_t w, int64_t h) {
        const std::vector<uint32_t>* p = At(w, h);
        return p == nullptr || p->empty() ? nullptr : p;
    }

private:
    std::vector<uint32_t>* At(int64_t w, int64_t h) {
        if (w <= 0 || h <= 0 || w > uMaxWidth_ || h > uMaxHeight_) return nullptr;
        return &bySize_[size_t(w - 1) * uMaxHeight_ + size_t(h - 1)];
    }
    uint32_t uMaxWidth_, uMaxHeight_;
    std::vector<std::vector<uint32_t>> bySize_;
};

// The nearest of the indexed shapes to shape, sizes nearest first: best and uBest take
// each one nearer than best; shapes whose pixel counts differ by more than uLimit are
// passed over, and a match at uGoodEnough or closer ends the search.
// Each alignment tries the neighbours of the centroid alignment unless that is above uGiveUp.
void SearchNearest(const GlyphShape& shape, const std::vector<GlyphShape>& shapes, SizeIndex& index, uint32_t uLimit,
                   uint32_t uGiveUp, uint32_t uGoodEnough, Alignment& best, uint32_t& uBest) {
    for (const auto& [dw, dh] : SIZE_STEPS) {
        if (best.uXor <= uGoodEnough) break;
        const std::vector<uint32_t>* pIds = index.Find(int64_t{shape.uWidth} + dw, int64_t{shape.uHeight} + dh);
        if (pIds == nullptr) continue;
        for (uint32_t r : *pIds) {
            if (r == uBest) continue;
            const GlyphShape& rep = shapes[r];
            const uint32_t uDiff =
                rep.uPixels > shape.uPixels ? rep.uPixels - shape.uPixels : shape.uPixels - rep.uPixels;
            if (uDiff > uLimit || uDiff >= best.uXor) continue;
            const Alignment a = BestAlignment(shape, rep, uGiveUp);
            if (a.uXor < best.uXor) {
                best = a;
                uBest = r;
            }
        }
    }
}

// The pixels black in at least 3/8 of a class's members over the box of a frame (its first
// member, or a prototype made before), each member placed by its alignment over the frame
// (alignOf(m): where the frame's corner lies in m's coordinates) and counted as often as
// it occurs: what the members
// have in common, closer to each of them than any one member is. Less than a majority: the
// members' edges differ by a pixel either way, and a reference whose box holds the fuller
// edges refines into smaller text regions (on the scan-like pages of
// bench/symbols-table.sh 3/8 made the files 0.7 % smaller than a majority did, 1/4 0.2 %).
template <typename AlignmentOf>
Bitmap Prototype(const Plan& plan, const Bitmap& first, const std::vector<uint32_t>& members, AlignmentOf&& alignOf) {
    // The frame's box with a margin, for members that reach past it; the result is cut to
    // its black pixels.
    constexpr int32_t M = 2;
    const int32_t W = int32_t(first.uWidth) + 2 * M, H = int32_t(first.uHeight) + 2 * M;
    std::vector<uint32_t> votes(size_t(W) * size_t(H), 0);
    uint64_t uTotal = 0;
    for (uint32_t m : members) {
        const Bitmap& b = *plan.symbols[m].pBitmap;
        const uint32_t uUses = plan.symbols[m].uUses;
        uTotal += uUses;
        // Member pixel (x, y) lies over first's pixel (x - dx, y - dy) (b's alignment puts
        // the first member at (dx, dy) in b's coordinates).
        const Alignment a = alignOf(m);
        const int32_t nDx = a.nDx, nDy = a.nDy;
        for (uint32_t y = 0; y < b.uHeight; ++y) {
            const int64_t fy = int64_t{y} - nDy + M;
            if (fy < 0 || fy >= H) continue;
            const uint8_t* pRow = b.Row(y);
            for (uint32_t x = 0; x < b.uWidth; ++x) {
                if (pRow[x >> 3] == 0) {  // eight white pixels
                    x |= 7;
                    continue;
                }
                const int64_t fx = int64_t{x} - nDx + M;
                if (fx < 0 || fx >= W || ((pRow[x >> 3] >> (7 - (x & 7))) & 1) == 0) continue;
                votes[size_t(fy) * size_t(W) + size_t(fx)] += uUses;
            }
        }
    }
    int32_t x0 = W, y0 = H, x1 = -1, y1 = -1;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            if (8 * uint64_t{votes[size_t(y) * size_t(W) + size_t(x)]} > 3 * uTotal) {
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
    if (x1 < 0) return Bitmap();
    Bitmap proto(uint32_t(x1 - x0 + 1), uint32_t(y1 - y0 + 1));
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x)
            if (8 * uint64_t{votes[size_t(y) * size_t(W) + size_t(x)]} > 3 * uTotal) proto.Set(uint32_t(x - x0), uint32_t(y - y0), 1);
    return proto;
}

// Refinement for shapes that are alike but not equal (scans): shapes are put in classes
// by the matcher, each class with five or more occurrences gets a prototype symbol, and
// each shape is coded as a refinement of the nearest class reference wherever the
// estimate says that is smaller than a symbol of its own; the instances of a refined
// shape then name the reference and carry their own bitmap.
void AssignRefinements(Plan& plan, uint32_t uLossy, bool bRefine) {
    const size_t uCount = plan.symbols.size();
    std::vector<uint32_t> classOf(uCount, UINT32_MAX);  // the class's first member
    std::vector<Alignment> alignOf(uCount);
    std::vector<GlyphShape> shapes(uCount);
    uint32_t uMaxHeight = 0;
    for (const SymbolEntry& e : plan.symbols) uMaxHeight = std::max(uMaxHeight, e.pBitmap->uHeight);
    // A prototype reaches two pixels past its frame on either side (Prototype's margin).
    SizeIndex reps(MAX_SHAPE_WIDTH, uMaxHeight + 4);
    std::vector<std::vector<uint32_t>> members(uCount);
    // Pass 1: classes, each led by its first member.
    for (uint32_t s = 0; s < uCount; ++s) {
        const Bitmap& bitmap = *plan.symbols[s].pBitmap;
        if (bitmap.uWidth > MAX_SHAPE_WIDTH) continue;
        shapes[s] = MakeShape(bitmap);
        const GlyphShape& shape = shapes[s];
        uint32_t uBest = UINT32_MAX;
        Alignment best;
        const uint32_t uLimit = shape.uPixels / 3 + 2;  // no class for a shape this far off
        SearchNearest(shape, shapes, reps, uLimit, 3 * uLimit, shape.uPixels / 16, best, uBest);
        if (uBest != UINT32_MAX && best.uXor <= uLimit) {
            classOf[s] = uBest;
            alignOf[s] = best;
            members[uBest].push_back(s);
            continue;
        }
        classOf[s] = s;
        members[s].push_back(s);
        reps.Add(shape, s);
    }

    // Pass 2: each class's reference, a prototype where the class has five or more uses
    // (fewer make a prototype close to their union, a poorer reference than the first
    // member: on the scan-like pages of bench/symbols-table.sh 5 did best), else its
    // first member.
    std::vector<uint32_t> referenceOf(uCount, UINT32_MAX);  // by the class's first member
    SizeIndex references(MAX_SHAPE_WIDTH, uMaxHeight + 8);
    for (uint32_t c = 0; c < uCount; ++c) {
        if (members[c].size() < 2) continue;
        uint64_t uUses = 0;
        for (uint32_t m : members[c]) uUses += plan.symbols[m].uUses;
        uint32_t uReference = c;
        if (uUses >= 5) {
            Bitmap proto = Prototype(plan, *plan.symbols[c].pBitmap, members[c], [&](uint32_t m) {
                return m == c ? Alignment{0, 0, 0} : alignOf[m];
            });
            // Votes over the first member's box lean to its noise: the members aligned
            // again to the prototype vote once more (on the scan-like pages of
            // bench/symbols-table.sh 0.5 % smaller files, a third round 0.1 % more).
            if (proto.uWidth > 0 && proto.uWidth <= MAX_SHAPE_WIDTH) {
                const GlyphShape protoShape = MakeShape(proto);
                const Bitmap frame = std::move(proto);
                proto = Prototype(plan, frame, members[c],
                                  [&](uint32_t m) { return BestAlignment(shapes[m], protoShape); });
            }
            if (proto.uWidth > 0 && proto.uWidth <= MAX_SHAPE_WIDTH && !(proto == *plan.symbols[c].pBitmap) &&
                std::any_of(proto.data.begin(), proto.data.end(), [](uint8_t b) { return b != 0; })) {
                plan.prototypes.push_back(std::move(proto));
                uReference = static_cast<uint32_t>(plan.symbols.size());
                plan.symbols.push_back({&plan.prototypes.back(), 0, 0, false});
                shapes.push_back(MakeShape(plan.prototypes.back()));
            }
        }
        referenceOf[c] = uReference;
        references.Add(shapes[uReference], uReference);
    }
    std::vector<bool> isReference(plan.symbols.size(), false);
    for (uint32_t r : referenceOf)
        if (r != UINT32_MAX) isReference[r] = true;

    // Pass 3: per shape the cheaper of refinement and a symbol of its own, refinement of
    // its class's reference or of another class's where that one lies nearer (a shape
    // joins the first class close enough, and a singleton may be near a class it did not
    // join).
    std::vector<uint32_t> refineOf(uCount, UINT32_MAX);
    std::vector<bool> lossy(uCount, false);  // --lossy: the reference itself stands for the shape
    CostModel model;
    for (uint32_t c = 0; c < uCount; ++c) {
        for (uint32_t m : members[c]) {
            if (isReference[m]) continue;
            const GlyphShape& shape = shapes[m];
            uint32_t uReference = referenceOf[c];
            Alignment a;
            if (uReference != UINT32_MAX) a = BestAlignment(shape, shapes[uReference]);
            const uint32_t uLimit = shape.uPixels / 3 + 2;
            SearchNearest(shape, shapes, references, uLimit, 3 * uLimit, shape.uPixels / 8, a, uReference);
            const Bitmap& bitmap = *plan.symbols[m].pBitmap;
            // Both estimates learn from every shape, so that neither starts behind: the
            // MQ contexts of whichever coding is chosen adapt within a few symbols.
            const double dDirect = model.LearnGeneric(bitmap) + SYMBOL_OVERHEAD_BITS;
            if (uReference == UINT32_MAX) continue;
            const Bitmap& ref = *plan.symbols[uReference].pBitmap;
            const double dRefine = (model.LearnRefinement(bitmap, ref, a.nDx, a.nDy) + REFINEMENT_OVERHEAD_BITS) *
                                   plan.symbols[m].uUses;
            if (uLossy > 0 && SafeSubstitution(bitmap, ref, a.nDx, a.nDy, uLossy)) {
                refineOf[m] = uReference;
                alignOf[m] = a;
                lossy[m] = true;
            } else if (bRefine && dRefine < REFINEMENT_BIAS * dDirect) {
                refineOf[m] = uReference;
                alignOf[m] = a;
            }
        }
    }
    // A few refinements do not pay for the refinement flag that every instance then carries.
    uint64_t uInstances = 0, uRefined = 0;
    for (const PagePlan& page : plan.pages)
        for (const PlannedInstance& inst : page.instances) {
            ++uInstances;
            uRefined += refineOf[inst.uSymbol] != UINT32_MAX && !lossy[inst.uSymbol];
        }
    const bool bRefinements = uRefined * 50 >= uInstances;
    // A refined shape is placed in the box that it and its reference with a margin of a
    // pixel cover together (white where only the reference reaches, which the refinement
    // codes almost for free): the box then has the reference's size and place whatever the
    // edge noise, so that the size and offset deltas are mostly the same, glyphs on one
    // baseline share their T, and the gaps between glyphs (delta S) are the font's.
    std::vector<const Bitmap*> padded(plan.symbols.size(), nullptr);
    std::vector<Alignment> padOf(plan.symbols.size());  // the box's corner in the shape's coordinates
    auto PadToReference = [&](Plan& pl, uint32_t s, uint32_t r, const Alignment& a) -> const Bitmap& {
        const Bitmap& b = *pl.symbols[s].pBitmap;
        const Bitmap& ref = *pl.symbols[r].pBitmap;
        constexpr int32_t M = 1;  // a pixel of margin: edge noise stays inside the box
        const int32_t x0 = std::min(0, a.nDx - M), y0 = std::min(0, a.nDy - M);
        const int32_t x1 = std::max(int32_t(b.uWidth), a.nDx + int32_t(ref.uWidth) + M);
        const int32_t y1 = std::max(int32_t(b.uHeight), a.nDy + int32_t(ref.uHeight) + M);
        padOf[s] = {x0, y0, 0};
        if (x0 == 0 && y0 == 0 && x1 == int32_t(b.uWidth) && y1 == int32_t(b.uHeight)) return b;
        Bitmap box(uint32_t(x1 - x0), uint32_t(y1 - y0));
        Compose(box, b, -x0, -y0, OP_OR);
        pl.prototypes.push_back(std::move(box));
        return pl.prototypes.back();
    };
    for (PagePlan& page : plan.pages)
        for (PlannedInstance& inst : page.instances) {
            const uint32_t s = inst.uSymbol;
            if (refineOf[s] == UINT32_MAX) continue;
            const Alignment& a = alignOf[s];
            // A substitute goes where the alignment puts it over the shape it stands for.
            if (lossy[s] && int64_t{inst.uX} + a.nDx >= 0 && int64_t{inst.uY} + a.nDy >= 0) {
                inst.uSymbol = refineOf[s];
                inst.uX = static_cast<uint32_t>(int64_t{inst.uX} + a.nDx);
                inst.uY = static_cast<uint32_t>(int64_t{inst.uY} + a.nDy);
                ++plan.uSubstituted;
                plan.uChangedPixels += a.uXor;
                continue;
            }
            if (!bRefinements) continue;
            if (padded[s] == nullptr) padded[s] = &PadToReference(plan, s, refineOf[s], a);
            Alignment pad = padOf[s];
            const Bitmap* pPlaced = padded[s];
            if (int64_t{inst.uX} + pad.nDx < 0 || int64_t{inst.uY} + pad.nDy < 0) {  // at the page's edge
                pad = Alignment{0, 0, 0};
                pPlaced = plan.symbols[s].pBitmap;
            }
            inst.uSymbol = refineOf[s];
            inst.pRefined = pPlaced;
            inst.uX = static_cast<uint32_t>(int64_t{inst.uX} + pad.nDx);
            inst.uY = static_cast<uint32_t>(int64_t{inst.uY} + pad.nDy);
            inst.nDx = a.nDx - pad.nDx;
            inst.nDy = a.nDy - pad.nDy;
        }
}

Plan MakePlan(std::span<const PageInput> pages, const SymbolOptions& options) {
    Plan plan;
    plan.pages.resize(pages.size());
    std::unordered_map<uint64_t, std::vector<uint32_t>> byHash;
    for (size_t p = 0; p < pages.size(); ++p) {
        PagePlan& page = plan.pages[p];
        page.components = FindComponents(*pages[p].pBitmap);
        if (options.uSpeckPixels > 0) AttachSpecks(page.components, options.uSpeckPixels, options.uSpeckReach);
        if (options.uPieceGap > 0) JoinPieces(page.components, options.uPieceGap, MAX_SYMBOL_SIDE);
        for (uint32_t c = 0; c < page.components.size(); ++c) {
            const Component& comp = page.components[c];
            if (comp.bitmap.uWidth > MAX_SYMBOL_SIDE || comp.bitmap.uHeight > MAX_SYMBOL_SIDE) {
                page.residual.push_back(c);
                continue;
            }
            std::vector<uint32_t>& same = byHash[comp.uHash];
            uint32_t uSymbol = UINT32_MAX;
            for (uint32_t s : same)
                if (*plan.symbols[s].pBitmap == comp.bitmap) {
                    uSymbol = s;
                    break;
                }
            if (uSymbol == UINT32_MAX) {
                uSymbol = static_cast<uint32_t>(plan.symbols.size());
                plan.symbols.push_back({&comp.bitmap, 0, static_cast<uint32_t>(p), false});
                same.push_back(uSymbol);
            }
            SymbolEntry& entry = plan.symbols[uSymbol];
            ++entry.uUses;
            if (entry.uFirstPage != p) entry.bMultiPage = true;
            page.instances.push_back({uSymbol, comp.uX, comp.uY, nullptr, 0, 0});
        }
    }
    if (options.bRefine || options.uLossy > 0) AssignRefinements(plan, options.uLossy, options.bRefine);
    // A symbol goes to the global dictionary when instances on more than one page use it.
    std::vector<uint32_t> pageOf(plan.symbols.size(), UINT32_MAX);
    for (SymbolEntry& e : plan.symbols) e.bMultiPage = false;
    for (uint32_t p = 0; p < plan.pages.size(); ++p)
        for (const PlannedInstance& inst : plan.pages[p].instances) {
            uint32_t& uPage = pageOf[inst.uSymbol];
            if (uPage == UINT32_MAX) uPage = p;
            else if (uPage != p) plan.symbols[inst.uSymbol].bMultiPage = true;
        }
    if (!options.bSharedDictionary || pages.size() < 2)
        for (SymbolEntry& e : plan.symbols) e.bMultiPage = false;
    return plan;
}

// Symbols in dictionary order: by height, then width.
void SortForDictionary(std::vector<uint32_t>& ids, const Plan& plan) {
    std::sort(ids.begin(), ids.end(), [&](uint32_t a, uint32_t b) {
        const Bitmap& x = *plan.symbols[a].pBitmap;
        const Bitmap& y = *plan.symbols[b].pBitmap;
        return x.uHeight != y.uHeight ? x.uHeight < y.uHeight : x.uWidth != y.uWidth ? x.uWidth < y.uWidth : a < b;
    });
}

// The smallest dictionary over the templates with their nominal AT pixels.
// The smallest dictionary over the templates with their nominal AT pixels, chosen on a
// sample of about DICT_TRIAL_SYMBOLS symbols spread over the height classes.
std::vector<uint8_t> BestDictionary(const std::vector<const Bitmap*>& bitmaps, std::string& sChoice) {
    constexpr size_t DICT_TRIAL_SYMBOLS = 300;
    std::vector<const Bitmap*> sample;
    const std::vector<const Bitmap*>* pTrial = &bitmaps;
    if (bitmaps.size() > 2 * DICT_TRIAL_SYMBOLS) {
        const size_t uStep = bitmaps.size() / DICT_TRIAL_SYMBOLS;
        for (size_t i = 0; i < bitmaps.size(); i += uStep) sample.push_back(bitmaps[i]);
        pTrial = &sample;
    }
    size_t uBest = SIZE_MAX;
    SymbolDictParams best;
    for (uint8_t t = 0; t < 4; ++t) {
        SymbolDictParams params;
        params.ucTemplate = t;
        params.at = GenericParams::Nominal(t).at;
        const size_t uSize = SymbolDictionaryData(*pTrial, params).size();
        if (uSize < uBest) {
            uBest = uSize;
            best = params;
        }
    }
    sChoice = "dictionary template " + std::to_string(best.ucTemplate);
    return SymbolDictionaryData(bitmaps, best);
}

// The smallest text region over strip sizes, reference corners and S offsets.
std::vector<uint8_t> BestTextRegion(uint32_t uW, uint32_t uH, const std::vector<TextInstance>& instances,
                                    const std::vector<const Bitmap*>& symbols, bool bRefine, std::string& sChoice) {
    // The choice is made on a band of the page of about TRIAL_INSTANCES instances (its
    // lines are like the rest), then the whole region is coded once with it.
    constexpr size_t TRIAL_INSTANCES = 700;
    std::vector<TextInstance> sample;
    const std::vector<TextInstance>* pTrial = &instances;
    if (instances.size() > 2 * TRIAL_INSTANCES) {
        std::vector<int64_t> tops;
        tops.reserve(instances.size());
        for (const TextInstance& i : instances) tops.push_back(i.nY);
        std::nth_element(tops.begin(), tops.begin() + TRIAL_INSTANCES, tops.end());
        const int64_t nBandEnd = tops[TRIAL_INSTANCES];
        for (const TextInstance& i : instances)
            if (i.nY < nBandEnd) sample.push_back(i);
        pTrial = &sample;
    }
    size_t uBest = SIZE_MAX;
    TextEncodeParams bestParams;
    bestParams.bRefine = bRefine;
    // Refinement template 1: its smaller context learns the edge noise of scans sooner, and
    // it made every scan-like page of bench/symbols-table.sh smaller than template 0 did.
    bestParams.ucRTemplate = 1;
    auto attempt = [&](TextEncodeParams params) {
        params.bSkipRefinedBitmaps = true;
        const size_t uSize = TextRegionData(uW, uH, 0, 0, *pTrial, symbols, params).size();
        if (uSize < uBest) {
            uBest = uSize;
            bestParams = params;
            bestParams.bSkipRefinedBitmaps = false;
        }
    };
    for (uint8_t ucCorner : {CORNER_BOTTOMLEFT, CORNER_TOPLEFT})
        for (uint32_t uLog = 0; uLog < 4; ++uLog) {
            TextEncodeParams params;
            params.bRefine = bRefine;
            params.ucRTemplate = 1;
            params.ucRefCorner = ucCorner;
            params.uLogStrips = uLog;
            attempt(params);
        }
    const TextEncodeParams base = bestParams;
    for (int32_t nOffset : {-2, -1, 1, 2}) {
        TextEncodeParams params = base;
        params.nDsOffset = nOffset;
        attempt(params);
    }
    sChoice = std::string("text region ") + (bestParams.ucRefCorner == CORNER_BOTTOMLEFT ? "bottom-left" : "top-left") +
              ", " + std::to_string(1u << bestParams.uLogStrips) + " rows per strip, S offset " +
              std::to_string(bestParams.nDsOffset) + (bRefine ? ", refinement template " + std::to_string(bestParams.ucRTemplate) : "");
    return TextRegionData(uW, uH, 0, 0, instances, symbols, bestParams);
}

// The generic region of the components left over: their box on the page, only their pixels.
bool ResidualRegion(const PagePlan& page, Bitmap& out, uint32_t& uX, uint32_t& uY) {
    if (page.residual.empty()) return false;
    uint32_t x0 = UINT32_MAX, y0 = UINT32_MAX, x1 = 0, y1 = 0;
    for (uint32_t c : page.residual) {
        const Component& comp = page.components[c];
        x0 = std::min(x0, comp.uX);
        y0 = std::min(y0, comp.uY);
        x1 = std::max(x1, comp.uX + comp.bitmap.uWidth);
        y1 = std::max(y1, comp.uY + comp.bitmap.uHeight);
    }
    out = Bitmap(x1 - x0, y1 - y0);
    for (uint32_t c : page.residual) {
        const Component& comp = page.components[c];
        Compose(out, comp.bitmap, int64_t{comp.uX} - x0, int64_t{comp.uY} - y0, OP_OR);
    }
    uX = x0;
    uY = y0;
    return true;
}

// Writes the document's segments: the global dictionary on page 0 (when any symbol is
// shared), then per page its information, its own dictionary, its text region, its
// generic region and its end. bPdf: each page's segments are associated with page 1 and
// numbered after the globals, in a list of their own.
struct Written {
    SegmentList globals;
    std::vector<SegmentList> pages;
};

Written WriteSegments(std::span<const PageInput> inputs, const Plan& plan, const SymbolOptions& options, bool bPdf,
                      SymbolStats& stats) {
    Written out;
    std::vector<uint32_t> globalIds;
    for (uint32_t s = 0; s < plan.symbols.size(); ++s)
        if (plan.symbols[s].bMultiPage) globalIds.push_back(s);
    SortForDictionary(globalIds, plan);
    std::vector<uint32_t> idOf(plan.symbols.size(), UINT32_MAX);  // global IDs, then per page
    std::vector<const Bitmap*> globalBitmaps;
    for (uint32_t s : globalIds) {
        idOf[s] = static_cast<uint32_t>(globalBitmaps.size());
        globalBitmaps.push_back(plan.symbols[s].pBitmap);
    }
    SegmentList* pSingle = bPdf ? nullptr : &out.globals;  // a sequential file: one list
    uint32_t uGlobalDict = UINT32_MAX;
    std::string sChoice;
    if (!globalBitmaps.empty()) {
        std::vector<uint8_t> data = BestDictionary(globalBitmaps, sChoice);
        stats.uDictionaryBytes += data.size();
        uGlobalDict = out.globals.Add(SEG_SYMBOL_DICTIONARY, 0, {}, std::move(data), true);
        stats.sChoices += "global " + sChoice + "; ";
    }
    stats.uGlobalSymbols = globalBitmaps.size();
    stats.uSubstituted = plan.uSubstituted;
    stats.uChangedPixels = plan.uChangedPixels;
    stats.uSymbols += globalBitmaps.size();

    for (size_t p = 0; p < plan.pages.size(); ++p) {
        const PagePlan& page = plan.pages[p];
        const Bitmap& bitmap = *inputs[p].pBitmap;
        if (bPdf) out.pages.emplace_back(static_cast<uint32_t>(out.globals.Segments().size()));
        SegmentList& list = bPdf ? out.pages.back() : *pSingle;
        const uint32_t uPage = bPdf ? 1 : static_cast<uint32_t>(p + 1);
        list.Add(SEG_PAGE_INFORMATION, uPage, {},
                 PageInformationData(bitmap.uWidth, bitmap.uHeight, inputs[p].uXResolution, inputs[p].uYResolution,
                                     PAGE_EVENTUALLY_LOSSLESS));
        // This page's own symbols.
        std::vector<uint32_t> localIds;
        for (const PlannedInstance& inst : page.instances)
            if (!plan.symbols[inst.uSymbol].bMultiPage && idOf[inst.uSymbol] == UINT32_MAX) {
                idOf[inst.uSymbol] = 0;  // marks it taken for this page
                localIds.push_back(inst.uSymbol);
            }
        SortForDictionary(localIds, plan);
        std::vector<const Bitmap*> symbols = globalBitmaps;
        for (uint32_t s : localIds) {
            idOf[s] = static_cast<uint32_t>(symbols.size());
            symbols.push_back(plan.symbols[s].pBitmap);
        }
        std::vector<uint32_t> referred;
        if (uGlobalDict != UINT32_MAX) referred.push_back(uGlobalDict);
        if (!localIds.empty()) {
            std::vector<const Bitmap*> local(symbols.begin() + static_cast<ptrdiff_t>(globalBitmaps.size()), symbols.end());
            std::vector<uint8_t> data = BestDictionary(local, sChoice);
            stats.uDictionaryBytes += data.size();
            referred.push_back(list.Add(SEG_SYMBOL_DICTIONARY, uPage, {}, std::move(data), true));
            stats.uSymbols += local.size();
        }
        if (!page.instances.empty()) {
            std::vector<TextInstance> instances;
            instances.reserve(page.instances.size());
            bool bRefine = false;
            for (const PlannedInstance& inst : page.instances) {
                instances.push_back({idOf[inst.uSymbol], inst.uX, inst.uY, inst.pRefined, inst.nDx, inst.nDy});
                bRefine = bRefine || inst.pRefined != nullptr;
                stats.uRefined += inst.pRefined != nullptr;
            }
            std::string sText;
            std::vector<uint8_t> data = BestTextRegion(bitmap.uWidth, bitmap.uHeight, instances, symbols,
                                                       bRefine && options.bRefine, sText);
            stats.uTextBytes += data.size();
            stats.uInstances += instances.size();
            list.Add(SEG_IMMEDIATE_TEXT, uPage, referred, std::move(data));
            if (p == 0) stats.sChoices += sChoice + "; " + sText;
        }
        for (uint32_t s : localIds) idOf[s] = UINT32_MAX;
        Bitmap residual;
        uint32_t uX = 0, uY = 0;
        if (ResidualRegion(page, residual, uX, uY)) {
            std::vector<uint8_t> data = GenericRegionData(residual, uX, uY, GenericParams::Nominal(0, true));
            stats.uGenericBytes += data.size();
            for (uint32_t c : page.residual) stats.uGenericPixels += page.components[c].uPixels;
            list.Add(SEG_IMMEDIATE_GENERIC, uPage, {}, std::move(data));
        }
        if (!bPdf) list.Add(SEG_END_OF_PAGE, uPage, {}, {});
        stats.uComponents += page.components.size();
    }
    return out;
}

void CheckPages(std::span<const PageInput> pages) {
    if (pages.empty()) throw Error("no page to code");
    for (const PageInput& p : pages)
        if (p.pBitmap == nullptr || p.pBitmap->uWidth == 0 || p.pBitmap->uHeight == 0)
            throw Error("a page of no pixels");
}

}  // namespace

std::vector<uint8_t> EncodeSymbolFile(std::span<const PageInput> pages, const SymbolOptions& options,
                                      SymbolStats* pStats) {
    CheckPages(pages);
    SymbolStats stats;
    const Plan plan = MakePlan(pages, options);
    Written written = WriteSegments(pages, plan, options, false, stats);
    if (pStats) *pStats = stats;
    return written.globals.SequentialFile(static_cast<uint32_t>(pages.size()));
}

EmbeddedStreams EncodeSymbolStreams(std::span<const PageInput> pages, const SymbolOptions& options,
                                    SymbolStats* pStats) {
    CheckPages(pages);
    SymbolStats stats;
    const Plan plan = MakePlan(pages, options);
    Written written = WriteSegments(pages, plan, options, true, stats);
    EmbeddedStreams streams;
    streams.globals = written.globals.EmbeddedStream(0);
    for (const SegmentList& list : written.pages) streams.pages.push_back(list.EmbeddedStream(1));
    if (pStats) *pStats = stats;
    return streams;
}

}  // namespace Tavrix::T88::Symbols
