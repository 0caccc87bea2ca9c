/*
 * Feeds checksum lists to a line reader, checks the paths, digests, line numbers and errors it
 * returns, and then has md5sum judge the same kind of list. The parse helper drives every test: it
 * begins a reader over a private copy of the text and asks for lines until the end. The fixture
 * makes a real file for each name whose digest it gives out, so building a list also puts in place
 * the files md5sum will open.
 */
#include "standin/core/options/check_list.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "unittests/support/md5_hex.h"
#include "unittests/standin/run_record_fixture.h"

namespace standin {
namespace {

// Entries and paths grow together, so one index serves both; an error is tied to the text only by
// the line number in its message.
struct Parsed {
  std::vector<CheckEntry> entries;
  std::vector<std::string> paths;
  std::vector<std::string> errors;
};

Parsed parse(std::string text) {
  Parsed out;
  std::vector<char> buffer(text.begin(), text.end());
  // The spare byte is not NUL and lies outside the size passed on, so a path ending with the text
  // is NUL-ended only if the reader writes there.
  buffer.push_back('\x7f');  // the byte the reader may overwrite
  // Growing the outer vector moves the inner ones but leaves their bytes in place, so entries from
  // earlier calls stay valid. The reader gets the kept copy because the local buffer dies on
  // return.
  static std::vector<std::vector<char>> keep;  // entries point into it
  keep.push_back(buffer);
  CheckListReader reader;
  checkListBegin(&reader, keep.back().data(), text.size());
  for (;;) {
    CheckEntry entry;
    char error[200] = "";
    const CheckLine line = checkListNext(&reader, &entry, error, sizeof error);
    if (line == CheckLine::End) break;
    if (line == CheckLine::Malformed) {
      out.errors.push_back(error);
    } else {
      out.entries.push_back(entry);
      out.paths.emplace_back(entry.path, entry.pathLength);
    }
  }
  return out;
}

constexpr const char* D = "0123456789abcdef0123456789ABCDEF";
const std::string DL = "0123456789abcdef0123456789abcdef";

TEST(CheckList, ReadsEveryFormMd5sumWrites) {
  const std::string d = D;
  // Each line is a list of its own, so the separator form one case settles cannot carry over to
  // the next. A tagged line splits at its last ") = ", so the odd name keeps the first one. After
  // a digest and two blanks, the first blank separates and the second is the path.
  const struct {
    std::string line;
    const char* path;  // null: malformed
  } cases[] = {
      {d + "  disc.iso", "disc.iso"},
      {d + " *disc.iso", "disc.iso"},
      {d + " disc.iso", "disc.iso"},
      {d + "\tdisc.iso", "disc.iso"},
      {"  " + d + "  disc.iso", "disc.iso"},
      {d + "  with  spaces ", "with  spaces "},
      {d + "  /dev/sr0", "/dev/sr0"},
      {d + "  crlf.iso\r", "crlf.iso"},
      {"MD5 (tagged.iso) = " + d, "tagged.iso"},
      {"MD5 (odd) = (name).iso) = " + d, "odd) = (name).iso"},
      {"\\" + d + "  a\\nb\\\\c\\rd", "a\nb\\c\rd"},
      {"\\MD5 (a\\nb) = " + d, "a\nb"},
      {d + "  back\\slash", "back\\slash"},  // not escaped: as it stands
      {d, nullptr},
      {d + "  ", " "},  // md5sum reads it so too
      {d + " *", "*"},  // one character: the reversed form
      {d + "x disc.iso", nullptr},
      {d.substr(0, 31) + "  disc.iso", nullptr},
      {"0123456789abcdef0123456789abcdeg  disc.iso", nullptr},
      {"\\" + d + "  bad\\q", nullptr},
      {"\\" + d + "  ends\\", nullptr},
      {"MD5 (x) = 0123", nullptr},
      {"MD5 (x) " + d, nullptr},
      {"SHA1 (x) = " + d, nullptr},
      {"   ", nullptr},
      {d + "  nul" + std::string(1, '\0') + "byte", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const Parsed parsed = parse(c.line + "\n");
    if (c.path == nullptr) {
      ASSERT_EQ(parsed.errors.size(), 1u);
      EXPECT_EQ(parsed.errors[0].rfind("line 1: ", 0), 0u) << parsed.errors[0];
      EXPECT_TRUE(parsed.entries.empty());
    } else {
      ASSERT_EQ(parsed.paths.size(), 1u) << parsed.errors[0];
      EXPECT_EQ(parsed.paths[0], c.path);
      // The string stops at the first NUL, so the reader must have ended the path itself. In the
      // escaped case ten characters shrink to seven, and the end has to move with them.
      EXPECT_EQ(std::string(parsed.entries[0].path), c.path);  // NUL-ended
      EXPECT_STREQ(parsed.entries[0].digest, DL.c_str());
      EXPECT_EQ(parsed.entries[0].line, 1u);
    }
  }
}

TEST(CheckList, NamesTheLineOfEachBadOneAndGoesOn) {
  const std::string d = D;
  const Parsed parsed =
      parse("# my discs\n\n" + d + "  one.iso\nbad line\n" + d +
            "  two.iso\r\n\n" + d + "  three.iso");  // no newline at the end
  EXPECT_EQ(parsed.paths,
            (std::vector<std::string>{"one.iso", "two.iso", "three.iso"}));
  ASSERT_EQ(parsed.entries.size(), 3u);
  // Comments, blank lines and bad lines count towards the numbers though they give no entry: the
  // bad line is 4 and a blank one is 6, so the last disc is on 7.
  EXPECT_EQ(parsed.entries[0].line, 3u);
  EXPECT_EQ(parsed.entries[1].line, 5u);
  EXPECT_EQ(parsed.entries[2].line, 7u);
  EXPECT_EQ(
      parsed.errors,
      (std::vector<std::string>{"line 4: not a checksum line (DIGEST  PATH)"}));
  EXPECT_TRUE(parse("").entries.empty());
  EXPECT_TRUE(parse("").errors.empty());
}

// md5sum -c itself reads the same lists: the lines it calls improperly
// formatted are the ones named here, and for every other line it opens the
// file at the path read here and finds its digest right.
class Md5sumReads : public ::testing::Test {
 protected:
  // The digest of a file made for `name`.
  std::string digestOf(const std::string& name) {
    // The contents differ with the name, so md5sum finds a digest right only if it opened the file
    // meant. Callers pass the decoded name, with a real newline, and put the escaped spelling in
    // the list.
    const std::string contents = "contents of " + name;
    dir_.file(name, contents);
    return testsupport::md5Hex(contents.data(), contents.size());
  }

  void expectSameAsMd5sum(const std::string& list,
                          const std::set<std::string>& paths,
                          const std::set<uint32_t>& badLines) {
    constexpr const char* MD5SUM = "/usr/bin/md5sum";
    if (!fixture::haveTool(MD5SUM)) GTEST_SKIP() << "no md5sum";
    dir_.file("discs.md5", list);
    const Parsed parsed = parse(list);
    EXPECT_EQ(std::set<std::string>(parsed.paths.begin(), parsed.paths.end()),
              paths);
    std::set<uint32_t> ours;
    for (const std::string& e : parsed.errors)
      ours.insert(static_cast<uint32_t>(std::stoul(e.substr(5))));
    EXPECT_EQ(ours, badLines);

    // Names in the list are relative, so md5sum must run in the directory that holds the files.
    // Without --warn it would only total the bad lines, not say where they are.
    const auto outcome =
        fixture::runTool({"/bin/sh", "-c",
                          "cd '" + dir_.path() + "' && exec " + MD5SUM +
                              " -c --warn discs.md5"});
    std::set<uint32_t> theirs;
    const std::regex warning(R"(discs\.md5: (\d+): improperly formatted)");
    for (std::sregex_iterator it(outcome.err.begin(), outcome.err.end(),
                                 warning);
         it != std::sregex_iterator(); ++it)
      theirs.insert(static_cast<uint32_t>(std::stoul((*it)[1])));
    EXPECT_EQ(theirs, badLines) << outcome.err;
    // Verdicts are counted, not matched by name, because md5sum prints a name holding a newline in
    // escaped form.
    size_t oks = 0;
    for (size_t at = 0;
         (at = outcome.out.find(": OK\n", at)) != std::string::npos; ++at)
      ++oks;
    EXPECT_EQ(oks, paths.size()) << outcome.out << outcome.err;
    EXPECT_EQ(outcome.out.find("FAILED"), std::string::npos) << outcome.out;
  }

  fixture::TempDir dir_;
};

TEST_F(Md5sumReads, ListsInMd5sumsOwnForm) {
  std::string upper = digestOf("upper.iso");
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  const std::string list =
      digestOf("plain.iso") + "  plain.iso\n" +         // 1
      digestOf("star.iso") + " *star.iso\n" +           // 2
      digestOf("one.iso") + " one.iso\n" +              // 3: other form
      digestOf("tab.iso") + "\ttab.iso\n" +             // 4: other form
      "MD5 (tagged.iso) = " + digestOf("tagged.iso") +  // 5
      "\n\\" + digestOf("a\nb") + "  a\\nb\n" +         // 6
      "\\" + digestOf("back\\c") + "  back\\\\c\n" +    // 7
      "# a comment\n" +                                 // 8
      digestOf("sp ace.iso") + "  sp ace.iso\n" +       // 9
      digestOf("crlf.iso") + "  crlf.iso\r\n" +         // 10
      "not a line\n" +                                  // 11
      upper + "  upper.iso\n" +                         // 12
      "\\" + digestOf("x") + "  bad\\q\n" +             // 13
      digestOf("x").substr(1) + "  short\n" +           // 14
      "  " + digestOf("MD5 (x)") + "  MD5 (x)\n";       // 15
  expectSameAsMd5sum(list,
                     {"plain.iso", "star.iso", "tagged.iso", "a\nb", "back\\c",
                      "sp ace.iso", "crlf.iso", "upper.iso", "MD5 (x)"},
                     {3, 4, 11, 13, 14});
}

TEST_F(Md5sumReads, ListsInBsdsReversedForm) {
  const std::string list =
      digestOf("one.iso") + " one.iso\n" +              // 1: decides
      digestOf(" lead.iso") + "  lead.iso\n" +          // 2: a leading space
      digestOf("tab.iso") + "\ttab.iso\n" +             // 3
      digestOf("*star") + " *star\n" +                  // 4: a leading *
      "MD5 (tagged.iso) = " + digestOf("tagged.iso") +  // 5
      "\n" + digestOf("z") + " z\n";                    // 6: one character
  expectSameAsMd5sum(
      list, {"one.iso", " lead.iso", "tab.iso", "*star", "tagged.iso", "z"},
      {});
}

}  // namespace
}  // namespace standin
