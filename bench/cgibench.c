/* Runs CGI programs as whole processes, the way a web server runs them, many
 * times side by side, and prints a table of their cost per request.
 *
 *   cgibench --runs N --warmup W --body FILE --frame FILE --capture FILE
 *            [--log FILE] [--markdown FILE] [--summary]
 *            --program NAME PATH EXPECT SENDS [--env NAME=VALUE ...] [--program ...]
 *
 * Every run gets an Apache-like CGI environment for a POST of the body, the
 * body on standard input (then end of input) and its standard output read to
 * the end; the program's folder is its working directory. Wall time runs from
 * just before the spawn to the moment wait4 reaps the child; CPU time (user +
 * system) and peak resident memory are the child's own, from wait4's rusage.
 *
 * Written in C and linked statically on purpose: Linux carries the resident
 * size of the spawning process over into the child's ru_maxrss (exec records
 * the old address space's high-water mark), so the runner must be smaller
 * than anything it measures. It prints its own resident size for reference.
 * For the same reason the body and the frame are never held whole: the body
 * is copied from its file to the child a piece at a time, and the line's
 * capture is compared with the frame's file piece by piece.
 *
 * The rounds take the programs in turn, starting with a different one each
 * round, so that drift on the machine spreads evenly over them.
 *
 * After a run of a program with SENDS = 1 the capture file of the line (see
 * line.c) must grow by exactly the frame's bytes, and those bytes must equal
 * the frame; a program with SENDS = 0 must add nothing. The page must
 * contain EXPECT. Waiting for the bytes happens outside the timed span.
 *
 * --env sets a variable for the program named last, in place of the
 * environment's own of that name (HTTP_ACCEPT for a program that asks for
 * JSON), or beside it.
 *
 * --summary prints one line per program instead of the table:
 *   NAME median-wall-ms median-cpu-ms peak-rss-kib median-faults failures */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "cgirun.h"

#define MAX_PROGRAMS 8
#define MAX_ENV 40
#define MAX_EXTRA_ENV 4

struct program {
  const char *name, *path, *expect;
  int sends;
  char folder[4096];
  char* env[MAX_ENV];
  const char* extra_env[MAX_EXTRA_ENV];
  int extras;
  double *wall_ms, *cpu_ms, *faults;
  long* rss_kib;
  int measured, bad_pages, bad_frames, bad_exits;
};

/* An open file and its size. */
static int open_file(const char* path, size_t* size) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) fail(path);
  *size = (size_t)st.st_size;
  return fd;
}

static long file_size(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 ? (long)st.st_size : -1;
}

/* What Apache's mod_cgi hands a script for a POST from a browser: the
 * variables the program reads, and the rest of the server's. */
static void cgi_environment(struct program* p, size_t body_size) {
  const char* base = strrchr(p->path, '/');
  base = base ? base + 1 : p->path;
  static const char* const server[] = {
      "SERVER_SOFTWARE=Apache/2.4", "SERVER_NAME=127.0.0.1", "SERVER_ADDR=127.0.0.1", "SERVER_PORT=80",
      "SERVER_ADMIN=[no address given]", "SERVER_SIGNATURE=", "REMOTE_ADDR=127.0.0.1", "REMOTE_PORT=40000",
      "REQUEST_SCHEME=http", "CONTEXT_PREFIX=/cgi-bin/", "HTTP_HOST=127.0.0.1",
      "HTTP_USER_AGENT=Mozilla/5.0 (X11; Linux x86_64)",
      "HTTP_ACCEPT=text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8", "HTTP_ACCEPT_LANGUAGE=en",
      "HTTP_CONNECTION=keep-alive", "HTTP_CONTENT_TYPE=application/x-www-form-urlencoded"};
  int n = cgi_post_environment(p->env, p->path, body_size);
  for (size_t k = 0; k < sizeof server / sizeof *server; ++k) p->env[n++] = (char*)server[k];
  p->env[n++] = join("REQUEST_URI=/cgi-bin/", base);
  p->env[n++] = join("SCRIPT_NAME=/cgi-bin/", base);
  p->env[n++] = join(join("CONTEXT_DOCUMENT_ROOT=", p->folder), "/");
  p->env[n++] = join("DOCUMENT_ROOT=", p->folder);
  for (int e = 0; e < p->extras; ++e) {
    const char* extra = p->extra_env[e];
    const size_t name = strcspn(extra, "=") + 1;
    int k = 0;
    while (k < n && strncmp(p->env[k], extra, name) != 0) ++k;
    p->env[k] = (char*)extra;
    if (k == n) ++n;
  }
  p->env[n] = NULL;
}

