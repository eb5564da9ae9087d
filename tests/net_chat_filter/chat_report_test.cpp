// The chat report: its fixed order, its limits, and Python's json reading
// it back (16 of 20 ids, control characters as \u00XX).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/chat_filter/knet_chat_filter.h"
#include "python_oracle.h"

namespace {

// Each report arrives as one line of hex, so its bytes do not depend on line ends or the file's
// encoding. The game is printed as hex again because it may contain control characters, which
// would break up the single output line per report.
const char* kReadBack = R"PY(
import json, sys
for line in open(sys.argv[1]):
    r = json.loads(bytes.fromhex(line.strip()).decode('utf-8'))
    keys = ','.join(r.keys())
    print(keys, len(r['mids']), r['mids'][0], r['mids'][-1], r['reason'], len(r['note']),
          r['game'].encode('utf-8').hex(), r['scope'])
)PY";

TEST(ChatReport, FixedFormAndLimits) {
  const char* ids[] = {"m1", "m2"};
  const char* context[6] = {"Game", "1.0", "linux", "ws://h", "lob", "room"};
  char out[4096];
  int n = knet_chat_report_build(out, sizeof out, ids, 2, "spam", "n", context);
  EXPECT_EQ(std::string(out),
            "{\"op\":\"chat_report\",\"v\":1,\"reason\":\"spam\",\"note\":\"n\",\"game\":\"Game\","
            "\"game_version\":\"1.0\",\"platform\":\"linux\",\"server\":\"ws://h\",\"lobby\":\"lob\","
            "\"scope\":\"room\",\"mids\":[\"m1\",\"m2\"]}");
  // The returned length leaves out the terminating NUL.
  EXPECT_EQ(n, static_cast<int>(std::string(out).size()));
  // Missing parts: the reason "other", empty context values; empty ids skipped.
  const char* sparse[] = {"", nullptr, "m3"};
  n = knet_chat_report_build(out, sizeof out, sparse, 3, "", nullptr, nullptr);
  EXPECT_EQ(std::string(out),
            "{\"op\":\"chat_report\",\"v\":1,\"reason\":\"other\",\"note\":\"\",\"game\":\"\",\"game_version\":\"\","
            "\"platform\":\"\",\"server\":\"\",\"lobby\":\"\",\"scope\":\"\",\"mids\":[\"m3\"]}");
  // Refusals.
  const char* empty[] = {"", nullptr};
  EXPECT_EQ(knet_chat_report_build(out, sizeof out, empty, 2, "r", "n", nullptr), 0);
  EXPECT_EQ(knet_chat_report_build(out, 63, ids, 2, "r", "n", nullptr), 0);
  EXPECT_EQ(knet_chat_report_build(nullptr, 100, ids, 2, "r", "n", nullptr), 0);
  EXPECT_EQ(knet_chat_report_build(out, sizeof out, nullptr, 2, "r", "n", nullptr), 0);
  EXPECT_EQ(knet_chat_report_build(out, sizeof out, ids, 0, "r", "n", nullptr), 0);
  // Ids only after the sixteenth do not count.
  std::vector<std::string> late(17);
  // Sixteen empty ids come first, and they use up the limit although they are skipped, so "m17" is
  // never reached and the result is 0.
  late[16] = "m17";
  std::vector<const char*> late_p;
  for (auto& s : late) late_p.push_back(s.c_str());
  EXPECT_EQ(knet_chat_report_build(out, sizeof out, late_p.data(), 17, "r", "n", nullptr), 0);
  // A report that does not fit is refused whole.
  n = knet_chat_report_build(out, sizeof out, ids, 2, "spam", "n", context);
  // n bytes hold the text but not its NUL, so this is refused; n + 1 is the smallest size that
  // works.
  EXPECT_EQ(knet_chat_report_build(out, static_cast<size_t>(n), ids, 2, "spam", "n", context), 0);
  EXPECT_EQ(knet_chat_report_build(out, static_cast<size_t>(n) + 1, ids, 2, "spam", "n", context), n);
}

TEST(ChatReport, PythonReadsItBack) {
  std::vector<std::string> id_text;
  // The first id ends in a quote and a backslash to show that ids are escaped as well.
  for (int i = 1; i <= 20; ++i) id_text.push_back("mid-" + std::to_string(i) + (i == 1 ? "\"q\\" : ""));
  std::vector<const char*> ids;
  // The pointers are taken only after id_text is complete, since a push_back may move the strings.
  for (auto& s : id_text) ids.push_back(s.c_str());
  std::string long_note;
  for (int i = 0; i < 600; ++i) long_note += "\xc3\xa9";  // 600 characters, 1,200 bytes
  // The six bytes of the first value come back as 47011f0a225c in the expected line.
  const char* context[6] = {"G\x01\x1f\n\"\\", "v", "p", "s", "l", "lobby"};
  std::vector<std::string> reports;
  std::vector<char> out(8192);
  // A null reason becomes "other", just as the empty one does in the test above.
  ASSERT_GT(knet_chat_report_build(out.data(), out.size(), ids.data(), 20, nullptr, long_note.c_str(), context), 0);
  reports.emplace_back(out.data());
  EXPECT_NE(reports[0].find("\"G\\u0001\\u001f\\n\\\"\\\\\""), std::string::npos) << reports[0];
  ASSERT_GT(knet_chat_report_build(out.data(), out.size(), ids.data(), 3, "abuse", "tab\there", nullptr), 0);
  reports.emplace_back(out.data());
  // The checks above do not need Python and have already run when the test is skipped here.
  if (!touch_test::python_available()) GTEST_SKIP() << "python3 missing";
  const auto py = touch_test::python_run(kReadBack, reports);
  ASSERT_EQ(py.size(), 2u);
  // json.loads keeps the order of the keys, so this also checks the order in the report.
  const std::string keys = "op,v,reason,note,game,game_version,platform,server,lobby,scope,mids";
  // The note is cut to 500 characters, never inside one.
  EXPECT_EQ(py[0], keys + " 16 mid-1\"q\\ mid-16 other 500 47011f0a225c lobby");
  // "tab\there" counts 8 characters with its tab. The two blanks at the end surround an empty game
  // and come before an empty scope, both from the null context.
  EXPECT_EQ(py[1], keys + " 3 mid-1\"q\\ mid-3 abuse 8  ");
}

}  // namespace
