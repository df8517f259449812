#include "shell/args.h"

#include "console/console.h"
#include "os/terminal.h"

namespace emp {
namespace {

// The usage text: what both programs say, around what each says of its
// own keys, environment and manual.
constexpr std::string_view usage_head =
    "用法: emp [选项]\n"
    "职工工资管理程序：在菜单中输入、查询、删除、修改、统计和浏览职工的工资记录"
    "。\n"
    "记录保存在当前目录的 emp.txt 中（每条 44 字节），程序只读写这一个文件"
    "（和改动时它旁边的 .emp.txt.journal）。\n"
    "\n"
    "选项:\n"
    "  -h, --help     显示本帮助并退出\n"
    "  -V, --version  显示版本并退出\n"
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
    "  TMPDIR                  大批输入的记录在写入前暂存的目录\n"
    "\n";

// emp.exe reads no locale and no TERM: a console is read and written in
// UTF-16 whatever its code page, anything else in GBK.
constexpr std::string_view usage_windows =
    "  Ctrl-Z 后回车结束输入，Ctrl-C 结束程序；两者都保存已完整输入的职工\n"
    "  控制台自带行编辑：退格、左右键、Home、End，上下键调出输入过的行\n"
    "\n"
    "环境变量:\n"
    "  NO_COLOR   设置且不为空时不使用颜色\n"
    "  TMP, TEMP  emp.txt 所在目录放不下时，大批输入的记录在写入前暂存的目录\n"
    "  控制台以 UTF-16 读写，与代码页无关；管道和文件里的文字是 GBK\n"
    "\n";

constexpr std::string_view usage_statuses =
    "退出状态:\n"
    "  0  正常结束（选择 8 或输入结束）；选择 3、6、7 不能打开 emp.txt 时也是 "
    "0\n"
    "  1  选择 1、2、4、5 不能打开 emp.txt，或者内存不足\n"
    "  2  命令行参数错误\n"
    "\n";

constexpr std::string_view manual_posix = "详细说明: man emp\n";
constexpr std::string_view manual_windows =
    "详细说明: 见 emp.exe 旁的 README.txt\n";

constexpr std::string_view refusal =
    "emp: 无法识别的参数“%s”，请用 emp --help 查看用法\n";

// The argument as GBK for the refusal, on one line: it was typed in the
// terminal's character set, and what GBK lacks or a control character
// becomes "?".
std::string shown(std::string_view arg,
                  const std::optional<std::string>& codeset) {
  std::string gbk;
  auto to_gbk =
      codeset ? converter::make("GBK", codeset->c_str()) : std::nullopt;
  if (to_gbk)
    to_gbk->lenient(arg, gbk, true, "?");
  else
    gbk = arg;
  for (char& c : gbk)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return gbk;
}

}  // namespace

asked read_args(const std::vector<std::string>& args) {
  asked a;
  bool options = true;
  for (std::string_view s : args) {
    request r = request::bad;
    if (options && s == "--") {
      options = false;
      continue;
    }
    if (options && (s == "-h" || s == "--help")) r = request::help;
    if (options && (s == "-V" || s == "--version")) r = request::version;
    if (r == request::bad) return {request::bad, s};
    if (a.what == request::menu) a.what = r;
  }
  return a;
}

std::optional<int> answer_args(const std::vector<std::string>& args,
                               const std::optional<std::string>& codeset) {
  asked a = read_args(args);
  switch (a.what) {
    case request::menu: return std::nullopt;
    case request::help:
    case request::version: {
      console out(term::standard_input, term::standard_output, codeset);
      if (a.what == request::help) {
        out.put(usage_head);
        out.put(term::is_windows ? usage_windows : usage_posix);
        out.put(usage_statuses);
        out.put(term::is_windows ? manual_windows : manual_posix);
      } else {
        out.put("emp " EMP_VERSION "\n");
      }
      out.flush(true);
      return 0;
    }
    case request::bad: {
      console err(term::standard_input, term::standard_error, codeset);
      err.putf(refusal, {shown(a.arg, codeset)});
      err.flush(true);
      return 2;
    }
  }
  return 2;
}

}  // namespace emp
