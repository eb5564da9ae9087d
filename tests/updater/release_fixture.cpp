#include "release_fixture.h"

#include <sodium.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "frontend/updater/verify.h"
#include "net/digest/knet_sha256.h"

namespace tova_test {
namespace fs = std::filesystem;

namespace {

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

struct Server {
    TempDir folder;  // removed after the destructor has ended the server
    ReleaseServer info;
    netplay_net::ChildProcess child;
    Server() {
        if (folder.path().empty()) {
            info.error = "no temporary folder";
            return;
        }
        info.dir = folder.path();
        fs::create_directories(info.dir / "www");
        const std::string d = info.dir.string();
        // An authority of this run only, and a loopback certificate it signs.
        const std::string q = " >>" + d + "/openssl.log 2>&1";
        const bool made =
            run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
                "'/CN=TOVA test authority' -addext basicConstraints=critical,CA:TRUE -addext "
                "keyUsage=critical,keyCertSign -keyout " + d + "/ca.key -out " + d + "/ca.pem" + q) &&
            run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1 -keyout " +
                d + "/server.key -out " + d + "/server.csr" + q) &&
            run("printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > " + d + "/ext.cnf") &&
            run("openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
                "/ca.key -CAcreateserial -days 2 -extfile " + d + "/ext.cnf -out " + d + "/server.pem" + q);
        if (!made) {
            info.error = "openssl could not make the test authority";
            return;
        }
        info.ca_file = d + "/ca.pem";
        const std::string script = std::string(TOVA_UPDATER_TEST_DIR) + "/release_server.py";
        if (!child.start({"/usr/bin/python3", script, d + "/www", d + "/server.pem", d + "/server.key"}, {},
                         d + "/out", d + "/err")) {
            info.error = "python3 did not start";
            return;
        }
        for (const auto until = netplay_net::monotonic_ms() + 15000; netplay_net::monotonic_ms() < until;) {
            std::istringstream line(child.out());
            if (line >> info.port && info.port > 0) return;
            if (!child.running()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        info.port = 0;
        info.error = "the release server did not start: " + child.err();
    }
    ~Server() { child.kill_group(9); }
};

struct Key {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    Key() {
        if (sodium_init() < 0) std::abort();
        crypto_sign_keypair(pk, sk);
    }
};

Key& key() {
    static Key k;
    return k;
}

std::string hex(const unsigned char* p, std::size_t n) {
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s.push_back(kHex[p[i] >> 4]);
        s.push_back(kHex[p[i] & 15]);
    }
    return s;
}

}  // namespace

const ReleaseServer& release_server() {
    static Server s;
    return s.info;
}

std::string release_public_key_hex() { return hex(key().pk, sizeof key().pk); }

std::string sign_release(const std::string& file_name, std::uint64_t size, const std::string& sha256) {
    const std::string m = tova::updater_detail::signed_message(file_name, size, sha256);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(m.data()), m.size(), key().sk);
    return hex(sig, sizeof sig) + "\n";
}

std::string sha256_hex(const std::string& bytes) {
    std::uint8_t out[KNET_SHA256_BYTES];
    knet_sha256(bytes.data(), bytes.size(), out);
    return hex(out, sizeof out);
}

tova::UpdaterConfig publish(const std::string& name, const Release& r, const fs::path& sandbox) {
    const ReleaseServer& s = release_server();
    const fs::path folder = s.dir / "www" / name;
    fs::create_directories(folder);
    std::string assets;
    if (!r.archive.empty()) {
        std::ofstream(folder / r.file_name, std::ios::binary | std::ios::trunc) << r.archive;
        const std::string digest = r.digest == "auto" ? sha256_hex(r.archive) : r.digest;
        const long long size = r.size < 0 ? static_cast<long long>(r.archive.size()) : r.size;
        if (r.signature == "auto")
            std::ofstream(folder / (r.file_name + ".sig")) << sign_release(r.file_name, r.archive.size(),
                                                                           sha256_hex(r.archive));
        else if (!r.signature.empty())
            std::ofstream(folder / (r.file_name + ".sig")) << r.signature;
        assets = "{\"name\":\"" + r.file_name + "\",";
        if (size > 0) assets += "\"size\":" + std::to_string(size) + ",";
        if (!digest.empty()) assets += "\"digest\":\"sha256:" + digest + "\",";
        assets += "\"browser_download_url\":\"" + s.url(r.route + name + "/" + r.file_name) + "\"}";
    }
    std::ofstream(folder / "latest.json") << "{\"tag_name\":\"" << r.tag << "\",\"assets\":[" << assets << "]}";
    tova::UpdaterConfig c;
    c.metadata_url = s.url(name + "/latest.json");
    c.release_page = s.url(name + "/page.html");
    c.download_prefix = s.url("");
    c.public_key_hex = release_public_key_hex();
    c.extra_ca_file = s.ca_file;
    c.program_dir = sandbox / "app";
    c.cache_dir = sandbox / "cache";
    fs::create_directories(c.program_dir);
    return c;
}

bool wait_for(const std::function<bool()>& pred, int timeout_ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace tova_test
