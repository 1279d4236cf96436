// Test-local helpers for the save path: a memory stream with fault injection, a counting
// heap that can fail the k-th allocation, a simple 1-bit bitmap, a save record wired to
// the kernel's row supply, a reference MQ encoder, and a runner for jbig2dec.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "test_env.hpp"
#include "entry/codec.hpp"
#include "heap_hook.hpp"
#include "host/host.hpp"
#include "host/kernel_methods.hpp"
#include "kernel/row_io.hpp"
#include "mq/mq_table.hpp"

namespace SaveTest {

using namespace Tavrix::Kernel;
using namespace Tavrix::Kernel::Codecs;

// One growable memory file with a position. Write and Seek failures can be injected by
// call number (1-based; 0 never).
class TestStream final : public KernelCodecsRedirects {
public:
    std::vector<uint8_t> data;
    int64_t nPos = 0;
    int nOpen = 0, nClose = 0, nWrites = 0, nSeeks = 0;
    int nFailWriteAt = 0;       // this Write call falls short
    bool bFailWritesAfter = false;  // ... and so does every later one
    uint32_t uShortKeep = 0;    // bytes a failing Write still writes (clipped to its count)
    int nFailSeekAt = 0;        // this Seek call fails without moving
    bool bFailOpen = false;
    std::vector<int64_t> seekOffsets;
    std::vector<uint32_t> writeSizes;
    std::string sOpenedName;
    int32_t nOpenMode = 0, nOpenAccess = 0, nOpenShare = 0;

    StreamHandle Open(const char* pszName, int32_t nMode, int32_t nAccess, int32_t nShare) override {
        ++nOpen;
        sOpenedName = pszName ? pszName : "";
        nOpenMode = nMode;
        nOpenAccess = nAccess;
        nOpenShare = nShare;
        if (bFailOpen) return nullptr;
        data.clear();
        nPos = 0;
        return reinterpret_cast<StreamHandle>(this);
    }
    uint32_t Read(StreamHandle, void*, uint32_t) override { return 0; }
    uint32_t Write(StreamHandle pStream, const void* pBuffer, uint32_t uCount) override {
        EXPECT_EQ(pStream, reinterpret_cast<StreamHandle>(this));
        ++nWrites;
        writeSizes.push_back(uCount);
        const bool bFail =
            nFailWriteAt != 0 && (nWrites == nFailWriteAt || (bFailWritesAfter && nWrites > nFailWriteAt));
        if (bFail && uCount == 0) return 0xFFFFFFFFu;  // an error count, for a write of nothing
        const uint32_t uDo = bFail ? std::min(uShortKeep, uCount - 1) : uCount;
        if (static_cast<uint64_t>(nPos) + uDo > data.size()) data.resize(static_cast<size_t>(nPos) + uDo);
        if (uDo) std::memcpy(data.data() + nPos, pBuffer, uDo);
        nPos += uDo;
        return uDo;
    }
    int64_t Seek(StreamHandle, int64_t nOffset, int32_t nOrigin) override {
        ++nSeeks;
        seekOffsets.push_back(nOffset);
        if (nSeeks == nFailSeekAt) return -1;
        const int64_t nNew = (nOrigin == SEEK_BEGIN ? 0 : nPos) + nOffset;
        if (nNew < 0) return -1;
        nPos = nNew;
        return nPos;
    }
    void Close(StreamHandle) override { ++nClose; }
};

// The shared heap hook (heap_hook.hpp) under the names the save tests use.
class HeapWatch : public testheap::HeapHook {
public:
    explicit HeapWatch(int nFailAt = 0) : HeapHook(static_cast<uint64_t>(nFailAt)) {}
    int Allocs() const { return static_cast<int>(Allocations()); }
    int Live() const { return static_cast<int>(LiveBlocks()); }
};

// A 1-bit bitmap with rows padded to 4 bytes, kept top row first.
class TestBitmap {
public:
    TestBitmap(int32_t nWidth, int32_t nHeight) {
        handle.Width = nWidth;
        handle.Height = nHeight;
        handle.BitsPerPixel = 1;
        handle.BytesPerLine = static_cast<uint32_t>(((static_cast<uint64_t>(nWidth) + 31) / 32) * 4);
        pixels.assign(static_cast<size_t>(handle.BytesPerLine) * static_cast<size_t>(nHeight) + 1, 0);
        handle.pData = pixels.data();
    }
    TestBitmap(const TestBitmap& other) : handle(other.handle), pixels(other.pixels), palette(other.palette) {
        handle.pData = pixels.data();
        handle.pPalette = palette.empty() ? nullptr : palette.data();
    }
    TestBitmap& operator=(const TestBitmap&) = delete;

