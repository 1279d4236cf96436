// The 47-state probability estimator shared by the MQ decoder and encoder
// (T.88 Annex E, Table E.1; the same values as T.800 Table C.2).
//
// Context entry, one byte per context:  bit 7 = MPS,  bits 0-6 = state index I (0..46).
// A zero byte is state 0 with MPS 0, the starting state of every context.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Tavrix::Kernel::Codecs {

inline constexpr int MQ_STATE_COUNT = 47;

// Qe of each state.
inline constexpr std::array<uint16_t, MQ_STATE_COUNT> JBG_LSZ = {
    0x5601, 0x3401, 0x1801, 0x0AC1, 0x0521, 0x0221, 0x5601, 0x5401, 0x4801, 0x3801, 0x3001, 0x2401,
    0x1C01, 0x1601, 0x5601, 0x5401, 0x5101, 0x4801, 0x3801, 0x3401, 0x3001, 0x2801, 0x2401, 0x2201,
    0x1C01, 0x1801, 0x1601, 0x1401, 0x1201, 0x1101, 0x0AC1, 0x09C1, 0x08A1, 0x0521, 0x0441, 0x02A1,
    0x0221, 0x0141, 0x0111, 0x0085, 0x0049, 0x0025, 0x0015, 0x0009, 0x0005, 0x0001, 0x5601};

// Next state after an MPS that renormalises.
inline constexpr std::array<uint8_t, MQ_STATE_COUNT> JBG_NMPS = {
    1,  2,  3,  4,  5,  38, 7,  8,  9,  10, 11, 12, 13, 29, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
    25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 45, 46};

namespace detail {
inline constexpr std::array<uint8_t, MQ_STATE_COUNT> NEXT_LPS = {
    1,  6,  9,  12, 29, 33, 6,  14, 14, 14, 17, 18, 20, 21, 14, 14, 15, 16, 17, 18, 19, 19, 20, 21,
    22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 46};
inline constexpr bool IsSwitchState(int nState) { return nState == 0 || nState == 6 || nState == 14; }
constexpr std::array<uint8_t, MQ_STATE_COUNT> MakeNlps() {
    std::array<uint8_t, MQ_STATE_COUNT> table{};
    for (int i = 0; i < MQ_STATE_COUNT; ++i)
        table[i] = static_cast<uint8_t>(NEXT_LPS[i] | (IsSwitchState(i) ? 0x80 : 0));
    return table;
}
}  // namespace detail

// Bits 0-6: next state after an LPS; bit 7: SWITCH, so that one XOR with the entry both
// moves the state and exchanges the sense of MPS.
inline constexpr std::array<uint8_t, MQ_STATE_COUNT> JBG_NLPS = detail::MakeNlps();

static_assert(JBG_LSZ[0] == 0x5601 && JBG_NMPS[0] == 1 && JBG_NLPS[0] == 0x81);
static_assert(JBG_LSZ[5] == 0x0221 && JBG_NMPS[5] == 38 && JBG_NLPS[5] == 0x21);
static_assert(JBG_LSZ[6] == 0x5601 && JBG_NMPS[6] == 7 && JBG_NLPS[6] == 0x86);
static_assert(JBG_LSZ[13] == 0x1601 && JBG_NMPS[13] == 29 && JBG_NLPS[13] == 0x15);
static_assert(JBG_LSZ[14] == 0x5601 && JBG_NMPS[14] == 15 && JBG_NLPS[14] == 0x8E);
static_assert(JBG_LSZ[45] == 0x0001 && JBG_NMPS[45] == 45 && JBG_NLPS[45] == 0x2B);
static_assert(JBG_LSZ[46] == 0x5601 && JBG_NMPS[46] == 46 && JBG_NLPS[46] == 0x2E);

// The two entry updates.
[[nodiscard]] constexpr uint8_t MqAfterMps(uint8_t ucEntry) {
    return static_cast<uint8_t>((ucEntry & 0x80) | JBG_NMPS[ucEntry & 0x7F]);
}
[[nodiscard]] constexpr uint8_t MqAfterLps(uint8_t ucEntry) {
    return static_cast<uint8_t>((ucEntry & 0x80) ^ JBG_NLPS[ucEntry & 0x7F]);
}
static_assert(MqAfterLps(0x00) == 0x81);
static_assert(MqAfterLps(0x06) == 0x86 && MqAfterLps(0x86) == 0x06);
static_assert(MqAfterLps(0x0E) == 0x8E);
static_assert(MqAfterMps(0x2D) == 0x2D && MqAfterLps(0x2D) == 0x2B);
static_assert(MqAfterMps(0xAE) == 0xAE && MqAfterLps(0xAE) == 0xAE);

