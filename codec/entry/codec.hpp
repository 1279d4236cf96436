// The plug-in's public class and its filter entry functions.
#pragma once

#include <cstdint>

#include "entry/result.hpp"
#include "host/host.hpp"

namespace Tavrix::Kernel::Codecs::Interfaces {

// The host's codec interface.
class DefaultCodec {
public:
    DefaultCodec() = default;
    DefaultCodec(const DefaultCodec&) = delete;
    DefaultCodec& operator=(const DefaultCodec&) = delete;
    virtual ~DefaultCodec() = default;
    [[nodiscard]] virtual int32_t fltInfo(HostObject& object) = 0;
    [[nodiscard]] virtual int32_t fltLoad(HostObject& object) = 0;
    [[nodiscard]] virtual int32_t fltSave(HostObject& object) = 0;
};

}  // namespace Tavrix::Kernel::Codecs::Interfaces

namespace Tavrix::Kernel::Codecs {

// Hands each request on, as the dispatch record of its kind, to the entry function of the
// same name. An object of another kind is handed on as no record.
class Codec : public Interfaces::DefaultCodec {
public:
    Codec() = default;
    [[nodiscard]] int32_t fltInfo(HostObject& object) override;
    [[nodiscard]] int32_t fltLoad(HostObject& object) override;
    [[nodiscard]] int32_t fltSave(HostObject& object) override;
};

// Entry functions; each returns RESULT_INV_PARAMETER when given no record.
[[nodiscard]] int32_t fltInfo(INFODISPATCH* pDispatch);
[[nodiscard]] int32_t fltLoad(LOADDISPATCH* pDispatch);
[[nodiscard]] int32_t fltSave(SAVEDISPATCH* pDispatch);
[[nodiscard]] int32_t fltGetDimension(GETDIMENSIONDISPATCH* pDispatch);

}  // namespace Tavrix::Kernel::Codecs
