#include "store/paths.h"

#include "expect.h"
#include "store/appender.h"
#include "store/cases.h"

namespace emp_test {

using emp::appender;
using emp::data_file;
using emp::result;

namespace {

appender with_batch(appender a, const std::string& batch) {
  for (std::size_t at = 0; at < batch.size(); at += record_size)
    a.add(employee_of(batch.substr(at, record_size)));
  return a;
}

result committed(appender& a) {
  return a.commit() ? result::done : result::failed;
}

// The records of b made while they go in, as a list read from a file is,
// seven at a time, in writes of a little over two sectors each: the
// journal's checksums come in runs, one before each write.
result streamed(appender& a, const std::string& b) {
  std::size_t at = 0;
  auto more = [&](std::vector<unsigned char>& out, bool& done) {
    std::size_t n = std::min(b.size() - at, 7 * record_size);
    out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(at),
               b.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    done = at == b.size();
    return true;
  };
  return a.commit(more, 1100) ? result::done : result::failed;
}

std::string without_tail(const std::string& file) {
  return file.substr(0, file.size() / record_size * record_size);
}

}  // namespace

const std::vector<writing_path>& writing_paths() {
  using m = data_file::mode;
  // 50,000 records, 2.2 MB: the journal's copy and the move after record
  // 1000 go in three blocks, so that a failure can come in the middle of
  // either.
  static const std::string big = workers(0, 50000);
  static const std::string small = workers(0, 3);
  // Two sectors and a part: record 11 lies at bytes 484 to 528.
  static const std::string twenty = workers(0, 20);
  static const std::string torn = small + "torn";
  // Ten records go over the end of the first sector; past two blocks of
  // the appender's memory, two go to the temporary file.
  static const std::string batch = workers(3, 13), nothing;
  static const std::string long_batch = workers(3, 2503);
  static const std::string fresh = workers(90, 91);
  // 60 records, 2640 bytes: three runs of the journal's checksums.
  static const std::string stream_batch = workers(3, 63);
  auto removes = [](const std::string& file, std::size_t k) {
    return [s = seen_at(file, k)](data_file& f) { return remove(f, s); };
  };
  auto rewrites = [](const std::string& file, std::size_t k) {
    return [s = seen_at(file, k), e = employee_of(fresh)](data_file& f) {
      return rewrite_record(f, s, e);
    };
  };
  // A batch b committed onto before, whose torn tail it drops.
  auto commit = [&](const char* name, const std::optional<std::string>& before,
                    const std::string& b) {
    return writing_path{.name = name,
                        .before = before,
                        .want = result::done,
                        .after = without_tail(before.value_or("")) + b,
                        .mode = m::append,
                        .locked = false,
                        .act =
                            [&b](data_file& f) {
                              appender a =
                                  with_batch(appender(std::move(f)), b);
                              return committed(a);
                            },
                        .signals_held = !b.empty()};
  };
  // A list streamed in: the batch's records made as they go in.
  auto stream = [&](const char* name, const std::string& before,
                    const std::string& b) {
    return writing_path{.name = name,
                        .before = before,
                        .want = result::done,
                        .after = without_tail(before) + b,
                        .mode = m::append,
                        .locked = false,
                        .act =
                            [&b](data_file& f) {
                              appender a(std::move(f), appender::typed_memory);
                              return streamed(a, b);
                            },
                        .signals_held = true};
  };
  static const std::vector<writing_path> all = [&] {
    auto onto_torn = commit("commit_onto_a_torn_tail", torn, batch);
    onto_torn.or_failed = small;
    auto spilled = commit("commit_spilled", small, long_batch);
    spilled.samples = 2000;
    auto no_temporary =
        commit("commit_without_temporary_file", small, long_batch);
    no_temporary.never = fake::call::create;
    no_temporary.samples = 2000;
    // An import into a folder without emp.txt: the appender makes the
    // file by its name when the rows go in.
    auto streamed_onto_torn =
        stream("stream_onto_a_torn_tail", torn, stream_batch);
    streamed_onto_torn.or_failed = small;
    auto import =
        commit("first_import_into_an_empty_folder", std::nullopt, batch);
    import.by_name = [] {
      appender a =
          with_batch(appender(path, m::append, appender::import_memory), batch);
    return committed(a);
  };
  return std::vector<writing_path>{
      {.name = "remove_in_several_blocks",
       .before = big,
       .want = result::done,
       .after = without(big, 1000),
       .mode = m::update,
       .locked = true,
       .act = removes(big, 1000),
       .signals_held = true,
       .failed_may_leave_one_twice = true,
       .samples = 64,
       .samples_in_rollback = 6},
      {.name = "remove_in_one_block",
       .before = twenty,
       .want = result::done,
       .after = without(twenty, 2),
       .mode = m::update,
       .locked = true,
       .act = removes(twenty, 2),
       .signals_held = true,
       .failed_may_leave_one_twice = true},
      {.name = "remove_gone",
       .before = small,
       .want = result::gone,
       .after = small,
       .mode = m::update,
       .locked = true,
       .act = removes(fresh, 0),
       .whole_at_every_moment = true},
      {.name = "cut_tail",
       .before = torn,
       .want = result::done,
       .after = small,
       .mode = m::update,
       .locked = true,
       .act = [](data_file& f) { return cut_tail(f); },
       .or_failed = small},
      commit("commit_in_memory", small, batch),
      onto_torn,
      commit("commit_of_nothing", small, nothing),
      spilled,
      no_temporary,
      {.name = "rewrite_within_a_sector",
       .before = twenty,
       .want = result::done,
       .after = with(twenty, 1, fresh),
       .mode = m::update,
       .locked = false,
       .act = rewrites(twenty, 1)},
      {.name = "rewrite_across_two_sectors",
       .before = twenty,
       .want = result::done,
       .after = with(twenty, 11, fresh),
       .mode = m::update,
       .locked = false,
       .act = rewrites(twenty, 11)},
      commit("first_batch_into_an_empty_folder", std::nullopt, batch),
      import,
      stream("stream_in_runs", small, stream_batch),
      streamed_onto_torn,
  };
}
();
return all;
}

}  // namespace emp_test
