// ZELTRAN added to XScreenSaver's list: the user's ~/.xscreensaver edited in
// place, or started from the system's resource file.
#include "frontends/embedded/xscreensaver_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "scratch_directory.h"

namespace zeltran {
namespace {

namespace fs = std::filesystem;

// The shape XScreenSaver writes: one entry a line, each ending in a written
// "\n" and a backslash, the last without the backslash.
constexpr char kUserFile[] =
    "# XScreenSaver Preferences File\n"
    "timeout:\t0:10:00\n"
    "mode:\t\tone\n"
    "selected:\t2\n"
    "programs:\t\t\t\t\t\t\t\t      \\\n"
    "\t\t\t\tmaze -root\t\t\t\t    \\n\\\n"
    "- GL: \t\t\t\tsuperquadrics -root\t\t\t    \\n\\\n"
    "\t\t\t\tdeco -root\t\t\t\t    \\n\n"
    "\n"
    "pointerPollTime:    0:00:05\n";

std::string Read(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(XScreenSaverList, AddsZeltranFirstAndKeepsEverythingElse) {
  const auto updated = WithZeltranListed(kUserFile);
  ASSERT_TRUE(updated);
  EXPECT_TRUE(ListsZeltran(*updated));
  EXPECT_FALSE(ListsZeltran(kUserFile));
  // Every line of the old file is still there, in order, and the entry comes
  // right after "programs:", so that the old indices of "selected:" move by
  // one at most... and the list still continues into the old entries.
  const std::string expected =
      "# XScreenSaver Preferences File\n"
      "timeout:\t0:10:00\n"
      "mode:\t\tone\n"
      "selected:\t2\n"
      "programs:\t\t\t\t\t\t\t\t\\\n"
      "\t\t\t\t\"ZELTRAN\"  zeltran --root\t\t\t\\n\\\n"
      "\t\t\t\tmaze -root\t\t\t\t    \\n\\\n"
      "- GL: \t\t\t\tsuperquadrics -root\t\t\t    \\n\\\n"
      "\t\t\t\tdeco -root\t\t\t\t    \\n\n"
      "\n"
      "pointerPollTime:    0:00:05\n";
  EXPECT_EQ(*updated, expected);
  EXPECT_EQ(WithZeltranListed(*updated), updated) << "a second run changes nothing";
}

TEST(XScreenSaverList, AnyEntryOfZeltranCountsAsListed) {
  const char* const entries[] = {
      "zeltran --root",
      "- zeltran --root --hires",
      "\"ZELTRAN\"  zeltran --root --advance 60",
      "-   \"Zeltran\" /usr/libexec/xscreensaver/zeltran -root",
      "default: zeltran --root",
  };
  for (const char* entry : entries) {
    const std::string file = std::string("programs: \\\n  maze -root \\n\\\n  ") + entry + " \\n\n";
    EXPECT_TRUE(ListsZeltran(file)) << entry;
    EXPECT_EQ(WithZeltranListed(file), file) << entry;
  }
  // Names that only contain it are other programs.
  EXPECT_FALSE(ListsZeltran("programs: \\\n  zeltranoid -root \\n\\\n  \"zeltran\" maze \\n\n"));
}

TEST(XScreenSaverList, ListsOfOtherShapes) {
  struct Case {
    const char* name;
    const char* file;
    const char* expected;
  };
  const Case cases[] = {
      {"an empty list", "programs:\nmode: one\n",
       "programs:\t\t\t\t\t\t\t\t\\\n\t\t\t\t\"ZELTRAN\"  zeltran --root\t\t\t\\n\nmode: one\n"},
      {"an entry on the first line", "programs: maze -root \\n\\\n  deco -root \\n\n",
       "programs:\t\t\t\t\t\t\t\t\\\n\t\t\t\t\"ZELTRAN\"  zeltran --root\t\t\t\\n\\\n"
       "\t\t\t\tmaze -root \\n\\\n  deco -root \\n\n"},
      {"a one-line list without a newline at the end", "programs: maze -root",
       "programs:\t\t\t\t\t\t\t\t\\\n\t\t\t\t\"ZELTRAN\"  zeltran --root\t\t\t\\n\\\n"
       "\t\t\t\tmaze -root\n"},
  };
  for (const Case& c : cases) {
    const auto updated = WithZeltranListed(c.file);
    ASSERT_TRUE(updated) << c.name;
    EXPECT_EQ(*updated, c.expected) << c.name;
    EXPECT_TRUE(ListsZeltran(*updated)) << c.name;
  }
  EXPECT_FALSE(WithZeltranListed("mode: one\ntimeout: 0:10:00\n")) << "no list at all";
}

TEST(XScreenSaverList, AFreshUserStartsFromTheSystemsList) {
  const char app_defaults[] =
      "#error Do not run app-defaults files through xrdb!\n"
      "*mode:\t\t\trandom\n"
      "*programs:\t\t\t\t\t\t\t\t      \\\n"
      "\t\t\t\tmaze --root\t\t\t\t    \\n\\\n"
      "- GL: \t\t\t\tsuperquadrics --root\t\t\t    \\n\n"
      "*hacks.maze.name: Maze\n";
  const auto user = UserFileFromAppDefaults(app_defaults);
  ASSERT_TRUE(user);
  EXPECT_TRUE(ListsZeltran(*user));
  EXPECT_NE(user->find("\tmaze --root"), std::string::npos);
  EXPECT_NE(user->find("- GL: \t\t\t\tsuperquadrics --root"), std::string::npos);
  // Only the list: the other resources keep their system defaults.
  EXPECT_EQ(user->find("*mode"), std::string::npos);
  EXPECT_EQ(user->find("hacks.maze"), std::string::npos);
  EXPECT_EQ(user->find("*programs"), std::string::npos);
  EXPECT_FALSE(UserFileFromAppDefaults("*mode: random\n"));
}

TEST(XScreenSaverList, TheSystemsRealListGetsZeltranAndKeepsEveryEntry) {
  const fs::path system_file = "/etc/X11/app-defaults/XScreenSaver";
  if (!fs::exists(system_file)) GTEST_SKIP() << "XScreenSaver is not installed";
  const std::string defaults = Read(system_file);
  const auto user = UserFileFromAppDefaults(defaults);
  ASSERT_TRUE(user);
  EXPECT_TRUE(ListsZeltran(*user));
  // As many entries as the system lists, and one more.
  const auto entries = [](const std::string& text, const char* start) {
    const auto from = text.find(start);
    std::size_t count = 0;
    for (auto at = text.find("\\n", from); at != std::string::npos; at = text.find("\\n", at + 2)) {
      ++count;
      if (text.compare(at + 2, 1, "\\") != 0) break;  // the list's last entry
    }
    return count;
  };
  EXPECT_EQ(entries(*user, "programs:"), entries(defaults, "*programs:") + 1);
}

TEST(XScreenSaverList, WritesTheFileInOneStepAndKeepsItsMode) {
  testing::ScratchDirectory scratch;
  const fs::path user_file = scratch.path() / ".xscreensaver";
  const fs::path app_defaults = scratch.path() / "XScreenSaver";
  { std::ofstream(app_defaults) << "*programs: \\\n  maze --root \\n\n"; }
  // No user file: made from the system's list.
  EXPECT_EQ(AddToXScreenSaver(user_file, app_defaults), 0);
  EXPECT_TRUE(ListsZeltran(Read(user_file)));
  EXPECT_NE(Read(user_file).find("maze --root"), std::string::npos);

  // An existing one: edited, its mode kept; a second run leaves it alone.
  { std::ofstream(user_file, std::ios::trunc) << kUserFile; }
  fs::permissions(user_file, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(AddToXScreenSaver(user_file, app_defaults), 0);
  EXPECT_EQ(Read(user_file), *WithZeltranListed(kUserFile));
  EXPECT_EQ(fs::status(user_file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(AddToXScreenSaver(user_file, app_defaults), 0);
  EXPECT_EQ(Read(user_file), *WithZeltranListed(kUserFile));

  // Nothing to go on: one line and exit 1, nothing written.
  const fs::path nowhere = scratch.path() / "none" / ".xscreensaver";
  EXPECT_EQ(AddToXScreenSaver(scratch.path() / ".other", scratch.path() / "missing"), 1);
  EXPECT_FALSE(fs::exists(scratch.path() / ".other"));
  EXPECT_EQ(AddToXScreenSaver(nowhere, app_defaults), 1);
}

// Only a backslash at the very end of a line goes on to the next: a list
// whose first line has blanks after it holds nothing more, and the lines
// after it stay outside the list (a case the list's fuzzer found).
TEST(XScreenSaverList, BlanksAfterABackslashEndTheList) {
  const std::string file = "programs:\t\\   \n\t\tmaze -root \\n\\\n\t\tdeco -root \\n\n";
  ASSERT_EQ(ListedPrograms(file), std::vector<std::string>{});
  const auto rewritten = WithZeltranListed(file);
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(ListedPrograms(*rewritten), std::vector<std::string>{"zeltran"});
  EXPECT_NE(rewritten->find("\t\tmaze -root \\n\\\n\t\tdeco -root \\n\n"), std::string::npos);
  EXPECT_EQ(WithZeltranListed(*rewritten), *rewritten);
  // And a list that does go on keeps every entry after ZELTRAN's.
  const std::string going_on = "programs:\t\\\n\t\tmaze -root \\n\\\n\t\tdeco -root \\n\n";
  EXPECT_EQ(ListedPrograms(*WithZeltranListed(going_on)),
            (std::vector<std::string>{"zeltran", "maze", "deco"}));
}

// A ~/.xscreensaver that is a symbolic link (kept in a dotfiles folder) is
// written through, as an editor writes it: the link stays, the file it leads
// to gets ZELTRAN, its mode kept; a link to a file not there yet gets one.
TEST(XScreenSaverList, WritesThroughSymbolicLinks) {
  testing::ScratchDirectory scratch;
  const fs::path app_defaults = scratch.path() / "XScreenSaver";
  { std::ofstream(app_defaults) << "*programs: \\\n  maze --root \\n\n"; }
  const fs::path dotfiles = scratch.path() / "dotfiles";
  fs::create_directories(dotfiles / "x");
  struct Case {
    const char* name;
    std::vector<std::pair<fs::path, fs::path>> links;  // each link and what it says
    fs::path file;                                     // where the chain ends
    bool exists;
  };
  const Case cases[] = {
      {"a relative link", {{"home1/.xscreensaver", "../dotfiles/one"}}, "dotfiles/one", true},
      {"a chain of two, absolute then relative",
       {{"home2/.xscreensaver", scratch.path() / "dotfiles/link"}, {"dotfiles/link", "x/two"}},
       "dotfiles/x/two",
       true},
      {"a link to a file not there yet",
       {{"home3/.xscreensaver", "../dotfiles/three"}},
       "dotfiles/three",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = scratch.path() / c.file;
    if (c.exists) {
      std::ofstream(file) << kUserFile;
      fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    }
    for (const auto& [link, target] : c.links) {
      fs::create_directories((scratch.path() / link).parent_path());
      fs::create_symlink(target, scratch.path() / link);
    }
    const fs::path user_file = scratch.path() / c.links.front().first;
    ASSERT_EQ(AddToXScreenSaver(user_file, app_defaults), 0);
    for (const auto& [link, target] : c.links) {
      EXPECT_TRUE(fs::is_symlink(scratch.path() / link)) << link;
      EXPECT_EQ(fs::read_symlink(scratch.path() / link), target);
    }
    EXPECT_TRUE(ListsZeltran(Read(file)));
    if (c.exists) {
      EXPECT_EQ(Read(file), *WithZeltranListed(kUserFile));
      EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write);
    }
    // Twice is once.
    const std::string once = Read(file);
    EXPECT_EQ(AddToXScreenSaver(user_file, app_defaults), 0);
    EXPECT_EQ(Read(file), once);
  }
  // A loop of links: one line and exit 1.
  fs::create_symlink("loop-b", scratch.path() / "loop-a");
  fs::create_symlink("loop-a", scratch.path() / "loop-b");
  EXPECT_EQ(AddToXScreenSaver(scratch.path() / "loop-a", app_defaults), 1);
}

// The settings tool reads settings pages from one folder alone: where that
// holds no page of ZELTRAN's and this install has one, a second line says
// how to put it there; otherwise nothing more is said.
TEST(XScreenSaverList, SaysWhereTheSettingsPageMustGo) {
  testing::ScratchDirectory scratch;
  const fs::path app_defaults = scratch.path() / "XScreenSaver";
  { std::ofstream(app_defaults) << "*programs: \\\n  maze --root \\n\n"; }
  const fs::path tool_folder = scratch.path() / "config";
  fs::create_directories(tool_folder);
  const fs::path own_page = scratch.path() / "prefix/share/xscreensaver/config/zeltran.xml";
  fs::create_directories(own_page.parent_path());
  { std::ofstream(own_page) << "<screensaver name=\"zeltran\"/>\n"; }
  const std::string hint = "zeltran: xscreensaver-settings reads settings pages only from " +
                           tool_folder.string() + "; for ZELTRAN's: sudo cp " + own_page.string() +
                           " " + tool_folder.string() + "/\n";
  struct Case {
    const char* name;
    bool page_in_the_tools_folder;
    std::optional<fs::path> own_page;
    bool hinted;
  };
  const Case cases[] = {
      {"the tool's folder without it", false, own_page, true},
      {"the tool's folder with it", true, own_page, false},
      {"outside an install", false, std::nullopt, false},
      {"an install without it", false, scratch.path() / "elsewhere/zeltran.xml", false},
  };
  int home = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.page_in_the_tools_folder) std::ofstream(tool_folder / "zeltran.xml") << "<x/>\n";
    const fs::path user_file = scratch.path() / std::to_string(++home) / ".xscreensaver";
    fs::create_directories(user_file.parent_path());
    for (const bool again : {false, true}) {  // written, then already listed
      ::testing::internal::CaptureStdout();
      EXPECT_EQ(AddToXScreenSaver(user_file, app_defaults, tool_folder, c.own_page), 0);
      const std::string said = ::testing::internal::GetCapturedStdout();
      EXPECT_EQ(said.find(hint) != std::string::npos, c.hinted) << said;
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), c.hinted ? 2 : 1) << again;
    }
  }
}

}  // namespace
}  // namespace zeltran
