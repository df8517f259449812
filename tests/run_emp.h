// Runs the built program as its users meet it: in a fresh temporary
// directory, with scripted standard input and a prepared emp.txt, and
// returns what it printed, how it ended and what emp.txt holds afterwards.
// Also the helpers that spell out expectations: GBK text from UTF-8, and
// records built byte by byte from the file format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emp_test {

struct run {
  std::string input = "";
  std::vector<std::string> args = {};  // the program's arguments
  std::optional<std::string> file =
      std::nullopt;                   // emp.txt before the run; none if unset
  std::string locale = "C";           // LC_ALL of the child; none if empty
  std::vector<std::string> env = {};  // more of its environment, "NAME=value"
  long long fsize_limit = -1;         // RLIMIT_FSIZE of the child, if set
  long long as_limit = -1;            // RLIMIT_AS of the child (bytes), if set
  // When set, only the last out_tail bytes of the output are kept, so that
  // a listing of millions of records costs the test no memory.
  std::size_t out_tail = 0;
  bool file_is_dir = false;  // emp.txt is a directory
  int timeout_seconds = 20;
  // Last touches to the directory (owners, permission bits) before the run.
  std::function<void(const std::string& dir)> prepare = nullptr;
  int uid = -1, gid = -1;  // the child runs as this user and group, if set
};

struct outcome {
  std::string out;                  // everything written to standard output
  std::string err;                  // and to standard error
  int status = -1;                  // exit status, or -1 after a signal
  int signal = 0;                   // the signal that ended it, if any
  std::optional<std::string> file;  // emp.txt afterwards; none if missing
  std::vector<std::string> others;  // other files left in the directory
};

outcome run_emp(const run& r);

// The bytes of the file at path (empty when it cannot be read), and a file
// written with exactly these bytes.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// text in GBK; text is UTF-8 as written in the tests.
std::string gbk(std::string_view utf8);
// text in UTF-8 from GBK, for messages of failing tests.
std::string utf8(std::string_view gbk_text);

// One 44-byte record, laid out from the format's table: num at 0 (5
// bytes), name at 5 (11), then basic, post, fund, medical, allowance,
// total and sum3 as little-endian 32-bit integers. Texts are UTF-8 and are
// stored as GBK. total and sum3 are derived unless given.
struct rec {
  std::string num;
  std::string name;
  std::int32_t basic = 0, post = 0, allowance = 0, medical = 0, fund = 0;
  std::optional<std::int32_t> total = std::nullopt, sum3 = std::nullopt;
  bool raw = false;  // num and name are stored bytes, not UTF-8
};
std::string bytes(const rec& r);
std::string bytes(const std::vector<rec>& rs);

// Employee i of a large staff: ASCII texts that differ from one to the
// next, so that a file shows every record in its place; the numbers repeat
// every 10,000.
rec worker(int i);
// Employees from to to - 1 as a clerk types them, seven fields a line, and
// as the file stores them.
std::string workers_typed(int from, int to);
std::string workers(int from, int to);

// Whether got is want with one of its 44-byte records written twice, the
// second copy right after the first: what a delete that moves the records
// after the deleted one forward leaves when it stops half way, or before
// it cuts the file to its new length. With torn, that second copy may also
// be cut at a 4096-byte boundary of the file, its front already the next
// record's: a SIGKILL stops a write between two pages.
bool one_record_twice(std::string_view got, std::string_view want,
                      bool torn = false);

// The eleven banner rows and the choice prompt, as GBK.
std::string banner();

}  // namespace emp_test
