// The chat filter against a table of texts: folding, repeats, fillers,
// boundaries, words matched anywhere, non-Latin masks, the size limit, the
// environment switch and bytes that are not UTF-8.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/chat_filter/knet_chat_filter.h"

namespace {

struct Case {
  std::string text;
  std::string masked;
  int spans;
};

std::string filtered(const std::string& text, int* spans, size_t extra = 1) {
  std::vector<char> buf(text.begin(), text.end());
  buf.resize(text.size() + extra, '\0');
  *spans = knet_chat_filter_apply(buf.data(), buf.size());
  return std::string(buf.data());
}

TEST(ChatFilter, TableOfCases) {
  const std::string k1024(1019, 'a');
  const Case cases[] = {
      // Folding: capitals, accents, fullwidth, digits and symbols, the euro sign.
      {"you SHIT", "you ****", 1},
      {"Sh\xc3\xaft", "****", 1},
      {"\xef\xbd\x93\xef\xbd\x88\xef\xbd\x89\xef\xbd\x94", "****", 1},
      {"sh1t/$h!t/5H1T/s|ut", "****/****/****/****", 4},
      // A filler joins "shit" and the next word's "5" into "shits".
      {"$h!t 5H", "******H", 1},
      {"m\xe2\x82\xacrde", "*****", 1},
      {"\xce\x9c\xce\x91\xce\x9b\xce\x91\xce\x9a\xce\x91\xce\xa3", "*******", 1},  // capitals, tonos, final sigma
      {"\xd0\xa1\xd0\xa3\xd0\x9a\xd0\x90!", "****!", 1},
      // Repeats are absorbed; a doubled letter of the word needs two.
      {"shiiiiittt", "**********", 1},
      {"asss", "****", 1},
      {"as", "as", 0},
      // Fillers inside words of more than three letters, not in shorter ones.
      {"b.i.t.c.h", "*********", 1},
      {"s h-i_t", "*******", 1},
      {"just kill yourself", "just *************", 1},  // a listed phrase: its blanks are fillers
      {"a.s.s", "a.s.s", 0},
      {"c u m", "c u m", 0},
      {"shit.", "****.", 1},
      // Boundaries on the unfolded text.
      {"classic", "classic", 0},
      {"assess", "assess", 0},
      {"Xass", "X***", 1},
      {"1ass 9ass", "1*** 9***", 2},
      {"(ass)", "(***)", 1},
      {"\xc3\xa9" "ass", "\xc3\xa9" "ass", 0},
      // Words marked "~" match inside others.
      {"unfuckingbelievable", "un****ingbelievable", 1},
      {"MOTHERFUCKERS", "**********ERS", 1},
      {"\xe4\xbd\xa0\xe6\x98\xaf\xe5\x82\xbb\xe9\x80\xbc\xe5\x90\x97", "\xe4\xbd\xa0\xe6\x98\xaf**\xe5\x90\x97", 1},
      // One "*" per character: a non-Latin word becomes shorter in bytes.
      {"\xd1\x81\xd1\x83\xd0\xba\xd0\xb0", "****", 1},
      // A byte that is not UTF-8 separates words and is copied back as it was.
      {"\xffshit", "\xff****", 1},
      {"sh\xffit", "sh\xffit", 0},
      {"shit \xe2\x82", "**** \xe2\x82", 1},
      {"\xc0\xaf" "ass\x80", "\xc0\xaf***\x80", 1},
      // Nothing to do.
      {"", "", 0},
      {"hello there", "hello there", 0},
      // 1,024 characters are filtered, 1,025 are left alone.
      {k1024 + " shit", k1024 + " ****", 1},
      {k1024 + "  shit", k1024 + "  shit", 0},
  };
  for (const Case& c : cases) {
    int spans = -1;
    EXPECT_EQ(filtered(c.text, &spans), c.masked) << c.text;
    EXPECT_EQ(spans, c.spans) << c.text;
  }
}

TEST(ChatFilter, BufferEdgesAndCopy) {
  // No NUL within the size: the text fills the buffer, the mask is cut to fit.
  char full[4] = {'s', 'h', 'i', 't'};
  EXPECT_EQ(knet_chat_filter_apply(full, sizeof full), 1);
  EXPECT_STREQ(full, "***");
  EXPECT_EQ(knet_chat_filter_apply(nullptr, 8), 0);
  char one[1] = {'\0'};
  EXPECT_EQ(knet_chat_filter_apply(one, 0), 0);
  char dest[8];
  EXPECT_EQ(knet_chat_filter_copy("oh shit", dest, sizeof dest), 1);
  EXPECT_STREQ(dest, "oh ****");
  // Cut to "a shit" first, then filtered.
  EXPECT_EQ(knet_chat_filter_copy("a shitty day", dest, 7), 1);
  EXPECT_STREQ(dest, "a ****");
  EXPECT_EQ(knet_chat_filter_copy(nullptr, dest, sizeof dest), 0);
  EXPECT_STREQ(dest, "");
  EXPECT_EQ(knet_chat_filter_copy("x", nullptr, 4), 0);
  EXPECT_EQ(knet_chat_filter_enabled(), 1);
  EXPECT_GT(knet_chat_filter_word_count(), 250);
  EXPECT_LE(knet_chat_filter_word_count(), 1024);
}

// The switch is read once per process: each value in a fresh process of
// this program, which runs only the check below.
TEST(ChatFilter, EnvironmentSwitch) {
  struct Env {
    const char* value;
    bool on;
  } envs[] = {{"0", false}, {"false", false}, {"FALSE", false}, {"no", false}, {"N", false},
              {"1", true},  {"yes", true},    {"", true},       {"off", true}};
  for (const Env& e : envs) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setenv("KNET_CHAT_FILTER", e.value, 1);
      setenv("CHAT_FILTER_CHILD_EXPECTS", e.on ? "on" : "off", 1);
      if (!std::freopen("/dev/null", "w", stdout)) _exit(126);
      execl("/proc/self/exe", "chat_filter_child", "--gtest_filter=ChatFilterChild.*", nullptr);
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "KNET_CHAT_FILTER=" << e.value;
  }
}

TEST(ChatFilterChild, MasksAsTheEnvironmentSays) {
  const char* expects = std::getenv("CHAT_FILTER_CHILD_EXPECTS");
  if (!expects) GTEST_SKIP() << "runs in the child of EnvironmentSwitch";
  const bool on = std::strcmp(expects, "on") == 0;
  char text[] = "oh shit";
  EXPECT_EQ(knet_chat_filter_apply(text, sizeof text), on ? 1 : 0);
  EXPECT_STREQ(text, on ? "oh ****" : "oh shit");
  EXPECT_EQ(knet_chat_filter_enabled(), on ? 1 : 0);
  EXPECT_GT(knet_chat_filter_word_count(), 0);  // built in any case
}

}  // namespace
