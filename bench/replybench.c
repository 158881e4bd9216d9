/* The reply benchmark: runs a CGI program as a whole process against a
 * pseudo-terminal whose far end plays a device that answers each command
 * after a fixed delay, and tabulates how long the program takes from the
 * answer's last byte to its exit.
 *
 *   replybench --runs N --warmup W --body FILE --command FILE --answer FILE
 *              --delay-ms D [--log FILE]
 *              --program NAME PATH SETTINGS ANSWERS EXPECT [--program ...]
 *
 * The settings file of each program (its path with ".txt") is written from
 * SETTINGS with every "@LINE@" replaced by the pseudo-terminal's path. A
 * program with ANSWERS = 1 is answered: once the whole command has arrived,
 * the device waits D milliseconds and writes the answer in one write; the
 * answer's last byte counts as sent when that write returns. With
 * ANSWERS = 0 the device only reads the command. Every page must contain
 * EXPECT, every run must exit with 0 and put the command on the line.
 *
 * Wall time runs from just before the spawn to the moment wait4 reaps the
 * child, as in cgibench.c; the page is read after the answer has gone out,
 * so the program's output waits in its pipe meanwhile. Besides the exit,
 * the moment the page's first bytes can be read counts too: what a web
 * server waits for before it can answer the browser. The rounds take the
 * programs in turn, starting with a different one each round. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "cgirun.h"

#define MAX_PROGRAMS 6

struct program {
  const char *name, *path, *settings, *expect;
  int answers;
  char folder[4096];
  char* env[16];
  double *wall_ms, *after_answer_ms, *to_page_ms;
  int measured, bad_pages, bad_commands, bad_exits;
};

/* Reads the line until `want` bytes came or 5 s passed; true when the bytes
 * equal the command. */
static int read_command(int master, const char* command, size_t want) {
  char got[4096];
  size_t have = 0;
  const double give_up = now_ms() + 5000;
  while (have < want && have < sizeof got) {
    const double left = give_up - now_ms();
    if (left <= 0) return 0;
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, (int)left + 1) <= 0) continue;
    const ssize_t n = read(master, got + have, sizeof got - have);
    if (n > 0) have += (size_t)n;
  }
  return have == want && memcmp(got, command, want) == 0;
}

struct result {
  double wall_ms, after_answer_ms, to_page_ms;
  int status, page_ok, command_ok;
};

static char page[1 << 20];

static struct result run_once(struct program* p, int master, const char* body, size_t body_size,
                              const char* command, size_t command_size, const char* answer, size_t answer_size,
                              int delay_ms, int log_fd) {
  struct result r = {0};
  int to_program, from_program;
  double t0;
  const pid_t pid = spawn_cgi(p->path, p->folder, p->env, log_fd, &to_program, &from_program, &t0);
  write_all(to_program, body, body_size);
  close(to_program);

  r.command_ok = read_command(master, command, command_size);
  double answered = 0;
  if (p->answers && r.command_ok) {
    const struct timespec pause = {delay_ms / 1000, (long)(delay_ms % 1000) * 1000000L};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, NULL); /* the device's own pace */
    write_all(master, answer, answer_size);
    answered = now_ms();
  }
  double page_came = 0;
  const size_t got = read_output(from_program, page, sizeof page, &page_came);
  while (waitpid(pid, &r.status, 0) < 0) {
    if (errno != EINTR) fail("waitpid");
  }
  const double t1 = now_ms();
  r.wall_ms = t1 - t0;
  r.after_answer_ms = answered > 0 ? t1 - answered : 0;
  r.to_page_ms = answered > 0 && page_came > 0 ? page_came - answered : 0;
  r.page_ok = memmem(page, got, p->expect, strlen(p->expect)) != NULL;
  return r;
}

