/*
 * Runs release checks and downloads on a worker thread while the caller polls state and progress.
 * A check leads from Checking to UpToDate, Available or Failed; download() then moves Available
 * through Downloading and Verifying to Ready, and launch_installer() applies the unpacked folder.
 * Both threads share one Impl record: atomics carry state, progress and cancel, and the mutex
 * guards the info, error and paths. A worker writes its results before it stores the state that
 * announces them, and it is joined before another takes its place.
 */
#include "frontend/updater/updater.h"

#include <SDL.h>
#include <fcntl.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "build_identity/build_identity.h"
#include "frontend/updater/http_get.h"
#include "frontend/updater/portable_apply.h"
#include "frontend/updater/release_text.h"
#include "frontend/updater/unpack.h"
#include "frontend/updater/verify.h"
#include "platform/user_dirs.h"

namespace tova {
namespace fs = std::filesystem;
using namespace updater_detail;

namespace {
constexpr std::uint64_t kMaxMetadata = updater_detail::kMaxReleaseText;
// 256 << 20 is 268,435,456 bytes (256 MiB), the cap when the release states no archive size.
constexpr std::uint64_t kMaxUnsizedDownload = std::uint64_t{256} << 20;
constexpr std::uint64_t kMaxSignature = 1024;
}  // namespace

struct Updater::Impl {
    std::mutex mutex;
    std::atomic<int> state{Checking};
    std::atomic<int> progress{0};
    UpdateInfo info;
    std::string error;
    fs::path downloaded;
    fs::path staging;
    bool download_failed = false;
    std::thread worker;
    // Never cleared: start() makes a fresh record instead, so a cancelled one stays cancelled.
    std::atomic<bool> cancel{false};
    // Fixed when the record is made; the worker reads only these.
    UpdaterConfig config;
    std::string current_version;
    fs::path program_dir;

    // Passing the address of cancel, not its value, lets a request already under way notice
    // stop_worker().
    HttpOptions http(std::uint64_t max_bytes) const {
        HttpOptions o;
        o.extra_ca_file = config.extra_ca_file;
        o.proxy = config.proxy;
        o.no_proxy = config.no_proxy;
        o.max_bytes = max_bytes;
        o.cancel = &cancel;
        return o;
    }