// The hot loops' view of the same machine: for every entry byte (MPS and state) its Qe and
// the entry after each of the two updates, so that a decision costs one table read. Derived
// from the tables above; a state index above 46 has Qe 0, which no valid state has.
struct MqEntryStep {
    uint16_t wQe;          // JBG_LSZ of the entry's state, 0 for an invalid state
    uint8_t ucAfterMps;    // MqAfterMps(entry)
    uint8_t ucAfterLps;    // MqAfterLps(entry)
};
namespace detail {
constexpr std::array<MqEntryStep, 256> MakeEntrySteps() {
    std::array<MqEntryStep, 256> steps{};
    for (int e = 0; e < 256; ++e) {
        if ((e & 0x7F) >= MQ_STATE_COUNT) continue;
        const auto ucEntry = static_cast<uint8_t>(e);
        steps[static_cast<size_t>(e)] = {JBG_LSZ[e & 0x7F], MqAfterMps(ucEntry), MqAfterLps(ucEntry)};
    }
    return steps;
}
}  // namespace detail
inline constexpr std::array<MqEntryStep, 256> MQ_ENTRY_STEPS = detail::MakeEntrySteps();
static_assert(MQ_ENTRY_STEPS[0x00].wQe == 0x5601 && MQ_ENTRY_STEPS[0x00].ucAfterLps == 0x81);
static_assert(MQ_ENTRY_STEPS[0x86].ucAfterLps == 0x06 && MQ_ENTRY_STEPS[0xAD].ucAfterMps == 0xAD);
static_assert(MQ_ENTRY_STEPS[0x2F].wQe == 0 && MQ_ENTRY_STEPS[0xFF].wQe == 0);

// The entry after an update, at entry * 2 + (1 for NLPS, 0 for NMPS): the update is then
// an index rather than a choice.
namespace detail {
constexpr std::array<uint8_t, 512> MakeEntryAfter() {
    std::array<uint8_t, 512> table{};
    for (size_t e = 0; e < 256; ++e) {
        table[e * 2] = MQ_ENTRY_STEPS[e].ucAfterMps;
        table[e * 2 + 1] = MQ_ENTRY_STEPS[e].ucAfterLps;
    }
    return table;
}
}  // namespace detail
inline constexpr std::array<uint8_t, 512> MQ_ENTRY_AFTER = detail::MakeEntryAfter();
static_assert(MQ_ENTRY_AFTER[0x00 * 2 + 1] == 0x81 && MQ_ENTRY_AFTER[0xAD * 2] == 0xAD);

// The entry after a decision in slot 0 (kept), 1 (NMPS) or 2 (NLPS) of its row of 4, for
// the decision that selects its outcome: the slot is worked out from the flip and A, the
// entry read without a choice.
namespace detail {
constexpr std::array<uint8_t, 1024> MakeEntryUpdated() {
    std::array<uint8_t, 1024> table{};
    for (size_t e = 0; e < 256; ++e) {
        table[e * 4] = static_cast<uint8_t>(e);
        table[e * 4 + 1] = MQ_ENTRY_AFTER[e * 2];
        table[e * 4 + 2] = MQ_ENTRY_AFTER[e * 2 + 1];
        table[e * 4 + 3] = static_cast<uint8_t>(e);
    }
    return table;
}
}  // namespace detail
inline constexpr std::array<uint8_t, 1024> MQ_ENTRY_UPDATED = detail::MakeEntryUpdated();
static_assert(MQ_ENTRY_UPDATED[0x00 * 4 + 2] == 0x81 && MQ_ENTRY_UPDATED[0x86 * 4] == 0x86);

// Qe of every entry byte shifted up to C's upper half, for the row loops' decision, which
// compares it with C and subtracts it from A kept as A << 16. An invalid state gets
// 0x80000000, larger than C's upper half can be only when C >= 0x80000000 and such that
// A << 16 minus it is always below 0x80000000: whichever way C compares, the decision
// leaves the path of an MPS without renormalisation, where the entry is tested.
inline constexpr uint32_t MQ_QE_INVALID = 0x80000000u;
namespace detail {
constexpr std::array<uint32_t, 256> MakeShiftedQe() {
    std::array<uint32_t, 256> table{};
    for (int e = 0; e < 256; ++e)
        table[static_cast<size_t>(e)] =
            (e & 0x7F) < MQ_STATE_COUNT ? uint32_t{JBG_LSZ[static_cast<size_t>(e & 0x7F)]} << 16 : MQ_QE_INVALID;
    return table;
}
}  // namespace detail
inline constexpr std::array<uint32_t, 256> MQ_QE_SHIFTED = detail::MakeShiftedQe();
static_assert(MQ_QE_SHIFTED[0x80] == 0x56010000u && MQ_QE_SHIFTED[0x2F] == MQ_QE_INVALID);

}  // namespace Tavrix::Kernel::Codecs
