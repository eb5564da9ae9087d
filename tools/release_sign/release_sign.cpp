// tova_release_sign: the release key and signatures of release files.
//   tova_release_sign keygen SECRET_FILE      writes a new secret key (mode 0600), prints the public key
//   tova_release_sign sign SECRET_FILE FILE   writes FILE.sig, prints "<size> <sha256>"
// A file's signature covers "<file name>\n<size>\n<sha256>\n".
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "frontend/updater/verify.h"

namespace {

std::string hex(const unsigned char* p, std::size_t n) {
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s.push_back(kHex[p[i] >> 4]);
        s.push_back(kHex[p[i] & 15]);
    }
    return s;
}

bool write_private(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && ok;
}

int keygen(const std::string& secret_path) {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    const bool ok = write_private(secret_path, hex(sk, sizeof sk) + "\n");
    sodium_memzero(sk, sizeof sk);
    if (!ok) {
        std::fprintf(stderr, "tova_release_sign: cannot create %s (it must not exist yet): %s\n", secret_path.c_str(),
                     std::strerror(errno));
        return 1;
    }
    std::printf("%s\n", hex(pk, sizeof pk).c_str());
    return 0;
}

int sign(const std::string& secret_path, const std::string& file) {
    std::ifstream in(secret_path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    if (!tova::updater_detail::hex_bytes(text, sk, sizeof sk)) {
        std::fprintf(stderr, "tova_release_sign: %s is not a secret key\n", secret_path.c_str());
        return 1;
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    const std::string digest = tova::updater_detail::sha256_file(file);
    if (ec || digest.empty()) {
        std::fprintf(stderr, "tova_release_sign: cannot read %s\n", file.c_str());
        return 1;
    }
    const std::string name = std::filesystem::path(file).filename().string();
    const std::string message = tova::updater_detail::signed_message(name, size, digest);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
    sodium_memzero(sk, sizeof sk);
    std::ofstream out(file + ".sig", std::ios::trunc);
    out << hex(sig, sizeof sig) << "\n";
    out.close();
    if (!out) {
        std::fprintf(stderr, "tova_release_sign: cannot write %s.sig\n", file.c_str());
        return 1;
    }
    std::printf("%llu %s\n", static_cast<unsigned long long>(size), digest.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) {
        std::fputs("tova_release_sign: libsodium did not start\n", stderr);
        return 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "keygen") == 0) return keygen(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "sign") == 0) return sign(argv[2], argv[3]);
    std::fputs("usage: tova_release_sign keygen SECRET_FILE | sign SECRET_FILE FILE\n", stderr);
    return 2;
}
