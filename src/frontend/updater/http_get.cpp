/*
 * Fetches one HTTPS resource with libcurl, blocking the calling thread while a multi handle is
 * driven in short steps, so that a cancel flag can be noticed between them. One Sink on the stack
 * ties the parts together: the write callback fills it while the transfer runs, and the error text
 * is built from it afterwards. Body bytes are stored for status 200 and within the byte limit, in
 * memory, in a file descriptor or in both. The global initialisation has to come before the first
 * transfer.
 */
#include "frontend/updater/http_get.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>

namespace tova::updater_detail {
namespace {

// State of one transfer, shared by http_get and on_data. The pointers are borrowed and must
// outlive the transfer. The two flags record why the callback stopped, since curl reports the same
// write error for each.
struct Sink {
    std::string* body = nullptr;
    int fd = -1;
    std::atomic<int>* progress = nullptr;
    std::uint64_t max_bytes = 0;
    std::uint64_t total = 0;
    CURL* easy = nullptr;
    long status = 0;
    bool too_large = false;
    bool write_failed = false;
};

// write may take fewer bytes than it was given, so the loop goes on with the rest. A return of 0
// counts as failure, or the loop could spin forever.
bool write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    Sink& s = *static_cast<Sink*>(user);
    const std::size_t n = size * count;
    if (s.status == 0) curl_easy_getinfo(s.easy, CURLINFO_RESPONSE_CODE, &s.status);
    if (s.status != 200) return CURL_WRITEFUNC_ERROR;  // an error page is not the file
    curl_off_t length = -1;
    curl_easy_getinfo(s.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // The declared length stops an oversized file at its first chunk; the running total covers
    // answers that declare none. With a limit of 1000 and 900 bytes stored, a chunk of 200 is
    // refused whole.
    if ((length > 0 && static_cast<std::uint64_t>(length) > s.max_bytes) || s.total + n > s.max_bytes) {
        s.too_large = true;
        return CURL_WRITEFUNC_ERROR;
    }
    if (s.body) s.body->append(data, n);
    if (s.fd >= 0 && !write_all(s.fd, data, n)) {
        s.write_failed = true;
        return CURL_WRITEFUNC_ERROR;
    }
    s.total += n;
    // A percentage needs a declared length: 50 of 200 bytes store 25. Without one, progress keeps
    // its former value.
    if (s.progress && length > 0)
        s.progress->store(static_cast<int>(s.total * 100 / static_cast<std::uint64_t>(length)));
    return n;
}

bool read_file(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The system's bundle with the configured extra file after it, as one blob:
// the extra authority is trusted beside the system's, not instead of them.
bool set_authorities(CURL* easy, const std::string& extra, std::string& blob) {
    if (extra.empty()) return true;
    const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
    if (v && v->cainfo) read_file(v->cainfo, blob);
    std::string more;
    if (!read_file(extra, more)) return false;
    // The newline keeps the last line of one certificate file from running into the first line of
    // the next.
    blob += "\n" + more;
    // With NOCOPY curl reads straight from blob, so the caller's string must stay alive and
    // unchanged until the transfer ends.
    curl_blob b{blob.data(), blob.size(), CURL_BLOB_NOCOPY};
    return curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &b) == CURLE_OK;
}

// The order matters: a stop made by our own side or a bad status also leaves a curl error code,
// which would otherwise be reported as a network fault.
std::string reason(CURLcode rc, const Sink& s, bool cancelled) {
    if (cancelled) return "cancelled";
    if (s.too_large) return "download too large";
    if (s.write_failed) return "cannot write";
    if (s.status != 0 && s.status != 200) return "server answered " + std::to_string(s.status);
    switch (rc) {
    case CURLE_URL_MALFORMAT: return "bad url";
    case CURLE_UNSUPPORTED_PROTOCOL: return "redirect to an insecure address";
    case CURLE_TOO_MANY_REDIRECTS: return "too many redirects";
    case CURLE_PARTIAL_FILE: return "incomplete download";
    default: return s.total > 0 ? "download interrupted" : "no connection";
    }
}

bool starts_with_https(const std::string& url) {
    static const std::string kScheme = "https://";
    if (url.size() < kScheme.size()) return false;
    for (std::size_t i = 0; i < kScheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
    return true;
}

}  // namespace

void http_global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool http_get(const std::string& url, std::string* body, int fd, std::atomic<int>* progress,
              const HttpOptions& options, std::string& error) {
    if (!starts_with_https(url)) {
        error = "bad url";
        return false;
    }
    CURL* easy = curl_easy_init();
    // A null multi stands for either handle failing, so the easy handle is freed below if it was
    // made.
    CURLM* multi = easy ? curl_multi_init() : nullptr;
    if (!multi) {
        if (easy) curl_easy_cleanup(easy);
        error = "network unavailable";
        return false;
    }
    Sink sink;
    sink.body = body;
    sink.fd = fd;
    sink.progress = progress;
    sink.max_bytes = options.max_bytes;
    sink.easy = easy;
    curl_slist* headers = curl_slist_append(nullptr, "Accept: application/vnd.github+json");
    std::string blob;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 10L);
    // Less than one byte a second for 15 seconds ends the transfer. There is no limit on the total
    // time, so a slow download that keeps moving may finish.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 15L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Set explicitly so the library never looks proxies up in the environment.
    curl_easy_setopt(easy, CURLOPT_PROXY, options.proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, options.no_proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "TOVA-updater");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
    bool ok = set_authorities(easy, options.extra_ca_file, blob);
    if (!ok) error = "cannot read the certificate file";
    CURLcode rc = CURLE_OK;
    bool cancelled = false;
    if (ok) {
        curl_multi_add_handle(multi, easy);
        int running = 1;
        while (running) {
            if (options.cancel && options.cancel->load()) {
                cancelled = true;
                break;
            }
            if (curl_multi_perform(multi, &running) != CURLM_OK) break;
            // A short wait keeps a cancel prompt without a wake-up channel.
            if (running) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
        }
        int left = 0;
        // This stands when the loop ended without a completion message, as after a failed
        // curl_multi_perform.
        rc = CURLE_RECV_ERROR;
        while (CURLMsg* m = curl_multi_info_read(multi, &left))
            if (m->msg == CURLMSG_DONE) rc = m->data.result;
        if (cancelled) rc = CURLE_ABORTED_BY_CALLBACK;
        // An empty body does not reach on_data, which would leave the status at 0, so it is read
        // again here.
        if (rc == CURLE_OK) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &sink.status);
        curl_multi_remove_handle(multi, easy);
        ok = rc == CURLE_OK && sink.status == 200;
        if (!ok) error = reason(rc, sink, cancelled);
    }
    // The easy handle has left the multi handle by now. The header list goes last because curl
    // refers to it without copying.
    curl_multi_cleanup(multi);
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    return ok;
}

}  // namespace tova::updater_detail
