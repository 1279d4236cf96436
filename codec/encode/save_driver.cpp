/*
 * Writes one bitmap out as a JBIG2 file or bare segment sequence. fltSave checks the request, then
 * RunSave builds the encoder record, has the host prepare a working bitmap, opens the stream and
 * writes the records in stream order, with the coded region between the page information and the
 * closing segments. SaveRun holds what has been obtained so far, so a failing step simply returns
 * and the destructor releases it. Headers go straight to the stream while coded bytes pass through
 * the output buffer, so the region coder must empty that buffer before the next record is written.
 */
#include "encode/save_driver.hpp"

#include <cstring>
#include <memory>

#include "encode/gb_encoder.hpp"
#include "entry/codec.hpp"
#include "format/header_builders.hpp"
#include "host/kernel_methods.hpp"

namespace Tavrix::Kernel::Codecs {
namespace {

// Lets unique_ptr give a builder's block back through HeapFree; these blocks must not reach
// delete.
struct HeapDeleter {
    void operator()(void* pBlock) const { HeapFree(pBlock); }
};
template <typename Record>
using HeapRecord = std::unique_ptr<Record, HeapDeleter>;

// Builds a record with its builder, writes its first uSize bytes and releases it.
template <typename Record, typename Build>
[[nodiscard]] int32_t WriteBuiltRecord(JBG2_ENCODER* pEncoder, uint32_t uSize, Build build) {
    // Starts null so that a builder which fails before allocating leaves the holder empty, and an
    // empty unique_ptr does not call its deleter.
    Record* pRecord = nullptr;
    const int32_t nResult = build(&pRecord);
    HeapRecord<Record> holder(pRecord);  // ours from the moment the builder handed it over
    // Tested only after the holder has taken the pointer, so a record left behind by a failing
    // builder is released too.
    if (nResult != RESULT_SUCCESS) return nResult;
    // The bytes are written as they lie in memory, so the record's layout must be the file's
    // layout and uSize must not exceed the record.
    return Enc_WriteJbg2File(pRecord, uSize, pEncoder);
}

// Rows are inverted when palette index 0 is black: the file codes black as 1.
int32_t InvertFlagOf(const BitmapHandle* pBitmap) {
    // Without a palette entry to judge by, the rows keep their polarity. Only entry 0 is looked
    // at: a black, white palette gives 1, a white, black one gives 0.
    if (pBitmap->pPalette == nullptr || pBitmap->nColors == 0) return 0;
    const RgbQuad& entry = pBitmap->pPalette[0];
    return entry.rgbBlue == 0 && entry.rgbGreen == 0 && entry.rgbRed == 0 ? 1 : 0;
}

// Everything one save obtains, released by its single clean-up tail.
struct SaveRun {
    // Must be set before the object goes out of scope, because the destructor reads through it
    // without a test.
    SAVEDISPATCH* pDispatch = nullptr;
    JBG2_ENCODER* pEncoder = nullptr;
    // This pointer, the row buffer and the save structure are filled in by SaveFileInit and belong
    // to the host; they go back to it through SaveFileClean.
    BitmapHandle* pSaveBitmap = nullptr;
    uint8_t* pRowBuffer = nullptr;
    SAVEFILESTRUCT* pSaveStruct = nullptr;
    uint32_t uFlags = 0;

