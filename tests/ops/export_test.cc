// emp --export: the records as CSV, byte for byte, and read back by real
// CSV readers (Python's csv module, the sqlite3 shell).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run_emp.h"

namespace {

using namespace emp_test;
namespace fs = std::filesystem;

const std::string bom = "\xEF\xBB\xBF";
const std::string header =
    "ID,姓名,基本工资,职务工资,津贴,医疗保险,公积金,总工资,前3项工资之和\r\n";

rec raw(rec r) {
  r.raw = true;
  return r;
}

// Three records that need all of CSV: a name with a comma and a quote,
// names with blanks at their ends, texts that fill their fields, a stored
// total that is not the derived one and a sum of three that wraps.
const std::vector<rec> crafted = {
    staff::zhang,
    raw({"2", "a,b\"c", 1, 2, 3, 4, 5}),
    raw({"3", " lead", -5, 0, 0, 0, 0}),
    raw({"4", "trail ", 0, 0, 0, 0, 0}),
    raw({"12345", "0123456789A", 2147483647, 1, 0, 0, 0, 7}),
};
const std::string crafted_rows =
    "1,张三,2000,800,300,100,200,2800,3100\r\n"
    "2,\"a,b\"\"c\",1,2,3,4,5,-3,6\r\n"
    "3,\" lead\",-5,0,0,0,0,-5,-5\r\n"
    "4,\"trail \",0,0,0,0,0,0,0\r\n"
    "12345,0123456789A,2147483647,1,0,0,0,7,-2147483648\r\n";

TEST(export, writes_the_records_as_csv_to_standard_output) {
  struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--export"}, bom + header + crafted_rows},
      {{"--export", "-"}, bom + header + crafted_rows},
      {{"--export", "--encoding=utf-8"}, bom + header + crafted_rows},
      {{"--export", "--encoding=gbk"}, gbk(header + crafted_rows)},
  };
  for (const auto& c : cases) {
    outcome o = run_emp({.args = c.args, .file = bytes(crafted)});
    EXPECT_EQ(o.out, c.out) << c.args.back();
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.file, bytes(crafted));
  }
}

TEST(export, writes_a_file_and_says_how_many) {
  // An existing file's longer content is replaced, not overwritten.
  auto old_csv = [](const std::string& dir) {
    write_file(dir + "/out.csv", std::string(5000, 'x'));
  };
  struct {
    std::vector<std::string> args;
    std::function<void(const std::string&)> prepare;
    std::string csv;
  } cases[] = {
      {{"--export", "out.csv"}, nullptr, bom + header + crafted_rows},
      {{"--export=out.csv"}, old_csv, bom + header + crafted_rows},
      {{"--export", "out.csv", "--encoding=gbk"},
       old_csv,
       gbk(header + crafted_rows)},
  };
  for (const auto& c : cases) {
    outcome o = run_emp({.args = c.args,
                         .file = bytes(crafted),
                         .prepare = c.prepare,
                         .read_back = {"out.csv"}});
    EXPECT_EQ(o.out, gbk("已导出5名职工到out.csv\n"));
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.read_back["out.csv"], c.csv) << c.args.back();
    EXPECT_EQ(o.file, bytes(crafted));
  }
}

TEST(export, takes_only_whole_records) {
  struct {
    std::string file;
    std::string out;
  } cases[] = {
      {"", bom + header},
      {bytes(staff::zhang).substr(0, 43), bom + header},
      {bytes(crafted) + bytes(staff::li).substr(0, 20),
       bom + header + crafted_rows},
  };
  for (const auto& c : cases) {
    outcome o = run_emp({.args = {"--export"}, .file = c.file});
    EXPECT_EQ(o.out, c.out) << c.file.size();
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.file, c.file);
  }
}

