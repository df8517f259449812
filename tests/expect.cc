/*
 * Builds the bytes and texts that tests compare a program's files and output with. Text enters as
 * UTF-8 and goes through one pair of converters, Win32 or iconv by platform, both of which throw
 * on input they cannot convert. Records marked raw skip that step, since their texts are already
 * stored bytes. The record, row, staff and journal builders sit on top of this and keep no state
 * between calls, so they may be called in any order.
 */
#include "expect.h"

#include "record_bytes.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace emp_test {
namespace {

#ifdef _WIN32
// Windows converts through UTF-16, with code page 936 for GBK; a character
// the target lacks is an error, never a stand-in.
std::wstring wide(std::string_view in, unsigned cp) {
  // The API reports 0 for empty input, which the check below would take for a failure.
  if (in.empty()) return {};
  int n = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, in.data(),
                              static_cast<int>(in.size()), nullptr, 0);
  if (n <= 0) throw std::runtime_error("not convertible");
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, in.data(),
                      static_cast<int>(in.size()), w.data(), n);
  return w;
}

std::string narrow(const std::wstring& w, unsigned cp) {
  if (w.empty()) return {};
  BOOL lost = FALSE;
  // For UTF-8 the API requires a null lost pointer and reports bad input through its flag instead;
  // for GBK, lost tells that a character had to be replaced.
  BOOL* lostp = cp == CP_UTF8 ? nullptr : &lost;
  DWORD flags = cp == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  int n = WideCharToMultiByte(cp, flags, w.data(), static_cast<int>(w.size()),
                              nullptr, 0, nullptr, lostp);
  if (n <= 0 || lost) throw std::runtime_error("not convertible");
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(cp, flags, w.data(), static_cast<int>(w.size()),
                      out.data(), n, nullptr, lostp);
  return out;
}

std::string to_gbk(std::string_view in) {
  return narrow(wide(in, CP_UTF8), 936);
}
std::string from_gbk(std::string_view in) {
  return narrow(wide(in, 936), CP_UTF8);
}
#else
std::string convert(std::string_view in, const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv");
  // Four output bytes per input byte is ample both ways: a 2-byte GBK character takes 3 bytes in
  // UTF-8, and the other direction does not grow.
  std::string out(in.size() * 4 + 8, '\0');
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = out.data();
  size_t dst_left = out.size();
  size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
  // Closed before the result is checked, so that the throw does not leak the descriptor.
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) throw std::runtime_error("not convertible");
  out.resize(out.size() - dst_left);
  return out;
}

std::string to_gbk(std::string_view in) { return convert(in, "GBK", "UTF-8"); }
std::string from_gbk(std::string_view in) {
  return convert(in, "UTF-8", "GBK");
}
#endif

}  // namespace

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  // The temporary stream is closed at the end of this statement, so the bytes are handed over
  // before the function returns. Binary mode keeps Windows from turning \n into \r\n.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The header's message constants call this during static initialization, so it must not come to
// rely on a global that is itself set up at run time.
std::string gbk(std::string_view text) { return to_gbk(text); }

std::string utf8(std::string_view text) {
  try {
    return from_gbk(text);
  } catch (...) {
    // Text that is not GBK comes back unchanged, so a failure message still shows something.
    return std::string(text);
  }
}

std::string bytes(const rec& r) {
  std::string num = r.raw ? r.num : gbk(r.num);
  std::string name = r.raw ? r.name : gbk(r.name);
  return encode({num, name, r.basic, r.post, r.allowance, r.medical, r.fund,
                 r.total, r.sum3});
}

std::string bytes(const std::vector<rec>& rs) {
  std::string s;
  for (const auto& r : rs) s += bytes(r);
  return s;
}

std::string as_typed(const rec& r) {
  return r.num + " " + r.name + " " + std::to_string(r.basic) + " " +
         std::to_string(r.post) + " " + std::to_string(r.allowance) + " " +
         std::to_string(r.medical) + " " + std::to_string(r.fund) + " ";
}

std::string row(const char* fmt, const rec& r) {
  std::string num = r.raw ? r.num : gbk(r.num);
  std::string name = r.raw ? r.name : gbk(r.name);
  // Summing as unsigned makes overflow wrap, where signed overflow would be undefined: 2147483647
  // + 1 comes out as -2147483648.
  auto u = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
  std::int32_t total = r.total.value_or(static_cast<std::int32_t>(
      u(r.basic) + u(r.post) + u(r.allowance) - u(r.medical) - u(r.fund)));
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, num.c_str(), name.c_str(), r.basic,
                r.post, r.allowance, r.medical, r.fund, total);
  return buf;
}

std::string listed(const rec& r) {
  auto u = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
  // Taken from the three items even when r.sum3 is given: 2000, 800 and 300 make 3100.
  auto sum3 =
      static_cast<std::int32_t>(u(r.basic) + u(r.post) + u(r.allowance));
  return row(listing_row, r) + gbk("前3项工资之和 ") + std::to_string(sum3) +
         "\n";
}