    // Not copyable, since a second copy would close the stream and free the encoder again.
    SaveRun() = default;
    SaveRun(const SaveRun&) = delete;
    SaveRun& operator=(const SaveRun&) = delete;
    ~SaveRun() {
        // The close must come before Enc_Free, which frees the store without writing it and
        // forgets the stream without closing it.
        if (pEncoder != nullptr) {
            // The close writes what still waits in the store; its result cannot change the
            // save's, which is already decided (a failed write has made it RESULT_FILE_WRITE).
            if (pEncoder->pVornBuffer != nullptr) (void)Enc_CloseFile(pDispatch, pEncoder->pVornBuffer);
            Enc_Free(pEncoder);
            HeapFree(pEncoder);
        }
        // Runs even when the save stopped before SaveFileInit; the host then receives null
        // pointers and the dispatch's own flags.
        if (pDispatch->SaveFileClean != nullptr)
            pDispatch->SaveFileClean(pDispatch->pBitmap, pSaveBitmap, uFlags, pRowBuffer, pSaveStruct);
    }
};

[[nodiscard]] int32_t RunSave(SaveRun& run, int32_t bInvert) {
    SAVEDISPATCH* pDispatch = run.pDispatch;
    BitmapHandle* pBitmap = pDispatch->pBitmap;

    run.pEncoder = static_cast<JBG2_ENCODER*>(HeapAlloc(sizeof(JBG2_ENCODER)));
    if (run.pEncoder == nullptr) return RESULT_NO_MEMORY;
    std::memset(run.pEncoder, 0, sizeof(JBG2_ENCODER));
    int32_t nResult = Enc_StartJbg2(run.pEncoder, pDispatch);
    if (nResult != RESULT_SUCCESS) return nResult;

    // SaveFileClean is optional and therefore not tested here.
    if (pDispatch->SaveFileInit == nullptr || pDispatch->SaveFileGetRows == nullptr) return RESULT_INV_PARAMETER;
    run.uFlags = pDispatch->uFlags;
    // The host may change the flags through the pointer. The changed value is copied to the
    // dispatch before the result is tested, so the caller sees it after a failure too, and
    // SaveFileClean gets the same value.
    nResult = pDispatch->SaveFileInit(pBitmap, &run.pSaveBitmap, pDispatch->nBits, &run.uFlags, &run.pRowBuffer, 1,
                                      pDispatch->pfnCallback, pDispatch->pUserData, &run.pSaveStruct);
    pDispatch->uFlags = run.uFlags;
    if (nResult != RESULT_SUCCESS) return nResult;
    BitmapHandle* pSaveBitmap = run.pSaveBitmap;
    // Nothing is created on disk for a working bitmap that cannot be a region.
    if (pSaveBitmap == nullptr || pSaveBitmap->Width < 0 || pSaveBitmap->Height < 0) return RESULT_INV_PARAMETER;

    // Acts on the source bitmap, not the working one, and comes before the region coder asks for
    // rows. Its result does not stop the save.
    if (pBitmap->ViewPerspective != TOP_LEFT)
        (void)Q_ChangeBitmapViewPerspective(nullptr, pBitmap, pBitmap->uStructSize, TOP_LEFT);

    JBG2_ENCODER* pEncoder = run.pEncoder;
    // Creates or truncates the file. A failure after this point returns without removing what has
    // already been written.
    nResult = Enc_OpenFile(pDispatch, pEncoder->pVornBuffer, pDispatch->pszFile);
    if (nResult != RESULT_SUCCESS) return nResult;

    const uint32_t uSaveFlags = pDispatch->JBIG2Options.uSaveFlags;
    // With this flag set the output begins at the page information segment, as streams embedded in
    // another format expect.
    if ((uSaveFlags & SAVE_NO_FILE_HEADER) == 0) {
        nResult = WriteBuiltRecord<tag_JBIG2_FILE_HEADER>(
            pEncoder, sizeof(tag_JBIG2_FILE_HEADER),
            [](tag_JBIG2_FILE_HEADER** pp) { return Enc_InitJbg2FileHeader(pp, 1, 1); });
        if (nResult != RESULT_SUCCESS) return nResult;
    }

    nResult = WriteBuiltRecord<tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER>(
        pEncoder, sizeof(tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER),
        [pSaveBitmap](tag_JBIG2_PAGEINFO_SEGMENT_AND_DATA_HEADER** pp) {
            return Enc_InitJbg2PageInfoSgm(pp, pSaveBitmap);
        });
    if (nResult != RESULT_SUCCESS) return nResult;

    {
        // Not done through WriteBuiltRecord, because the number of bytes to write is known only
        // once the builder has returned uTotalSgmHeadersSize.
        tag_JBIG2_GENERIC_RGN_SEGMENT_DATAHEADER* pRegion = nullptr;
        uint32_t uTotalSgmHeadersSize = 0;
        nResult = Enc_InitJbg2DataSgmHeader(&pRegion, pSaveBitmap, pEncoder, &pDispatch->JBIG2Options,
                                            &uTotalSgmHeadersSize);
        HeapRecord<tag_JBIG2_GENERIC_RGN_SEGMENT_DATAHEADER> holder(pRegion);
        if (nResult != RESULT_SUCCESS) return nResult;
        nResult = Enc_WriteJbg2File(pRegion, uTotalSgmHeadersSize + 11, pEncoder);
        if (nResult != RESULT_SUCCESS) return nResult;
        // The headers are already on the stream with a data length that cannot be known before
        // coding. The region coder patches it afterwards, and uTotalSgmHeadersSize tells it how
        // far the length field lies before the data.
        nResult = Enc_EncodeGBSgmData(pEncoder, pDispatch, pSaveBitmap, run.pSaveStruct, bInvert,
                                      pDispatch->JBIG2Options, uTotalSgmHeadersSize);
        if (nResult != RESULT_SUCCESS) return nResult;
    }

    // An end-of-page segment carries no data, so its segment header is the whole record. This flag
    // and the next are independent: either segment can be left out alone.
    if ((uSaveFlags & SAVE_NO_END_OF_PAGE) == 0) {
        nResult = WriteBuiltRecord<tag_JBIG2_SEGMENT_HEADER>(pEncoder, sizeof(tag_JBIG2_SEGMENT_HEADER),
                                                             [](tag_JBIG2_SEGMENT_HEADER** pp) {
                                                                 return Enc_InitJbg2EndOfPageSgm(pp);
                                                             });
        if (nResult != RESULT_SUCCESS) return nResult;
    }
    if ((uSaveFlags & SAVE_NO_END_OF_FILE) == 0) {
        nResult = WriteBuiltRecord<tag_JBIG2_SEGMENT_HEADER>(pEncoder, sizeof(tag_JBIG2_SEGMENT_HEADER),
                                                             [](tag_JBIG2_SEGMENT_HEADER** pp) {
                                                                 return Enc_InitJbg2EndOfFileSgm(pp);
                                                             });
        if (nResult != RESULT_SUCCESS) return nResult;
    }
    return RESULT_SUCCESS;
}

}  // namespace

int32_t Enc_StartJbg2(JBG2_ENCODER* pEncoderStat, const SAVEDISPATCH* pDispatch) {
    // Cleared before the first allocation, and each block is attached as soon as it exists, so
    // Enc_Free can release a half-built record after an early return.
    pEncoderStat->pVornBuffer = nullptr;
    pEncoderStat->pArithEncState = nullptr;

    auto* pVornBuffer = static_cast<VORNBUFFER*>(HeapAlloc(sizeof(VORNBUFFER)));
    if (pVornBuffer == nullptr) return RESULT_NO_MEMORY;
    std::memset(pVornBuffer, 0, sizeof(VORNBUFFER));  // both references empty, counts 0, no memory mode
    pEncoderStat->pVornBuffer = pVornBuffer;

    auto* pArith = static_cast<tagJBG2_ARITHENCODER_STATUS*>(HeapAlloc(sizeof(tagJBG2_ARITHENCODER_STATUS)));
    if (pArith == nullptr) return RESULT_NO_MEMORY;
    // Enc_Free reads pContexts from this record even if the table's allocation below fails, so the
    // field needs a defined value by then.
    std::memset(pArith, 0, sizeof(tagJBG2_ARITHENCODER_STATUS));
    pEncoderStat->pArithEncState = pArith;

    // Not cleared here: initialisation clears the entries the template can reach.
    pArith->pContexts = static_cast<uint8_t*>(HeapAlloc(MQ_ENC_CONTEXT_COUNT));
    if (pArith->pContexts == nullptr) return RESULT_NO_MEMORY;

    const uint32_t uSaveFlags = pDispatch->JBIG2Options.uSaveFlags;
    // These three flags change how the region is coded and so travel in the encoder record; those
    // that leave out whole records are tested by RunSave.
    pEncoderStat->bNoEndMarker = (uSaveFlags & SAVE_NO_END_MARKER) ? 1 : 0;
    pEncoderStat->bTPGDON = (uSaveFlags & SAVE_TPGDON) ? 1 : 0;
    pEncoderStat->bT88Sltp = (uSaveFlags & SAVE_T88_SLTP) ? 1 : 0;
    return RESULT_SUCCESS;
}

// Each pointer is cleared after its block is released, so a second call finds nothing to do. The
// encoder record itself stays the caller's to free.
void Enc_Free(JBG2_ENCODER* pEncoderStat) {
    if (pEncoderStat == nullptr) return;
    if (pEncoderStat->pArithEncState != nullptr) {
        // The table goes first, as its address is held only in the record freed next.
        HeapFree(pEncoderStat->pArithEncState->pContexts);
        pEncoderStat->pArithEncState->pContexts = nullptr;
        HeapFree(pEncoderStat->pArithEncState);
        pEncoderStat->pArithEncState = nullptr;
    }
    if (pEncoderStat->pVornBuffer != nullptr) {
        // The store is normally gone with the close; a record never closed still loses it here.
        HeapFree(pEncoderStat->pVornBuffer->pBytes);
        // Neither of these is owned here; closing the stream is the task of Enc_CloseFile, which
        // has to run earlier.
        pEncoderStat->pVornBuffer->pDispatch = nullptr;
        pEncoderStat->pVornBuffer->pStream = nullptr;
        HeapFree(pEncoderStat->pVornBuffer);
        pEncoderStat->pVornBuffer = nullptr;
    }
}

int32_t fltSave(SAVEDISPATCH* pDispatch) {
    if (pDispatch == nullptr) return RESULT_INV_PARAMETER;
    BitmapHandle* pBitmap = pDispatch->pBitmap;
    if (pBitmap == nullptr) return RESULT_NO_BITMAP;
    // Taken from the source bitmap's palette, before the host prepares the working bitmap.
    const int32_t bInvert = InvertFlagOf(pBitmap);
    // Failures up to here return before SaveRun exists, so SaveFileClean is not called for them.
    if (pDispatch->nBits != 1) return RESULT_BITS_PER_PIXEL;
    if (pDispatch->pszFile == nullptr) return RESULT_NO_FILE_NAME;

    SaveRun run;  // from here every path ends in its clean-up, SaveFileClean included
    run.pDispatch = pDispatch;
    run.uFlags = pDispatch->uFlags;
    // The return value is fixed before run is destroyed, so nothing in the clean-up can alter it.
    return RunSave(run, bInvert);
}

}  // namespace Tavrix::Kernel::Codecs
