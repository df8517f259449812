// What an import makes of its rows: each row judged alone, on whichever
// thread reads it, then counted in on one, in the order of the lines, since
// only the count knows which rows came before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ops/csv_reader.h"
#include "ops/import_numbers.h"
#include "ops/import_rows.h"
#include "store/record.h"

namespace emp {

// A UTF-8 byte-order mark, which a list may start with.
inline constexpr std::string_view utf8_mark = "\xEF\xBB\xBF";

// A refused row whose number was met before: its message waits for where.
struct duplicate {
  std::size_t shown;  // the message's place among those shown
  std::uint32_t key;
  std::string num;  // as shown
  std::int64_t line;
  bool in_data_file;
  std::int64_t first;  // the record or the line, 0 while not known
};

// What reading the rows came to.
struct tally {
  std::int64_t rows = 0;           // employees taken into the batch
  std::int64_t refused = 0;        // rows refused, also those of encoding_lines
  std::vector<std::string> shown;  // the messages of the first refused rows
  bool header_guessed = false;
  bool read_failed = false;
  bool again_as_gbk = false;        // to be read again, as GBK
  std::int64_t encoding_lines = 0;  // rows whose text is not valid
  std::int64_t first_encoding_line = 0;
  std::string_view encoding_message;
  std::string lossy;  // the first lossy row's message, for the file
  bool mark = false;  // the file starts with a UTF-8 byte-order mark
  std::vector<duplicate> duplicates;  // of the rows shown
};

struct reading {
  const std::string& shown;       // the CSV file's name, for messages
  const std::string& data_shown;  // the data file's
  bool can_read_again;            // the file can be read from its start
  bool allow_duplicates;
};

// What one row comes to, apart from the rows around it.
struct verdict {
  enum kind_t : unsigned char { skip, bad_text, again, refused, lost, taken };
  kind_t kind = skip;
  std::int64_t line = 0;
  employee e{};
  std::string why;  // of a refused or a lossy row
};

// An employee that goes in.
using take_employee = std::function<void(const employee&)>;

// The verdict on row r, not the header: what rows makes of it alone.
void judge(const csv_reader::row& r, import_rows& rows, bool can_read_again,
           verdict& v);

// Counts v into t, with the numbers met so far; an employee that goes in
// is handed to take. False when the file is to be read again as GBK.
bool count_in(const verdict& v, const import_rows& rows, numbers_seen& seen,
              const reading& how, tally& t, const take_employee& take);

// Counts the row of e on line, whose number was met before where first
// says (as numbers_seen::add does), into t as refused.
void refuse_met_before(const employee& e, std::int64_t line,
                       numbers_seen::first first, const reading& how, tally& t);

// Reads rows into t until room more employees are taken, each handed to
// take while no row is refused, or the input ends; false then.
bool read_rows(csv_reader& in, import_rows& rows, numbers_seen& seen,
               const reading& how, tally& t, const take_employee& take,
               std::int64_t room);

// Whether the rows of t are refused, the file as a whole or some of them.
bool refused_any(const tally& t, const import_rows& rows);

// The message of a refused row.
std::string refused_text(const reading& how, std::int64_t line,
                         std::string_view why);

}  // namespace emp
