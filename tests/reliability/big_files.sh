#!/usr/bin/env bash
# Every operation on a file of 10,000,000 records (440 MB), by hand: each
# runs on a fresh copy, under /usr/bin/time -v (Debian's package `time`),
# and its result is checked. Prints the time and peak memory of each.
#
#   tests/reliability/big_files.sh [BUILD_DIR] [RECORDS]
#
# The data files go to a temporary directory and are removed at the end.
set -euo pipefail
build=${1:-build}
n=${2:-10000000}
emp=$(realpath "$build/emp")
work=$(mktemp -d /tmp/emp-big-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Record i: number i % 10000, name n<i>, basic i % 5000, post 1000,
# allowance i % 7, medical 50, fund 80; the last one is ZZZZ, "lastname".
perl -e '
  my $n = shift;
  for my $i (0 .. $n - 1) {
    my ($num, $name) = $i == $n - 1 ? ("ZZZZ", "lastname") : ($i % 10000, "n$i");
    my ($b, $p, $a, $m, $f) = ($i % 5000, 1000, $i % 7, 50, 80);
    print pack("a5 a11 l< l< l< l< l< l< l<", $num, $name, $b, $p, $f, $m, $a,
               $b + $p + $a - $m - $f, $b + $p + $a);
  }' "$n" > big.txt
size=$(stat -c %s big.txt)
echo "file: $n records, $size bytes"

# run NAME INPUT: runs the program on a fresh copy, keeps the tail of its
# output in NAME.out and prints the figures.
run() {
  cp big.txt emp.txt
  printf '%s' "$2" > input
  LC_ALL=C /usr/bin/time -v "$emp" < input 2> time.txt | tail -c 3000 > "$1.out"
  local secs rss status
  secs=$(grep 'Elapsed (wall clock)' time.txt | awk '{print $NF}')
  rss=$(grep 'Maximum resident set size' time.txt | awk '{print $NF}')
  status=$(grep 'Exit status' time.txt | awk '{print $NF}')
  printf '%-10s %10s s  %8d KB peak  status %s  emp.txt %d bytes\n' \
    "$1" "$secs" "$rss" "$status" "$(stat -c %s emp.txt)"
}
# The last record of emp.txt, as hex.
last() { tail -c 44 emp.txt | od -An -tx1 | tr -d ' \n'; }
check() { if ! eval "$2"; then echo "  FAILED: $1"; exit 1; fi; }

run enter "1 1 A1 x 1 2 3 4 5 8"
check "enter appends one record" "[ $(stat -c %s emp.txt) -eq $((size + 44)) ] && cmp -s -n $size big.txt emp.txt"
run add "7 1 A1 x 1 2 3 4 5 0 8"
check "add appends one record" "[ $(stat -c %s emp.txt) -eq $((size + 44)) ] && cmp -s -n $size big.txt emp.txt"
run query "2 ZZZZ 0 8"
check "query finds the last record" "grep -q lastname query.out"
run modify "4 ZZZZ ZZZZ y 1 2 3 4 5 8"
check "modify rewrites the last record" "[ \"$(last)\" = \"$(printf 'ZZZZ\0y\0\0\0\0\0\0\0\0\0\0' | od -An -tx1 | tr -d ' \n')0100000002000000050000000400000003000000fdffffff06000000\" ] && cmp -s -n $((size - 44)) big.txt emp.txt"
run delete "3 lastname 1 0 8"
check "delete takes out the last record" "[ $(stat -c %s emp.txt) -eq $((size - 44)) ] && cmp -s -n $((size - 44)) big.txt emp.txt"
run statistics "5 8"
# The three shares, from the generator's sums of the first three items.
shares=$(perl -e '
  my $n = shift; my ($low, $mid) = (0, 0);
  for my $i (0 .. $n - 1) {
    my $s = $i % 5000 + 1000 + $i % 7;
    if ($s >= 2000 && $s <= 3000) { $mid++ } elsif ($s >= 1 && $s < 2000) { $low++ }
  }
  printf "%.1f %.1f %.1f", 100 * $low / $n, 100 * $mid / $n,
         100 * ($n - $mid - $low) / $n;' "$n")
got=$(LC_ALL=C grep -ao '[0-9][0-9.]*$' statistics.out | tr '\n' ' ')
echo "  shares $got"; check "statistics $shares (got $got)" "[ '$shares ' = '$got' ]"
run browse "6 8"
# The averages, from the sums of the generator's items.
expect=$(perl -e '
  my $n = shift; my ($b, $a) = (0, 0);
  for my $i (0 .. $n - 1) { $b += $i % 5000; $a += $i % 7; }
  printf "%.1f %.1f %d %.1f %d", $b / $n, 1000, int($a / $n), 50, 80;' "$n")
echo "  averages $expect"; check "browse averages $expect" "LC_ALL=C grep -aq -- '$expect' browse.out"
echo "all operations worked"
