// cmake --install of the host build into a scratch DESTDIR: dvdtest and its
// manual page land in PREFIX/bin and PREFIX/share/man/man1, the installed
// runner runs, and the page is clean man(7) that names every option of
// --help. The scratch tree is removed also when the test fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "unittests/support/files.h"
#include "unittests/support/subprocess.h"

namespace {

namespace fs = std::filesystem;
using Outcome = testsupport::ProcessOutcome;

// Applies to each command separately, so a test that runs several may take longer than this.
constexpr auto BOUND = std::chrono::seconds(120);
const std::string PREFIX = "/opt/dvdtest";

Outcome run(const std::vector<std::string>& command) {
  return testsupport::runProcess(command, BOUND);
}

// Each test gets an install of its own, so none depends on what another left behind.
class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    destdir = testsupport::scratchDir("install");
    // An empty path must stop here: DESTDIR would then be empty and the install would go to the
    // real /opt/dvdtest.
    ASSERT_FALSE(destdir.empty());
    const Outcome installed =
        run({"/usr/bin/env", "DESTDIR=" + destdir, DVDTEST_CMAKE, "--install",
             DVDTEST_BUILD_DIR, "--prefix", PREFIX});
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    // PREFIX begins with a slash, so plain joining gives the path that DESTDIR makes: a scratch
    // folder /tmp/x becomes /tmp/x/opt/dvdtest.
    root = destdir + PREFIX;
  }
  void TearDown() override { fs::remove_all(destdir); }

  std::string destdir;
  std::string root;
};

TEST_F(Install, PutsTheRunnerAndItsPageInTheUsualPlaces) {
  const std::string runner = root + "/bin/dvdtest";
  const std::string page = root + "/share/man/man1/dvdtest.1";
  ASSERT_TRUE(fs::exists(runner));
  ASSERT_TRUE(fs::exists(page));
  EXPECT_EQ(access(runner.c_str(), X_OK), 0);

  const Outcome version = run({runner, "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "dvdtest " DVDTEST_VERSION "\n");
  // Goes beyond --version: the program runs in full, and a digest other than this one would end
  // with status 1.
  const Outcome clean =
      run({runner, "--expect-md5", "c0af631cb2efb1c47e7beeeb8d7a5b39"});
  EXPECT_EQ(clean.status, 0) << clean.err;
  EXPECT_EQ(clean.err, "");
}

TEST_F(Install, ManualPageIsCleanAndNamesEveryOption) {
  const std::string page = root + "/share/man/man1/dvdtest.1";
  if (!fs::exists("/usr/bin/groff")) {
    GTEST_SKIP() << "groff not found; install the Debian package groff-base";
  }
  // Every warning on: a clean page says nothing.
  const Outcome lint = run({"/usr/bin/groff", "-man", "-z", "-ww", page});
  EXPECT_EQ(lint.status, 0);
  EXPECT_EQ(lint.err, "");

  // The -P options turn off overstriking and escape sequences, which would otherwise split the
  // names searched for below.
  const Outcome text =
      run({"/usr/bin/groff", "-man", "-Tascii", "-P-cbou", page});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.err, "");
  const Outcome help = run({root + "/bin/dvdtest", "--help"});
  std::set<std::string> options;
  // Group 2 is the name without the character before it. "-h, --help" gives both names, while the
  // "-md5" inside "--expect-md5" is not taken, as a letter precedes it.
  static const std::regex option("(^|[ ,])(--?[a-z][a-z0-9-]*)");
  for (std::sregex_iterator it(help.out.begin(), help.out.end(), option), end;
       it != end; ++it) {
    options.insert((*it)[2]);
  }
  // Without a minimum, a pattern that matched nothing would let the loop below pass unrun.
  EXPECT_GE(options.size(), 8u);
  for (const std::string& name : options) {
    EXPECT_NE(text.out.find(name), std::string::npos)
        << "the page does not name " << name;
  }
  for (const char* section :
       {"SYNOPSIS", "OPTIONS", "FAULTS", "TRACE", "EXIT STATUS"}) {
    // The newlines on both sides accept only a heading alone at the left margin, not the word in
    // running text.
    EXPECT_NE(text.out.find(std::string("\n") + section + "\n"),
              std::string::npos)
        << section;
  }
}

}  // namespace