int count(const std::string& in, const std::string& text) {
  int n = 0;
  // Resuming after the whole match keeps matches apart: "aa" is found once in "aaa".
  for (auto at = in.find(text); at != std::string::npos;
       at = in.find(text, at + text.size()))
    ++n;
  return n;
}

rec raw(rec r) {
  r.raw = true;
  return r;
}

// For i = 12345: num "2345", name "w12345", basic 12345, post 24690, allowance 7, medical 45, fund
// -12345. The texts are ASCII, the same in GBK, so raw only saves the conversion.
rec worker(int i) {
  return rec{.num = std::to_string(i % 10000),
             .name = "w" + std::to_string(i),
             .basic = i,
             .post = 2 * i,
             .allowance = 7,
             .medical = i % 100,
             .fund = -i,
             .raw = true};
}

std::string workers_typed(int from, int to) {
  std::string s;
  for (int i = from; i < to; ++i) {
    rec r = worker(i);
    s += r.num + " " + r.name + " " + std::to_string(r.basic) + " " +
         std::to_string(r.post) + " " + std::to_string(r.allowance) + " " +
         std::to_string(r.medical) + " " + std::to_string(r.fund) + "\n";
  }
  return s;
}

std::string workers(int from, int to) {
  std::string s;
  for (int i = from; i < to; ++i) s += bytes(worker(i));
  return s;
}

bool one_record_twice(std::string_view got, std::string_view want, bool torn) {
  constexpr std::size_t r = 44;
  if (got.size() != want.size() + r || want.size() % r != 0 || want.empty())
    return false;
  // The first record where they part is the second copy of the one before.
  std::size_t k = 0;
  while (k < want.size() && got.substr(k, r) == want.substr(k, r)) k += r;
  // k is now where the second copy starts in got. With want A B C and got A B B C, k is 88, and
  // got from 132 on must equal want from 88 on. A k below 44 leaves no earlier record to be
  // copied.
  if (k < r || got.substr(k + r) != want.substr(k)) return false;
  std::string_view second = got.substr(k, r), first = want.substr(k - r, r);
  if (second == first) return true;
  // A torn copy needs a next record to supply its front, and after the last record there is none.
  if (!torn || k == want.size()) return false;
  // Bytes from k to the next page boundary. At k = 4092, h is 4: the slot holds 4 bytes of the
  // next record, then the last 40 of the copied one. An h of 44 or more means no boundary cuts the
  // slot.
  std::size_t h = 4096 - k % 4096;
  return h < r && second.substr(0, h) == want.substr(k, h) &&
         second.substr(h) == first.substr(h);
}

std::string banner() {
  // The prompt is already GBK, so it is appended outside the conversion.
  return gbk("**************** Tavrenholmquiset ***********\n"
             "*            1-----输入职工信息------       *\n"
             "*            2-----查询职工信息------       *\n"
             "*            3-----删除职工信息------       *\n"
             "*            4-----修改职工信息------       *\n"
             "*            5-----工资统计信息------       *\n"
             "*            6-----浏览职工信息------       *\n"
             "*            7-----添加职工信息------       *\n"
             "*            8-------退出程序--------       *\n"
             "*         职工工资数据保存在emp.txt         *\n"
             "*********************************************\n") +
         choice_prompt;
}

std::string journal(const journal_of& j) {
  // CRC-32, reflected, polynomial 0xEDB88320, bit by bit.
  auto crc_of = [](std::uint32_t crc, const std::string& bytes) {
    // Inverting on entry and exit lets a call continue from an earlier result: feeding the CRC of
    // a into a call over b gives the CRC of a + b.
    crc = ~crc;
    for (unsigned char c : bytes) {
      crc ^= c;
      for (int k = 0; k < 8; ++k)
        crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
  };
  std::string h(96, '\0');
  // Stores the low n bytes of v, least significant first: 0x0102 in 4 bytes is 02 01 00 00. Header
  // bytes that no call sets stay zero.
  auto put = [](std::string& to, std::size_t at, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
      to[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
  };
  const std::uint64_t after = j.after >= 0 ? static_cast<std::uint64_t>(j.after)
                                           : j.at + j.wrote.size();
  h.replace(0, 8, "EMPJRNL2");
  put(h, 8, j.kind, 4);
  put(h, 16, j.volume, 8);
  put(h, 24, j.id, 8);
  put(h, 32, j.length, 8);
  put(h, 40, j.at, 8);
  put(h, 48, j.saved.size(), 8);
  put(h, 56, after, 8);
  // The full size is recorded even when moves keeps the bytes themselves out of the journal.
  put(h, 64, j.wrote.size(), 8);
  put(h, 72, j.moves, 8);
  put(h, 80, crc_of(0, j.left), 4);
  // The written bytes, unless they are the saved ones moved forward.
  const std::string wrote = j.moves > 0 ? "" : j.wrote;
  // Covers the first 88 header bytes and then the payload, so each field has to be in place by
  // now; the checksum itself lies just past them.
  std::uint32_t crc = crc_of(0, h.substr(0, 88));
  crc = crc_of(crc, j.saved + wrote);
  put(h, 88, crc + (j.torn ? 1 : 0), 4);
  return h + j.saved + wrote;
}

}  // namespace emp_test
