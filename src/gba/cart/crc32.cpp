#include "gba/cart/crc32.h"

#include "net/digest/knet_crc32.h"

namespace gba {

std::uint32_t crc32(const void* data, std::uint64_t size) {
    return knet_crc32(data, static_cast<std::size_t>(size));
}

}  // namespace gba
