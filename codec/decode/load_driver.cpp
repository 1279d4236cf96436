// Placeholder until the load path lands.
#include "entry/codec.hpp"

namespace Tavrix::Kernel::Codecs {
int32_t fltLoad(LOADDISPATCH* pDispatch) { return pDispatch ? RESULT_UNSUPPORTED : RESULT_INV_PARAMETER; }
}  // namespace Tavrix::Kernel::Codecs
