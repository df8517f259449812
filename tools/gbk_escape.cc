// Copies a source file of the program, written in UTF-8, with every
// non-ASCII character turned into the octal escapes of its GBK bytes, and
// a #line first so that diagnostics name the file itself. The program
// stores its texts as GBK; clang has no -fexec-charset for GBK and keeps
// string literals in UTF-8, but it keeps escapes as they are
// (cmake/gbk.cmake).
#include <iconv.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: gbk_escape IN OUT\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "gbk_escape: cannot read " << argv[1] << '\n';
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string src = text.str(), out = "#line 1 \"";
  for (const char* c = argv[1]; *c; ++c) {
    if (*c == '"' || *c == '\\') out += '\\';
    out += *c;
  }
  out += "\"\n";
  iconv_t cd = iconv_open("GBK", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return 1;
  std::size_t i = 0;
  while (i < src.size()) {
    if (static_cast<unsigned char>(src[i]) < 0x80) {
      out += src[i++];
      continue;
    }
    std::size_t j = i;
    while (j < src.size() && static_cast<unsigned char>(src[j]) >= 0x80) ++j;
    std::string run = src.substr(i, j - i), gbk(run.size() * 2, '\0');
    char* from = run.data();
    char* to = gbk.data();
    std::size_t from_left = run.size(), to_left = gbk.size();
    // What GBK lacks can only stand in a comment: GCC's -fexec-charset
    // refuses it in a literal.
    if (iconv(cd, &from, &from_left, &to, &to_left) ==
        static_cast<std::size_t>(-1)) {
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      out += '?';
      i = j;
      continue;
    }
    gbk.resize(gbk.size() - to_left);
    for (unsigned char c : gbk) {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\%03o", c);
      out += esc;
    }
    i = j;
  }
  iconv_close(cd);
  std::filesystem::create_directories(
      std::filesystem::path(argv[2]).parent_path());
  std::ofstream file(argv[2], std::ios::binary);
  file << out;
  file.close();
  if (!file) {
    std::cerr << "gbk_escape: cannot write " << argv[2] << '\n';
    return 1;
  }
  return 0;
}
