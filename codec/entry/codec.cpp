/*
 * Narrows each host object to the dispatch record its request needs; a pointer dynamic_cast gives
 * nullptr on a mismatch instead of throwing, so wrong kinds surface as RESULT_INV_PARAMETER.
 */
#include "entry/codec.hpp"

namespace Tavrix::Kernel::Codecs {

int32_t Codec::fltInfo(HostObject& object) { return Codecs::fltInfo(dynamic_cast<INFODISPATCH*>(&object)); }
int32_t Codec::fltLoad(HostObject& object) { return Codecs::fltLoad(dynamic_cast<LOADDISPATCH*>(&object)); }
int32_t Codec::fltSave(HostObject& object) { return Codecs::fltSave(dynamic_cast<SAVEDISPATCH*>(&object)); }

int32_t fltGetDimension(GETDIMENSIONDISPATCH* pDispatch) {
    if (pDispatch == nullptr) return RESULT_INV_PARAMETER;
    // Either output may be null and is then skipped.
    if (pDispatch->pWidth) *pDispatch->pWidth = pDispatch->uLoadResolutionWidth;
    if (pDispatch->pHeight) *pDispatch->pHeight = pDispatch->uLoadResolutionHeight;
    return RESULT_SUCCESS;
}

}  // namespace Tavrix::Kernel::Codecs
