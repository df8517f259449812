// The records out and back in: a file exported and then imported into an
// empty one is the same file, byte for byte, in either encoding.
#include <gtest/gtest.h>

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

}  // namespace