int main(int argc, char** argv) {
  struct run_options o = {300, 10, NULL, "/dev/null"};
  int delay_ms = 5, n = 0;
  const char *command_file = NULL, *answer_file = NULL;
  static struct program ps[MAX_PROGRAMS];
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
#define NEXT() option_value(argc, argv, &i)
    if (run_option(argc, argv, &i, &o)) continue;
    if (!strcmp(a, "--delay-ms")) delay_ms = atoi(NEXT());
    else if (!strcmp(a, "--command")) command_file = NEXT();
    else if (!strcmp(a, "--answer")) answer_file = NEXT();
    else if (!strcmp(a, "--program") && n < MAX_PROGRAMS) {
      const char* w[5];  /* NAME PATH SETTINGS ANSWERS EXPECT */
      option_values(argc, argv, &i, w, 5);
      ps[n++] = (struct program){.name = w[0], .path = w[1], .settings = w[2], .answers = !strcmp(w[3], "1"),
                                 .expect = w[4]};
    } else {
      fprintf(stderr, "replybench: unexpected argument %s\n", a);
      return 2;
    }
  }
  const int runs = o.runs, warmup = o.warmup;
  const char *body_file = o.body, *log_file = o.log;
  if (!n || !body_file || !command_file || !answer_file || runs < 1 || warmup < 0 || delay_ms < 0) {
    fprintf(stderr, "replybench: --body, --command, --answer and at least one --program are needed\n");
    return 2;
  }
  size_t body_size, command_size, answer_size;
  const char* body = read_whole_file(body_file, &body_size);
  const char* command = read_whole_file(command_file, &command_size);
  const char* answer = read_whole_file(answer_file, &answer_size);
  const int log_fd = open(log_file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log_fd < 0) fail(log_file);

  /* The line: raw at both ends, its slave held open by us for the whole run
   * so that the master never reports EIO between two runs. */
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) fail("posix_openpt");
  char line[256];
  snprintf(line, sizeof line, "%s", ptsname(master));
  struct termios tio;
  if (tcgetattr(master, &tio) != 0) fail("tcgetattr");
  cfmakeraw(&tio);
  if (tcsetattr(master, TCSANOW, &tio) != 0) fail("tcsetattr");
  const int held = open(line, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (held < 0) fail(line);
  if (chmod(line, 0666) != 0) fail(line);

  for (int i = 0; i < n; ++i) {
    struct program* p = &ps[i];
    folder_of(p->path, p->folder, sizeof p->folder);
    cgi_post_environment(p->env, p->path, body_size);
    write_line_settings(p->path, p->settings, line);
    p->wall_ms = calloc((size_t)runs, sizeof(double));
    p->after_answer_ms = calloc((size_t)runs, sizeof(double));
    p->to_page_ms = calloc((size_t)runs, sizeof(double));
    if (!p->wall_ms || !p->after_answer_ms || !p->to_page_ms) fail("calloc");
  }

  for (int round = 0; round < warmup + runs; ++round) {
    for (int k = 0; k < n; ++k) {
      struct program* p = &ps[(k + round) % n];
      const struct result r =
          run_once(p, master, body, body_size, command, command_size, answer, answer_size, delay_ms, log_fd);
      if (round >= warmup) {
        p->wall_ms[p->measured] = r.wall_ms;
        p->after_answer_ms[p->measured] = r.after_answer_ms;
        p->to_page_ms[p->measured] = r.to_page_ms;
        ++p->measured;
      }
      if (!r.page_ok) ++p->bad_pages;
      if (!r.command_ok) ++p->bad_commands;
      if (!WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0) ++p->bad_exits;
    }
  }

  printf("| request | runs | median wall (ms) | p90 wall (ms) | answer's last byte to exit, median (ms) |"
         " same, p90 (ms) | answer's last byte to the page, median (ms) | pages as expected |"
         " commands whole on the line |\n");
  printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  int ok = 1;
  const int total = warmup + runs;
  for (int i = 0; i < n; ++i) {
    const struct program* p = &ps[i];
    char after[64] = "n/a", after90[64] = "n/a", to_page[64] = "n/a";
    if (p->answers) {
      snprintf(after, sizeof after, "%.3f", quantile(p->after_answer_ms, runs, 0.5));
      snprintf(after90, sizeof after90, "%.3f", quantile(p->after_answer_ms, runs, 0.9));
      snprintf(to_page, sizeof to_page, "%.3f", quantile(p->to_page_ms, runs, 0.5));
    }
    printf("| %s | %d | %.3f | %.3f | %s | %s | %s | %d / %d | %d / %d |\n", p->name, runs,
           quantile(p->wall_ms, runs, 0.5), quantile(p->wall_ms, runs, 0.9), after, after90, to_page,
           total - p->bad_pages, total, total - p->bad_commands, total);
    ok = ok && !p->bad_pages && !p->bad_commands && !p->bad_exits;
  }
  close(held);
  close(master);
  if (!ok) fprintf(stderr, "replybench: some runs did not answer or send as expected (see the table)\n");
  return ok ? 0 : 1;
}
