// MQ encoding speed, decisions per second, on a skewed and on a uniform decision stream.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "encode/vornbuffer.hpp"
#include "mq/mq_encoder.hpp"

namespace {

using namespace Tavrix::Kernel::Codecs;

// One decision to code: the context it is coded in and its bit, 0 or 1.
struct Decision {
    uint16_t cx;
    uint16_t pix;
};

// Draws all decisions beforehand, so that the random generator stays out of the timed loop. The
// seed is fixed, which makes the plain and the register variant code the same sequence.
std::vector<Decision> Stream(bool bSkewed) {
    std::mt19937 rng(1);
    std::vector<Decision> v(1 << 20);
    std::uniform_int_distribution<uint32_t> ctx(0, 65535);
    std::bernoulli_distribution rare(0.02), coin(0.5);
    uint16_t run = 0;
    for (Decision& d : v) {
        if (bSkewed) {
            if (rare(rng)) run ^= 1;
            // Contexts stay within 0 to 1023 while the bit holds its value for about 50 decisions
            // on average.
            d = {static_cast<uint16_t>(ctx(rng) & 0x3FF), run};
        } else {
            d = {static_cast<uint16_t>(ctx(rng)), static_cast<uint16_t>(coin(rng))};
        }
    }
    return v;
}

// Codes the whole sequence once per iteration, either through Enc_ArithEncode or through
// MqEncoderRegisters; set-up and flush are the same for both, so their difference lies in the
// coding loop.
void EncodeStream(benchmark::State& state, bool bSkewed, bool bRegisters = false) {
    const std::vector<Decision> decisions = Stream(bSkewed);
    // The target gets half a byte per decision, 524,288 bytes for 2^20 of them. A fair coin costs
    // an ideal coder one bit, or 131,072 bytes in all, which leaves ample room.
    std::vector<uint8_t> store(VORNBUFFER_CAPACITY), target(decisions.size() / 2), contexts(65536);
    int32_t nTargetSize = static_cast<int32_t>(target.size());
    for (auto _ : state) {
        // Memory mode: the buffer copies into a block, so the host stream costs nothing.
        VORNBUFFER vb{};
        // The blocks are allocated once, but vb and st are built anew in each iteration, so each
        // pass writes from the start of the target.
        vb.pBytes = store.data();
        vb.uCapacity = VORNBUFFER_CAPACITY;
        vb.bMemoryMode = 1;
        vb.pTarget = target.data();
        vb.pTargetSize = &nTargetSize;
        tagJBG2_ARITHENCODER_STATUS st{};
        st.pContexts = contexts.data();
        Enc_ArithEncodeInit(&st, &vb, 65536);
        if (bRegisters) {
            // C, A and CT in locals, as the row loops code.
            MqEncoderRegisters reg(&st, &vb);
            for (const Decision& d : decisions) reg.Encode(st.pContexts + d.cx, d.pix);
            // The flush below works on st, so the values held in locals have to be written back
            // first.
            reg.Store();
        } else {
            for (const Decision& d : decisions) Enc_ArithEncode(&st, d.cx, d.pix, &vb);
        }
        Enc_ArithEncFlush(&st, &vb);
        benchmark::DoNotOptimize(vb.uTotal);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(decisions.size()));
    state.counters["Mdecisions"] = benchmark::Counter(static_cast<double>(decisions.size()) / 1e6,
                                                        benchmark::Counter::kIsIterationInvariantRate);
}

void BM_MqEncodeSkewed(benchmark::State& state) { EncodeStream(state, true); }
void BM_MqEncodeUniform(benchmark::State& state) { EncodeStream(state, false); }
BENCHMARK(BM_MqEncodeSkewed);
BENCHMARK(BM_MqEncodeUniform);
void BM_MqEncodeSkewedRegisters(benchmark::State& state) { EncodeStream(state, true, true); }
void BM_MqEncodeUniformRegisters(benchmark::State& state) { EncodeStream(state, false, true); }
BENCHMARK(BM_MqEncodeSkewedRegisters);
BENCHMARK(BM_MqEncodeUniformRegisters);

}  // namespace
