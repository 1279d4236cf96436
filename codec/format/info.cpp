// Placeholder until the information query lands.
#include "entry/codec.hpp"

namespace Tavrix::Kernel::Codecs {
int32_t fltInfo(INFODISPATCH* pDispatch) { return pDispatch ? RESULT_UNSUPPORTED : RESULT_INV_PARAMETER; }
}  // namespace Tavrix::Kernel::Codecs
