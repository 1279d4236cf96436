// MQ decoding speed, decisions per second, on a skewed and on a uniform decision stream:
// the whole coded stream in one window, and one byte per window as the load path feeds it.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "encode/vornbuffer.hpp"
#include "mq/mq_decoder.hpp"
#include "mq/mq_encoder.hpp"

namespace {

using namespace Tavrix::Kernel::Codecs;

// One entry in contexts stands for one coded decision, in coding order. The decoder must be asked
// with exactly this sequence, since the decoded bits depend on the context given at each step.
struct Coded {
    std::vector<uint16_t> contexts;  // the context of every decision
    std::vector<uint8_t> bytes;      // the coded stream, marker appended
};

// Skewed: long runs in 1024 contexts, the bit flipping with probability 2%; uniform: fair
// coins in random contexts of all 65536.
Coded MakeStream(bool bSkewed) {
    // A fixed seed gives the same stream on each call, so the two decoding drivers below, which
    // each build their own copy, work on equal data.
    std::mt19937 rng(1);
    std::uniform_int_distribution<uint32_t> ctx(0, 65535);
    std::bernoulli_distribution rare(0.02), coin(0.5);
    Coded coded;
    // The target has 2^21 bytes for 2^20 decisions, two bytes for each. The coder keeps one byte
    // of state per context, hence 65536 entries for the full range of a 16-bit context.
    std::vector<uint8_t> store(VORNBUFFER_CAPACITY), target(1 << 21), contexts(65536);
    int32_t nTargetSize = static_cast<int32_t>(target.size());
    VORNBUFFER vb{};
    vb.pBytes = store.data();
    vb.uCapacity = VORNBUFFER_CAPACITY;
    // In memory mode the coded bytes end up in target, and no file is involved.
    vb.bMemoryMode = 1;
    vb.pTarget = target.data();
    vb.pTargetSize = &nTargetSize;
    tagJBG2_ARITHENCODER_STATUS st{};
    st.pContexts = contexts.data();
    Enc_ArithEncodeInit(&st, &vb, 65536);
    uint16_t uRun = 0;
    for (int i = 0; i < (1 << 20); ++i) {
        uint16_t uCx, uPix;
        if (bSkewed) {
            // The bit is shared by all contexts and flips on average once in 50 decisions, so
            // neighbouring decisions mostly agree whatever their context.
            if (rare(rng)) uRun ^= 1;
            // The mask keeps the low ten bits, giving contexts 0 to 1023; a draw of 5000 becomes
            // 904.
            uCx = static_cast<uint16_t>(ctx(rng) & 0x3FF);
            uPix = uRun;
        } else {
            uCx = static_cast<uint16_t>(ctx(rng));
            uPix = static_cast<uint16_t>(coin(rng));
        }
        coded.contexts.push_back(uCx);
        Enc_ArithEncode(&st, uCx, uPix, &vb);
    }
    // The order matters: the coder first puts out the bits it still holds, then the marker FF AC
    // follows them, and the buffer is emptied last so that nTargetPos covers everything written.
    Enc_ArithEncFlush(&st, &vb);
    (void)Enc_WriteByte(&vb, 0xFF);
    (void)Enc_WriteByte(&vb, 0xAC);
    (void)Enc_FlushBuffer(&vb);
    // Only the bytes that were written are kept, not the whole target block.
    coded.bytes.assign(target.begin(), target.begin() + vb.nTargetPos);
    return coded;
}

// Decodes the stream once per iteration and sums the bits. With bBytewise the decoder sees a
// window of one byte and is given the next one each time it runs dry, which adds the cost of
// stopping and resuming to the decoding itself.
void DecodeStream(benchmark::State& state, bool bSkewed, bool bBytewise) {
    // Both streams are made on the first call, whichever is asked for, and outside the timed loop.
    static const Coded s_skewed = MakeStream(true), s_uniform = MakeStream(false);
    const Coded& coded = bSkewed ? s_skewed : s_uniform;
    std::vector<uint8_t> contexts(MQ_CONTEXT_COUNT);
    for (auto _ : state) {
        JBG2_ARITHDECODER_STATUS st{};
        st.pContexts = contexts.data();
        Dec_ArithDecodeInit(&st);
        const uint8_t* pByte = coded.bytes.data();
        const uint8_t* const pLast = pByte + coded.bytes.size();
        st.pNext = pByte;
        // pLast is one past the final byte, so the whole-stream window ends there from the start
        // and can never be extended.
        st.pEnd = bBytewise ? pByte + 1 : pLast;
        uint32_t uOnes = 0;
        for (uint16_t uCx : coded.contexts) {
            int32_t nBit;
            // A negative result means that no decision was made, so the same context is asked
            // again after the window has moved on.
            while ((nBit = Dec_ArithDecodPixel(&st, uCx)) < 0) {
                // Running out of input is expected only while bytes remain. Any other status, or
                // exhaustion at pLast, ends the benchmark with an error instead of looping for
                // ever.
                if (st.nStatus != MQ_INPUT_EXHAUSTED || st.pNext >= pLast) {
                    state.SkipWithError("decoding failed");
                    return;
                }
                st.pEnd = st.pNext + 1;  // the next byte, as its own window
            }
            uOnes += static_cast<uint32_t>(nBit);
        }
        // The sum depends on each decoded bit, so handing it over here stops the compiler from
        // dropping the decoding.
        benchmark::DoNotOptimize(uOnes);
    }
    const double dDecisions = static_cast<double>(coded.contexts.size());
    // Each iteration decodes 1,048,576 decisions, which the library turns into items per second;
    // the counter below gives the same rate in millions.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(dDecisions));
    state.counters["Mdecisions"] =
        benchmark::Counter(dDecisions / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// The same streams through the decoder with its registers in locals (what the row loops
// use), the whole stream in one window.
void DecodeStreamInRegisters(benchmark::State& state, bool bSkewed) {
    static const Coded s_skewed = MakeStream(true), s_uniform = MakeStream(false);
    const Coded& coded = bSkewed ? s_skewed : s_uniform;
    std::vector<uint8_t> contexts(MQ_CONTEXT_COUNT);
    for (auto _ : state) {
        JBG2_ARITHDECODER_STATUS st{};
        st.pContexts = contexts.data();
        Dec_ArithDecodeInit(&st);
        st.pNext = coded.bytes.data();
        st.pEnd = st.pNext + coded.bytes.size();
        // Must come before the registers are built, because they take their starting values from
        // st.
        if (!Dec_ArithStart(&st)) {
            state.SkipWithError("decoding failed");
            return;
        }
        MqDecoderRegisters reg(st);
        uint32_t uOnes = 0;
        for (uint16_t uCx : coded.contexts) {
            // The context is passed as a pointer to its state byte, not as an index as in
            // Dec_ArithDecodPixel.
            const int32_t nBit = reg.Decide(st.pContexts + uCx);
            // Failure shows here as a value above 1, whereas Dec_ArithDecodPixel signals it with a
            // negative one. There is no retry, since the window already holds the whole stream.
            if (nBit > 1) {
                state.SkipWithError("decoding failed");
                return;
            }
            uOnes += static_cast<uint32_t>(nBit);
        }
        // Writes the locals back to st, so the cost of leaving the register form is part of the
        // timing.
        reg.Store(st);
        benchmark::DoNotOptimize(uOnes);
    }
    const double dDecisions = static_cast<double>(coded.contexts.size());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(dDecisions));
    state.counters["Mdecisions"] =
        benchmark::Counter(dDecisions / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_MqDecodeSkewed(benchmark::State& state) { DecodeStream(state, true, false); }
void BM_MqDecodeUniform(benchmark::State& state) { DecodeStream(state, false, false); }
void BM_MqDecodeSkewedBytewise(benchmark::State& state) { DecodeStream(state, true, true); }
void BM_MqDecodeUniformBytewise(benchmark::State& state) { DecodeStream(state, false, true); }
BENCHMARK(BM_MqDecodeSkewed);
BENCHMARK(BM_MqDecodeUniform);
BENCHMARK(BM_MqDecodeSkewedBytewise);
BENCHMARK(BM_MqDecodeUniformBytewise);
void BM_MqDecodeSkewedRegisters(benchmark::State& state) { DecodeStreamInRegisters(state, true); }
void BM_MqDecodeUniformRegisters(benchmark::State& state) { DecodeStreamInRegisters(state, false); }
BENCHMARK(BM_MqDecodeSkewedRegisters);
BENCHMARK(BM_MqDecodeUniformRegisters);

}  // namespace
