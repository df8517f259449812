// An employee as a row of a listing. Every listing's row starts with the
// same eight fields, in the same order; only the format around them
// differs from listing to listing.
#pragma once

#include <cstddef>

#include "console/console.h"
#include "console/row.h"
#include "os/chars.h"
#include "store/record.h"

namespace emp {

// The number and the name as a row's arguments. The export reads a stored
// text in whole words, which is safe here: both fields have 16 bytes of
// the record readable from their start.
inline stored_text<sizeof employee::num> num_of(const employee& e) {
  return {num_bytes(e)};
}

inline stored_text<sizeof employee::name> name_of(const employee& e) {
  return {name_bytes(e)};
}

// Whether the number or the name of e holds a control character.
inline bool has_controls(const employee& e) {
  auto in = [](const char* t, std::size_t n) {
    for (std::size_t i = 0; i < n && t[i] != '\0'; ++i)
      if (is_control(t[i])) return true;
    return false;
  };
  return in(e.num, sizeof e.num) || in(e.name, sizeof e.name);
}

// e with each control character of its number and name as "?".
employee controls_shown(const employee& e);

// The row f of e on console c: its number, name, five items and total,
// then more for the conversions f has after them. On a screen a stored
// control character shows as "?", so that a text cannot hide or clear
// what is shown.
template <const row_format& f, class... More>
void put_employee_on(console& c, const employee& e, const More&... more) {
  if (c.on_screen() && has_controls(e)) [[unlikely]] {
    employee shown = controls_shown(e);
    put_row_on<f>(c, num_of(shown), name_of(shown), e.basic, e.post,
                  e.allowance, e.medical, e.fund, e.total, more...);
    return;
  }
  put_row_on<f>(c, num_of(e), name_of(e), e.basic, e.post, e.allowance,
                e.medical, e.fund, e.total, more...);
}

// The row f of e on the program's console.
template <const row_format& f>
void put_employee(const employee& e) {
  put_employee_on<f>(con(), e);
}

}  // namespace emp
