// One local HTTPS release server per test binary (Python's ssl, an authority
// made by openssl for this run), a release key, and helpers that publish
// releases on it and wait for the updater.
#ifndef TOVA_TESTS_UPDATER_RELEASE_FIXTURE_H
#define TOVA_TESTS_UPDATER_RELEASE_FIXTURE_H

#include <filesystem>
#include <functional>
#include <string>

#include "frontend/updater/updater.h"
#include "tova_process.h"  // TempDir

namespace tova_test {

struct ReleaseServer {
    std::filesystem::path dir;   // served files live in dir/"www"
    std::string ca_file;         // the authority that signed the server's certificate
    int port = 0;
    std::string error;
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port) + "/" + path; }
};

// Started on first use; port 0 and error set when it could not start.
const ReleaseServer& release_server();

// The release key of this run.
std::string release_public_key_hex();
std::string sign_release(const std::string& file_name, std::uint64_t size, const std::string& sha256);

std::string sha256_hex(const std::string& bytes);

struct Release {
    std::string tag = "v0.7.0";
    std::string archive;           // bytes of the release file ("" publishes no file)
    std::string route;             // path part in front of the file's address ("short/", "slow/", ...)
    std::string file_name = "TOVA-0.7.0-linux-x86_64.tar.gz";
    std::string digest = "auto";   // "auto": the archive's, "" none
    long long size = -1;           // -1: the archive's, 0: none
    std::string signature = "auto";  // "auto": a good one, "" no signature file
};

// Publishes a release under its own folder name and returns a configuration
// pointing at it, with the server's authority trusted and cache_dir/program_dir set.
tova::UpdaterConfig publish(const std::string& name, const Release& release, const std::filesystem::path& sandbox);

// Polls until pred holds or timeout_ms passes; returns pred's last value.
bool wait_for(const std::function<bool()>& pred, int timeout_ms);

}  // namespace tova_test

#endif
