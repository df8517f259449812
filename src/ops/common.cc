#include "ops/common.h"

#include "console/console.h"
#include "ops/program_exit.h"
#include "ops/rows.h"
#include "store/data_path.h"
#include "store/recovery.h"

namespace emp {

const std::string_view cannot_open_emp = "不能打开emp文件\n";
const std::string_view go_on_or_not = "继续请按1，不继续请按0\n";
const std::string_view changed_meanwhile =
    "emp.txt已被其他程序改动，这次改动没有写入\n";
const std::string_view read_write_error = "文件读写错误!\n";

const std::string_view needs_a_writer =
    "emp.txt上次的改动没有做完，需要由能写它的人打开一次\n";

namespace {

std::string_view name_of(data_file::name_kind k) {
  switch (k) {
    case data_file::name_kind::folder: return "文件夹";
    case data_file::name_kind::link: return "符号链接";
    case data_file::name_kind::pipe: return "命名管道";
    case data_file::name_kind::other: return "特殊文件";
    default: return "文件";
  }
}

// The last part of a path, for a name beside the data file.
std::string last_part(const std::string& p) {
  return p.substr(p.find_last_of("/\\") + 1);  // npos + 1 is 0
}

void tell(const journal_notice& n) {
  // Each operation recovers before it reads and again before it writes:
  // what stays in the way is told once.
  static std::string told;
  std::string key = std::to_string(n.what) + n.journal + n.detail;
  if (key == told) return;
  told = key;
  switch (n.what) {
    case journal_notice::set_aside:
      put_error("emp: %s旁的日志%s不属于它，没有用它回滚，已改名为%s留存\n",
                {path_text(data_path), path_text(last_part(n.journal)),
                 path_text(last_part(n.detail))});
      break;
    case journal_notice::in_the_way:
      if (n.owner.empty())
        put_error(
            "emp: %s旁的%s是%s，不是本程序的日志，又不能移开，%s不能改动\n",
            {path_text(data_path), path_text(last_part(n.journal)),
             name_of(n.is), path_text(data_path)});
      else
        put_error(
            "emp: "
            "%s旁的%s是用户%s的%s，不是本程序的日志，又不能移开，%s不能改动\n",
            {path_text(data_path), path_text(last_part(n.journal)),
             path_text(n.owner), name_of(n.is), path_text(data_path)});
      break;
    case journal_notice::many_names:
      put_error(
          "emp: %s有%d个名字，别的文件夹里的名字改动时留下的日志这里看不到\n",
          {path_text(data_path), static_cast<std::int64_t>(n.links)});
      break;
  }
}

}  // namespace

void report_journal_notices() { tell_journal_notices(tell); }

std::string_view open_fault_text(open_fault f) {
  switch (f) {
    case open_fault::missing: return "不存在";
    case open_fault::folder: return "是文件夹";
    case open_fault::denied: return "没有权限";
    case open_fault::not_a_file: return "不是普通文件";
    case open_fault::other: break;
  }
  return "读写错误";
}

void recover_first() {
  report_journal_notices();
  if (recover_before_use(data_path) == recovery::failed) {
    // Half changed, and this copy may not put it back: read as it is, it
    // would show a record twice or one that is gone.
    put(needs_a_writer);
    throw program_exit{program_exit::failure};
  }
}

void exit_on_read_error() {
  put(read_write_error);
  throw program_exit{program_exit::failure};
}

data_file open_or_exit(data_file::mode m, std::string_view message,
                       int status) {
  recover_first();
  auto f = data_file::open(data_path, m);
  if (!f) {
    put(message);
    throw program_exit{status};
  }
  return std::move(*f);
}

employee controls_shown(const employee& e) {
  employee shown = e;
  show_controls(shown.num, sizeof shown.num);
  show_controls(shown.name, sizeof shown.name);
  return shown;
}

}  // namespace emp
