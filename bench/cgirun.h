/* What the benchmark runners share: failing loudly, a monotonic clock in
 * milliseconds, quantiles, and running a CGI program as a web server does
 * (its standard input and output on pipes, its standard error on a log,
 * its own folder as working directory). Include after defining
 * _GNU_SOURCE. */
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void fail(const char* what) {
  fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, what, strerror(errno));
  exit(1);
}

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int by_value(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

/* The q-quantile of the n values, interpolated; the values stay as they are. */
static double quantile(const double* v, int n, double q) {
  if (n == 0) return 0;
  double* s = malloc(sizeof *s * (size_t)n);
  if (!s) fail("malloc");
  memcpy(s, v, sizeof *s * (size_t)n);
  qsort(s, (size_t)n, sizeof *s, by_value);
  const double pos = q * (n - 1);
  const int lo = (int)pos, hi = lo + 1 < n ? lo + 1 : n - 1;
  const double r = s[lo] + (s[hi] - s[lo]) * (pos - lo);
  free(s);
  return r;
}

/* Starts the program at `path` in `folder` with `env`; its standard error
 * goes to `log_fd`. `to_program` gets the write end of its standard input,
 * `from_program` the read end of its standard output, `started_ms` the
 * moment right before the spawn (the pipes are made before it). */
static pid_t spawn_cgi(const char* path, const char* folder, char** env, int log_fd, int* to_program,
                       int* from_program, double* started_ms) {
  char* argv[] = {(char*)path, NULL};
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) fail("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, log_fd, 2);
  posix_spawn_file_actions_addchdir_np(&fa, folder);
  pid_t pid;
  *started_ms = now_ms();
  const int rc = posix_spawn(&pid, path, &fa, NULL, argv, env);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    errno = rc;
    fail(path);
  }
  close(in[0]);
  close(out[1]);
  *to_program = in[1];
  *from_program = out[0];
  return pid;
}

/* Reads the program's output to its end into `buf` (size - 1 bytes at most,
 * zero-terminated; a longer output wraps round, for callers that only look
 * for a short text) and closes `fd`. The moment the first bytes came goes to
 * `first_ms` when it is not NULL. Returns the bytes kept. */
static size_t read_output(int fd, char* buf, size_t size, double* first_ms) {
  size_t got = 0;
  for (;;) {
    const ssize_t n = read(fd, buf + got, size - 1 - got);
    if (n > 0) {
      if (first_ms && *first_ms == 0) *first_ms = now_ms();
      got += (size_t)n;
      if (got == size - 1) got = 0;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(fd);
  buf[got] = 0;
  return got;
}
