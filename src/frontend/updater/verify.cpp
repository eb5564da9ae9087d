/*
 * Hashes a file through its descriptor and checks a detached Ed25519 signature over a short text
 * naming the file, its size and its digest. The caller builds that text with signed_message() and
 * passes it to signature_ok() with the key. Failures come back as an empty string or false.
 */
#include "frontend/updater/verify.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "net/digest/knet_sha256.h"

namespace tova::updater_detail {

std::string sha256_fd(int fd) {
    KNetSha256 s;
    knet_sha256_init(&s);
    std::vector<unsigned char> buf(64 * 1024);
    off_t at = 0;
    for (;;) {
        // pread with its own offset ignores where earlier writes left the descriptor and does not
        // move it. A read interrupted by a signal is repeated.
        const ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {};
        if (n == 0) break;
        knet_sha256_update(&s, buf.data(), static_cast<std::size_t>(n));
        at += n;
    }
    std::uint8_t out[KNET_SHA256_BYTES];
    knet_sha256_final(&s, out);
    char hex[KNET_SHA256_BYTES * 2 + 1];
    knet_digest_hex(out, sizeof out, hex);
    return hex;
}

std::string sha256_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string h = sha256_fd(fd);
    ::close(fd);
    return h;
}

// The signer must produce exactly these bytes, with the size in plain decimal and a newline after
// the digest as well.
std::string signed_message(const std::string& file_name, std::uint64_t size, const std::string& sha256) {
    return file_name + "\n" + std::to_string(size) + "\n" + sha256 + "\n";
}

bool hex_bytes(const std::string& hex, unsigned char* out, std::size_t out_size) {
    // The 32-byte key needs 64 digits and the 64-byte signature 128.
    if (hex.size() != out_size * 2) return false;
    std::size_t got = 0;
    return sodium_hex2bin(out, out_size, hex.data(), hex.size(), nullptr, &got, nullptr) == 0 && got == out_size;
}

bool signature_ok(const std::string& public_key_hex, const std::string& message, const std::string& signature_text) {
    if (sodium_init() < 0) return false;
    unsigned char key[crypto_sign_PUBLICKEYBYTES];
    unsigned char sig[crypto_sign_BYTES];
    std::string text = signature_text;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    // Only the signature text was trimmed; white space around the key makes it fail.
    if (!hex_bytes(public_key_hex, key, sizeof key) || !hex_bytes(text, sig, sizeof sig)) return false;
    return crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                       key) == 0;
}

}  // namespace tova::updater_detail
