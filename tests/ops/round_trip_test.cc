// The records out and back in: a file exported and then imported into an
// empty one is the same file, byte for byte, in either encoding.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "run_emp.h"

namespace {

using namespace emp_test;
using namespace emp_test::staff;

struct trip_case {
  const char* what;
  std::string file;
  std::size_t whole;  // the bytes that come back: the whole records
};

// What --export writes of file, and what --import then makes of it in an
// empty file, with the encoding option given.
std::string there_and_back(const std::string& file,
                           const std::vector<std::string>& encoding) {
  std::vector<std::string> args = {"--export", "a.csv"};
  args.insert(args.end(), encoding.begin(), encoding.end());
  outcome o = run_emp({.args = args, .file = file, .read_back = {"a.csv"}});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.file, file) << "an export never writes";
  const std::string csv = o.read_back["a.csv"];

  // The file's own numbers used twice come back as they were.
  args = {"-f", "new.dat", "--import", "a.csv", "--allow-duplicates"};
  args.insert(args.end(), encoding.begin(), encoding.end());
  o = run_emp(
      {.args = args,
       .prepare =
           [&](const std::string& dir) { write_file(dir + "/a.csv", csv); },
       .read_back = {"new.dat"}});
  EXPECT_EQ(o.status, 0) << utf8(o.err);
  return o.read_back["new.dat"];
}

TEST(round_trip, export_then_import_gives_the_same_bytes) {
  const std::string torn = bytes({zhang, li}) + bytes(wang).substr(0, 30);
  const trip_case cases[] = {
      {"an empty file", "", 0},
      {"one record", bytes(zhang), 44},
      {"Chinese and ASCII names",
       bytes({zhang, rec{"A7", "Smith", 1, 2, 3, 4, 5}, li}), 132},
      // Extremes whose total and sum still fit: an import refuses a
      // wrapped one, as entry does.
      {"negative and extreme wages",
       bytes({rec{"1", "a", -2147483647 - 1, 2147483647, 0, -1, 1},
              rec{"2", "b", 2147483647, -2147483647 - 1, 2147483647,
                  -2147483647 - 1, 2147483647}}),
       88},
      {"4-byte numbers and 10-byte names",
       bytes({rec{"9999", "张三李四王", 1, 2, 3, 4, 5},
              rec{"ABCD", "abcdefghij", 6, 7, 8, 9, 10}}),
       88},
      {"a torn tail", torn, 88},
      {"numbers used twice", bytes({zhang, li, zhang, zhang}), 176},
      {"texts holding a quote and no comma",
       bytes({rec{"1", "\""}, rec{"2", "a\"b"}, rec{"\"", "q\"\""}}), 132},
  };
  for (const auto& c : cases) {
    for (const auto& encoding :
         std::vector<std::vector<std::string>>{{}, {"--encoding=gbk"}}) {
      SCOPED_TRACE(std::string(c.what) +
                   (encoding.empty() ? " in UTF-8" : " in GBK"));
      std::string back = there_and_back(c.file, encoding);
      EXPECT_TRUE(back == c.file.substr(0, c.whole))
          << back.size() << " bytes back of " << c.whole;
    }
  }
}

// Whether a spreadsheet program to open the list in is installed: the
// one of Debian's libreoffice-calc-nogui, run without a screen.
bool have_spreadsheet() {
  return std::system("command -v soffice >/dev/null 2>&1") == 0;
}

// The list as a clerk sends it through a spreadsheet: opened with the
// columns of 职工号 and 姓名 as Text (the rest as Standard), and saved
// back as CSV in UTF-8, with a profile of its own in dir so that runs at
// once do not share one. The saved bytes, or nullopt when none came.
std::optional<std::string> through_spreadsheet(const std::string& dir,
                                               const std::string& csv) {
  write_file(dir + "/sheet.csv", csv);
  // Comma, quote, UTF-8 (76), from line 1; columns 1 and 2 Text (2).
  const std::string command =
      "cd '" + dir + "' && HOME='" + dir +
      "' timeout 120 soffice -env:UserInstallation=file://" + dir +
      "/profile --headless --infilter=CSV:44,34,76,1,1/2/2/2 "
      "--convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,"
      "true,false' --outdir out sheet.csv >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  std::string out = dir + "/out/sheet.csv";
  if (!std::ifstream(out)) return std::nullopt;
  return read_file(out);
}

// An export opened in a real spreadsheet with Text columns and saved back
// as UTF-8 CSV imports into an empty file byte for byte: leading zeros,
// numbers a sheet would take for a number, a formula or a date, Chinese
// names, a comma and a quote.
TEST(round_trip, through_a_spreadsheet_and_back) {
  if (!have_spreadsheet())
    GTEST_SKIP() << "no spreadsheet program (soffice, in Debian's "
                    "libreoffice-calc-nogui) to open the list in";
  const std::string file = bytes(
      {rec{"0004", "张三", 2000, 800, 300, 100, 200},
       rec{"007", "a,b\"c", 1, 2, 3, 4, 5}, rec{"1E5", "李四", -5, 0, 0, 0, 0},
       rec{"0012", "\"", 2147483647, 0, 0, 0, 0},
       rec{"=1+1", "王五", 1, 2, 3, 4, 5},
       rec{"1/2", "0123456789", 1, 2, 3, 4, 5},
       rec{"12", "Smith", 0, 0, 0, 0, -5}, rec{"-0", "00", 0, 0, 0, 0, 0}});
  std::optional<std::string> saved;
  outcome o = run_emp({.args = {"--export", "wages.csv"},
                       .file = file,
                       .inspect = [&](const std::string& dir) {
                         saved = through_spreadsheet(
                             dir, read_file(dir + "/wages.csv"));
                       }});
  ASSERT_EQ(o.status, 0);
  ASSERT_TRUE(saved) << "the spreadsheet saved nothing";
  o = run_emp({.args = {"-f", "new.dat", "--import", "back.csv"},
               .prepare =
                   [&](const std::string& dir) {
                     write_file(dir + "/back.csv", *saved);
                   },
               .read_back = {"new.dat"}});
  EXPECT_EQ(o.status, 0) << utf8(o.err) << *saved;
  EXPECT_TRUE(o.read_back["new.dat"] == file) << *saved;
}

}  // namespace
