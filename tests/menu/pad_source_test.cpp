#include <string>

#include "menu/tova_game_menu/pad_source.h"
#include "menu_files_fixture.h"

namespace {

using PadSource = MenuFilesTest;

struct EditCase {
    const char* name;
    const char* before;  // null: no file
    std::uint64_t control;
    const char* pad;
    const char* after;
};

TEST_F(PadSource, EditsOnlyTheButtonsLines)
{
    const EditCase cases[] = {
        {"missing file", nullptr, 0, "x", "[mapping]\na           = x\n"},
        {"empty file", "", 0, "x", "[mapping]\na           = x\n"},
        {"replaced in place", "[mapping]\na=b\nb = a\n", 0, "y", "[mapping]\na           = y\nb = a\n"},
        {"device line replaced, common line added before the device",
         "# pads\n[mapping]\nb = a\n\n[mapping.03000000]\na = x\n", 0, "y",
         "# pads\n[mapping]\nb = a\n\na           = y\n[mapping.03000000]\na           = y\n"},
        {"capital key is another key", "[mapping]\nA=b\n", 0, "x", "[mapping]\nA=b\na           = x\n"},
        {"header with trailing text is no common section", "[mapping] ; old\na = b\n", 0, "x",
         "[mapping] ; old\na = b\n[mapping]\na           = x\n"},
        {"two common lines both replaced", "[mapping]\na = b\na = x\n", 0, "y",
         "[mapping]\na           = y\na           = y\n"},
        {"select is padded to twelve", "[other]\nselect = q\n", 5, "back",
         "[other]\nselect = q\n[mapping]\nselect      = back\n"},
        {"no final line break", "[mapping]\nb = a", 2, "leftshoulder",
         "[mapping]\nb = a\nl           = leftshoulder\n"},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir / "input.ini");
        if (c.before) write("input.ini", c.before);
        tova::set_pad_source(dir, c.control, c.pad);
        EXPECT_EQ(read("input.ini"), c.after);
    }
}

struct ReadCase {
    const char* name;
    const char* file;
    std::uint64_t control;
    const char* expect;
};

TEST_F(PadSource, ReadsTheDeviceThenTheCommonThenTheDefault)
{
    const ReadCase cases[] = {
        {"no file: default", nullptr, 2, "leftshoulder"},
        {"device wins", "[mapping]\na = b\n[mapping.1]\na = X\n", 0, "x"},
        {"empty device value skipped", "[mapping.1]\na =\n[mapping.2]\na = y\n[mapping]\na = b\n", 0, "y"},
        {"later common line counts", "[mapping]\na = b\na = start\n", 0, "start"},
        {"comments never count", "[mapping]\n# a = x\n; a = y\n", 0, "a"},
        {"other sections ignored", "[buttons]\na = x\n", 0, "a"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir / "input.ini");
        if (c.file) write("input.ini", c.file);
        EXPECT_EQ(tova::read_pad_source(dir, c.control), c.expect);
    }
}

TEST_F(PadSource, MenuRowsGoThroughInputIni)
{
    int v = -1;
    ASSERT_TRUE(tova::menu_get("input.tova.pad.l", &v));
    EXPECT_EQ(v, 4);  // default leftshoulder
    ASSERT_TRUE(tova::menu_set("input.tova.pad.l", 7));
    EXPECT_EQ(read("input.ini"), "[mapping]\nl           = righttrigger+\n");
    ASSERT_TRUE(tova::menu_get("input.tova.pad.l", &v));
    EXPECT_EQ(v, 7);
    const std::string before = read("input.ini");
    EXPECT_TRUE(tova::menu_set("input.tova.pad.l", 10));  // "Other" keeps the file
    EXPECT_EQ(read("input.ini"), before);
    write("input.ini", "[mapping]\nl = dpup\n");
    ASSERT_TRUE(tova::menu_get("input.tova.pad.l", &v));
    EXPECT_EQ(v, 10);
}

TEST_F(PadSource, ResetIsIdempotentAndKeepsTheDirections)
{
    write("keybinds.ini", "[player1]\na = Q\nup = W\n[player2]\na = K\n");
    write("input.ini", "# mine\n[mapping]\na = y\n[mapping.7]\nstart = back\nup = dpdown\n");
    ASSERT_TRUE(tova::menu_action("input.tova.reset"));
    const std::string keys = read("keybinds.ini");
    const std::string pads = read("input.ini");
    EXPECT_EQ(keys, "[player1]\na = Z\nup = W\nb = X\nl = C\nr = V\nstart = Return\nselect = Right Shift\n"
                    "down = Down\nleft = Left\nright = Right\n[player2]\na = K\n");
    EXPECT_EQ(pads, "# mine\n[mapping]\na           = a\nb           = b\nl           = leftshoulder\n"
                    "r           = rightshoulder\nstart       = start\nselect      = back\n[mapping.7]\n"
                    "start       = start\nup = dpdown\n");
    ASSERT_TRUE(tova::menu_action("input.tova.reset"));
    EXPECT_EQ(read("keybinds.ini"), keys);
    EXPECT_EQ(read("input.ini"), pads);
}

}  // namespace
