/* What the benchmark runners share: failing loudly, a monotonic clock in
 * milliseconds, quantiles, and running a CGI program as a web server does
 * (its standard input and output on pipes, its standard error on a log,
 * its own folder as working directory, the variables of a POST), and a
 * program's settings file written from a template once the line is known.
 * Include after defining _GNU_SOURCE. Inline, so that a runner that needs
 * only the clock leaves the rest out without a warning. */
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static inline void fail(const char* what) {
  fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, what, strerror(errno));
  exit(1);
}

static inline double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static inline int by_value(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

/* The q-quantile of the n values, interpolated; the values stay as they are. */
static inline double quantile(const double* v, int n, double q) {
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

/* Writes all `n` bytes, finishing what a signal or a full pipe cut short;
 * a failed write ends the runner. */
static inline void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) fail("write");
    p += w;
    n -= (size_t)w;
  }
}

/* Starts the program at `path` in `folder` with `env`; its standard error
 * goes to `log_fd`. `to_program` gets the write end of its standard input,
 * `from_program` the read end of its standard output, `started_ms` the
 * moment right before the spawn (the pipes are made before it). */
static inline pid_t spawn_cgi(const char* path, const char* folder, char** env, int log_fd, int* to_program,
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
static inline size_t read_output(int fd, char* buf, size_t size, double* first_ms) {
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

/* The options both runners take: how many runs are measured and how many
 * go unmeasured before them, the body to post, and where the programs'
 * standard error goes. */
struct run_options {
  int runs, warmup;
  const char *body, *log;
};

/* The value of the option at argv[*i], which moves on to it; a missing one
 * ends the runner. */
static inline const char* option_value(int argc, char** argv, int* i) {
  if (*i + 1 >= argc) {
    fprintf(stderr, "%s: %s needs a value\n", program_invocation_short_name, argv[*i]);
    exit(2);
  }
  return argv[++*i];
}

/* The `count` values that follow the option at argv[*i], into `values`;
 * argv[*i] moves on to the last. */
static inline void option_values(int argc, char** argv, int* i, const char** values, int count) {
  for (int k = 0; k < count; ++k) values[k] = option_value(argc, argv, i);
}

/* Takes argv[*i] and its value when it is one of those options; 0 when it
 * is another. */
static inline int run_option(int argc, char** argv, int* i, struct run_options* o) {
  const char* a = argv[*i];
  if (!strcmp(a, "--runs")) o->runs = atoi(option_value(argc, argv, i));
  else if (!strcmp(a, "--warmup")) o->warmup = atoi(option_value(argc, argv, i));
  else if (!strcmp(a, "--body")) o->body = option_value(argc, argv, i);
  else if (!strcmp(a, "--log")) o->log = option_value(argc, argv, i);
  else return 0;
  return 1;
}

/* `a` then `b`, kept for the whole run. */
static inline char* join(const char* a, const char* b) {
  char* s;
  if (asprintf(&s, "%s%s", a, b) < 0) fail("asprintf");
  return s;
}

/* The whole file at `path`, zero-terminated; its size goes to `size`. */
static inline char* read_whole_file(const char* path, size_t* size) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) fail(path);
  char* s = malloc((size_t)st.st_size + 1);
  if (!s) fail("malloc");
  size_t got = 0;
  while (got < (size_t)st.st_size) {
    const ssize_t n = read(fd, s + got, (size_t)st.st_size - got);
    if (n <= 0) fail(path);
    got += (size_t)n;
  }
  close(fd);
  s[got] = 0;
  *size = got;
  return s;
}

/* Writes the settings file of the program at `program` (its path with
 * ".txt") from the text in `settings`, every "@LINE@" replaced by `line`:
 * the runner's pseudo-terminal is known only once it runs. */
static inline void write_line_settings(const char* program, const char* settings, const char* line) {
  size_t size;
  char* text = read_whole_file(settings, &size);
  char* out_path = join(program, ".txt");
  FILE* out = fopen(out_path, "w");
  if (!out) fail(out_path);
  for (const char* s = text; *s;) {
    const char* mark = strstr(s, "@LINE@");
    if (!mark) {
      fputs(s, out);
      break;
    }
    fwrite(s, 1, (size_t)(mark - s), out);
    fputs(line, out);
    s = mark + 6;
  }
  if (fclose(out) != 0) fail(out_path);
  free(out_path);
  free(text);
}

/* The folder of the program at `path`: its working directory, as a web
 * server runs it. */
static inline void folder_of(const char* path, char* folder, size_t size) {
  snprintf(folder, size, "%s", path);
  char* slash = strrchr(folder, '/');
  if (slash) *slash = 0;
  else snprintf(folder, size, ".");
}

/* The variables the program reads, as Apache's mod_cgi sets them for a POST
 * of `body_size` bytes to the program at `path`, from env[0] on and ended
 * by NULL; returns how many. */
static inline int cgi_post_environment(char** env, const char* path, size_t body_size) {
  char length[32];
  snprintf(length, sizeof length, "%zu", body_size);
  int n = 0;
  env[n++] = "GATEWAY_INTERFACE=CGI/1.1";
  env[n++] = "SERVER_PROTOCOL=HTTP/1.1";
  env[n++] = "REQUEST_METHOD=POST";
  env[n++] = "QUERY_STRING=";
  env[n++] = "CONTENT_TYPE=application/x-www-form-urlencoded";
  env[n++] = join("CONTENT_LENGTH=", length);
  env[n++] = join("SCRIPT_FILENAME=", path);
  env[n++] = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  env[n] = NULL;
  return n;
}