    // in_download decides what retry() does later: true downloads the same release again, false
    // repeats the whole check.
    void fail(const std::string& why, bool in_download) {
        std::lock_guard<std::mutex> lock(mutex);
        error = why.empty() ? "download failed" : why;
        download_failed = in_download;
        // The line comes before the state, so whoever sees the state sees the line.
        if (in_download && !cancel.load()) std::fprintf(stderr, "TOVA: update failed: %s\n", error.c_str());
        state.store(Failed);
    }
};

namespace {

void check_releases(const std::shared_ptr<Updater::Impl>& impl) {
    std::string text, why;
    if (!http_get(impl->config.metadata_url, &text, -1, nullptr, impl->http(kMaxMetadata), why)) {
        impl->fail(why, false);
        return;
    }
    bool tag_refused = false;
    std::string unreadable;
    const UpdateInfo found = scan_release(text, impl->config, &tag_refused, &unreadable);
    // An unreadable answer ends in Failed, so it is not mistaken for being up to date.
    if (!unreadable.empty()) {
        impl->fail(unreadable, false);
        return;
    }
    if (tag_refused) std::fputs("TOVA: the release's tag is not a version; ignored\n", stderr);
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->info = found;
    std::fprintf(stderr, "TOVA: latest release %s, this is %s\n", found.version.c_str(),
                 impl->current_version.c_str());
    impl->state.store(version_newer(found.version, impl->current_version) ? Updater::Available : Updater::UpToDate);
}

// A private folder of its own in the user's cache folder holds the download,
// so nobody else can swap the file between checking and unpacking it.
bool make_download_dir(const Updater::Impl& impl, fs::path& dir) {
    char base[4096];
    if (!impl.config.cache_dir.empty()) {
        std::snprintf(base, sizeof base, "%s", impl.config.cache_dir.c_str());
    } else if (!platform_user_app_cache_dir(base, sizeof base)) {
        return false;
    }
    if (!platform_make_private_dir(base, nullptr, 0)) return false;
    std::string templ = std::string(base) + "/update-XXXXXX";
    // mkdtemp writes the chosen name over the X's in templ, so templ is the real path only after
    // this call.
    if (!::mkdtemp(templ.data())) return false;
    dir = templ;
    return true;
}

// Returns an empty string when the file passes, otherwise the reason. The local checks run first,
// so the signature is requested only for a file whose size and digest already fit.
std::string verify_download(const Updater::Impl& impl, const UpdateInfo& info, int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 4) return "empty download";
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // A stated size of 0 means unknown and skips this comparison.
    if (info.zip_size != 0 && info.zip_size != size) return "wrong size";
    unsigned char magic[2] = {0, 0};
    if (::pread(fd, magic, 2, 0) != 2 || magic[0] != 0x1F || magic[1] != 0x8B) return "not an archive";
    const std::string digest = sha256_fd(fd);
    // A release that gives no checksum is refused just like one that differs.
    if (digest.empty() || info.zip_sha256.empty() || digest != info.zip_sha256) return "checksum mismatch";
    std::string sig, why;
    if (!http_get(info.zip_url + ".sig", &sig, -1, nullptr, impl.http(kMaxSignature), why)) {
        // Cancellation keeps its own reason; other request failures are reported as a bad
        // signature.
        if (why == "cancelled") return why;
        return "bad signature";
    }
    // The name binds the version too: an old signed file cannot pose as a new tag.
    if (!signature_ok(impl.config.public_key_hex, signed_message(archive_name(info.version), size, digest), sig))
        return "bad signature";
    return {};
}

// info is taken by value, so the worker reads its own copy without the mutex.
void download_release(const std::shared_ptr<Updater::Impl>& impl, const UpdateInfo info) {
    fs::path dir;
    std::error_code ec;
    if (!make_download_dir(*impl, dir)) {
        impl->fail("download failed", true);
        return;
    }
    const fs::path file = dir / archive_name(info.version);
    // Opened for reading too, because the checks and the unpacking use this same descriptor; the
    // path is never opened again. O_EXCL makes the call fail if the name already exists.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        fs::remove_all(dir, ec);
        impl->fail("download failed", true);
        return;
    }
    std::string why;
    // A stated size is also the download limit: with zip_size 5000 the request is given max_bytes
    // 5000.
    const std::uint64_t limit = info.zip_size ? info.zip_size : kMaxUnsizedDownload;
    bool ok = http_get(info.zip_url, nullptr, fd, &impl->progress, impl->http(limit), why);
    fs::path staging;
    if (ok) {
        impl->state.store(Updater::Verifying);
        why = verify_download(*impl, info, fd);
        if (why.empty() && !impl->cancel.load()) why = unpack_archive(fd, impl->program_dir, staging);
        ok = why.empty();
    }
    ::close(fd);
    // Runs on success and failure alike, before Ready or Failed is stored; ec keeps a failed
    // removal from throwing.
    fs::remove_all(dir, ec);
    if (!ok) {
        impl->fail(why, true);
        return;
    }
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->downloaded.clear();  // the archive is gone; only the unpacked folder remains
    impl->staging = staging;
    impl->state.store(Updater::Ready);
}

// An empty result means the folder is unknown, and start() then skips the clean-up of leftovers.
fs::path program_folder(const UpdaterConfig& config) {
    if (!config.program_dir.empty()) return config.program_dir;
    char dir[4096];
    return platform_executable_dir(dir, sizeof dir) ? fs::path(dir) : fs::path();
}

}  // namespace

Updater::Updater() = default;

Updater::~Updater() { stop_worker(); }

// Blocks until the worker returns. The record stays, so its state can still be read; stop() and
// start() are what replace it. A worker that has already finished still needs this join.
void Updater::stop_worker() {
    if (!impl_) return;
    impl_->cancel.store(true);
    if (impl_->worker.joinable()) impl_->worker.join();
}

