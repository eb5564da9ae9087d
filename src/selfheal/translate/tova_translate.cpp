// tova-translate: translates one cartridge ahead of time. It runs the
// function finder from the cartridge's entry, writes every function it finds
// in the generated-function form over a fixed number of source units, and
// writes the dispatch table with the cartridge's program and catalog record.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gba/cart/sha1.h"
#include "selfheal/codegen/function_emitter.h"
#include "selfheal/codegen/region_emitter.h"
#include "selfheal/finder/boot_copies.h"
#include "selfheal/finder/function_finder.h"

namespace {

constexpr std::uint32_t kCartBase = 0x08000000u;

struct Row {
    std::uint32_t pc;
    bool thumb;
    bool resume;
    std::string function;
};

std::string function_name(const oxbow::Function& fn) {
    const bool thumb = fn.mode == oxbow::CpuMode::Thumb;
    if (!thumb && fn.entry == 0x080000C0u) return "gf_start_vector";
    char b[32];
    std::snprintf(b, sizeof b, "gf_%cfunc_%08X", thumb ? 't' : 'a', fn.entry);
    return b;
}

// Every instruction of the function, in the order the emitter writes them.
std::vector<std::uint32_t> instruction_addresses(const oxbow::Function& fn, std::uint64_t image_size) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks;
    for (const auto& b : fn.blocks) blocks.emplace_back(b.start, b.end);
    blocks.emplace_back(fn.entry, fn.end);
    std::stable_sort(blocks.begin(), blocks.end(), [](auto& x, auto& y) { return x.first < y.first; });
    std::vector<std::pair<std::uint32_t, std::uint32_t>> merged;
    for (auto& b : blocks) {
        if (!merged.empty() && b.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, b.second);
        else
            merged.push_back(b);
    }
    const std::uint32_t s = fn.mode == oxbow::CpuMode::Thumb ? 2 : 4;
    const std::uint32_t src = fn.source ? fn.source : fn.entry;
    std::vector<std::uint32_t> out;
    for (auto& b : merged)
        for (std::uint32_t pc = b.first; pc < b.second; pc += s) {
            const std::int64_t off = std::int64_t(pc) - fn.entry + src - kCartBase;
            if (off < 0 || std::uint64_t(off) + s > image_size) break;
            out.push_back(pc);
        }
    return out;
}

// Code the cartridge copies into work RAM, named by the symbol table of its
// ELF (arm-none-eabi-readelf -sW): every function symbol inside the copied
// section, with its load address in the cartridge.
struct RamCode {
    std::uint32_t address;  // where it runs
    std::uint32_t source;   // where its bytes lie in the cartridge
    std::uint32_t size;
    bool thumb;
};

// The copied code as functions, and the copies whole (literal pools and
// veneers between the functions included).
struct RamImage {
    std::vector<RamCode> code;
    std::vector<oxbow::CopiedBlock> blocks;
};

RamImage ram_code_from_symbols(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    struct Sym {
        std::uint32_t value, size;
        std::string type, name;
    };
    std::vector<Sym> syms;
    std::map<std::string, std::uint32_t> by_name;
    while (std::getline(in, line)) {
        char value[32], type[32], bind[32], vis[32], ndx[32], name[256];
        unsigned size = 0;
        if (std::sscanf(line.c_str(), " %*[0-9]: %31s %u %31s %31s %31s %31s %255s", value, &size, type, bind, vis, ndx,
                        name) != 7)
            continue;
        const std::uint32_t v = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 16));
        syms.push_back({v, size, type, name});
        by_name[name] = v;
    }
    RamImage out;
    if (!by_name.count("__iwram_lma") || !by_name.count("__iwram_start") || !by_name.count("__iwram_end")) return out;
    const std::uint32_t lma = by_name["__iwram_lma"], start = by_name["__iwram_start"], end = by_name["__iwram_end"];
    if (end > start) out.blocks.push_back({start, lma, end - start});
    for (const Sym& sym : syms) {
        const std::uint32_t a = sym.value & ~1u;
        if (sym.type != "FUNC" || a < start || a >= end || sym.size == 0) continue;
        out.code.push_back({a, lma + (a - start), sym.size, (sym.value & 1u) != 0});
    }
    return out;
}

