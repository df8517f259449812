#include "shell/args.h"

#include "console/console.h"
#include "os/terminal.h"

namespace emp {
namespace {

// The usage text: usage_head, the platform's examples, usage_input, the
// platform's keys and environment, the exit statuses, and where the
// platform's manual is.
constexpr std::string_view usage_head =
    "用法: emp [-f 文件] [--export [CSV文件] | --import CSV文件 | --check]\n"
    "职工工资管理程序：在菜单中输入、查询、删除、修改、统计和浏览职工的工资记录"
    "。\n"
    "记录保存在当前目录的 emp.txt 中（每条 44 字节；-f 可以换一个文件），\n"
    "改动时它旁边暂有日志 .emp.txt.journal；导出、导入另外读写给出的 CSV "
    "文件。\n"
    "\n"
    "选项:\n"
    "  -f, --file 文件      用这个文件代替当前目录的 emp.txt\n"
    "  --export [CSV文件]   把全部记录写成 CSV（没有文件或是 - "
    "时写到标准输出）\n"
    "  --import CSV文件     把 CSV "
    "的各行作为一批职工追加，有一行不合格就都不追加\n"
    "  --encoding=gbk|utf-8 CSV 的编码；导出默认 UTF-8（带 "
    "BOM），导入时不给出\n"
    "                       就按文件的文字认出是 UTF-8 还是 GBK\n"
    "  --allow-duplicates   导入时也接受数据文件或 CSV 里已有的职工号\n"
    "  --check              检查数据文件的记录有没有损坏，只读不写\n"
    "  -h, --help           显示本帮助并退出\n"
    "  -V, --version        显示版本并退出\n"
    "\n"
    "例子:\n";

// The examples, with the platform's paths.
constexpr std::string_view examples_posix =
    "  emp --export wages.csv      给银行的名单：导出后用电子表格打开\n"
    "  emp --import staff.csv      把电子表格另存的 CSV 职工名单一次追加进来\n"
    "  emp --check                 检查记录有没有损坏\n"
    "  emp -f /srv/wages/emp.txt   使用服务器上的工资记录\n";
constexpr std::string_view examples_windows =
    "  emp.exe --export 工资.csv          给银行的名单：导出后用电子表格打开\n"
    "  emp.exe --import 职工.csv          把电子表格另存的 CSV "
    "职工名单一次追加进来\n"
    "  emp.exe --check                    检查记录有没有损坏\n"
    "  emp.exe -f D:\\工资\\emp.txt         使用 D:\\工资 文件夹里的工资记录\n"
    "  emp.exe -f \\\\服务器\\共享\\emp.txt   "
    "使用服务器共享文件夹里的工资记录\n";

constexpr std::string_view usage_input =
    "\n"
    "输入:\n"
    "  回答不合格时丢弃这一行其余的输入并重新询问（输入职工时从 ID 开始）\n";

constexpr std::string_view usage_posix =
    "  Ctrl-D 结束输入，Ctrl-C 结束程序；两者都保存已完整输入的职工\n"
    "  终端上可用退格、左右键、Home、End、Ctrl-U 编辑，上下键调出输入过的行\n"
    "\n"
    "环境变量:\n"
    "  LC_ALL, LC_CTYPE, LANG  终端的字符集，不是 GBK 时输入输出自动转换\n"
    "  NO_COLOR                设置且不为空时不使用颜色\n"
    "  TERM                    未设置或为 dumb 时不使用颜色\n"
    "  TMPDIR                  大批记录在写入前暂存的目录，其次是 /tmp，\n"
    "                          最后是数据文件所在的目录\n"
    "\n";

// emp.exe reads no locale and no TERM: a console is read and written in
// UTF-16 whatever its code page, anything else in GBK.
constexpr std::string_view usage_windows =
    "  Ctrl-Z 后回车结束输入，Ctrl-C 结束程序；两者都保存已完整输入的职工\n"
    "  控制台自带行编辑：退格、左右键、Home、End，上下键调出输入过的行\n"
    "\n"
    "环境变量:\n"
    "  NO_COLOR   设置且不为空时不使用颜色\n"
    "  TMP, TEMP  大批输入的记录在写入前暂存的目录（放不下时用 emp.txt "
    "所在目录）\n"
    "  控制台以 UTF-16 读写，与代码页无关；管道和文件里的文字是 GBK\n"
    "\n";

constexpr std::string_view usage_statuses =
    "退出状态:\n"
    "  0  正常结束（选择 8 或输入结束）；选择 3、6、7 不能打开 emp.txt 时也是 "
    "0\n"
    "  1  选择 1、2、4、5 不能打开 emp.txt，或者内存不足；导出、导入失败，\n"
    "     检查出损坏；读 emp.txt 中途出错；帮助或版本写不到标准输出\n"
    "  2  命令行参数错误\n"
    "\n";

constexpr std::string_view manual_posix = "详细说明: man emp\n";
constexpr std::string_view manual_windows =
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
        out.put(usage_input);
        out.put(term::is_windows ? usage_windows : usage_posix);
        out.put(usage_statuses);
        out.put(term::is_windows ? manual_windows : manual_posix);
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
