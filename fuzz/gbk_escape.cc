// Copies a source file of the program, written in UTF-8, with every
// non-ASCII character turned into the octal escapes of its GBK bytes. The
// program stores its texts as GBK; clang, which the fuzz target needs,
// keeps string literals in UTF-8, but it keeps escapes as they are.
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
  std::stringstream text;
  text << in.rdbuf();
  std::string src = text.str(), out;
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
    // What GBK lacks can only stand in a comment: the program's own build
    // would have refused it in a literal.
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
  std::ofstream(argv[2], std::ios::binary) << out;
  return 0;
}
