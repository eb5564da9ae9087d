// The self-updater: asks a release server for the latest release, fetches a
// signed portable archive, unpacks it beside the program and swaps it in.
#ifndef TOVA_FRONTEND_UPDATER_UPDATER_H
#define TOVA_FRONTEND_UPDATER_UPDATER_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace tova {

// Where releases come from and how they are trusted. All empty in the shipped
// build: the front end then never starts the updater.
struct UpdaterConfig {
    std::string metadata_url;     // HTTPS address answering with the latest release as JSON
    std::string release_page;     // the web page a user is sent to
    std::string download_prefix;  // only release files under this address are taken
    std::string public_key_hex;   // Ed25519 key (64 hex digits) that signs release files
    std::string extra_ca_file;    // PEM file trusted beside the system's certificates
    // Read by start() on the caller's thread, never by the worker.
    std::string proxy;            // empty: no proxy
    std::string no_proxy;
    // Test seams: the program folder and the folder for downloads; empty for
    // the program's own folder and the user's cache folder.
    std::filesystem::path program_dir;
    std::filesystem::path cache_dir;

    bool configured() const { return !metadata_url.empty(); }
};

struct UpdateInfo {
    std::string version;
    std::string installer_url;
    std::string page_url;
    std::string installer_sha256;
    std::uint64_t installer_size = 0;
    std::string zip_url;
    std::string zip_sha256;
    std::uint64_t zip_size = 0;
};

// Whether version a is newer than b, comparing their dotted numbers.
bool version_newer(const std::string& a, const std::string& b);

class Updater {
public:
    enum State : int { Checking = 0, UpToDate = 1, Available = 2, Downloading = 3, Verifying = 4, Ready = 5, Failed = 6 };

    struct Impl;

    Updater();
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // Cancels and joins any running worker, cleans what an earlier portable
    // update left behind, then starts a new release check. Without a release
    // server in config it stays unstarted.
    void start(bool installed, const UpdaterConfig& config);
    // Cancels and joins any running worker; the updater is then unstarted.
    void stop();

    bool started() const { return impl_ != nullptr; }
    int state() const;
    bool busy() const;
    int progress() const;
    bool download_failed() const;
    bool can_self_update() const;
    UpdateInfo info() const;
    std::string error() const;
    void retry();
    void download();
    // Applies the ready update; the caller quits on true.
    bool launch_installer();
    void open_release_page() const;

private:
    void stop_worker();
    std::shared_ptr<Impl> impl_;
    bool installed_ = false;
    UpdaterConfig config_;
};

}  // namespace tova

#endif
