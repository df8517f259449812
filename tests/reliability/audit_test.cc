// Faults met by trying the program as a hostile machine and a busy office
// would: a file-size limit left at its usual signal, emp.txt replaced by
// another program between two steps of a dialogue.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "run_emp.h"
#include "session.h"

namespace {

using namespace emp_test;

const std::string write_failed = gbk("文件读写错误!\n");
const std::string changed = gbk("emp.txt已被其他程序改动，这次改动没有写入\n");
const std::string farewell = gbk("*******欢迎下次使用！*******");

const rec a{"1", "张三", 2000, 800, 300, 100, 200};
const rec b{"2", "李四", 3000, 900, 400, 120, 250};
const rec c{"3", "王五", 2500, 700, 350, 90, 150};
const rec b2{"2", "李四", 3200, 920, 420, 140, 270};

struct limited_run {
  int status = -1;  // exit status, or -1 after a signal
  int signal = 0;
  std::string out;
};

// Runs emp in dir with LC_ALL=C under a file-size limit of limit bytes, as
// `ulimit -f` in a login shell sets it: SIGXFSZ keeps its default action.
// The input and the output are small enough for a pipe's buffer.
limited_run run_with_file_size_limit(const std::string& dir,
                                     const std::string& input, rlim_t limit) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    if (chdir(dir.c_str()) != 0) _exit(127);
    signal(SIGXFSZ, SIG_DFL);
    rlimit lim{limit, limit};
    setrlimit(RLIMIT_FSIZE, &lim);
    char* argv[] = {const_cast<char*>(EMP_BINARY), nullptr};
    char* envp[] = {const_cast<char*>("LC_ALL=C"), nullptr};
    execve(EMP_BINARY, argv, envp);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  EXPECT_EQ(write(in[1], input.data(), input.size()),
            static_cast<ssize_t>(input.size()));
  close(in[1]);
  limited_run r;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
    r.out.append(buf, n);
  close(out[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) r.signal = WTERMSIG(st);
  return r;
}

// A batch that would pass the file-size limit is a failed write: the
// batch goes in whole or not at all, the file is cut back, and the clerk
// reads "文件读写错误!". Only a SIGKILL or a power cut during the final
// append may leave a first part of a batch.
TEST(audit, a_batch_past_a_file_size_limit_is_refused_whole) {
  scratch dir;
  std::vector<rec> staff;
  for (int i = 0; i < 22; ++i) staff.push_back(worker(i));
  const std::string before = bytes(staff);  // 968 bytes
  dir.put(before);
  limited_run r = run_with_file_size_limit(
      dir.path(), "1 3 " + workers_typed(100, 103) + " 8\n", 1024);
  EXPECT_EQ(r.signal, 0) << "killed by signal " << r.signal;
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(write_failed), std::string::npos) << utf8(r.out);
  EXPECT_TRUE(r.out.ends_with(farewell)) << utf8(r.out);
  auto after = dir.file();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->size(), before.size()) << "part of the batch is in the file";
  EXPECT_TRUE(*after == before);
}

// Puts content under the name emp.txt the way an editor or a restore does:
// a new file renamed over the old one.
void replace_by_rename(const scratch& dir, const std::string& content) {
  std::string fresh = dir.path() + "/emp.txt.new";
  write_file(fresh, content);
  ASSERT_EQ(std::rename(fresh.c_str(), (dir.path() + "/emp.txt").c_str()), 0);
}

// A query searches emp.txt as it is when the key is typed: a record that
// is in the file then is found, whatever file the name held when the
// prompt came up.
TEST(audit, a_query_searches_emp_txt_as_it_is_when_the_key_is_typed) {
  scratch dir;
  dir.put(bytes({a, b}));
  session q(dir.path());
  q.send("2\n");
  ASSERT_TRUE(q.wait_for(gbk("要查询的职工号:"))) << utf8(q.out());
  replace_by_rename(dir, bytes({a, b, c}));
  q.send("3\n0\n8\n");
  EXPECT_EQ(q.finish(), 0);
  EXPECT_EQ(q.out().find(gbk("\t查无此人\n")), std::string::npos)
      << "record 3 is in emp.txt: " << utf8(q.out());
  EXPECT_NE(q.out().find(gbk("继续请按1，不继续请按0\n")), std::string::npos)
      << utf8(q.out());
}

// A modify whose record is untouched goes through when another program
// put emp.txt under its name meanwhile: the same bytes (a copy), or with a
// record before it deleted, so that it moved. Only a change to the very
// record shown refuses it.
struct replaced_case {
  const char* what;
  std::vector<rec> meanwhile;  // emp.txt put in place while the clerk types
  std::vector<rec> want;       // and afterwards
};

void PrintTo(const replaced_case& k, std::ostream* os) { *os << k.what; }

class audit_modify_after_replace
    : public testing::TestWithParam<replaced_case> {};

TEST_P(audit_modify_after_replace, writes_the_record_in_the_file_as_it_is) {
  const replaced_case& k = GetParam();
  scratch dir;
  dir.put(bytes({a, b, c}));
  session m(dir.path());
  m.send("4\n2\n");
  const std::string h2 =
      gbk("ID      姓名    基本工资  职务工资  津贴       医疗保险  公积金    "
          "总工资\n");
  // The header, the record found, and the header again: it reads the
  // replacement now.
  ASSERT_TRUE(m.wait_for(h2) && m.wait_for(h2)) << utf8(m.out());
  replace_by_rename(dir, bytes(k.meanwhile));
  m.send(gbk("2 李四 3200 920 420 140 270\n8\n"));
  EXPECT_EQ(m.finish(), 0);
  EXPECT_EQ(m.out().find(changed), std::string::npos) << utf8(m.out());
  EXPECT_TRUE(dir.file() == bytes(k.want)) << k.what;
}

INSTANTIATE_TEST_SUITE_P(
    each, audit_modify_after_replace,
    testing::Values(replaced_case{"a copy", {a, b, c}, {a, b2, c}},
                    replaced_case{"record 1 deleted", {b, c}, {b2, c}}),
    [](const auto& info) {
      return std::string(info.index == 0 ? "same_bytes" : "record_moved");
    });

// Two clerks modify the first of two identical records numbered 2. The
// second clerk's record, the one shown to him, was changed by the first
// meanwhile: his modify is refused and writes nothing, and the identical
// record after it stays as it was.
TEST(audit, a_modify_of_a_record_changed_meanwhile_is_refused_beside_a_twin) {
  scratch dir;
  dir.put(bytes({b, b, c}));
  const std::string h2 =
      gbk("ID      姓名    基本工资  职务工资  津贴       医疗保险  公积金    "
          "总工资\n");
  session first(dir.path()), second(dir.path());
  for (session* s : {&first, &second}) {
    s->send("4\n2\n");
    ASSERT_TRUE(s->wait_for(h2) && s->wait_for(h2)) << utf8(s->out());
  }
  first.send(gbk("2 李四 3200 920 420 140 270\n8\n"));
  EXPECT_EQ(first.finish(), 0);
  second.send(gbk("2 李四 1 2 3 4 5\n8\n"));
  EXPECT_EQ(second.finish(), 0);
  EXPECT_EQ(first.out().find(changed), std::string::npos) << utf8(first.out());
  EXPECT_NE(second.out().find(changed), std::string::npos)
      << utf8(second.out());
  EXPECT_TRUE(dir.file() == bytes({b2, b, c}));
}

}  // namespace
