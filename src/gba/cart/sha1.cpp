#include "gba/cart/sha1.h"

#include "net/digest/knet_sha1.h"
#include "net/digest/knet_sha256.h"

namespace gba {

std::string Sha1Digest::hex() const {
    char text[2 * 20 + 1];
    knet_digest_hex(bytes.data(), bytes.size(), text);
    return text;
}

Sha1Digest sha1(const void* data, std::uint64_t size) {
    KNetSha1 s;
    knet_sha1_init(&s);
    if (data) knet_sha1_update(&s, data, static_cast<std::size_t>(size));
    Sha1Digest d;
    knet_sha1_final(&s, d.bytes.data());
    return d;
}

}  // namespace gba
