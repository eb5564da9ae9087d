#include "python_oracle.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace touch_test {
namespace {

const char* kScript = R"PY(
import json, sys
def reject(name):
    raise ValueError(name)
for line in open(sys.argv[1]):
    text = bytes.fromhex(line.strip()).decode('utf-8', 'surrogateescape')
    try:
        v = json.loads(text, parse_constant=reject)
    except json.JSONDecodeError as e:
        print('err', e.pos); continue
    except Exception:
        print('err -1'); continue
    if isinstance(v, str):
        print('ok', v.encode('utf-8', 'surrogatepass').hex())
    else:
        print('ok')
)PY";

// Canonical form: n, t, f; d and the number as %.17g of a double (zero
// unsigned, integers past the double range as inf); s and the UTF-8 hex;
// arrays in brackets; objects in braces, keys as hex, sorted.
const char* kStrictScript = R"PY(
import json, math, sys
sys.set_int_max_str_digits(0)
def reject(name):
    raise ValueError(name)
def num(f):
    return 'd' + ('%.17g' % (0.0 if f == 0 else f))
def canon(v):
    if v is None: return 'n'
    if v is True: return 't'
    if v is False: return 'f'
    if isinstance(v, int):
        try: return num(float(v))
        except OverflowError: return num(math.inf if v > 0 else -math.inf)
    if isinstance(v, float): return num(v)
    if isinstance(v, str): return 's' + v.encode('utf-8').hex()
    if isinstance(v, list): return '[' + ','.join(canon(x) for x in v) + ']'
    return '{' + ','.join(k.encode('utf-8').hex() + ':' + canon(v[k]) for k in sorted(v)) + '}'
for line in open(sys.argv[1]):
    try:
        v = json.loads(bytes.fromhex(line.strip()).decode('utf-8'), parse_constant=reject)
        print('ok', canon(v))
    except RecursionError:
        print('err deep')
    except Exception:
        print('err')
)PY";

}  // namespace

std::string to_hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

namespace {

std::vector<std::string> run(const std::vector<std::string>& texts, const char* script = kScript) {
  char in_path[] = "/tmp/touch_oracle_in_XXXXXX";
  char py_path[] = "/tmp/touch_oracle_py_XXXXXX";
  const int fd = mkstemp(in_path);
  const int pfd = mkstemp(py_path);
  if (fd < 0 || pfd < 0) return {};
  close(fd);
  close(pfd);
  {
    std::ofstream f(in_path);
    for (const auto& t : texts) f << to_hex(t) << '\n';
    std::ofstream p(py_path);
    p << script;
  }
  std::vector<std::string> out;
  const std::string cmd = std::string("python3 ") + py_path + " " + in_path;
  if (FILE* pipe = popen(cmd.c_str(), "r")) {
    char* line = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&line, &cap, pipe)) > 0) out.emplace_back(line, static_cast<size_t>(n - 1));
    free(line);
    pclose(pipe);
  }
  unlink(in_path);
  unlink(py_path);
  return out;
}

}  // namespace

bool python_available() { return std::system("python3 -c 'import json' >/dev/null 2>&1") == 0; }

std::vector<std::string> python_loads(const std::vector<std::string>& texts) { return run(texts); }

std::vector<std::string> python_run(const char* script, const std::vector<std::string>& texts) {
  return run(texts, script);
}

std::vector<std::string> python_strict_canonical(const std::vector<std::string>& texts) {
  return run(texts, kStrictScript);
}

std::vector<bool> python_valid(const std::vector<std::string>& texts) {
  std::vector<bool> ok;
  for (const auto& r : run(texts)) ok.push_back(r.rfind("ok", 0) == 0);
  return ok;
}

}  // namespace touch_test
