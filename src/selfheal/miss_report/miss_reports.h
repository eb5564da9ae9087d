// The record of guest addresses that reached dispatch with no native code,
// and the reports made from it: a TOML proposal fragment, a coverage JSON
// record and the summary printed at exit. Game thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace oxbow {

struct SelfHealMiss {
    std::uint32_t pc = 0;
    bool thumb = false;
    std::uint64_t hits = 0;
};

struct SelfHealCluster {
    std::uint64_t begin = 0;  // index of the first miss
    std::uint64_t end = 0;    // one past the last
    bool jump_table_candidate = false;
};

void self_heal_reset();
void self_heal_set_program_identity(const char* title, const char* code, const char* sha1);
// Stores both paths (null: empty, not written) and persists with "running".
void self_heal_set_persist_paths(const char* fragment_path, const char* coverage_path);
void self_heal_persist(const char* phase);
// The exit summary on standard output, then the final fragment.
void self_heal_write_report(const char* fragment_path);
bool self_heal_write_coverage_json(const char* path);
// The coverage record without a phase.
std::string self_heal_misses_json();
bool self_heal_any_misses();
std::uint32_t self_heal_distinct_misses();
std::uint64_t self_heal_interpreted_insns();
std::vector<SelfHealCluster> self_heal_cluster_misses(const std::vector<SelfHealMiss>& misses,
                                                      std::uint32_t max_gap, std::uint64_t min_size);

// The dispatch-miss path: counts one miss of pc (bit 0 ignored) and answers
// whether it was the first at that address.
bool self_heal_note_miss(std::uint32_t pc, bool thumb);
// Finds or makes the record of pc without counting a hit; true when made.
bool self_heal_note_bridge_entry(std::uint32_t pc, bool thumb);

// The conventional file names: the game code keeps only its letters and
// digits ("unknown" when nothing is left).
std::string self_heal_fragment_name(const std::string& game_code);
std::string self_heal_coverage_name(const std::string& game_code);

// The conventional name inside the cache folder's "reports" folder (made
// private on first use); the bare name, in the working folder, when that
// folder cannot be made.
std::string self_heal_report_path(const std::string& name);

// Prints the message, notes it in the program's crash log (when its path is
// set) with the miss list after it, persists the reports with phase
// "abort", dumps the trace and aborts.
[[noreturn]] void self_heal_fatal_abort(const char* format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace oxbow
