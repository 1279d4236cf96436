// Placeholder until the save path lands.
#include "entry/codec.hpp"

namespace Tavrix::Kernel::Codecs {
int32_t fltSave(SAVEDISPATCH* pDispatch) { return pDispatch ? RESULT_UNSUPPORTED : RESULT_INV_PARAMETER; }
}  // namespace Tavrix::Kernel::Codecs