void Updater::stop() {
    stop_worker();
    impl_.reset();
}

void Updater::start(bool installed, const UpdaterConfig& config) {
    // The old worker must be gone before the leftovers are removed and the record is replaced
    // below.
    stop_worker();
    installed_ = installed;
    config_ = config;
    // No release server named: no thread, no request, nothing for the bar.
    if (!config.configured()) {
        impl_.reset();
        return;
    }
    http_global_init();
    // A failure here does not stop the release check, but signature_ok() tries sodium_init() again
    // and refuses the file if that fails too.
    if (sodium_init() < 0) std::fputs("TOVA: the signature library did not start\n", stderr);
    auto impl = std::make_shared<Impl>();
    impl->config = config;
    impl->program_dir = program_folder(config);
    const char* pretend = ::getenv("TOVA_UPDATE_PRETEND_VERSION");
    // An empty variable counts as unset. The value replaces the built-in version in the
    // comparison, so a low one makes a release look newer.
    impl->current_version = pretend && *pretend ? pretend : TOVA_VERSION;
    if (!installed && !impl->program_dir.empty()) remove_update_leftovers(impl->program_dir);
    impl_ = impl;
    impl_->worker = std::thread(check_releases, impl);
}

int Updater::state() const { return impl_ ? impl_->state.load() : UpToDate; }

// Checking is not busy, but Ready is: an unpacked update is waiting to be applied.
bool Updater::busy() const {
    const int s = impl_ ? impl_->state.load() : UpToDate;
    return s == Downloading || s == Verifying || s == Ready;
}

int Updater::progress() const { return impl_ ? impl_->progress.load() : 0; }

bool Updater::download_failed() const {
    if (!impl_) return false;
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->download_failed;
}

// Also false until a check has stored an archive address.
bool Updater::can_self_update() const {
    if (!impl_) return false;
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // An installed copy belongs to its package manager: it only gets the page.
    return !installed_ && !impl_->info.zip_url.empty();
}

UpdateInfo Updater::info() const {
    if (!impl_) return {};
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->info;
}

std::string Updater::error() const {
    if (!impl_) return {};
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->error;
}

void Updater::retry() {
    if (!impl_ || impl_->state.load() != Failed) return;
    if (download_failed()) {
        // download() acts only from Available, so the failed state has to be turned back first.
        impl_->state.store(Available);
        download();
    } else {
        // start() takes a reference and assigns config_, so it is handed a copy rather than the
        // member itself.
        const UpdaterConfig config = config_;
        start(installed_, config);
    }
}

void Updater::download() {
    if (!impl_ || impl_->state.load() != Available) return;
    if (!can_self_update()) {
        open_release_page();
        return;
    }
    // info() locks the mutex itself, so it is called before the block below; std::mutex cannot be
    // locked twice by one thread.
    const UpdateInfo copy = info();
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->error.clear();
        impl_->download_failed = false;
    }
    // Reset before Downloading is shown, so the bar does not begin at the last attempt's figure.
    impl_->progress.store(0);
    impl_->state.store(Downloading);
    // The previous worker has stored its final state and is about to return, so the wait is short.
    // Assigning over a std::thread that is still joinable would end the program.
    if (impl_->worker.joinable()) impl_->worker.join();
    impl_->worker = std::thread(download_release, impl_, copy);
}

bool Updater::launch_installer() {
    if (!impl_ || impl_->state.load() != Ready) return false;
    fs::path staging;
    {
        // The path is copied so that the update is applied without holding the mutex.
        std::lock_guard<std::mutex> lock(impl_->mutex);
        staging = impl_->staging;
    }
    // Linux has no installer to start: installed copies never reach here.
    if (staging.empty()) return false;
    return apply_portable_update(staging);
}

void Updater::open_release_page() const {
    if (config_.release_page.empty()) return;
    SDL_OpenURL(config_.release_page.c_str());
}

}  // namespace tova
