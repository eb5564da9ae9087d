/*
 * Keeps the session's table of missed guest addresses and turns it into a TOML proposal, a JSON
 * coverage summary, a console report and a crash-log note. Misses and bridge entries share one
 * ordered map, with a small direct-mapped cache in front of it for repeated misses. The proposal
 * and the summary copy the map into a sorted list, group neighbours into clusters and format the
 * text, which then replaces the old file through a rename. Program identity and persist paths are
 * set from outside and outlast self_heal_reset, which empties the map and its cache together.
 */
#include "selfheal/miss_report/miss_reports.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "platform/crash_log.h"
#include "platform/user_dirs.h"
#include "runtime/diagnostics/runtime_trace.h"
#include "runtime/selfheal_bridge/interpreter_bridge.h"
#include "selfheal/miss_report/miss_path.h"
#include "selfheal/overlay/overlay_loader.h"

namespace oxbow {

namespace {

// hits stays 0 for an address known from a bridge entry alone. An address has one record whatever
// its mode; when both modes miss there, the last one noted stays.
struct MissRec {
    bool thumb = false;
    std::uint64_t hits = 0;
};

// Ordered by address, which the clustering relies on. Keys have bit 0 cleared.
std::map<std::uint32_t, MissRec> g_misses;
std::string g_prog_title, g_prog_code, g_prog_sha1;
// An empty path turns that file off in self_heal_persist.
std::string g_persist_frag, g_persist_cov;
// Gives each write of this process its own temporary name, so two writes to one path do not share
// a half-written file.
std::atomic<std::uint64_t> g_write_sequence{0};

// Largest distance in bytes between neighbouring misses of one cluster; the constant below is the
// number of misses that makes a cluster a jump-table candidate.
constexpr std::uint32_t kClusterGap = 128;
constexpr std::uint64_t kClusterSize = 3;

const char* mode_name(bool thumb) { return thumb ? "thumb" : "arm"; }

void appendf(std::string& out, std::size_t limit, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Appends one formatted piece of at most limit - 1 characters, with limit capped at the buffer
// size. vsnprintf returns the length it wanted, not what it wrote, so a cut piece has to be
// appended by the limit: with limit 640 and a wanted length of 700, 639 characters are added. A
// negative result adds nothing.
void appendf(std::string& out, std::size_t limit, const char* format, ...) {
    char buf[1024];
    if (limit > sizeof buf) limit = sizeof buf;
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(buf, limit, format, ap);
    va_end(ap);
    if (n > 0) out.append(buf, static_cast<std::size_t>(n) < limit ? static_cast<std::size_t>(n) : limit - 1);
}

std::vector<SelfHealMiss> sorted_misses() {
    std::vector<SelfHealMiss> out;
    out.reserve(g_misses.size());
    for (const auto& [pc, rec] : g_misses) out.push_back({pc, rec.thumb, rec.hits});
    return out;
}

// JSON string body: quotes, backslashes and control bytes escaped; bytes
// above 0x7F (a header title need not be UTF-8) as their code point.
std::string json_escape(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A comment line of the fragment holds no control characters (TOML
// refuses them), whatever bytes the cartridge header carries.
std::string comment_text(const std::string& s) {
    // The placeholder keeps the header line readable when the identity was not set.
    if (s.empty()) return "(unknown)";
    std::string out = s;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

std::string frag_text() {
    std::string out;
    static const char* const kHeader[] = {
        "# rovezo_master_misses.toml.frag — AUTO-GENERATED proposal.",
        "# These guest PCs were reached by runtime_dispatch with no generated",
        "# function and were bridged through the interpreter this session.",
        "# A HUMAN reviews these and merges the genuine ones into the binary's",
        "# config; this file is NEVER auto-merged (PRINCIPLES.md \"Never",
        "# auto-write game.toml\").",
        "#",
        "# Proposal shapes:",
        "#   [[extra_func]]  — a standalone missed function entry.",
        "#   [[jump_table]]  — flagged in a comment when a tight run of",
        "#       consecutive same-mode misses looks like a computed-jump",
        "#       switch's case targets. Sizing the table covers the whole",
        "#       switch in ONE entry; prefer it over the per-case [[extra_func]].",
        "# BIOS PCs (< 0x4000) belong in bios/gba_bios.toml; cart PCs in the",
        "# game's game.toml.",
    };
    for (const char* line : kHeader) {
        out += line;
        out += '\n';
    }
    out += "#\n";
    appendf(out, 1024, "# game:  %s\n", comment_text(g_prog_title).c_str());
    appendf(out, 1024, "# code:  %s\n", comment_text(g_prog_code).c_str());
    appendf(out, 1024, "# sha1:  %s\n", comment_text(g_prog_sha1).c_str());
    out += '\n';
    const std::vector<SelfHealMiss> misses = sorted_misses();
    // Each miss lies in exactly one cluster, lone ones included, so walking the clusters lists the
    // whole table in address order.
    for (const SelfHealCluster& c : self_heal_cluster_misses(misses, kClusterGap, kClusterSize)) {
        const std::size_t count = static_cast<std::size_t>(c.end - c.begin);
        if (c.jump_table_candidate) {
            // begin and end are a half-open index range into misses, so the last address of the
            // run is at end - 1.
            appendf(out, 1024, "# ── JUMP-TABLE CANDIDATE: %zu consecutive %s misses in [0x%08X, 0x%08X] ──\n", count,
                    mode_name(misses[c.begin].thumb), misses[c.begin].pc, misses[c.end - 1].pc);
            out += "# Likely the case targets of a computed-jump switch the finder\n";
            appendf(out, 1024, "# could not size. PREFER one sized [[jump_table]] over the %zu\n", count);
            out += "# [[extra_func]] below: find the abs32 table base (the\n";
            out += "# `ldr rT,[pc,#..]; add rT,index<<2; ldr/mov pc` dispatcher) and\n";
            out += "# add `[[jump_table]] addr=<base> stride=4 count=<CMP bound> format=\"abs32\" entries_mode=\"auto\"`.\n";
        }
        for (std::uint64_t i = c.begin; i < c.end; ++i) {
            const SelfHealMiss& m = misses[i];
            out += "[[extra_func]]\n";
            appendf(out, 1024, "addr = 0x%08X\n", m.pc);
            appendf(out, 1024, "mode = \"%s\"\n", mode_name(m.thumb));
            // The count can be x0: the address was then recorded by a bridge entry and has not
            // been missed since.
            appendf(out, 1024, "note = \"proposed from self-heal miss-log; bridged x%llu%s\"\n",
                    static_cast<unsigned long long>(m.hits),
                    c.jump_table_candidate ? "; part of a JUMP-TABLE CANDIDATE (prefer a sized [[jump_table]])" : "");
            out += '\n';
        }
    }
    return out;
}

// Builds the summary as one JSON object. A null phase leaves the phase field out, as
// self_heal_misses_json does; the file writers pass "running", "abort" or "exit".
std::string misses_json(const char* phase) {
    std::uint64_t installed = 0, calls = 0, inflight = 0, failed = 0;
    overlay_counters(&installed, &calls, &inflight, &failed);
    const std::vector<SelfHealMiss> misses = sorted_misses();
    const std::vector<SelfHealCluster> clusters = self_heal_cluster_misses(misses, kClusterGap, kClusterSize);
    // Collected before the list is written, so each miss can be marked by a lookup of its address.
    std::set<std::uint32_t> candidate_pcs;
    std::uint64_t regions = 0;
    for (const SelfHealCluster& c : clusters) {
        if (!c.jump_table_candidate) continue;
        ++regions;
        for (std::uint64_t i = c.begin; i < c.end; ++i) candidate_pcs.insert(misses[i].pc);
    }
    // Any one sign is enough: interpreted instructions or an installed overlay rule out
    // FULLY_STATIC even with an empty miss table. self_heal_write_report tests the same three
    // values, so the two must change together.
    const bool not_static = !misses.empty() || installed > 0 || g_interp_insns > 0;
    std::string out = "{\"ok\":true,\"program\":\"" + json_escape(g_prog_title) + "\",\"code\":\"" +
                      json_escape(g_prog_code) + "\",\"sha1\":\"" + json_escape(g_prog_sha1) + "\"";
    appendf(out, 640,
            ",\"coverage\":\"%s\",\"enabled\":%s,\"distinct_misses\":%zu,\"interpreted_insns\":%llu,"
            "\"healed_native\":%llu,\"native_calls\":%llu,\"inflight\":%llu,\"failed\":%llu,"
            "\"jump_table_candidate_regions\":%llu",
            not_static ? "NOT_STATIC" : "FULLY_STATIC", overlay_was_enabled() ? "true" : "false", misses.size(),
            static_cast<unsigned long long>(g_interp_insns), static_cast<unsigned long long>(installed),
            static_cast<unsigned long long>(calls), static_cast<unsigned long long>(inflight),
            static_cast<unsigned long long>(failed), static_cast<unsigned long long>(regions));
    if (phase) out += ",\"phase\":\"" + json_escape(phase) + "\"";
    out += ",\"misses\":[";
    for (std::size_t i = 0; i < misses.size(); ++i) {
        const SelfHealMiss& m = misses[i];
        std::uint64_t n = 0;
        const bool healed = overlay_query(m.pc, m.thumb, &n);
        // The index test puts a comma before each entry but the first, and the call count is
        // forced to 0 unless the overlay was found.
        appendf(out, 640,
                "%s{\"pc\":\"0x%08X\",\"mode\":\"%s\",\"bridged\":%llu,\"healed\":%s,\"native_calls\":%llu,"
                "\"jump_table_candidate\":%s}",
                i ? "," : "", m.pc, mode_name(m.thumb), static_cast<unsigned long long>(m.hits),
                healed ? "true" : "false", static_cast<unsigned long long>(healed ? n : 0),
                candidate_pcs.count(m.pc) ? "true" : "false");
    }
    out += "]}";
    return out;
}

// Writes to a temporary file beside the target and renames it, so a reader of path finds the old
// content or the new, not a part. On failure the old file stays and the temporary one is removed.
// what serves the messages alone.
bool write_file_atomically(const std::string& path, const std::string& content, const char* what) {
    char tmp[4200];
    // The process id separates running programs and the sequence number separates writes: "a.json"
    // in process 4242 first becomes "a.json.4242.0.tmp".
    std::snprintf(tmp, sizeof tmp, "%s.%ld.%llu.tmp", path.c_str(), static_cast<long>(getpid()),
                  static_cast<unsigned long long>(g_write_sequence.fetch_add(1)));
    std::FILE* f = std::fopen(tmp, "wb");
    if (!f) {
        std::fprintf(stderr, "self_heal: could not open %s for the %s\n", tmp, what);
        return false;
    }
    const bool wrote = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    // fclose flushes what is still buffered, so a full disk may show up here and not at fwrite. It
    // runs after a failed fwrite too, which releases the handle.
    const bool closed = std::fclose(f) == 0;
    if (!wrote || !closed) {
        std::fprintf(stderr, "self_heal: could not write %s for the %s%s%s\n", path.c_str(), what, "", "");
        std::remove(tmp);
        return false;
    }
    if (std::rename(tmp, path.c_str()) != 0) {
        std::fprintf(stderr, "self_heal: could not write %s for the %s%s%s\n", path.c_str(), what, ": ",
                     std::strerror(errno));
        std::remove(tmp);
        return false;
    }
    return true;
}

// The records the last misses found, in front of the ordered map: a queued
// function is missed again at every call the bridge makes to it. Map nodes
// stay where they are until the map is cleared.
struct MissSlot {
    // An empty slot must not match, or miss_record would follow its null rec.
    std::uint32_t pc = 1;  // odd: matches no miss address
    MissRec* rec = nullptr;
};
MissSlot s_miss_slots[1024];

// Finds or creates the record of pc, which must be even. The slot index mixes in higher address
// bits, so addresses 2 KiB apart spread out: 0x08000100 goes to slot 128 and 0x08000900 to slot
// 129. A slot that holds another address is simply overwritten; the map still has that record.
MissRec& miss_record(std::uint32_t pc) {
    MissSlot& slot = s_miss_slots[((pc >> 1) ^ (pc >> 11)) & 1023];
    if (slot.pc == pc) return *slot.rec;
    MissRec& rec = g_misses[pc];
    slot = MissSlot{pc, &rec};
    return rec;
}

// Keeps ASCII letters and digits so the code can be part of a file name: "AB/1" gives "AB1", and a
// code with none of them gives "unknown".
std::string keep_alnum(const std::string& code) {
    std::string out;
    for (char c : code)
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) out += c;
    return out.empty() ? "unknown" : out;
}

}  // namespace

void self_heal_reset() {
    g_misses.clear();
    // The slots point into the map nodes just freed, so they must be emptied together with the
    // map.
    for (MissSlot& slot : s_miss_slots) slot = MissSlot{};
    g_interp_insns = 0;
    self_heal_forget_switches();
}

// A null pointer is stored as empty text. Files already written keep the old identity until the
// next persist.
void self_heal_set_program_identity(const char* title, const char* code, const char* sha1) {
    g_prog_title = title ? title : "";
    g_prog_code = code ? code : "";
    g_prog_sha1 = sha1 ? sha1 : "";
}

void self_heal_set_persist_paths(const char* fragment_path, const char* coverage_path) {
    g_persist_frag = fragment_path ? fragment_path : "";
    g_persist_cov = coverage_path ? coverage_path : "";
    // Writes both files at once, so they exist even if no miss follows. The identity should be set
    // before this call, or these first files carry the earlier one.
    self_heal_persist("running");
}

// Rewrites both files in full from the current table. A failed write is reported on stderr and
// otherwise ignored, so the session goes on and the next call tries again.
void self_heal_persist(const char* phase) {
    if (!g_persist_frag.empty()) write_file_atomically(g_persist_frag, frag_text(), "miss proposal");
    if (!g_persist_cov.empty()) write_file_atomically(g_persist_cov, misses_json(phase) + "\n", "coverage summary");
}

// Prints the console summary and, when there are misses and a path, writes the proposal. A session
// without misses leaves an existing file at fragment_path as it was.
void self_heal_write_report(const char* fragment_path) {
    std::uint64_t installed = 0, calls = 0, inflight = 0, failed = 0;
    overlay_counters(&installed, &calls, &inflight, &failed);
    if (g_misses.empty() && installed == 0 && g_interp_insns == 0) {
        std::printf("self_heal_coverage=FULLY_STATIC dispatch_misses=0 interpreted_insns=0 healed_native=0\n");
        return;
    }
    std::printf(
        "self_heal_coverage=NOT_STATIC dispatch_misses=%zu interpreted_insns=%llu healed_native=%llu "
        "native_calls=%llu inflight=%llu failed=%llu finder_runs=%llu\n",
        g_misses.size(), static_cast<unsigned long long>(g_interp_insns), static_cast<unsigned long long>(installed),
        static_cast<unsigned long long>(calls), static_cast<unsigned long long>(inflight),
        static_cast<unsigned long long>(failed), static_cast<unsigned long long>(overlay_finder_runs()));
    // Overlays or interpreted instructions can exist without a recorded miss; the summary line is
    // then the whole report.
    if (g_misses.empty()) return;
    std::printf(
        "  (the interpreter bridged %zu distinct PC(s) this session; see %s for [[extra_func]] / [[jump_table]] "
        "proposals — human-review + merge, never auto-merged)\n",
        g_misses.size(), fragment_path ? fragment_path : "(none)");
    const std::vector<SelfHealMiss> misses = sorted_misses();
    std::size_t regions = 0;
    for (const SelfHealCluster& c : self_heal_cluster_misses(misses, kClusterGap, kClusterSize))
        regions += c.jump_table_candidate ? 1 : 0;
    if (regions)
        std::printf(
            "  %zu jump-table candidate region(s) flagged — prefer a sized [[jump_table]] over the per-PC "
            "[[extra_func]] runs.\n",
            regions);
    for (const SelfHealMiss& m : misses) {
        std::uint32_t offset = 0;
        const char* symbol = gba_symbol_lookup(m.pc, &offset);
        std::printf("    bridged 0x%08X (%s) x%llu%s%s%s\n", m.pc, mode_name(m.thumb),
                    static_cast<unsigned long long>(m.hits), overlay_query(m.pc, m.thumb, nullptr) ? " [HEALED->native]" : "",
                    symbol ? " near " : "", symbol ? symbol : "");
    }
    if (fragment_path) write_file_atomically(fragment_path, frag_text(), "miss proposal");
}

bool self_heal_write_coverage_json(const char* path) {
    if (!path) return false;
    return write_file_atomically(path, misses_json("exit") + "\n", "coverage summary");
}

std::string self_heal_misses_json() { return misses_json(nullptr); }
// Counts records, not hits, so an address noted by a bridge entry alone makes this true and is
// part of the distinct count below.
bool self_heal_any_misses() { return !g_misses.empty(); }
std::uint32_t self_heal_distinct_misses() { return static_cast<std::uint32_t>(g_misses.size()); }
std::uint64_t self_heal_interpreted_insns() { return g_interp_insns; }

// Splits misses, which must be sorted by address, into runs of one mode whose neighbours are at
// most max_gap apart. With a gap of 128 and a size of 3, misses at 0x08000100, 0x08000120 and
// 0x08000180 (32 and 96 bytes apart) form one candidate, while 0x08000300, 384 bytes on, starts a
// new cluster. The gap is measured between neighbours, so a run may span far more than max_gap.
std::vector<SelfHealCluster> self_heal_cluster_misses(const std::vector<SelfHealMiss>& misses, std::uint32_t max_gap,
                                                      std::uint64_t min_size) {
    std::vector<SelfHealCluster> out;
    std::size_t i = 0;
    while (i < misses.size()) {
        std::size_t end = i + 1;
        // The order test comes before the subtraction, which is unsigned and would wrap for a
        // smaller address.
        while (end < misses.size() && misses[end].thumb == misses[i].thumb && misses[end].pc >= misses[end - 1].pc &&
               misses[end].pc - misses[end - 1].pc <= max_gap)
            ++end;
        out.push_back({i, end, (end - i) >= min_size});
        i = end;
    }
    return out;
}

// Counts one miss and returns true if it is the first. The old count decides, not the creation of
// the record, so an address already noted by a bridge entry still reports its first miss.
bool self_heal_note_miss(std::uint32_t pc, bool thumb) {
    MissRec& rec = miss_record(pc & ~1u);
    rec.thumb = thumb;
    return rec.hits++ == 0;
}

bool self_heal_note_bridge_entry(std::uint32_t pc, bool thumb) {
    // try_emplace leaves an existing record alone, so its mode and hits survive. The cache is
    // bypassed; miss_record picks this node up from the map at the next miss.
    const auto [it, made] = g_misses.try_emplace(pc & ~1u);
    if (made) it->second.thumb = thumb;
    return made;
}

std::string self_heal_fragment_name(const std::string& game_code) {
    return "rovezo_master_misses_" + keep_alnum(game_code) + ".toml.frag";
}

std::string self_heal_coverage_name(const std::string& game_code) {
    return "rovezo_coverage_" + keep_alnum(game_code) + ".json";
}

// Without a cache folder the bare name is returned, which puts the report in the working folder,
// so the caller gets a path either way.
std::string self_heal_report_path(const std::string& name) {
    char dir[4096], why[512];
    if (platform_user_cache_subdir("reports", dir, sizeof dir, why, sizeof why)) return std::string(dir) + "/" + name;
    std::fprintf(stderr, "self_heal: no reports folder (%s); writing %s in the working folder\n", why, name.c_str());
    return name;
}

// Reports a fatal error and ends the process; it does not return. The message goes to stderr and
// is flushed before the longer steps, so it is out even if one of them fails. Text beyond 1023
// characters is cut.
void self_heal_fatal_abort(const char* format, ...) {
    char message[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(message, sizeof message, format, ap);
    va_end(ap);
    std::fputs(message, stderr);
    std::fflush(stderr);
    // One event line in the program's crash log, the miss list after it.
    std::string misses = "session dispatch misses: " + std::to_string(g_misses.size()) + " distinct PCs\n";
    for (const auto& [pc, rec] : g_misses) {
        char line[96];
        std::snprintf(line, sizeof line, "  pc=0x%08X (%s) count=%llu\n", pc, mode_name(rec.thumb),
                      static_cast<unsigned long long>(rec.hits));
        misses += line;
    }
    platform_crash_note(message, misses.c_str());
    // The reports are written here, on the aborting thread in ordinary
    // code, rather than from a signal handler.
    self_heal_persist("abort");
    // Comes last because abort ends the process without running exit handlers or destructors;
    // whatever should be kept has to be written before it.
    runtime_trace_dump_recent(96);
    std::abort();
}

}  // namespace oxbow