struct result {
  double wall_ms, cpu_ms, faults;
  long rss_kib;
  int status;
  int page_ok;
};

static char out_buf[1 << 20];
static char piece[1 << 16];

static struct result run_once(struct program* p, int body_fd, size_t body_size, int log_fd) {
  struct result r = {0};
  int to_program, from_program;
  double t0;
  const pid_t pid = spawn_cgi(p->path, p->folder, p->env, log_fd, &to_program, &from_program, &t0);
  /* The whole body, then its end; the programs read it all before they
   * answer, so the pipe cannot stall both sides. */
  size_t off = 0;
  while (off < body_size) {
    const ssize_t got = pread(body_fd, piece, sizeof piece < body_size - off ? sizeof piece : body_size - off,
                              (off_t)off);
    if (got <= 0) fail("body");
    ssize_t sent = 0;
    while (sent < got) {
      const ssize_t n = write(to_program, piece + sent, (size_t)(got - sent));
      if (n <= 0) break;
      sent += n;
    }
    if (sent < got) break;
    off += (size_t)got;
  }
  close(to_program);
  /* Only the page's status matters: a longer output wraps round. */
  const size_t got = read_output(from_program, out_buf, sizeof out_buf, NULL);
  struct rusage ru;
  memset(&ru, 0, sizeof ru);
  while (wait4(pid, &r.status, 0, &ru) < 0) {
    if (errno != EINTR) fail("wait4");
  }
  r.wall_ms = now_ms() - t0;
  r.page_ok = memmem(out_buf, got, p->expect, strlen(p->expect)) != NULL;
  r.cpu_ms = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
  r.rss_kib = ru.ru_maxrss;
  r.faults = (double)(ru.ru_minflt + ru.ru_majflt);
  return r;
}

/* Waits (up to 3 s, and 1 s more per MiB of frame) until the capture has
 * `want` bytes; true when it has exactly that many. */
static int wait_for_capture(const char* capture, long want, size_t frame_size) {
  const double give_up = now_ms() + 3000 + 1000.0 * (double)frame_size / (1 << 20);
  long size = file_size(capture);
  while (size < want && now_ms() < give_up) {
    usleep(50);
    size = file_size(capture);
  }
  return size == want;
}

