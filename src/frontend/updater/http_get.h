// One HTTPS GET for the updater: HTTPS on every hop, at most five redirects,
// the system's certificates plus an optional extra file, bounded bodies.
#ifndef TOVA_FRONTEND_UPDATER_HTTP_GET_H
#define TOVA_FRONTEND_UPDATER_HTTP_GET_H

#include <atomic>
#include <cstdint>
#include <string>

namespace tova::updater_detail {

struct HttpOptions {
    std::string extra_ca_file;  // empty: the system's certificates only
    std::string proxy;          // "" disables proxies; never read from the environment here
    std::string no_proxy;
    std::uint64_t max_bytes = 0;                 // more than this: "download too large"
    const std::atomic<bool>* cancel = nullptr;   // set: the transfer ends with "cancelled"
};

// Call once on the main thread before any worker uses http_get.
void http_global_init();

// Fetches url into body (when given) and/or the file descriptor fd (when not
// -1), storing the percentage in progress. On failure returns false with an
// English reason in error; what was received stays.
bool http_get(const std::string& url, std::string* body, int fd, std::atomic<int>* progress,
              const HttpOptions& options, std::string& error);

}  // namespace tova::updater_detail

#endif
