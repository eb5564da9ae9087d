#include "selfheal/codegen/ram_call_run.h"

namespace oxbow {
namespace {

// Replaces the one from in text at or past at by to; false where from is
// not there exactly once past at.
bool replace_once(std::string& text, const std::string& from, const std::string& to, std::size_t at = 0) {
    const std::size_t found = text.find(from, at);
    if (found == std::string::npos || text.find(from, found + 1) != std::string::npos) return false;
    text.replace(found, from.size(), to);
    return true;
}

const std::string kLeave = "RUNTIME_RUN_LEAVE(_run, _racc);";

}  // namespace

bool keep_run_across_call(std::string& check, std::string& call, std::string& ret) {
    std::string c = check, t = call, r = ret;
    // The byte check: a run that is on has answered the yield check.
    if (!replace_once(c, "        runtime_native_ram_fetched(",
                      "        const int _ask = !_run;\n        " + kLeave + "\n        runtime_native_ram_fetched(") ||
        !replace_once(c, "        if (runtime_run_should_yield()) return;", "        if (_ask && runtime_run_should_yield()) return;"))
        return false;
    // The opening only with the run off: the run's last tick stored R15.
    const std::string open = "    if (tova_gen_open(";
    if (t.compare(0, open.size(), open) != 0) return false;
    t.replace(0, open.size(), "    if (!_run && tova_gen_open(");
    // The BX writes R15 and the state bit, which the run's reading context
    // must not see: it is made first, as the leave before it made it.
    const std::string bx = "    g_cpu.R[15] = _bxt";
    const std::size_t write = t.find(bx);
    if (write == std::string::npos || t.find(bx, write + 1) != std::string::npos) return false;
    t.insert(write, "    RUNTIME_RUN_NOTE_READ(_run, _racc);\n");
    const std::size_t at = t.find("RUNTIME_CALL(");
    if (at == std::string::npos || !replace_once(t, "RUNTIME_CALL(", "RUNTIME_CALL_RUN(_run, _racc, ")) return false;
    // Where the callee rewrote the return's words; then the plain BX.
    const std::string refill = "if (!runtime_native_ram_refill_matches(";
    const std::size_t changed = t.find(refill, at);
    if (changed == std::string::npos ||
        !replace_once(t, "if (runtime_run_should_yield()) return;",
                      "const int _ask = !_run;\n            " + kLeave + "\n            if (_ask && runtime_run_should_yield()) return;",
                      changed))
        return false;
    const std::string other = "    } else {\n";
    const std::size_t flat = t.find(other, at);
    if (flat == std::string::npos || t.find(other, flat + 1) != std::string::npos) return false;
    t.insert(flat + other.size(), "        " + kLeave + "\n");
    // The return's frame: R15 at it, then the run's start.
    const std::size_t line = r.find('\n');
    const std::string start = "    RUNTIME_RUN_OPEN(_run, _racc);\n";
    if (line == std::string::npos || r.compare(line + 1, start.size(), start) != 0 ||
        r.compare(0, 18, "    g_cpu.R[15] = ") != 0)
        return false;
    r.insert(line + 5, "if (!_run) ");
    check = std::move(c);
    call = std::move(t);
    ret = std::move(r);
    return true;
}

}  // namespace oxbow
