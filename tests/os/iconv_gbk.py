#!/usr/bin/env python3
"""Writes what this machine's iconv makes of GBK and UTF-8, for the codec's
tests on every platform: one line a sequence, "g" for GBK to UTF-8 (every
single byte from 0x80 and every byte pair of GBK's shape) and "u" for UTF-8
to GBK (every character from U+0080 to U+FFFF but the surrogates, and one
past it), then the input and what iconv gives, in hex, or "-" where iconv
refuses it, or "cut" where it takes it for the start of a longer sequence."""
import ctypes
import ctypes.util
import errno
import sys

libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
libc.iconv_open.restype = ctypes.c_void_p
libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
libc.iconv.restype = ctypes.c_size_t
libc.iconv.argtypes = [ctypes.c_void_p] + [
    ctypes.POINTER(t)
    for t in (ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t)
]
FAILED = ctypes.c_size_t(-1).value


def converter(to, frm):
    cd = libc.iconv_open(to, frm)
    if cd == FAILED or cd is None:
        sys.exit(f"iconv has no conversion from {frm} to {to}")

    def convert(b):
        src = ctypes.create_string_buffer(b, len(b))
        dst = ctypes.create_string_buffer(16)
        sp = ctypes.cast(src, ctypes.c_char_p)
        dp = ctypes.cast(dst, ctypes.c_char_p)
        sl, dl = ctypes.c_size_t(len(b)), ctypes.c_size_t(16)
        r = libc.iconv(cd, ctypes.byref(sp), ctypes.byref(sl), ctypes.byref(dp),
                       ctypes.byref(dl))
        err = ctypes.get_errno()
        libc.iconv(cd, None, None, None, None)
        if r != FAILED and sl.value == 0:
            return dst.raw[: 16 - dl.value].hex()
        return "cut" if r == FAILED and err == errno.EINVAL else "-"

    return convert


def main(path):
    to_utf8 = converter(b"UTF-8", b"GBK")
    to_gbk = converter(b"GBK", b"UTF-8")
    lines = []

    def line(kind, b, got):
        lines.append(f"{kind} {b.hex()} {got}")

    gbk = [bytes([c]) for c in range(0x80, 0x100)]
    gbk += [bytes([lead, trail]) for lead in range(0x81, 0xFF)
            for trail in range(0x40, 0xFF) if trail != 0x7F]
    for b in gbk:
        line("g", b, to_utf8(b))
    chars = [c for c in range(0x80, 0x10000) if not 0xD800 <= c <= 0xDFFF]
    for c in chars + [0x1F600]:
        b = chr(c).encode("utf-8")
        line("u", b, to_gbk(b))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