static int capture_holds(const char* capture, long offset, int frame_fd, size_t size) {
  static char a[1 << 16], b[1 << 16];
  const int fd = open(capture, O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(capture);
  int same = 1;
  for (size_t done = 0; same && done < size;) {
    const size_t want = size - done < sizeof a ? size - done : sizeof a;
    same = pread(fd, a, want, offset + (off_t)done) == (ssize_t)want &&
           pread(frame_fd, b, want, (off_t)done) == (ssize_t)want && memcmp(a, b, want) == 0;
    done += want;
  }
  close(fd);
  return same;
}

static long max_of(const long* v, int n) {
  long m = 0;
  for (int i = 0; i < n; ++i) m = v[i] > m ? v[i] : m;
  return m;
}

static struct program* find(struct program* ps, int n, const char* name) {
  for (int i = 0; i < n; ++i)
    if (strcmp(ps[i].name, name) == 0) return &ps[i];
  return NULL;
}

int main(int argc, char** argv) {
  struct run_options o = {300, 10, NULL, "/dev/null"};
  int n = 0, summary = 0;
  const char *frame_file = NULL, *capture = NULL, *markdown = NULL;
  static struct program ps[MAX_PROGRAMS];
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
#define NEXT() option_value(argc, argv, &i)
    if (run_option(argc, argv, &i, &o)) continue;
    if (!strcmp(a, "--frame")) frame_file = NEXT();
    else if (!strcmp(a, "--capture")) capture = NEXT();
    else if (!strcmp(a, "--markdown")) markdown = NEXT();
    else if (!strcmp(a, "--summary")) summary = 1;
    else if (!strcmp(a, "--program") && n < MAX_PROGRAMS) {
      const char* w[4];  /* NAME PATH EXPECT SENDS */
      option_values(argc, argv, &i, w, 4);
      ps[n++] = (struct program){.name = w[0], .path = w[1], .expect = w[2], .sends = !strcmp(w[3], "1")};
    } else if (!strcmp(a, "--env") && n > 0 && ps[n - 1].extras < MAX_EXTRA_ENV) {
      struct program* p = &ps[n - 1];
      p->extra_env[p->extras++] = NEXT();
    } else {
      fprintf(stderr, "cgibench: unexpected argument %s\n", a);
      return 2;
    }
  }
  const int runs = o.runs, warmup = o.warmup;
  const char *body_file = o.body, *log_file = o.log;
  if (!n || !body_file || !frame_file || !capture || runs < 1 || warmup < 0) {
    fprintf(stderr, "cgibench: --body, --frame, --capture and at least one --program are needed\n");
    return 2;
  }
  size_t body_size, frame_size;
  const int body_fd = open_file(body_file, &body_size);
  const int frame_fd = open_file(frame_file, &frame_size);
  const int log_fd = open(log_file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log_fd < 0) fail(log_file);
  for (int i = 0; i < n; ++i) {
    struct program* p = &ps[i];
    folder_of(p->path, p->folder, sizeof p->folder);
    cgi_environment(p, body_size);
    p->wall_ms = calloc((size_t)runs, sizeof(double));
    p->cpu_ms = calloc((size_t)runs, sizeof(double));
    p->faults = calloc((size_t)runs, sizeof(double));
    p->rss_kib = calloc((size_t)runs, sizeof(long));
    if (!p->wall_ms || !p->cpu_ms || !p->faults || !p->rss_kib) fail("calloc");
  }

  long line_bytes = file_size(capture);
  if (line_bytes < 0) fail(capture);
  const long line_start = line_bytes;
  long stray_bytes = 0;
  /* Resident now, not ru_maxrss: that one holds the high-water mark of
   * whatever ran this program. */
  long own_rss = 0, pages = 0;
  FILE* statm = fopen("/proc/self/statm", "r");
  if (statm && fscanf(statm, "%*s %ld", &pages) == 1) own_rss = pages * (sysconf(_SC_PAGESIZE) / 1024);
  if (statm) fclose(statm);

  for (int round = 0; round < warmup + runs; ++round) {
    for (int k = 0; k < n; ++k) {
      struct program* p = &ps[(k + round) % n];
      const struct result r = run_once(p, body_fd, body_size, log_fd);
      long expected = line_bytes;
      if (p->sends) {
        expected += (long)frame_size;
        const int whole = wait_for_capture(capture, expected, frame_size);
        if (!whole || !capture_holds(capture, line_bytes, frame_fd, frame_size)) ++p->bad_frames;
      }
      /* Bytes beyond the frame, or any from a program that sends nothing. */
      const long size = file_size(capture);
      if (size > expected) stray_bytes += size - expected;
      line_bytes = size;
      if (!r.page_ok) ++p->bad_pages;
      if (!WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0) ++p->bad_exits;
      if (round >= warmup) {
        p->wall_ms[p->measured] = r.wall_ms;
        p->cpu_ms[p->measured] = r.cpu_ms;
        p->faults[p->measured] = r.faults;
        p->rss_kib[p->measured] = r.rss_kib;
        ++p->measured;
      }
    }
  }

  int ok = stray_bytes == 0;
  for (int i = 0; i < n; ++i) ok = ok && !ps[i].bad_pages && !ps[i].bad_frames && !ps[i].bad_exits;
  if (summary) {
    for (int i = 0; i < n; ++i) {
      const struct program* p = &ps[i];
      printf("%s %.3f %.3f %ld %.0f %d\n", p->name, quantile(p->wall_ms, runs, 0.5), quantile(p->cpu_ms, runs, 0.5),
             max_of(p->rss_kib, runs), quantile(p->faults, runs, 0.5), p->bad_pages + p->bad_frames + p->bad_exits);
    }
    return ok ? 0 : 1;
  }

  char* text = NULL;
  size_t text_size = 0;
  FILE* t = open_memstream(&text, &text_size);
  fprintf(t,
          "| program | runs | median wall (ms) | p10 / p90 wall (ms) | median CPU user+sys (ms) | peak RSS (KiB) |"
          " page faults (median) | pages as expected | frames whole on the line |\n");
  fprintf(t, "|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  const int total = warmup + runs;
  for (int i = 0; i < n; ++i) {
    const struct program* p = &ps[i];
    char frames[64] = "n/a";
    if (p->sends) snprintf(frames, sizeof frames, "%d / %d", total - p->bad_frames, total);
    fprintf(t, "| %s | %d | %.3f | %.3f / %.3f | %.3f | %ld | %.0f | %d / %d | %s |\n", p->name, runs,
            quantile(p->wall_ms, runs, 0.5), quantile(p->wall_ms, runs, 0.1), quantile(p->wall_ms, runs, 0.9),
            quantile(p->cpu_ms, runs, 0.5), max_of(p->rss_kib, runs), quantile(p->faults, runs, 0.5),
            total - p->bad_pages, total, frames);
  }
  fprintf(t, "\n");
  const struct program* c = find(ps, n, "corvane");
  const struct program* f = find(ps, n, "floor");
  const struct program* fs = find(ps, n, "floor-static");
  const struct program* fp = find(ps, n, "floor-static-pie");
  const struct program* y = find(ps, n, "peer");
  /* The static floor is the honest one: the same C program without the
   * dynamic loader. Linked -static it is not position-independent; the one
   * linked -static-pie, as the program is, shows what that part costs. */
  for (int i = 0; i < n; ++i) {
    const struct program* v = &ps[i];
    if (strncmp(v->name, "corvane", 7) != 0) continue;
    if (fs)
      fprintf(t, "- %s / floor-static, median wall: %.2fx (target: at most 1.15x); median CPU: %.2fx\n", v->name,
              quantile(v->wall_ms, runs, 0.5) / quantile(fs->wall_ms, runs, 0.5),
              quantile(v->cpu_ms, runs, 0.5) / quantile(fs->cpu_ms, runs, 0.5));
    if (fp)
      fprintf(t, "- %s / floor-static-pie, median wall: %.2fx; median CPU: %.2fx\n", v->name,
              quantile(v->wall_ms, runs, 0.5) / quantile(fp->wall_ms, runs, 0.5),
              quantile(v->cpu_ms, runs, 0.5) / quantile(fp->cpu_ms, runs, 0.5));
    if (f)
      fprintf(t, "- %s / floor (dynamic), median wall: %.2fx; median CPU: %.2fx\n", v->name,
              quantile(v->wall_ms, runs, 0.5) / quantile(f->wall_ms, runs, 0.5),
              quantile(v->cpu_ms, runs, 0.5) / quantile(f->cpu_ms, runs, 0.5));
    fprintf(t, "- %s peak RSS: %ld KiB (target: at most 1024 KiB)\n", v->name, max_of(v->rss_kib, runs));
  }
  if (y && c)
    fprintf(t, "- peer / corvane, median wall: %.2fx; median CPU: %.2fx\n",
            quantile(y->wall_ms, runs, 0.5) / quantile(c->wall_ms, runs, 0.5),
            quantile(y->cpu_ms, runs, 0.5) / quantile(c->cpu_ms, runs, 0.5));
  if (y && f)
    fprintf(t, "- peer / floor, median wall: %.2fx\n",
            quantile(y->wall_ms, runs, 0.5) / quantile(f->wall_ms, runs, 0.5));
  fprintf(t, "- line: %ld bytes arrived in this phase, %ld of them outside a frame\n", line_bytes - line_start,
          stray_bytes);
  fprintf(t, "- the runner's own resident size when it started spawning: %ld KiB\n",
          own_rss);
  fclose(t);
  fputs(text, stdout);
  if (markdown) {
    FILE* m = fopen(markdown, "w");
    if (m) {
      fputs(text, m);
      fclose(m);
    }
  }
  if (!ok) fprintf(stderr, "cgibench: some runs did not answer or send as expected (see the table)\n");
  return ok ? 0 : 1;
}
