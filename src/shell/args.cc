#include "shell/args.h"

#include "console/console.h"
#include "os/terminal.h"

namespace emp {
namespace {

// The usage text, the options and one line each, so that it fits a 24-line
// screen of 80 columns: usage_head, then the platform's examples, and its
// keys, environment, exit statuses and manual, which has the detail.
constexpr std::string_view usage_head =
    "用法: emp [-f 文件] [--export [CSV文件] | --import CSV文件 | --check]\n"
    "在菜单中输入、查询、删除、修改、统计和浏览职工的工资记录，保存在 emp.txt "
    "中\n"
    "\n"
    "选项:\n"
    "  -f, --file 文件       用这个文件代替当前目录的 emp.txt\n"
    "  --export [CSV文件]    把全部记录写成 CSV（没有文件或是 - "
    "时写到标准输出）\n"
    "  --import CSV文件      把 CSV "
    "的各行作为一批职工追加，有一行不合格就都不追加\n"
    "  --encoding=gbk|utf-8  CSV 的编码：导出默认 "
    "UTF-8，导入时按文件的文字认出\n"
    "  --allow-duplicates    导入时也接受数据文件或 CSV 里已有的职工号\n"
    "  --check               检查数据文件的记录有没有损坏，只读不写\n"
    "  -h, --help            显示本帮助并退出\n"
    "  -V, --version         显示版本并退出\n"
    "\n"
    "例子:\n";

// The examples, with the platform's paths.
constexpr std::string_view examples_posix =
    "  emp --export wages.csv      给银行的名单：导出后用电子表格打开\n"
    "  emp --import staff.csv      把电子表格另存的 CSV 职工名单一次追加进来\n"
    "  emp -f /srv/wages/emp.txt   使用服务器上的工资记录\n";
constexpr std::string_view examples_windows =
    "  emp.exe --export 工资.csv          给银行的名单：导出后用电子表格打开\n"
    "  emp.exe -f D:\\工资\\emp.txt         使用 D:\\工资 文件夹里的工资记录\n"
    "  emp.exe -f \\\\服务器\\共享\\emp.txt   "
    "使用服务器共享文件夹里的工资记录\n";

constexpr std::string_view usage_posix =
    "\n"
    "Ctrl-D 结束输入，Ctrl-C 结束程序；两者都保存已完整输入的职工\n"
    "环境变量: LC_ALL、LC_CTYPE、LANG（字符集），NO_COLOR、TERM（颜色），"
    "TMPDIR\n"
    "退出状态: 0 正常结束，1 出错或检查出损坏，2 命令行参数错误\n"
    "详细说明: man emp\n";

// emp.exe reads no locale and no TERM: a console is read and written in
// UTF-16 whatever its code page, anything else in GBK.
constexpr std::string_view usage_windows =
    "\n"
    "Ctrl-Z 后回车结束输入，Ctrl-C 结束程序；两者都保存已完整输入的职工\n"
    "控制台以 UTF-16 读写，与代码页无关；管道和文件里的文字是 GBK\n"
    "环境变量: NO_COLOR（颜色），TMP, TEMP（大批记录写入前暂存的目录）\n"
    "退出状态: 0 正常结束，1 出错或检查出损坏，2 命令行参数错误\n"
    "详细说明: 见 emp.exe 旁的 使用说明.txt（英文的是 README.txt）和 "
    "emp手册.txt\n";

// The refusals, each on standard error with status 2.
constexpr std::string_view unknown_arg =
    "emp: 无法识别的参数“%s”，请用 emp --help 查看用法\n";
constexpr std::string_view needs_value =
    "emp: 选项“%s”需要一个参数，请用 emp --help 查看用法\n";
constexpr std::string_view two_modes =
    "emp: “%s”不能和“%s”一起用，请用 emp --help 查看用法\n";
constexpr std::string_view bad_encoding =
    "emp: 不认识的编码“%s”，只能是 utf-8 或 gbk\n";
constexpr std::string_view no_csv = "emp: “%s”只用于 --export 和 --import\n";
constexpr std::string_view no_import = "emp: “%s”只用于 --import\n";
// When --help or --version cannot be written: a full disk, a closed pipe.
constexpr std::string_view not_written = "emp: 写标准输出失败\n";

// Whether s is the long option name, alone or as name=value; with the
// "=", value is set to what follows it.
bool is_option(std::string_view s, std::string_view name,
               std::optional<std::string_view>& value) {
  if (s.substr(0, name.size()) != name) return false;
  if (s.size() == name.size()) return true;
  if (s[name.size()] != '=') return false;
  value = s.substr(name.size() + 1);
  return true;
}

std::string lower(std::string_view s) {
  std::string l(s);
  for (char& c : l)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return l;
}

}  // namespace

asked read_args(const std::vector<std::string>& args) {
  asked a;
  std::optional<request> answer;  // --help or --version, the first one
  std::string_view mode_arg, encoding_arg, duplicates_arg;
  auto refuse = [](refused why, std::string_view arg,
                   std::string_view other = {}) {
    asked r;
    r.what = request::bad;
    r.why = why;
    r.arg = arg;
    r.other = other;
    return r;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view s = args[i];
    if (s == "--") {
      // No operands: whatever follows is refused.
      if (i + 1 < args.size()) return refuse(refused::unknown, args[i + 1]);
      break;
    }
    std::optional<std::string_view> value;
    // The value of the option s: after its "=", else the next argument.
    auto take_value = [&]() -> std::optional<std::string_view> {
      if (value) return value;
      if (i + 1 < args.size()) return std::string_view(args[++i]);
      return std::nullopt;
    };
    auto set_mode = [&](request r) {
      if (a.what != request::menu) return false;
      a.what = r;
      mode_arg = s;
      return true;
    };
    if (s == "-h" || s == "--help") {
      if (!answer) answer = request::help;
    } else if (s == "-V" || s == "--version") {
      if (!answer) answer = request::version;
    } else if (s == "-f" || is_option(s, "--file", value)) {
      auto v = take_value();
      if (!v || v->empty()) return refuse(refused::needs_value, s);
      a.data = *v;
    } else if (is_option(s, "--export", value)) {
      if (!set_mode(request::export_csv))
        return refuse(refused::two_modes, s, mode_arg);
      // The file is optional: the next argument is taken as the file unless
      // it starts with "-". A "-" alone is taken: it means standard output.
      if (value)
        a.csv = *value;
      else if (i + 1 < args.size() &&
               (args[i + 1] == "-" || args[i + 1][0] != '-'))
        a.csv = args[++i];
      if (a.csv.empty()) return refuse(refused::needs_value, s);
    } else if (is_option(s, "--import", value)) {
      if (!set_mode(request::import_csv))
        return refuse(refused::two_modes, s, mode_arg);
      auto v = take_value();
      if (!v || v->empty()) return refuse(refused::needs_value, s);
      a.csv = *v;
    } else if (s == "--check") {
      if (!set_mode(request::check))
        return refuse(refused::two_modes, s, mode_arg);
    } else if (is_option(s, "--encoding", value)) {
      auto v = take_value();
      if (!v || v->empty()) return refuse(refused::needs_value, s);
      std::string name = lower(*v);
      if (name == "gbk" || name == "cp936")
        a.encoding = csv_encoding::gbk;
      else if (name == "utf-8" || name == "utf8")
        a.encoding = csv_encoding::utf8;
      else
        return refuse(refused::bad_encoding, *v);
      encoding_arg = s;
      a.encoding_given = true;
    } else if (s == "--allow-duplicates") {
      a.allow_duplicates = true;
      duplicates_arg = s;
    } else {
      return refuse(refused::unknown, s);
    }
  }
  if (answer) {
    a.what = *answer;
    return a;
  }
  if (!encoding_arg.empty() && a.what != request::export_csv &&
      a.what != request::import_csv)
    return refuse(refused::no_csv, encoding_arg);
  if (!duplicates_arg.empty() && a.what != request::import_csv)
    return refuse(refused::no_import, duplicates_arg);
  return a;
}

std::optional<int> answer_args(const asked& a,
                               const std::optional<std::string>& codeset) {
  switch (a.what) {
    case request::menu:
    case request::export_csv:
    case request::import_csv:
    case request::check: return std::nullopt;
    case request::help:
    case request::version: {
      console out(term::standard_input, term::standard_output, codeset);
      if (a.what == request::help) {
        out.put(usage_head);
        out.put(term::is_windows ? examples_windows : examples_posix);
        out.put(term::is_windows ? usage_windows : usage_posix);
      } else {
        out.put("emp " EMP_VERSION "\n");
      }
      out.flush(true);
      if (!out.broken()) return 0;
      console err(term::standard_input, term::standard_error, codeset);
      err.put(not_written);
      err.flush(true);
      return 1;
    }
    case request::bad: {
      // Arguments come in the terminal's character set. On Windows they
      // are read from the UTF-16 command line and come as UTF-8.
      auto from =
          term::is_windows ? std::optional<std::string>("UTF-8") : codeset;
      console err(term::standard_input, term::standard_error, codeset);
      std::string arg = one_line_gbk(a.arg, from);
      switch (a.why) {
        case refused::unknown: err.putf(unknown_arg, {arg}); break;
        case refused::needs_value: err.putf(needs_value, {arg}); break;
        case refused::two_modes:
          err.putf(two_modes, {arg, one_line_gbk(a.other, from)});
          break;
        case refused::bad_encoding: err.putf(bad_encoding, {arg}); break;
        case refused::no_csv: err.putf(no_csv, {arg}); break;
        case refused::no_import: err.putf(no_import, {arg}); break;
      }
      err.flush(true);
      return 2;
    }
  }
  return 2;
}

}  // namespace emp
