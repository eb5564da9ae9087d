// Verifying a downloaded release file: its SHA-256 and the Ed25519 signature
// of "<file name>\n<size>\n<sha256>\n" under the configured release key.
#ifndef TOVA_FRONTEND_UPDATER_VERIFY_H
#define TOVA_FRONTEND_UPDATER_VERIFY_H

#include <cstdint>
#include <filesystem>
#include <string>

namespace tova::updater_detail {

// 64 lower-case hex digits of the bytes readable from fd (from offset 0), or
// "" on a read error.
std::string sha256_fd(int fd);
std::string sha256_file(const std::filesystem::path& path);

std::string signed_message(const std::string& file_name, std::uint64_t size, const std::string& sha256);

// signature_text: 128 hex digits, optionally followed by white space.
bool signature_ok(const std::string& public_key_hex, const std::string& message, const std::string& signature_text);

// Hex text to bytes; false unless exactly out_size bytes' worth of digits.
bool hex_bytes(const std::string& hex, unsigned char* out, std::size_t out_size);

}  // namespace tova::updater_detail

#endif
