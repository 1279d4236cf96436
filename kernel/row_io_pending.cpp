// TEMPORARY: stand-ins for the load row sink and the save row supply, so that the host
// layer links before those land. The load branch replaces LoadRowSink (kernel/load_sink.cpp)
// and the save branch replaces the SaveFile* functions; whichever lands first deletes only
// its own part of this file, and the second deletes the file.
#include "kernel/requests.hpp"
#include "kernel/row_io.hpp"

namespace Tavrix::Kernel {

namespace {
constexpr int32_t HOST_RESULT_PENDING = -199;  // the row path is not built yet
}  // namespace

int32_t LoadRowSink(FILEINFO*, BitmapHandle*, uint8_t*, uint32_t, int32_t, int32_t, void*) {
    return HOST_RESULT_PENDING;
}

}  // namespace Tavrix::Kernel
