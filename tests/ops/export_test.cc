// emp --export: the records as CSV, byte for byte, and read back by real
// CSV readers (Python's csv module, the sqlite3 shell).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "run_emp.h"
#include "session.h"

namespace {

using namespace emp_test;
namespace fs = std::filesystem;

const std::string header = csv_labels + "\r\n";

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
      {{"--export"}, csv_bom + header + crafted_rows},
      {{"--export", "-"}, csv_bom + header + crafted_rows},
      {{"--export", "--encoding=utf-8"}, csv_bom + header + crafted_rows},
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
      {{"--export", "out.csv"}, nullptr, csv_bom + header + crafted_rows},
      {{"--export=out.csv"}, old_csv, csv_bom + header + crafted_rows},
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

// A text holding a quote is quoted with the quote doubled, also with no
// comma beside it, so that a reader takes the field as it stands.
TEST(export, quotes_a_text_that_holds_a_quote) {
  const std::string file =
      bytes({raw({"1", "\"", 1, 0, 0, 0, 0}), raw({"2", "a\"b", 1, 0, 0, 0, 0}),
             raw({"\"", "x\"", 1, 0, 0, 0, 0})});
  outcome o = run_emp({.args = {"--export"}, .file = file});
  EXPECT_EQ(o.out, csv_bom + header +
                       "1,\"\"\"\",1,0,0,0,0,1,1\r\n"
                       "2,\"a\"\"b\",1,0,0,0,0,1,1\r\n"
                       "\"\"\"\",\"x\"\"\",1,0,0,0,0,1,1\r\n");
  EXPECT_EQ(o.status, 0);
}

TEST(export, takes_only_whole_records) {
  struct {
    std::string file;
    std::string out;
  } cases[] = {
      {"", csv_bom + header},
      {bytes(staff::zhang).substr(0, 43), csv_bom + header},
      {bytes(crafted) + bytes(staff::li).substr(0, 20),
       csv_bom + header + crafted_rows},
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
      {"--encoding=utf-8", csv_bom + header,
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
      {{"--export"}, std::nullopt, "emp: 不能打开emp.txt：不存在\n"},
      {{"-f", "none.txt", "--export", "out.csv"},
       file,
       "emp: 不能打开none.txt：不存在\n"},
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
  // Yesterday's list, which the export would have replaced, stays whole.
  for (const auto& c : cases) {
    const std::string file = workers(0, c.records);
    const std::string old_list = csv_bom + header + "7,王五,1,1,1,1,1,3,3\r\n";
    outcome o = run_emp({.args = {"--export", "out.csv"},
                         .file = file,
                         .fsize_limit = c.limit,
                         .prepare =
                             [&](const std::string& dir) {
                               write_file(dir + "/out.csv", old_list);
                             },
                         .read_back = {"out.csv"}});
    EXPECT_EQ(o.status, 1) << c.records;
    EXPECT_EQ(o.err, gbk("emp: 不能写入out.csv\n"));
    EXPECT_EQ(o.read_back["out.csv"], old_list);
    EXPECT_EQ(o.others, std::vector<std::string>{"out.csv"});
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
    EXPECT_EQ(csv.size(), (csv_bom + header + rows).size()) << target;
    EXPECT_TRUE(csv == csv_bom + header + rows) << target;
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
  EXPECT_EQ(o.out, csv_bom + header + crafted_rows);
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

// The hidden file an export writes beside out.csv before it takes the
// name: ".out.csv." and six characters.
bool hidden_beside(const std::string& name) {
  const std::string start = ".out.csv.";
  return name.size() == start.size() + 6 && name.starts_with(start) &&
         std::all_of(name.begin() + start.size(), name.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; });
}

// Runs the program in dir with args, standard output to the file out, and
// with strace's inject (a signal at a chosen call) when one is given; the
// wait status.
int run_in(const std::string& dir, const std::vector<std::string>& args,
           const std::string& out, const std::string& inject = "") {
  child c{
      .args = args,
      .env = {"LC_ALL=C", "PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=0"},
      .out_file = out,
      .dir = dir};
  if (!inject.empty()) {
    c.program = "strace";
    c.search_path = true;
    c.args = {"-f", "-qq", "-o", "/dev/null", "-e", inject, program()};
    c.args.insert(c.args.end(), args.begin(), args.end());
  }
  pid_t pid = launch(c);
  int st = 0;
  waitpid(pid, &st, 0);
  return st;
}

// A signal as the rows are written (the second write, after the header's)
// leaves yesterday's list as it was: the signals the program sees to
// leave nothing beside it, and a SIGKILL, which nothing can see to, only
// the hidden file it was writing.
TEST(export, a_signal_leaves_the_old_list_as_it_was) {
  EMP_NOT_ON_WINDOWS(not_on_windows::signals);
  EMP_NEEDS_STRACE();
  const std::string old_list = csv_bom + header + "7,王五,1,1,1,1,1,3,3\r\n";
  const int sigs[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGKILL};
  for (int sig : sigs) {
    SCOPED_TRACE(sig);
    scratch dir;
    dir.put(workers(0, 5000));
    write_file(dir.path() + "/out.csv", old_list);
    int st = run_in(dir.path(), {"--export", "out.csv"}, "/dev/null",
                    "inject=write:signal=" + std::to_string(sig) + ":when=2");
    ASSERT_TRUE(WIFSIGNALED(st)) << st;
    EXPECT_EQ(WTERMSIG(st), sig);
    EXPECT_EQ(read_file(dir.path() + "/out.csv"), old_list);
    auto others = dir.others();
    std::sort(others.begin(), others.end());
    if (sig == SIGKILL) {
      ASSERT_EQ(others.size(), 2u);
      EXPECT_TRUE(hidden_beside(others[0])) << others[0];
      EXPECT_EQ(others[1], "out.csv");
    } else {
      EXPECT_EQ(others, std::vector<std::string>{"out.csv"});
    }
    EXPECT_EQ(dir.file(), workers(0, 5000));
  }
}

// Out of memory part way (an address-space limit, tried from where the
// program can hardly start to where it has room): the export either ends
// whole or says so and leaves the old list, with nothing beside it.
TEST(export, out_of_memory_leaves_the_old_list_as_it_was) {
  EMP_NOT_ON_WINDOWS(not_on_windows::memory_limit);
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space";
#endif
#endif
  const std::string file = workers(0, 30000);
  const std::string old_list = "old\r\n";
  const std::string whole =
      run_emp({.args = {"--export"}, .file = file, .out_tail = 0}).out;
  int short_of_memory = 0;
  for (long long mb = 4; mb <= 24; mb += 2) {
    SCOPED_TRACE(mb);
    outcome o = run_emp({.args = {"--export", "out.csv"},
                         .file = file,
                         .as_limit = mb << 20,
                         .prepare =
                             [&](const std::string& dir) {
                               write_file(dir + "/out.csv", old_list);
                             },
                         .read_back = {"out.csv"}});
    EXPECT_EQ(o.others, std::vector<std::string>{"out.csv"});
    if (o.status == 0) {
      EXPECT_TRUE(o.read_back["out.csv"] == whole);
    } else {
      EXPECT_EQ(o.read_back["out.csv"], old_list) << utf8(o.out);
      if (o.out == gbk("内存不足\n")) ++short_of_memory;
    }
  }
  EXPECT_GT(short_of_memory, 0) << "no limit ran the export out of memory";
}

// The list is made no more readable than the wages it holds: at most
// emp.txt's bits, what an older list had, and what the umask leaves.
TEST(export, is_no_more_readable_than_the_data_file) {
  EMP_NOT_ON_WINDOWS(not_on_windows::permissions);
  struct {
    mode_t data;
    std::optional<mode_t> old_list;
    mode_t mask;
    mode_t csv;
  } cases[] = {
      {0600, std::nullopt, 022, 0600}, {0600, 0644, 022, 0600},
      {0640, std::nullopt, 022, 0640}, {0666, std::nullopt, 022, 0644},
      {0666, std::nullopt, 077, 0600}, {0644, 0600, 022, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.data) + " " + std::to_string(c.mask));
    scratch dir;
    dir.put(bytes(crafted));
    const std::string data = dir.path() + "/emp.txt";
    const std::string csv = dir.path() + "/out.csv";
    ASSERT_EQ(chmod(data.c_str(), c.data), 0);
    if (c.old_list) {
      write_file(csv, "old\r\n");
      ASSERT_EQ(chmod(csv.c_str(), *c.old_list), 0);
    }
    mode_t was = umask(c.mask);
    int st = run_in(dir.path(), {"--export", "out.csv"}, "/dev/null");
    umask(was);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    struct stat got {};
    ASSERT_EQ(stat(csv.c_str(), &got), 0);
    EXPECT_EQ(got.st_mode & 0777, c.csv) << std::oct << (got.st_mode & 0777);
    EXPECT_EQ(read_file(csv), csv_bom + header + crafted_rows);
  }
}

// A name that is a symbolic link stays one: the list takes the place of
// the file it leads to, beside that file.
TEST(export, writes_through_a_symbolic_link) {
  EMP_NOT_ON_WINDOWS("the list takes a Windows link's own name");
  scratch dir;
  dir.put(bytes(crafted));
  fs::create_directory(dir.path() + "/lists");
  write_file(dir.path() + "/lists/real.csv", "old\r\n");
  fs::create_symlink("lists/real.csv", dir.path() + "/out.csv");
  int st = run_in(dir.path(), {"--export", "out.csv"}, "/dev/null");
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  EXPECT_TRUE(fs::is_symlink(dir.path() + "/out.csv"));
  EXPECT_EQ(read_file(dir.path() + "/lists/real.csv"),
            csv_bom + header + crafted_rows);
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(dir.path() + "/lists"))
    beside.push_back(e.path().filename().string());
  EXPECT_EQ(beside, std::vector<std::string>{"real.csv"});
}

// Standard output under a name of the system's is standard output: the
// rows go there as they would without one, with no line of the program's
// among them, when it is a file and when it is a pipe.
TEST(export, standard_output_by_name_takes_only_the_rows) {
  EMP_NOT_ON_WINDOWS("Windows has no names for standard output");
  for (const std::string name :
       {"/dev/stdout", "/proc/self/fd/1", "/dev/fd/1"}) {
    SCOPED_TRACE(name);
    scratch dir;
    dir.put(bytes(crafted));
    const std::string out = dir.path() + "/w.csv";
    int st = run_in(dir.path(), {"--export", name}, out);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_EQ(read_file(out), csv_bom + header + crafted_rows);
    EXPECT_EQ(dir.others(), std::vector<std::string>{"w.csv"});

    outcome o = run_emp({.args = {"--export", name}, .file = bytes(crafted)});
    EXPECT_EQ(o.out, csv_bom + header + crafted_rows);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.status, 0);
  }
}

// A pipe or a device is written as it goes, and the closing line says so.
TEST(export, writes_a_pipe_and_a_device_directly) {
  EMP_NOT_ON_WINDOWS("a named pipe and /dev/null are POSIX's");
  outcome o =
      run_emp({.args = {"--export", "/dev/null"}, .file = bytes(crafted)});
  EXPECT_EQ(o.out, gbk("已导出5名职工到/dev/null\n"));
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.others, std::vector<std::string>{});

  std::string read_back;
  std::thread reader;
  o = run_emp({.args = {"--export", "pipe.csv"},
               .file = bytes(crafted),
               .prepare =
                   [&](const std::string& dir) {
                     const std::string fifo = dir + "/pipe.csv";
                     ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
                     reader = std::thread(
                         [fifo, &read_back] { read_back = read_file(fifo); });
                   },
               .inspect =
                   [&](const std::string& dir) {
                     // A program that never opened the pipe leaves the
                     // reader waiting: an open and a close let it go.
                     int fd = open((dir + "/pipe.csv").c_str(),
                                   O_WRONLY | O_NONBLOCK);
                     if (fd >= 0) close(fd);
                     reader.join();
                   }});
  EXPECT_EQ(o.out, gbk("已导出5名职工到pipe.csv\n"));
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(read_back, csv_bom + header + crafted_rows);
  EXPECT_EQ(o.others, std::vector<std::string>{"pipe.csv"});
}

}  // namespace