    bool Get(int32_t x, int32_t y) const {
        return (pixels[Index(y) + static_cast<size_t>(x >> 3)] >> (7 - (x & 7))) & 1;
    }
    void Set(int32_t x, int32_t y, bool b) {
        uint8_t& uc = pixels[Index(y) + static_cast<size_t>(x >> 3)];
        const uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
        uc = b ? static_cast<uint8_t>(uc | m) : static_cast<uint8_t>(uc & ~m);
    }
    void SetPalette(std::vector<RgbQuad> entries) {
        palette = std::move(entries);
        handle.pPalette = palette.empty() ? nullptr : palette.data();
        handle.nColors = static_cast<uint32_t>(palette.size());
    }
    // Fills the padding bits past the width too, so that a reader that looks there is caught.
    void FillRandom(uint32_t uSeed, double dBlack) {
        std::mt19937 rng(uSeed);
        std::bernoulli_distribution bit(dBlack);
        for (int32_t y = 0; y < handle.Height; ++y)
            for (uint32_t x = 0; x < handle.BytesPerLine * 8; ++x) {
                uint8_t& uc = pixels[Index(y) + x / 8];
                const uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
                uc = bit(rng) ? static_cast<uint8_t>(uc | m) : static_cast<uint8_t>(uc & ~m);
            }
    }
    void Invert() {
        for (auto& uc : pixels) uc = static_cast<uint8_t>(~uc);
    }

    BitmapHandle handle{};
    std::vector<uint8_t> pixels;
    std::vector<RgbQuad> palette;

private:
    size_t Index(int32_t y) const { return static_cast<size_t>(y) * handle.BytesPerLine; }
};

// Row fetches made through the counting supply.
struct RowLog {
    static inline std::vector<int32_t> rows;
};
inline int32_t CountingGetRows(BitmapHandle* pBitmap, BitmapHandle* pSaveBitmap, uint8_t* pDest, int32_t nRow,
                               int32_t nLines, uint32_t uFlags, PROGRESSCALLBACK pfn, void* pUser,
                               SAVEFILESTRUCT* pState) {
    RowLog::rows.push_back(nRow);
    return SaveFileGetRows(pBitmap, pSaveBitmap, pDest, nRow, nLines, uFlags, pfn, pUser, pState);
}

inline SAVEDISPATCH MakeDispatch(TestBitmap& bitmap, KernelCodecsRedirects& stream, const FILEJBIG2OPTIONS& options) {
    SAVEDISPATCH dispatch;
    dispatch.pBitmap = &bitmap.handle;
    dispatch.nBits = 1;
    dispatch.pszFile = "out.jb2";
    dispatch.JBIG2Options = options;
    dispatch.pRedirects = &stream;
    dispatch.SaveFileInit = &SaveFileInit;
    dispatch.SaveFileGetRows = &CountingGetRows;
    dispatch.SaveFileClean = &SaveFileClean;
    return dispatch;
}

// Options with T.88's nominal AT pixels for the template.
inline FILEJBIG2OPTIONS NominalOptions(uint8_t ucTemplate, uint32_t uFlags = 0) {
    FILEJBIG2OPTIONS o;
    o.uSaveFlags = uFlags;
    o.ucTemplateType = ucTemplate;
    if (ucTemplate == 0) {
        o.GBATX1 = 3, o.GBATY1 = -1, o.GBATX2 = -3, o.GBATY2 = -1;
        o.GBATX3 = 2, o.GBATY3 = -2, o.GBATX4 = -2, o.GBATY4 = -2;
    } else if (ucTemplate == 1) {
        o.GBATX1 = 3, o.GBATY1 = -1;
    } else {
        o.GBATX1 = 2, o.GBATY1 = -1;
    }
    return o;
}

// Saves through the codec's public class into a fresh stream.
inline int32_t Save(TestBitmap& bitmap, TestStream& stream, const FILEJBIG2OPTIONS& options) {
    SAVEDISPATCH dispatch = MakeDispatch(bitmap, stream, options);
    Codec codec;
    return codec.fltSave(dispatch);
}

inline uint32_t BigEndian32(const std::vector<uint8_t>& bytes, size_t uAt) {
    return (uint32_t{bytes[uAt]} << 24) | (uint32_t{bytes[uAt + 1]} << 16) | (uint32_t{bytes[uAt + 2]} << 8) |
           bytes[uAt + 3];
}

// T.88 Annex E encoder kept as simply as possible: all bytes in one vector, a carry added to
// the last byte in place. The oracle for the buffered encoder.
struct RefMqEncoder {
    uint32_t C = 0, A = 0x8000;
    int CT = 12;
    std::vector<uint8_t> out;
    std::vector<size_t> carriedInto;  // indices of bytes a carry changed
    std::vector<uint8_t> ctx = std::vector<uint8_t>(65536, 0);

