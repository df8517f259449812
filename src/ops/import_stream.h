// A list in a file streamed straight into the data file under its lock and
// journal, which needs no room beside the file and is some 1.8 times as
// fast on a million rows as the batch with its temporary file.
#pragma once

#include "ops/csv_reader.h"
#include "ops/import_judging.h"
#include "ops/import_numbers.h"
#include "ops/import_rows.h"
#include "os/file.h"
#include "store/appender.h"

namespace emp {

// Reads the rows of csv into batch's data file as they are judged: from in
// (whose source reads csv at at, which this moves on) for the first rows
// and where a chunk is not for threads, else a chunk at a time on threads;
// t counts them. Whether the batch went in: not after a refused row, a
// read error or a list to be read again as GBK, which put the file back.
bool stream_rows(appender& batch, data_file& csv, csv_reader& in,
                 file_offset& at, import_rows& rows, numbers_seen& seen,
                 const reading& how, tally& t);

}  // namespace emp