TEST(export, shows_what_is_not_gbk_byte_for_byte_and_names_the_record) {
  // 0xFF leads nothing, 0x81 0x20 is no pair (its blank stays), and a lead
  // byte at the field's end is cut off.
  const std::string file = bytes(
      {staff::zhang, raw({"\xFF", "a\x81 b\xB0", 1, 0, 0, 0, 0}), staff::li});
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string zhang = "1,张三,2000,800,300,100,200,2800,3100\r\n";
  const std::string li = "2,李四,1000,500,300,50,80,1670,1800\r\n";
  struct {
    std::string encoding;
    std::string start;  // the byte-order mark and the header
    std::string (*text)(std::string_view);
    std::string row;
    std::string err;
  } cases[] = {
      {"--encoding=utf-8", bom + header,
       [](std::string_view s) { return std::string(s); },
       fffd + ",a" + fffd + " b" + fffd + ",1,0,0,0,0,1,1\r\n",
       "emp: 第2条记录的职工号不是GBK，已用U+FFFD代替\n"
       "emp: 第2条记录的姓名不是GBK，已用U+FFFD代替\n"},
      {"--encoding=gbk", gbk(header), gbk, "?,a? b?,1,0,0,0,0,1,1\r\n",
       "emp: 第2条记录的职工号不是GBK，已用?代替\n"
       "emp: 第2条记录的姓名不是GBK，已用?代替\n"},
  };
  for (const auto& c : cases) {
    outcome o = run_emp({.args = {"--export", c.encoding}, .file = file});
    EXPECT_EQ(o.out, c.start + c.text(zhang) + c.row + c.text(li))
        << c.encoding;
    EXPECT_EQ(o.err, gbk(c.err));
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.file, file);
  }
}

TEST(export, refuses_what_it_cannot_do) {
  const std::string file = bytes(crafted);
  struct {
    std::vector<std::string> args;
    std::optional<std::string> file;
    std::string err;
  } cases[] = {
      {{"--export", "emp.txt"},
       file,
       "emp: emp.txt就是数据文件，导出到它会毁掉其中的记录\n"},
      {{"--export", "./emp.txt"},
       file,
       "emp: ./emp.txt就是数据文件，导出到它会毁掉其中的记录\n"},
      {{"-f", "./emp.txt", "--export", "emp.txt"},
       file,
       "emp: emp.txt就是数据文件，导出到它会毁掉其中的记录\n"},
      {{"--export", "missing/out.csv"}, file, "emp: 不能写入missing/out.csv\n"},
      {{"--export", "."}, file, "emp: 不能写入.\n"},
      {{"--export"}, std::nullopt, "emp: 不能打开emp.txt\n"},
      {{"-f", "none.txt", "--export", "out.csv"},
       file,
       "emp: 不能打开none.txt\n"},
  };
  for (const auto& c : cases) {
    outcome o = run_emp({.args = c.args, .file = c.file});
    EXPECT_EQ(o.out, "") << c.args.back();
    EXPECT_EQ(o.err, gbk(c.err)) << utf8(o.err);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.file, c.file);
    EXPECT_EQ(o.others, std::vector<std::string>{});
  }
}

TEST(export, leaves_no_part_of_a_list_on_a_full_disk) {
  EMP_NOT_ON_WINDOWS(not_on_windows::file_size_limit);
  // 5,000 records take some 200 KB, which the main thread formats, and
  // 30,000 some 1.3 MB, in runs that the export's threads format: each
  // meets the limit part way through its rows.
  struct {
    int records;
    long limit;
  } cases[] = {{5000, 100000}, {30000, 700000}};
  for (const auto& c : cases) {
    const std::string file = workers(0, c.records);
    outcome o = run_emp({.args = {"--export", "out.csv"},
                         .file = file,
                         .fsize_limit = c.limit});
    EXPECT_EQ(o.status, 1) << c.records;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, gbk("emp: 不能写入out.csv\n"));
    EXPECT_EQ(o.others, std::vector<std::string>{});
    EXPECT_EQ(o.file, file);
  }
}