// Without a symbol table: the code the start code copies, cut at every
// entry point found into it, each piece in its entry's instruction set.
RamImage ram_code_from_boot(const std::vector<std::uint8_t>& rom) {
    const oxbow::CopiedCode code = oxbow::follow_boot_copies(rom.data(), rom.size(), 4'000'000);
    const std::vector<std::uint32_t> entries = oxbow::copied_code_entries(rom.data(), rom.size(), code);
    RamImage out;
    out.blocks = code.blocks;
    for (const oxbow::CopiedBlock& b : code.blocks) {
        std::vector<std::uint32_t> in;
        for (std::uint32_t e : entries)
            if ((e & ~1u) >= b.address && (e & ~1u) < b.address + b.size) in.push_back(e);
        for (std::size_t i = 0; i < in.size(); ++i) {
            const std::uint32_t at = in[i] & ~1u;
            const std::uint32_t end = i + 1 < in.size() ? in[i + 1] & ~1u : b.address + b.size;
            if (end > at) out.code.push_back({at, b.source + (at - b.address), end - at, (in[i] & 1u) != 0});
        }
    }
    return out;
}

// Tables of Thumb function pointers (behaviours, callbacks, state
// handlers), which no instruction loads as a literal: aligned words holding
// an odd cartridge address where code can start, two or more in a row.
void seed_pointer_tables(oxbow::FunctionFinder& finder, const std::vector<std::uint8_t>& rom) {
    const auto target = [&](std::size_t o) -> std::uint32_t {
        if (o + 4 > rom.size()) return 0;
        const std::uint32_t v = std::uint32_t{rom[o]} | std::uint32_t{rom[o + 1]} << 8 |
                                std::uint32_t{rom[o + 2]} << 16 | std::uint32_t{rom[o + 3]} << 24;
        if (!(v & 1u) || v < kCartBase + 0xC0u || v - kCartBase >= rom.size()) return 0;
        return finder.looks_like_code(v - 1, oxbow::CpuMode::Thumb) ? v - 1 : 0;
    };
    for (std::size_t o = 0xC0; o + 4 <= rom.size(); o += 4) {
        const std::uint32_t a = target(o);
        if (a && ((o >= 0xC4 && target(o - 4)) || target(o + 4)))
            finder.add_seed(oxbow::FunctionSeed{a, oxbow::CpuMode::Thumb, {}, 0, true, false});
    }
}

bool write_file(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

// Functions joined into one host function while their guest instructions
// stay within this many: past it a body compiles no faster per instruction.
constexpr std::size_t kRegionInstructions = 600;

struct UnionFind {
    std::vector<std::size_t> parent, size;
    explicit UnionFind(const std::vector<std::size_t>& sizes) : size(sizes) {
        for (std::size_t i = 0; i < sizes.size(); ++i) parent.push_back(i);
    }
    std::size_t find(std::size_t i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    }
    void join(std::size_t a, std::size_t b, std::size_t limit) {
        a = find(a);
        b = find(b);
        if (a == b || size[a] + size[b] > limit) return;
        if (a > b) std::swap(a, b);
        parent[b] = a;
        size[a] += size[b];
    }
};

// One row per address and instruction set: entries win over resume rows.
void settle_rows(std::vector<Row>& rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.pc != b.pc) return a.pc < b.pc;
        if (a.thumb != b.thumb) return !a.thumb;
        return !a.resume && b.resume;
    });
    rows.erase(std::unique(rows.begin(), rows.end(),
                           [](const Row& a, const Row& b) { return a.pc == b.pc && a.thumb == b.thumb; }),
               rows.end());
}

