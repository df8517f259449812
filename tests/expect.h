// The helpers that spell out what a test expects: GBK text from UTF-8,
// records built byte by byte from the file format, whole files. Portable:
// the unit tests use them on Windows too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emp_test {

// The bytes of the file at path (empty when it cannot be read), and a file
// written with exactly these bytes.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// How often text occurs in in, apart.
int count(const std::string& in, const std::string& text);

// text in GBK; text is UTF-8 as written in the tests.
std::string gbk(std::string_view utf8);
// text in UTF-8 from GBK, for messages of failing tests.
std::string utf8(std::string_view gbk_text);

// One 44-byte record, encoded as record_bytes.h lays it out. Texts are
// UTF-8 and are stored as GBK. total and sum3 are derived unless given.
struct rec {
  std::string num;
  std::string name;
  std::int32_t basic = 0, post = 0, allowance = 0, medical = 0, fund = 0;
  std::optional<std::int32_t> total = std::nullopt, sum3 = std::nullopt;
  bool raw = false;  // num and name are stored bytes, not UTF-8
};
// r with its texts stored as the bytes they stand in.
rec raw(rec r);
std::string bytes(const rec& r);
std::string bytes(const std::vector<rec>& rs);
// r as the program prints it with the printf format fmt, which takes num
// and name (%s: GBK, or the stored bytes of a raw record), the five wages
// and the total (%d): r's stored total, else the sum the program makes,
// wrapped to 32 bits as it wraps it.
std::string row(const char* fmt, const rec& r);
// r's number, name and five wages as a clerk types them (UTF-8), each
// followed by a blank.
std::string as_typed(const rec& r);

// A CSV list's byte order mark, and its line of labels without the line
// end, as an export writes them and an import takes them.
inline const std::string csv_bom = "\xEF\xBB\xBF";
inline const std::string csv_labels =
    "ID,姓名,基本工资,职务工资,津贴,医疗保险,公积金,总工资,前3项工资之和";

// The staff most dialogues start from or type.
namespace staff {
inline const rec zhang{"1", "张三", 2000, 800, 300, 100, 200};
inline const rec li{"2", "李四", 1000, 500, 300, 50, 80};
inline const rec wang{"3", "王五", 3000, 900, 400, 150, 250};
inline const rec zhao{"4", "赵六", 1500, 600, 200, 60, 90};
}  // namespace staff

// A second staff of four, for the dialogues that change one of several:
// b's fund and c's allowance are odd, so that a listing's averages show
// whether they were cut to whole numbers.
namespace abcd {
inline const rec a{"1", "张三", 2000, 800, 300, 100, 200};
inline const rec b{"2", "李四", 3000, 900, 400, 120, 251};
inline const rec c{"3", "王五", 2500, 700, 355, 90, 150};
inline const rec d{"4", "孙七", 1800, 600, 200, 70, 90};
}  // namespace abcd

// Whole dialogues, as typed, of the four operations that write, over the
// staff {zhang, li, wang}: each changes the file once, then quits. enter
// and add append zhao, modify makes wang's wages 3100 and 900, delete
// takes li out.
namespace dialogue {
inline const std::string enter = "1 1 4 赵六 1500 600 200 60 90 8";
inline const std::string add = "7 1 4 赵六 1500 600 200 60 90 0 8";
inline const std::string modify = "4 3 3 王五 3100 900 400 150 250 8";
inline const std::string dele = "3 李四 1 0 8";
}  // namespace dialogue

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

// The program's messages that many tests expect, as GBK.
inline const std::string choice_prompt = gbk("输入你的选择（1-8）:");
inline const std::string farewell = gbk("*******欢迎下次使用！*******");
inline const std::string again = gbk("继续请按1，不继续请按0\n");
inline const std::string go_on = gbk("\n继续删除按1，不再删除按0\n");
inline const std::string bad_number = gbk("输入的不是整数，请重新输入\n");
inline const std::string write_failed = gbk("文件读写错误!\n");
inline const std::string changed =
    gbk("emp.txt已被其他程序改动，这次改动没有写入\n");
inline const std::string no_file = gbk("不能打开文件\n");
inline const std::string no_emp_file = gbk("不能打开emp文件\n");
inline const std::string cannot_create = gbk("不能建立emp文件\n");
// The headings of the listings: h1 of browse and delete (without its
// newline), h2 of modify, h3 of search.
inline const std::string h1 = gbk(
    "ID    姓名    基本工资   职务工资   津贴      医疗保险     公积金      "
    "总工资");
inline const std::string h2 =
    gbk("ID      姓名    基本工资  职务工资  津贴       医疗保险  公积金    "
        "总工资\n");
inline const std::string h3 =
    gbk("ID     姓名   基本工资 职务工资 津贴    医疗保险  公积金  总工资\n");
// The row of a record under h1, for row(), and that row of r with the line
// of its sum of the first three items after it, summed in 32 bits.
inline constexpr const char* listing_row =
    "%-6s%-6s   %-8d   %-8d   %-8d   %-8d    %-8d     %-8d\n";
std::string listed(const rec& r);

// A rollback journal as docs/file-format.md lays it out: written by a
// system of kind (1 POSIX, 2 Windows) for the file (volume, id) of length
// bytes, saving the bytes saved from offset at, of a change that leaves
// the bytes left just before at (at most 1 MB), writes the bytes wrote from at
// on (kept in the journal unless moves says they are the saved ones from at +
// moves), and makes the file after bytes long (-1: at + wrote's size). With
// torn, its checksum is off by one, as a journal a crash cut short. Its name
// beside emp.txt is journal_name.
struct journal_of {
  std::uint32_t kind = 1;
  std::uint64_t volume = 0, id = 0;
  std::uint64_t length = 0, at = 0;
  std::string saved;
  bool torn = false;
  std::string left = "", wrote = "";
  long long after = -1;
  std::uint64_t moves = 0;
};
std::string journal(const journal_of& j);
inline const std::string journal_name = ".emp.txt.journal";

}  // namespace emp_test