TEST(export, writes_a_large_file_in_its_order) {
  // More records than several runs of the export's threads, with texts
  // that are not GBK in the first run, on either side of the runs' edges
  // (8,192 records each) and in the last: the rows and the messages come
  // in the records' order.
  const int count = 3 * 8192 + 100;
  const std::vector<int> bad_names = {1, 8191, 8192, 20000, count - 1};
  const int bad_num = 16384;
  const std::string fffd = "\xEF\xBF\xBD";
  std::string file, rows, err;
  for (int i = 0; i < count; ++i) {
    rec r = worker(i);
    rec shown = r;
    if (i == bad_num) {
      r.num = "\xFF";
      shown.num = fffd;
      err += "emp: 第" + std::to_string(i + 1) +
             "条记录的职工号不是GBK，已用U+FFFD代替\n";
    }
    if (std::find(bad_names.begin(), bad_names.end(), i) != bad_names.end()) {
      r.name = "\xFF" + r.name;
      shown.name = fffd + shown.name;
      err += "emp: 第" + std::to_string(i + 1) +
             "条记录的姓名不是GBK，已用U+FFFD代替\n";
    }
    file += bytes(r);
    rows += row("%s,%s,%d,%d,%d,%d,%d,%d,", shown) +
            std::to_string(r.basic + r.post + r.allowance) + "\r\n";
  }
  for (const std::string target : {"-", "out.csv"}) {
    outcome o = run_emp(
        {.args = {"--export", target}, .file = file, .read_back = {"out.csv"}});
    std::string csv = target == "-" ? o.out : o.read_back["out.csv"];
    EXPECT_EQ(csv.size(), (bom + header + rows).size()) << target;
    EXPECT_TRUE(csv == bom + header + rows) << target;
    EXPECT_EQ(o.err, gbk(err)) << target;
    if (target != "-") {
      EXPECT_EQ(o.out,
                gbk("已导出" + std::to_string(count) + "名职工到out.csv\n"));
    }
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.file, file);
  }
}

TEST(export, reads_another_data_file_with_a_chinese_path) {
  const std::string file = bytes(crafted);
  outcome o = run_emp({.args = {"-f", "工资/数据.txt", "--export"},
                       .locale = "C.UTF-8",
                       .prepare = [&](const std::string& dir) {
                         fs::create_directory(fs::u8path(dir + "/工资"));
                         write_file(dir + "/工资/数据.txt", file);
                       }});
  EXPECT_EQ(o.out, bom + header + crafted_rows);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.file, std::nullopt);
}

// Runs a shell command line; its standard output.
std::string shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
    out.append(buf, n);
  pclose(p);
  return out;
}

// What the readers should find in the export of crafted, one line a row,
// fields between '|'.
const std::string crafted_fields =
    "ID|姓名|基本工资|职务工资|津贴|医疗保险|公积金|总工资|前3项工资之和\n"
    "1|张三|2000|800|300|100|200|2800|3100\n"
    "2|a,b\"c|1|2|3|4|5|-3|6\n"
    "3| lead|-5|0|0|0|0|-5|-5\n"
    "4|trail |0|0|0|0|0|0|0\n"
    "12345|0123456789A|2147483647|1|0|0|0|7|-2147483648\n";

TEST(export, reads_back_in_python_and_sqlite3) {
  outcome o = run_emp({.args = {"--export"}, .file = bytes(crafted)});
  ASSERT_EQ(o.status, 0);
  fs::path dir =
      fs::temp_directory_path() / ("emp-export-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string csv = (dir / "wages.csv").string();
  write_file(csv, o.out);

  std::string python = shell(
      "PYTHONIOENCODING=utf-8 python3 -c 'import csv, sys\n"
      "with open(sys.argv[1], encoding=\"utf-8-sig\", newline=\"\") as f:\n"
      "    for row in csv.reader(f): print(\"|\".join(row))' " +
      csv);
  EXPECT_EQ(python, crafted_fields);

  // The header names the table's columns.
  std::string sqlite = shell("sqlite3 :memory: '.import --csv " + csv +
                             " emp' '.headers on' 'select * from emp'");
  EXPECT_EQ(sqlite, crafted_fields);
  fs::remove_all(dir);
}

}  // namespace