    void ByteOut() {
        if (!out.empty() && out.back() == 0xFF) {
            out.push_back(static_cast<uint8_t>(C >> 20));
            C &= 0xFFFFF;
            CT = 7;
            return;
        }
        if (C >= 0x8000000) {
            ++out.back();
            carriedInto.push_back(out.size() - 1);
            if (out.back() == 0xFF) {
                C &= 0x7FFFFFF;
                out.push_back(static_cast<uint8_t>(C >> 20));
                C &= 0xFFFFF;
                CT = 7;
                return;
            }
        }
        out.push_back(static_cast<uint8_t>(C >> 19));
        C &= 0x7FFFF;
        CT = 8;
    }
    void Encode(uint16_t cx, int pix) {
        uint8_t& e = ctx[cx];
        const uint32_t qe = JBG_LSZ[e & 0x7F];
        A -= qe;
        if ((pix & 1) != (e >> 7)) {
            if (A < qe) C += qe;
            else A = qe;
            e = MqAfterLps(e);
        } else {
            if (A & 0x8000) {
                C += qe;
                return;
            }
            if (A < qe) A = qe;
            else C += qe;
            e = MqAfterMps(e);
        }
        do {
            A <<= 1;
            C <<= 1;
            if (--CT == 0) ByteOut();
        } while (!(A & 0x8000));
    }
    void Flush() {
        const uint32_t t = C + A;
        C |= 0xFFFF;
        if (C >= t) C -= 0x8000;
        C <<= CT;
        ByteOut();
        C <<= CT;
        ByteOut();
    }
};

// A decision stream: contexts below uContexts; skewed streams have long runs.
struct Decision {
    uint16_t cx;
    uint8_t pix;
};
inline std::vector<Decision> RandomDecisions(uint32_t uSeed, size_t uCount, uint32_t uContexts, bool bSkewed) {
    std::mt19937 rng(uSeed);
    std::vector<Decision> v;
    v.reserve(uCount);
    std::uniform_int_distribution<uint32_t> ctx(0, uContexts - 1);
    std::bernoulli_distribution rare(0.03), coin(0.5);
    uint8_t run = 0;
    for (size_t i = 0; i < uCount; ++i) {
        if (bSkewed) {
            if (rare(rng)) run ^= 1;
            v.push_back({static_cast<uint16_t>(ctx(rng) & 0x0F), run});
        } else {
            v.push_back({static_cast<uint16_t>(ctx(rng)), static_cast<uint8_t>(coin(rng))});
        }
    }
    return v;
}

// ---- jbig2dec, run as a black box ----

// A folder for the whole test process, removed at its end.
inline std::filesystem::path TempDir() {
    static const testenv::ScratchDir dir("save-test");
    return dir.Path();
}

inline bool HaveJbig2dec() { return testenv::HaveTool("jbig2dec"); }

// Decodes a file with jbig2dec into rows of (W + 7) / 8 bytes; false when it failed.
inline bool DecodeWithJbig2dec(const std::vector<uint8_t>& file, const std::string& sName, int32_t& nWidth,
                               int32_t& nHeight, std::vector<uint8_t>& rows, const std::string& sExtra = "") {
    const auto in = TempDir() / (sName + ".jb2");
    const auto out = TempDir() / (sName + ".pbm");
    {
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    std::filesystem::remove(out);
    if (testenv::Run("jbig2dec -q " + sExtra + " -t pbm -o " + testenv::Quote(out.string()) + " " +
                     testenv::Quote(in.string()))
            .nExit != 0)
        return false;
    std::ifstream f(out, std::ios::binary);
    std::string magic;
    f >> magic >> nWidth >> nHeight;
    if (!f || magic != "P4") return false;
    f.get();
    const size_t uRow = (static_cast<size_t>(nWidth) + 7) / 8;
    rows.resize(uRow * static_cast<size_t>(nHeight));
    f.read(reinterpret_cast<char*>(rows.data()), static_cast<std::streamsize>(rows.size()));
    const bool bOk = static_cast<size_t>(f.gcount()) == rows.size();
    std::filesystem::remove(in);
    std::filesystem::remove(out);
    return bOk;
}

// Pixels of a bitmap equal to decoded rows of (W + 7) / 8 bytes, padding ignored.
inline ::testing::AssertionResult SamePixels(const TestBitmap& bitmap, const std::vector<uint8_t>& rows,
                                             int32_t nWidth, int32_t nHeight, bool bInverted = false) {
    if (nWidth != bitmap.handle.Width || nHeight != bitmap.handle.Height)
        return ::testing::AssertionFailure() << "size " << nWidth << "x" << nHeight;
    const size_t uRow = (static_cast<size_t>(nWidth) + 7) / 8;
    for (int32_t y = 0; y < nHeight; ++y)
        for (int32_t x = 0; x < nWidth; ++x) {
            const bool b = (rows[static_cast<size_t>(y) * uRow + static_cast<size_t>(x / 8)] >> (7 - x % 8)) & 1;
            if (b != (bitmap.Get(x, y) != bInverted))
                return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") differs";
        }
    return ::testing::AssertionSuccess();
}

}  // namespace SaveTest
