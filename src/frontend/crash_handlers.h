// The crash log's writers on the entry's side: the line of an event, the
// handler of std::terminate, and their installation with the signal
// handlers of the platform layer.
#pragma once

#include <filesystem>
#include <string>

namespace tova {

// Sets the log file (empty: no log at all) with the build's version, then
// installs the fatal signal handlers and on_terminate. Before other threads.
void install_crash_handlers(const std::filesystem::path& log);

// One event line in the log, echoed on the error stream.
void crash_note(const std::string& text);

// "crash: std::terminate", with ": " and the text of the exception in
// flight (": unknown exception" for one that is not a std::exception),
// noted once; then abort.
[[noreturn]] void on_terminate();

}  // namespace tova
