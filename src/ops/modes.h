// The command line's modes, run instead of the menu: the records out as
// CSV, CSV rows in as one batch, and a check of the data file. Each prints
// its messages on the program's console, errors on standard error, and
// returns the exit status.
#pragma once

#include <string>

namespace emp {

// The character set of a CSV file: UTF-8 (with a byte-order mark when
// written), or GBK for tools that read only the Chinese Windows code
// page.
enum class csv_encoding { utf8, gbk };

// Writes every whole record of the data file as a CSV row, after a header
// row, to the file to, or to standard output when to is "-". The data file
// is only read. 0, or 1 when it cannot be read or the CSV not written.
int export_csv(const std::string& to, csv_encoding encoding);

// How an import reads its file.
struct import_options {
  csv_encoding encoding = csv_encoding::utf8;
  bool encoding_given = false;  // else found from the file's text
  // Employee numbers already in the data file, or twice in the file, are
  // let in; else such a row is refused.
  bool allow_duplicates = false;
};

// Appends the rows of the CSV file from ("-": standard input) as one
// batch, whole or not at all: a refused row appends nothing. 0, or 1 when
// a row is refused or the batch could not be written.
int import_csv(const std::string& from, const import_options& options);

// Reports each damaged record of the data file, and employee numbers used
// more than once as notes; never writes. 0 when no record is damaged, 1
// when one is or the file cannot be read.
int check_file();

}  // namespace emp
