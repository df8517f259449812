// The fault table: every operation that writes, against every way the file,
// the directory or the disk can fail it, and the operations that only read
// against a missing file. Each case checks how the program ended, what it
// said and what emp.txt holds afterwards.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "run_emp.h"

namespace {

using namespace emp_test;
using namespace emp_test::staff;

const rec wang2{"3", "王五", 3100, 900, 400, 150, 250};

// The four writing operations, each as one whole dialogue that changes the
// start file {zhang, li, wang} and quits, and the three that only read,
// each as a dialogue that reads it.
enum class op { enter, add, modify, dele, search, count, browse };
const char* name_of(op o) {
  switch (o) {
    case op::enter: return "enter";
    case op::add: return "add";
    case op::modify: return "modify";
    case op::dele: return "delete";
    case op::search: return "search";
    case op::count: return "count";
    case op::browse: return "browse";
  }
  return "";
}
std::string dialogue(op o) {
  switch (o) {
    case op::enter: return gbk(dialogue::enter);
    case op::add: return gbk(dialogue::add);
    case op::modify: return gbk(dialogue::modify);
    case op::dele: return gbk(dialogue::dele);
    case op::search: return "2 1 8";
    case op::count: return "5 8";
    case op::browse: return "6 8";
  }
  return "";
}
const std::string start = bytes({zhang, li, wang});
// What each dialogue leaves when it works: appended, replaced, taken out.
std::string changed(op o, const std::string& before) {
  switch (o) {
    case op::enter:
    case op::add: return before + bytes(zhao);
    case op::modify:
      return before.substr(0, 88) + bytes(wang2) + before.substr(132);
    case op::dele: return bytes({zhang, wang});
    default: return before;
  }
}

const std::string cannot_save = gbk("错误！\n");
// The open failures: message and exit status of each operation.
struct open_failure {
  std::string says;
  int status;
};
open_failure cannot_open(op o) {
  switch (o) {
    case op::enter: return {cannot_create, 1};
    case op::add: return {no_emp_file, 0};
    case op::modify: return {gbk("不能 打开emp文件\n"), 1};
    case op::dele: return {no_file, 0};
    case op::search: return {no_emp_file, 1};
    case op::count: return {no_emp_file, 1};
    case op::browse: return {no_file, 0};
  }
  return {};
}

struct fault_case {
  std::string name;
  run setup;
  int status = 0;
  // A message the output must hold; with fatal, the output is exactly the
  // banner and this message.
  std::string says;
  bool fatal = false;
  std::optional<std::string> file;    // emp.txt afterwards; none if missing
  bool as_user = false;               // needs an unprivileged user
  const char* not_in_wine = nullptr;  // why wine cannot show it, if so
};

std::ostream& operator<<(std::ostream& os, const fault_case& c) {
  return os << c.name;
}

// An unprivileged user to run the program as: nobody when this runs as
// root (which permission bits do not stop), or this user itself.
struct user {
  int uid = -1, gid = -1;
  bool usable = true;
};
const user& unprivileged() {
  static const user found = [] {
    user u;
    if (geteuid() != 0) return u;
    const passwd* pw = getpwnam("nobody");
    if (!pw) return user{-1, -1, false};
    u.uid = static_cast<int>(pw->pw_uid);
    u.gid = static_cast<int>(pw->pw_gid);
    // Can that user run the built program at all?
    pid_t pid = launch({.program = "/usr/bin/test",
                        .args = {"-x", emp_test::program()},
                        .before_exec = [&u] {
                          return setgid(u.gid) == 0 && setuid(u.uid) == 0;
                        }});
    int st = 0;
    waitpid(pid, &st, 0);
    u.usable = WIFEXITED(st) && WEXITSTATUS(st) == 0;
    return u;
  }();
  return found;
}

// The directory and the file as the unprivileged user finds them.
enum class access_to { read_write, read_only, write_only };
std::function<void(const std::string&)> perms(bool dir_writable,
                                              access_to file) {
  return [=](const std::string& dir) {
    const user& u = unprivileged();
    bool root = geteuid() == 0;
    std::string data = dir + "/emp.txt";
    // Root owns what the user may not write; the user owns the rest.
    if (root && dir_writable) chown(dir.c_str(), u.uid, u.gid);
    chmod(dir.c_str(), dir_writable || root ? 0755 : 0555);
    if (access(data.c_str(), F_OK) != 0) return;
    mode_t mode = file == access_to::write_only ? 0200 : 0644;
    if (file == access_to::read_only && !root) mode = 0444;
    if (root && file != access_to::read_only) chown(data.c_str(), u.uid, u.gid);
    chmod(data.c_str(), mode);
  };
}

std::string random_bytes(std::size_t n) {
  std::mt19937 gen(44);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

std::vector<fault_case> cases() {
  std::vector<fault_case> cs;
  const op all[] = {op::enter, op::add, op::modify, op::dele};
  for (op o : all) {
    std::string n = name_of(o);
    run r{.input = dialogue(o), .file = start};
    auto with = [&](auto change) {
      run c = r;
      change(c);
      return c;
    };

    // The write cannot complete: the file may not grow past the limit, and
    // no write may reach past it even inside the file. For the in-place
    // modify of the last record the limit falls at its start (nothing
    // written) and in its middle (the write stops half way); a delete of
    // the second record moves the third to offset 44, which a limit of 0
    // stops at once and one of 50 half way.
    std::vector<long long> limits = {132, 140};
    if (o == op::modify) limits = {88, 110};
    if (o == op::dele) limits = {0, 50};
    for (long long lim : limits)
      cs.push_back({n + "_file_too_large_" + std::to_string(lim),
                    with([&](run& c) { c.fsize_limit = lim; }), 0, write_failed,
                    false, start});
    // A delete only shrinks the file: a limit at its length stops nothing.
    if (o == op::dele)
      cs.push_back({n + "_file_size_limit_at_its_length",
                    with([&](run& c) { c.fsize_limit = 132; }), 0, "", false,
                    changed(o, start)});

    // No file: entering and appending create it; the others cannot open.
    run none = with([](run& c) { c.file = std::nullopt; });
    if (o == op::enter || o == op::add)
      cs.push_back({n + "_file_missing", none, 0, "", false, bytes(zhao)});
    else
      cs.push_back({n + "_file_missing", none, cannot_open(o).status,
                    cannot_open(o).says, true, std::nullopt});

    cs.push_back({n + "_file_is_a_directory", with([](run& c) {
                    c.file = std::nullopt;
                    c.file_is_dir = true;
                  }),
                  cannot_open(o).status, cannot_open(o).says, true,
                  std::nullopt});
    // No regular file either: a pipe would wait for a writer for ever, a
    // device such as /dev/zero would never end.
    cs.push_back({n + "_file_is_a_pipe", with([](run& c) {
                    c.file = std::nullopt;
                    c.prepare = [](const std::string& dir) {
                      mkfifo((dir + "/emp.txt").c_str(), 0644);
                    };
                    c.timeout_seconds = 5;
                  }),
                  cannot_open(o).status, cannot_open(o).says, true,
                  std::nullopt});
    cs.push_back({n + "_file_is_dev_zero", with([](run& c) {
                    c.file = std::nullopt;
                    c.prepare = [](const std::string& dir) {
                      symlink("/dev/zero", (dir + "/emp.txt").c_str());
                    };
                    c.timeout_seconds = 5;
                  }),
                  cannot_open(o).status, cannot_open(o).says, true,
                  std::nullopt});

    // Permissions, for a user they apply to.
    auto as = [&](std::optional<std::string> file, bool dir_writable,
                  access_to a) {
      return with([&](run& c) {
        c.file = file;
        c.prepare = perms(dir_writable, a);
        c.uid = unprivileged().uid;
        c.gid = unprivileged().gid;
      });
    };
    // A directory that cannot be written: every operation needs only the
    // file, a delete too, which then writes the file in place.
    run ro_dir = as(start, false, access_to::read_write);
    cs.push_back({n + "_directory_not_writable", ro_dir, 0, "", false,
                  changed(o, start), true});
    run ro_dir_none = as(std::nullopt, false, access_to::read_write);
    cs.push_back({n + "_directory_not_writable_no_file", ro_dir_none,
                  cannot_open(o).status, cannot_open(o).says, true,
                  std::nullopt, true});
    // A file that may be read but not written is not changed; a delete,
    // which opens it for writing at the end of its pass, says so and ends.
    run ro_file = as(start, true, access_to::read_only);
    if (o == op::dele)
      cs.push_back(
          {n + "_file_read_only", ro_file, 0, cannot_save, false, start, true});
    else
      cs.push_back({n + "_file_read_only", ro_file, cannot_open(o).status,
                    cannot_open(o).says, true, start, true});
    // A file that may be written but not read: entering appends to it.
    run wo_file = as(start, true, access_to::write_only);
    if (o == op::enter)
      cs.push_back({n + "_file_write_only", wo_file, 0, "", false,
                    changed(o, start), true,
                    "wine opens the Unix file for reading too when asked "
                    "for its attributes, as CreateFileW always asks"});
    else
      cs.push_back({n + "_file_write_only", wo_file, cannot_open(o).status,
                    cannot_open(o).says, true, start, true});
    // A sticky directory that anyone may write in, and a file of root's
    // that anyone may write: the user may write the file but not replace
    // or remove it, and cannot give a new file root's ownership, so every
    // change is written in the file where it is (which then also keeps its
    // owner and mode).
    run sticky = with([](run& c) {
      c.prepare = [](const std::string& dir) {
        chmod(dir.c_str(), 01777);
        chmod((dir + "/emp.txt").c_str(), 0666);
      };
      c.uid = unprivileged().uid;
      c.gid = unprivileged().gid;
    });
    cs.push_back({n + "_sticky_directory_file_of_root", sticky, 0, "", false,
                  changed(o, start), true});

    // What the file holds. A torn tail: the first 20 bytes of a record.
    std::string tail = bytes(rec{"9", "孙七", 1, 2, 3, 4, 5}).substr(0, 20);
    std::string torn_after =
        o == op::modify ? changed(o, start) + tail : changed(o, start);
    cs.push_back({n + "_torn_file",
                  with([&](run& c) { c.file = start + tail; }), 0, "", false,
                  torn_after});

    // Records that hold nothing a dialogue can name: zeros, random bytes,
    // texts without a zero byte, texts that are no GBK. They come through
    // every operation byte for byte.
    const std::string odd_files[] = {
        std::string(132, '\0'),
        random_bytes(5 * 44),
        bytes(rec{.num = "ABCDE", .name = "ABCDEFGHIJK", .raw = true}) +
            bytes(rec{.num = "\xff\xff\xff\xff\xff",
                      .name = "\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8a\x8b",
                      .basic = -1,
                      .raw = true}),
        bytes(rec{.num = "\x80", .name = "\xff\xfe\x81", .raw = true}) +
            bytes(rec{.num = "7", .name = "\xa1", .raw = true}),
    };
    const char* odd_names[] = {"zeros", "random_bytes", "texts_without_zero",
                               "texts_not_gbk"};
    for (int i = 0; i < 4; ++i) {
      const std::string& f = odd_files[i];
      std::string after = f;  // nothing in it to modify or delete
      if (o == op::enter || o == op::add) after = f + bytes(zhao);
      cs.push_back({n + "_" + odd_names[i], with([&](run& c) { c.file = f; }),
                    0, "", false, after});
      // Among named records, they stay as they were around the change.
      std::string mixed = bytes(zhang) + f + bytes({li, wang});
      std::string mixed_after = o == op::dele ? bytes(zhang) + f + bytes(wang)
                                : o == op::modify
                                    ? bytes(zhang) + f + bytes({li, wang2})
                                    : mixed + bytes(zhao);
      for (const char* locale : {"C", "C.UTF-8"}) {
        run m = with([&](run& c) {
          c.file = mixed;
          c.locale = locale;
          if (c.locale != "C") c.input = utf8(c.input);
        });
        // The listings of modify and delete show a text that is no GBK
        // as it is to a GBK terminal, with a replacement character to a
        // UTF-8 one.
        std::string shown;
        if (i == 3 && (o == op::modify || o == op::dele))
          shown = m.locale == "C" ? "\xff\xfe\x81" : "\xef\xbf\xbd";
        cs.push_back({n + "_" + odd_names[i] + "_among_others_" +
                          (m.locale == "C" ? "C" : "UTF8"),
                      m, 0, shown, false, mixed_after});
      }
    }
  }
  // The operations that only read cannot open a missing file either.
  for (op o : {op::search, op::count, op::browse})
    cs.push_back({std::string(name_of(o)) + "_file_missing",
                  run{.input = dialogue(o)}, cannot_open(o).status,
                  cannot_open(o).says, true, std::nullopt});
  return cs;
}

class faults : public testing::TestWithParam<fault_case> {};

TEST_P(faults, end_message_and_file) {
  const fault_case& c = GetParam();
  if (c.setup.fsize_limit >= 0)
    EMP_NOT_ON_WINDOWS(not_on_windows::file_size_limit);
  if (c.setup.locale != "C") EMP_NOT_ON_WINDOWS(not_on_windows::locale);
  if (c.not_in_wine && under_wine()) GTEST_SKIP() << "wine: " << c.not_in_wine;
  if (c.as_user && !unprivileged().usable)
    GTEST_SKIP() << "running as root and cannot run the program as user "
                    "nobody, so permission bits would not apply";
  outcome o = run_emp(c.setup);
  EXPECT_EQ(o.signal, 0);
  EXPECT_EQ(o.status, c.status) << utf8(o.out);
  if (c.fatal) {
    EXPECT_EQ(o.out, banner() + c.says);
  } else {
    if (!c.says.empty()) {
      EXPECT_NE(o.out.find(c.says), std::string::npos) << utf8(o.out);
    }
    if (c.says != write_failed) {
      EXPECT_EQ(o.out.find(write_failed), std::string::npos) << utf8(o.out);
    }
  }
  EXPECT_EQ(o.file, c.file);
  EXPECT_TRUE(o.others.empty()) << "left behind: " << o.others[0];
}

INSTANTIATE_TEST_SUITE_P(all, faults, testing::ValuesIn(cases()),
                         [](const auto& p) { return p.param.name; });

// A batch that is written out in several blocks goes as a whole too: the
// limit lets the first blocks through and stops a later one.
TEST(faults_big_batch, a_failure_after_the_first_blocks_undoes_them_all) {
  EMP_NOT_ON_WINDOWS(not_on_windows::file_size_limit);
  std::string typed = "1 3000 ";
  for (int i = 0; i < 3000; ++i) typed += "5 abc 1 2 3 4 5\n";
  outcome o = run_emp(
      {.input = typed + "8", .file = start, .fsize_limit = 132 + 2500 * 44});
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.out.find(write_failed), std::string::npos);
  EXPECT_EQ(o.file, start);
}

}  // namespace
