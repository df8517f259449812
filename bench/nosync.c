/* Preloaded by bench/run for the "no fsync" rows: every flush to disk
 * returns at once, so what is left is the program's own work. */
int fsync(int fd) {
  (void)fd;
  return 0;
}

int fdatasync(int fd) {
  (void)fd;
  return 0;
}
