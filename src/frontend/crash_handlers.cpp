#include "frontend/crash_handlers.h"

#include <cstdlib>
#include <exception>

#include "build_identity/build_identity.h"
#include "platform/crash_log.h"

namespace tova {

void install_crash_handlers(const std::filesystem::path& log) {
    platform_crash_log_set_path(log.c_str(), TOVA_VERSION);
    platform_crash_handlers_install();
    std::set_terminate(&on_terminate);
}

void crash_note(const std::string& text) { platform_crash_note(text.c_str(), nullptr); }

void on_terminate() {
    std::string text = "crash: std::terminate";
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            text += ": ";
            text += e.what();
        } catch (...) {
            text += ": unknown exception";
        }
    }
    crash_note(text);
    std::abort();
}

}  // namespace tova
