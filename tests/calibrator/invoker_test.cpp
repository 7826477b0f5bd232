// What of the invoker's reaches root: the settings path's walk for another
// user, and the environment Kivo's own process keeps.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture.h"
#include "driver_root.h"
#include "files.h"
#include "invoker.h"
#include "tavrix_files.h"
#include "toolkit_environment.h"

namespace {

// Exercises two limits on what another user can hand to a root process: where a settings path may
// lead, and which environment variables survive. The path tests build real files and links in the
// fixture's tree and compare the exact refusal text, an empty string meaning accepted. The
// environment tests first put single variables to kept_for_root, then run the whole narrowing in a
// child process and compare the sorted list it prints. The tests that need root skip themselves
// under another user.
class SettingsPathWalk : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test works on a tree that was
  // not made.
  void SetUp() override { ASSERT_TRUE(root.made()); }
  std::string in_tree(const std::string& path) const { return root.path() + path; }
  DriverRoot root{"etc/tavrix", 0775};
};

TEST_F(SettingsPathWalk, MustEndInTheDriverDirectoryItself) {
  // Leads one level above the driver directory, so up/victimfile ends at /etc/victimfile and is
  // refused, although its text begins with the right prefix.
  ASSERT_EQ(symlink(in_tree("/etc").c_str(), in_tree("/etc/tavrix/up").c_str()), 0);
  ASSERT_EQ(symlink(in_tree("/etc/tavrix").c_str(), in_tree("/etc/tavrix/here").c_str()), 0);
  ASSERT_EQ(symlink("tavrix.dat", in_tree("/etc/tavrix/alias.dat").c_str()), 0);
  // A relative target counts from the link's own directory. The expected refusal keeps the ".."
  // unresolved: /etc/tavrix/../shadow.
  ASSERT_EQ(symlink("../shadow", in_tree("/etc/tavrix/out.dat").c_str()), 0);
  // A real directory below the driver directory: sub/a.dat is still refused, because being
  // somewhere underneath is not enough.
  ASSERT_TRUE(make_dirs(in_tree("/etc/tavrix/sub")));
  ASSERT_TRUE(write_file(in_tree("/etc/tavrix/tavrix.dat"), "record"));
  const struct {
    const char* path;
    std::string refusal;
  } cases[] = {
      {"/etc/tavrix/tavrix.dat", ""},
      {"/etc/tavrix/new.dat", ""},  // a file still to be made
      {"/etc/tavrix/alias.dat", ""},
      {"/etc/tavrix/here/tavrix.dat", ""},
      {"/etc/tavrix/up/victimfile",
       "it leads to " + in_tree("/etc/victimfile") + ", outside " + in_tree("/etc/tavrix")},
      {"/etc/tavrix/out.dat",
       "it leads to " + in_tree("/etc/tavrix/../shadow") + ", outside " + in_tree("/etc/tavrix")},
      {"/etc/tavrix/sub/a.dat",
       "it leads to " + in_tree("/etc/tavrix/sub/a.dat") + ", outside " + in_tree("/etc/tavrix")},
      {"/etc/tavrix/missing/a.dat", "No such file or directory"},
      {"/etc/tavrix/tavrix.dat/", "Not a directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal_of_settings_path(in_tree(c.path)), c.refusal) << c.path;
}

TEST_F(SettingsPathWalk, ALinkOfSomeoneElsesIsRefusedNow) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the link another owner";
  ASSERT_EQ(symlink("tavrix.dat", in_tree("/etc/tavrix/theirs.dat").c_str()), 0);
  // lchown changes the link itself, where chown would follow it to its target.
  ASSERT_EQ(lchown(in_tree("/etc/tavrix/theirs.dat").c_str(), 65534, 65534), 0);
  EXPECT_EQ(refusal_of_settings_path(in_tree("/etc/tavrix/theirs.dat")),
            "the symbolic link " + in_tree("/etc/tavrix/theirs.dat") + " belongs to uid 65534 and is not followed");
}

TEST_F(SettingsPathWalk, AMissingDriverDirectoryWaitsForTheCommit) {
  // With the directory gone even sub/a.dat gets an empty refusal, though the same path is refused
  // while the directory exists. An empty result therefore does not prove that the path ends in the
  // driver directory.
  remove_tree(in_tree("/etc/tavrix"));
  EXPECT_EQ(refusal_of_settings_path(in_tree("/etc/tavrix/tavrix.dat")), "");
  EXPECT_EQ(refusal_of_settings_path(in_tree("/etc/tavrix/sub/a.dat")), "");
}

TEST(RootEnvironment, KeepsTheDisplayTheTerminalAndLocalesThatNameNoPath) {
  // DISPLAYS and LANGX catch a match on a mere prefix of the name. The second LANGUAGE row hides
  // its path behind a harmless first entry, so the whole value has to be examined.
  const std::pair<const char*, bool> cases[] = {
      {"DISPLAY=:0", true},
      {"XAUTHORITY=/home/kiosk/.Xauthority", true},
      {"TERM=xterm", true},
      {"LANG=de_DE.UTF-8", true},
      {"LANGUAGE=de:fr", true},
      {"LC_ALL=C.UTF-8", true},
      {"LC_MESSAGES=fr_FR", true},
      {"LANG=/home/kiosk/locale", false},
      {"LANGUAGE=de:../../../../home/kiosk/po", false},
      {"LC_MESSAGES=/home/kiosk/locale", false},
      {"DISPLAYS=:0", false},
      {"LANGX=de", false},
      {"GTK_MODULES=evil", false},
      {"GTK2_RC_FILES=/home/kiosk/gtkrc", false},
      {"FONTCONFIG_FILE=/home/kiosk/fonts.conf", false},
      {"XDG_CONFIG_HOME=/home/kiosk/.config", false},
      {"HOME=/home/kiosk", false},
      {"PATH=/home/kiosk/bin", false},
      {"LD_PRELOAD=/home/kiosk/evil.so", false},
      {"G_DEBUG=fatal-criticals", false},
  };
  for (const auto& [variable, kept] : cases) EXPECT_EQ(kept_for_root(variable), kept) << variable;
}

// In a child, so the test's own environment stays as it is.
std::vector<std::string> root_environment_of(const std::vector<std::string>& given) {
  const std::string text = run_in_child([&] {
                             clearenv();
                             // putenv keeps the pointer instead of copying, so the strings must
                             // outlive their use; `given` does.
                             for (const std::string& variable : given) putenv(const_cast<char*>(variable.c_str()));
                             keep_root_environment();
                             for (const std::string& variable : copy_of_environment())
                               fprintf(stderr, "%s\n", variable.c_str());
                             return 0;
                           }).text;
  std::vector<std::string> variables;
  // Only text ended by a newline counts: "A=1\nB=2\n" yields "A=1" and "B=2", and an unfinished
  // tail would be dropped.
  for (size_t begin = 0, end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1)
    variables.push_back(text.substr(begin, end - begin));
  // Sorting makes the result independent of environment order, so expected lists must be written
  // in sorted order.
  std::sort(variables.begin(), variables.end());
  return variables;
}

TEST(RootEnvironment, IsTheAllowListWithRootsPathAndHome) {
  if (geteuid() != 0) GTEST_SKIP() << "only root's environment is narrowed";
  const std::vector<std::string> kept = root_environment_of(
      {"DISPLAY=:7", "HOME=/home/kiosk", "LANG=C.UTF-8", "LANGUAGE=../x", "PATH=/home/kiosk/bin:/usr/bin",
       "GTK_MODULES=evil", "FONTCONFIG_FILE=/home/kiosk/fonts.conf", "XDG_CONFIG_HOME=/home/kiosk/.config"});
  // No XAUTHORITY was set: the display is still reached through the old home's.
  EXPECT_EQ(kept,
            (std::vector<std::string>{"DISPLAY=:7", "HOME=/root", "LANG=C.UTF-8", "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                      "XAUTHORITY=/home/kiosk/.Xauthority"}));
  // An XAUTHORITY that was given wins over the one derived from the old HOME. PATH appears though
  // none was passed in, while an absent DISPLAY stays absent.
  EXPECT_EQ(root_environment_of({"XAUTHORITY=/run/user/1000/xauth", "HOME=/home/kiosk"}),
            (std::vector<std::string>{"HOME=/root", "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                      "XAUTHORITY=/run/user/1000/xauth"}));
}

}  // namespace
