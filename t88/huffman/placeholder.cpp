// Placeholder until the Huffman helper's branch is merged.
#include "t88/error.hpp"
#include "t88/huffman/huffman_table.hpp"
#include "t88/page/bitmap.hpp"
namespace Tavrix::T88 {
// Each definition below ends here, so calling one throws Error instead of returning a made-up
// value. The [[noreturn]] attribute tells the compiler that control does not come back, which is
// why the functions with a result need no return statement.
[[noreturn]] static void NotYet() { throw Error("Huffman and MMR coding are not built in yet"); }
uint32_t BitReader::ReadBits(int) { NotYet(); }
int BitReader::ReadBit() { NotYet(); }
void BitReader::AlignToByte() { NotYet(); }
size_t BitReader::BytesConsumed() const { NotYet(); }
size_t BitReader::BitPosition() const { NotYet(); }
std::span<const uint8_t> BitReader::Rest() const { NotYet(); }
HuffmanTable HuffmanTable::Build(std::span<const HuffmanLine>) { NotYet(); }
HuffmanValue HuffmanTable::Decode(BitReader&) const { NotYet(); }
bool HuffmanTable::HasOutOfBand() const { NotYet(); }
const HuffmanTable& StandardTable(int) { NotYet(); }
HuffmanTable ParseCustomTable(std::span<const uint8_t>) { NotYet(); }
}  // namespace Tavrix::T88