const char* const kUnitHead =
    "// Generated by tova-translate from a cartridge image. Do not edit.\n"
    "#include \"selfheal/codegen/overlay_runtime_arm.h\"\n\n";

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    std::string symbols;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--symbols" && i + 1 < argc)
            symbols = argv[++i];
        else
            args.push_back(argv[i]);
    }
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: tova-translate ROM OUTDIR NAME [UNITS] [LIMIT] [--symbols READELF_LISTING]\n");
        return 2;
    }
    const std::string rom_path = args[0], out_dir = args[1], name = args[2];
    const int units = args.size() > 3 ? std::atoi(args[3].c_str()) : 4;
    const std::uint64_t limit = args.size() > 4 ? std::strtoull(args[4].c_str(), nullptr, 0) : 200000;
    if (units < 1 || units > 256) {
        std::fprintf(stderr, "tova-translate: bad unit count\n");
        return 2;
    }
    std::ifstream in(rom_path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "tova-translate: cannot open %s\n", rom_path.c_str());
        return 1;
    }
    const std::vector<std::uint8_t> rom((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (rom.size() < 0xC0 || rom.size() > 0x02000000u) {
        std::fprintf(stderr, "tova-translate: %s is not a cartridge image\n", rom_path.c_str());
        return 1;
    }

    oxbow::FunctionFinder finder(rom.data(), rom.size(), kCartBase);
    oxbow::FunctionSeed entry;
    entry.address = kCartBase;
    entry.mode = oxbow::CpuMode::Arm;
    finder.add_seed(entry);
    seed_pointer_tables(finder, rom);
    // Cartridge code reached only from the copied code (through a veneer, a
    // literal, a table it loads) is found by walking the copies too.
    const RamImage ram = symbols.empty() ? ram_code_from_boot(rom) : ram_code_from_symbols(symbols);
    for (const oxbow::CopiedBlock& b : ram.blocks) finder.add_code_copy(b.address, b.source, b.size, "copied to RAM");
    for (const RamCode& rc : ram.code)
        finder.add_seed(oxbow::FunctionSeed{rc.address, rc.thumb ? oxbow::CpuMode::Thumb : oxbow::CpuMode::Arm, {}, 0,
                                            true, false});
    finder.run(limit);

    const std::string ns = "rovezo_gen_" + name;
    std::vector<std::string> unit_text(static_cast<std::size_t>(units));
    for (auto& u : unit_text)
        u = std::string(kUnitHead) + "namespace " + ns + " {\n\nextern const DispatchEntry kTable[];\n\n";
    std::vector<Row> rows;
    std::vector<std::string> names;
    std::vector<oxbow::RegionMember> members;
    std::vector<std::size_t> sizes;
    for (oxbow::Function& fn : finder.functions) {
        if (fn.entry < kCartBase) continue;
        const std::vector<std::uint32_t> pcs = instruction_addresses(fn, rom.size());
        if (pcs.empty()) continue;
        // Any instruction can be where the guest yields or returns to.
        fn.resume_points.assign(pcs.begin() + 1, pcs.end());
        const std::string fname = function_name(fn);
        const bool thumb = fn.mode == oxbow::CpuMode::Thumb;
        members.push_back({fname, fn.entry, thumb,
                           oxbow::emit_function_body_str(fn, rom.data(), rom.size(), kCartBase, {}, nullptr, nullptr,
                                                         false, false, false, true)});
        sizes.push_back(pcs.size());
        names.push_back(fname);
        rows.push_back({fn.entry, thumb, false, fname});
        for (std::size_t i = 1; i < pcs.size(); ++i) rows.push_back({pcs[i], thumb, true, fname});
    }
    settle_rows(rows);

    // Functions a direct jump leads between share a host function, so the
    // jump need not go back through the dispatch loop.
    std::map<std::string, std::size_t> index_of;
    for (std::size_t i = 0; i < names.size(); ++i) index_of[names[i]] = i;
    std::map<std::uint64_t, std::size_t> row_function;
    for (const Row& r : rows) row_function[oxbow::region_row_key(r.pc, r.thumb)] = index_of[r.function];
    UnionFind regions(sizes);
    std::vector<std::vector<std::size_t>> jumps_to(members.size());
    for (std::size_t i = 0; i < members.size(); ++i)
        for (std::uint32_t t : oxbow::direct_jump_targets(members[i].body)) {
            const auto to = row_function.find(oxbow::region_row_key(t, members[i].thumb));
            if (to == row_function.end()) continue;
            jumps_to[i].push_back(to->second);
            regions.join(i, to->second, kRegionInstructions);
        }
    std::map<std::size_t, std::vector<std::size_t>> region_members;
    for (std::size_t i = 0; i < members.size(); ++i) region_members[regions.find(i)].push_back(i);
    std::size_t emitted = 0;
    for (const auto& [first, list] : region_members) {
        std::string& u = unit_text[emitted++ % static_cast<std::size_t>(units)];
        bool any_jump = false;
        for (std::size_t i : list)
            for (std::size_t j : jumps_to[i]) any_jump = any_jump || regions.find(j) == first;
        if (!any_jump) {
            oxbow::RegionMember& m = members[list[0]];
            oxbow::close_runs(m.body);
            oxbow::flatten_resume(m.body, m.thumb);
            oxbow::join_entry_hooks(m.body);
            u += "void " + m.name + "(void) {\n" + m.body + "}\n\n";
            continue;
        }
        std::vector<oxbow::RegionMember> part;
        std::map<std::size_t, std::size_t> local;
        for (std::size_t i : list) {
            local[i] = part.size();
            part.push_back(members[i]);
        }
        std::map<std::uint64_t, oxbow::RegionRow> part_rows;
        for (const Row& r : rows) {
            const auto at = local.find(index_of[r.function]);
            if (at != local.end()) part_rows[oxbow::region_row_key(r.pc, r.thumb)] = {at->second, r.resume};
        }
        char body_name[48];
        std::snprintf(body_name, sizeof body_name, "region_%08X", members[first].entry);
        u += oxbow::emit_region_str(body_name, part, part_rows, "kTable");
    }
    // RAM blocks: the copied code, written relative to where it runs.
    struct Template {
        std::string bytes;  // C initialiser
        std::uint32_t length;
        bool thumb;
        std::vector<std::pair<std::uint64_t, std::uint32_t>> keys;  // key, offset
    };
    std::vector<Template> templates;
    {
        for (const RamCode& rc : ram.code) {
            const std::uint32_t s = rc.thumb ? 2 : 4;
            if (rc.source < kCartBase || rc.source - kCartBase + rc.size > rom.size() || rc.size < s) continue;
            oxbow::Function fn;
            fn.entry = rc.address;
            fn.source = rc.source;
            fn.mode = rc.thumb ? oxbow::CpuMode::Thumb : oxbow::CpuMode::Arm;
            fn.end = rc.address + (rc.size & ~(s - 1));
            for (std::uint32_t a = fn.entry + s; a < fn.end; a += s) fn.resume_points.push_back(a);
            const std::size_t n = templates.size();
            std::string& u = unit_text[n % static_cast<std::size_t>(units)];
            u += "void ram_aot_" + std::to_string(n) + "(void) {\n";
            u += oxbow::emit_function_body_str(fn, rom.data(), rom.size(), kCartBase, {}, nullptr, nullptr, true, false);
            u += "}\n\n";
            Template t;
            t.length = fn.end - fn.entry;
            t.thumb = rc.thumb;
            const std::uint8_t* bytes = rom.data() + (rc.source - kCartBase);
            for (std::uint32_t i = 0; i < t.length; ++i) t.bytes += std::to_string(bytes[i]) + (i + 1 < t.length ? "," : "");
            for (std::uint32_t o = 0; o < t.length; o += s) {
                std::uint32_t insn = 0;
                for (std::uint32_t b = 0; b < s; ++b) insn |= std::uint32_t(bytes[o + b]) << (8 * b);
                t.keys.emplace_back((std::uint64_t(insn) << 1) | (rc.thumb ? 1u : 0u), o);
            }
            templates.push_back(std::move(t));
        }
    }

    for (int i = 0; i < units; ++i) {
        char file[64];
        std::snprintf(file, sizeof file, "/rovezoiled_%03d.cpp", i);
        unit_text[static_cast<std::size_t>(i)] += "}  // namespace " + ns + "\n";
        oxbow::pass_r15_calls(unit_text[static_cast<std::size_t>(i)]);
        oxbow::join_calls(unit_text[static_cast<std::size_t>(i)]);
        if (!write_file(out_dir + file, unit_text[static_cast<std::size_t>(i)])) {
            std::fprintf(stderr, "tova-translate: cannot write %s%s\n", out_dir.c_str(), file);
            return 1;
        }
    }

    std::string t = std::string("// Generated by tova-translate from a cartridge image. Do not edit.\n") +
                    "#include \"runtime/arm/dispatch.h\"\n#include \"selfheal/translate/translated_catalog.h\"\n\n" +
                    "namespace " + ns + " {\n";
    for (const std::string& n : names) t += "void " + n + "(void);\n";
    for (std::size_t n = 0; n < templates.size(); ++n) t += "void ram_aot_" + std::to_string(n) + "(void);\n";
    t += "\nextern const DispatchEntry kTable[];\nconst DispatchEntry kTable[] = {\n";
    char line[160];
    for (const Row& r : rows) {
        std::snprintf(line, sizeof line, "    {0x%08Xu, %d, %d, %s},\n", r.pc, r.thumb ? 1 : 0, r.resume ? 1 : 0,
                      r.function.c_str());
        t += line;
    }
    if (rows.empty()) t += "    {0u, 0, 0, nullptr},\n";
    t += "};\n\nnamespace {\n";
    struct Entry {
        std::uint64_t key;
        std::uint32_t length, index, offset;
    };
    std::vector<Entry> entries;
    for (std::size_t n = 0; n < templates.size(); ++n) {
        t += "const uint8_t ram_bytes_" + std::to_string(n) + "[] = {" + templates[n].bytes + "};\n";
        for (const auto& k : templates[n].keys)
            entries.push_back({k.first, templates[n].length, static_cast<std::uint32_t>(n), k.second});
    }
    // Longest template first among equal keys, then by index and offset.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.key != b.key) return a.key < b.key;
        if (a.length != b.length) return a.length > b.length;
        if (a.index != b.index) return a.index < b.index;
        return a.offset < b.offset;
    });
    t += "const NativeRamTemplate kTemplates[] = {\n";
    for (std::size_t n = 0; n < templates.size(); ++n)
        t += "    {ram_bytes_" + std::to_string(n) + ", " + std::to_string(templates[n].length) + "u, " +
             (templates[n].thumb ? "1u" : "0u") + ", ram_aot_" + std::to_string(n) + ", nullptr, nullptr},\n";
    if (templates.empty()) t += "    {nullptr, 0u, 0u, nullptr, nullptr, nullptr},\n";
    t += "};\nconst NativeRamEntry kEntries[] = {\n";
    for (const Entry& e : entries) {
        std::snprintf(line, sizeof line, "    {0x%llXull, %uu, %uu},\n", static_cast<unsigned long long>(e.key), e.index,
                      e.offset);
        t += line;
    }
    if (entries.empty()) t += "    {0u, 0u, 0u},\n";
    std::snprintf(line, sizeof line,
                  "};\nconst NativeProgram kProgram = {kTable, %zuu, kTemplates, %zuu, kEntries, %zuu};\n}  // namespace\n",
                  rows.size(), templates.size(), entries.size());
    t += line;
    t += "}  // namespace " + ns + "\n\n";
    t += "extern \"C\" const TranslatedCartridge tova_translated_" + name + " = {\"" + name + "\", \"" +
         gba::sha1(rom.data(), rom.size()).hex() + "\", &" + ns + "::kProgram};\n";
    if (!write_file(out_dir + "/dispatch_table.cpp", t)) {
        std::fprintf(stderr, "tova-translate: cannot write %s/dispatch_table.cpp\n", out_dir.c_str());
        return 1;
    }
    std::printf("tova-translate: %s: %zu functions, %zu dispatch rows, %zu RAM blocks\n", name.c_str(), names.size(), rows.size(),
                templates.size());
    return 0;
}
