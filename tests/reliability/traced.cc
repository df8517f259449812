/*
 * Runs the program as a child of strace with its streams in files, and gathers them into one
 * result after it ends.
 */
#include "reliability/traced.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "expect.h"
#include "run_emp.h"
#include "session.h"

namespace emp_test {

traced_run run_traced(const std::string& dir, const std::string& input,
                      const std::vector<std::string>& strace_args,
                      const std::vector<std::string>& args, bool log,
                      int mask) {
  scratch aux;
  const std::string in = aux.path() + "/in", out = aux.path() + "/out",
                    err = aux.path() + "/err", trace = aux.path() + "/trace";
  write_file(in, input);
  // Without -o strace would write its trace to standard error, mixing it into r.err.
  std::vector<std::string> all = {"-f", "-qq", "-o", log ? trace : "/dev/null"};
  all.insert(all.end(), strace_args.begin(), strace_args.end());
  all.push_back("--");
  all.push_back(program());
  all.insert(all.end(), args.begin(), args.end());
  pid_t pid = launch(
      {.program = "strace",
       .search_path = true,
       .args = all,
       // LeakSanitizer cannot work under a tracer, and says so by failing.
       .env = {"LC_ALL=C", "PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=0"},
       .in_file = in,
       .out_file = out,
       .err_file = err,
       .dir = dir,
       .before_exec = [mask] {
         // 0 is a real umask, so only a negative mask keeps the inherited one.
         if (mask >= 0) umask(static_cast<mode_t>(mask));
         return true;
       }});
  int st = 0;
  // Output goes to files, not pipes, so nothing blocks while it stays unread here.
  waitpid(pid, &st, 0);
  traced_run r;
  // strace ends as its program did, so an injected SIGKILL gives -1.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out = read_file(out);
  r.err = read_file(err);
  if (log) r.log = read_file(trace);
  // A missing emp.txt leaves file as nullopt, distinct from an empty one.
  if (std::filesystem::exists(dir + "/emp.txt"))
    r.file = read_file(dir + "/emp.txt");
  return r;
}

}  // namespace emp_test
