/*
 * Converts text between encodings through iconv, each step moving the caller's pointers and counts
 * so that the next resumes there.
 */
#include "os/codec.h"

#include <iconv.h>

#include <cerrno>

namespace emp {
namespace {

iconv_t cd_of(void* state) { return static_cast<iconv_t>(state); }

}  // namespace

std::unique_ptr<codec> codec::open(const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
  return std::unique_ptr<codec>(new codec(cd));
}

codec::~codec() { iconv_close(cd_of(state_)); }

codec::step codec::convert(const char*& in, std::size_t& in_left, char*& out,
                           std::size_t& out_left) {
  char* src = const_cast<char*>(in);
  std::size_t r = iconv(cd_of(state_), &src, &in_left, &out, &out_left);
  in = src;
  // iconv counts the characters it converted irreversibly, so nonzero means a lossy result.
  if (r != static_cast<std::size_t>(-1)) return {reason::done, r != 0};
  switch (errno) {
    // The input ends inside a character, whose bytes stay unread at in.
    case EINVAL: return {reason::incomplete, false};
    case E2BIG: return {reason::full, false};
    default: return {reason::invalid, false};
  }
}

void codec::reset() {
  // Returns to the initial shift state, writing no shift sequence out.
  iconv(cd_of(state_), nullptr, nullptr, nullptr, nullptr);
}

}  // namespace emp
