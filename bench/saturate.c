/* The busy-device benchmark: clients that send commands to one device back
 * to back, each request a whole CGI process, against a pseudo-terminal whose
 * far end plays a device on a 115200 bit/s line. It measures how much of the
 * time the line is busy when requests queue for it, how evenly the clients
 * are served, and whether requests have the line in the order they came.
 *
 *   saturate [--seconds S] [--clients 1,4,8,20] [--fair-seconds F]
 *            [--fair-clients N] [--order N] [--order-gap-ms G] [--bps B]
 *            [--warmup-seconds W] [--log FILE] [--user NAME] [--no-floor]
 *            --program NAME PATH SETTINGS [--program ...]
 *
 * The settings file of each program (its path with ".txt") is written from
 * SETTINGS with every "@LINE@" replaced by the pseudo-terminal's path; it
 * should make a request wait for the answer ([Reply] wait and until=0d) and
 * for a busy device ([RS232C] lockwait).
 *
 * The device reads a command up to its CR, waits the time the exchange
 * takes on the line at B bit/s (command and answer bytes, 10 bits each),
 * counted from the moment the command's CR was read to an absolute time on
 * the monotonic clock, and writes its 8-byte answer ("OK" and five digits
 * and CR) in one write. It keeps the commands in the order they arrived.
 *
 * A client posts `zentakcommtext=` with 63 characters that name the client
 * and its request and a CR (%0D): 64 bytes on the line. It asks for JSON,
 * so a request succeeded when its process exits with 0 and its answer has
 * "ok":true and the device's answer in it. Each client spawns, posts, reads
 * the output to its end and reaps the program, again and again, until S
 * seconds have passed; then it starts no new request and the runner waits
 * for those under way.
 *
 * Three measurements per program, the programs taking turns:
 *   - for each client count, the exchanges (answers the device wrote), the
 *     failed requests and the line busy fraction: exchanges times one
 *     exchange's line time over the wall time from the first request's
 *     start to the last one's end; and the line's quiet between two
 *     exchanges as the device sees it, from its answer to the next
 *     command's CR: what handing the device over costs;
 *   - fairness: N clients for F seconds, each client's count of requests
 *     served and the largest deviation from their mean;
 *   - order: N requests started G ms apart while the first holds the line
 *     (its answer comes (N - 1) * G + 200 ms late), and the order their
 *     commands reached the line in.
 *
 * Beside the programs, unless --no-floor, the floor of the load table: one
 * thread of the runner that sends the same commands on the line's own end
 * back to back for S seconds, no process between two exchanges, so that
 * what the pseudo-terminal itself costs between exchanges is known.
 *
 * Each program first runs alone for W seconds (0.5), unmeasured.
 *
 * With --user the runner becomes that user before it makes the line, so
 * that the programs run as the web server's user does and the line and
 * settings files are that user's. Exits 1 when a command reached the line
 * garbled or the runner failed; missed targets are only reported. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "cgirun.h"

#define MAX_PROGRAMS 4
#define MAX_CLIENTS 64
#define MAX_COUNTS 8
#define MAX_ORDER 100
#define TEXT_BYTES 63   /* the command's text; its CR makes 64 on the line */
#define ANSWER_BYTES 8  /* "OK", five digits, CR */

struct program {
  const char *name, *path, *settings;
  char folder[4096];
  char* env[16];
};

/* --- the device ------------------------------------------------------- */

struct arrival {
  int client, request;
};

static struct {
  int master;
  long long exchange_ns;     /* one exchange's time on the line */
  atomic_int stop;
  atomic_llong hold_next_ns; /* added to the next answer's wait, once */
  pthread_mutex_t mutex;
  struct arrival* arrivals;  /* commands in the order they came */
  long count, room;
  double* idle_ms;           /* the line's quiet from an answer to the next command */
  long idles;
  long answers, garbled;
} device;

static long long ns_of(const struct timespec* t) { return t->tv_sec * 1000000000LL + t->tv_nsec; }

static struct timespec timespec_of(long long ns) {
  return (struct timespec){(time_t)(ns / 1000000000LL), (long)(ns % 1000000000LL)};
}

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return ns_of(&t);
}

static void sleep_until_ns(long long when) {
  const struct timespec t = timespec_of(when);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, NULL) == EINTR) {
  }
}

/* Notes a command of `size` bytes (its CR last) in the order of arrival. */
static void note_command(const char* text, size_t size, double idle_ms) {
  int client, request, used = 0;
  char copy[TEXT_BYTES + 2];
  const int whole = size == TEXT_BYTES + 1 && (memcpy(copy, text, size - 1), copy[size - 1] = 0, 1) &&
                    sscanf(copy, "client-%d-request-%d-%n", &client, &request, &used) == 2 && used > 0;
  pthread_mutex_lock(&device.mutex);
  if (!whole) {
    ++device.garbled;
  } else {
    if (device.count == device.room) {
      device.room = device.room ? device.room * 2 : 4096;
      device.arrivals = realloc(device.arrivals, sizeof *device.arrivals * (size_t)device.room);
      device.idle_ms = realloc(device.idle_ms, sizeof *device.idle_ms * (size_t)device.room);
      if (!device.arrivals || !device.idle_ms) fail("realloc");
    }
    device.arrivals[device.count++] = (struct arrival){client, request};
    if (idle_ms >= 0) device.idle_ms[device.idles++] = idle_ms;
  }
  pthread_mutex_unlock(&device.mutex);
}

static void* play_device(void* unused) {
  (void)unused;
  /* The answer is due at its time, not up to the default 50 µs of slack
   * later, which every exchange would add to the line's quiet. */
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  char got[4096];
  size_t have = 0;
  long long line_free = 0; /* when the last answer went out; 0: none yet */
  while (!atomic_load(&device.stop)) {
    struct pollfd p = {device.master, POLLIN, 0};
    const int ready = poll(&p, 1, 20);
    if (ready < 0 && errno != EINTR) fail("poll on the line");
    if (ready <= 0) continue;
    const ssize_t n = read(device.master, got + have, sizeof got - have);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) fail("read from the line");
    /* Every command this read completed counts from now, or from the end
     * of the answer before it when two came together. */
    const long long came = now_ns();
    have += (size_t)n;
    char* cr;
    while ((cr = memchr(got, '\r', have)) != NULL) {
      const size_t size = (size_t)(cr - got) + 1;
      note_command(got, size, line_free ? (came - line_free) / 1e6 : -1);
      const long long start = came > line_free ? came : line_free;
      sleep_until_ns(start + device.exchange_ns + atomic_exchange(&device.hold_next_ns, 0));
      char answer[32];
      snprintf(answer, sizeof answer, "OK%05ld\r", device.answers % 100000);
      write_all(device.master, answer, ANSWER_BYTES);
      line_free = now_ns();
      ++device.answers;
      memmove(got, got + size, have - size);
      have -= size;
    }
    if (have == sizeof got) {
      /* A command longer than anything sent here: garbled. */
      pthread_mutex_lock(&device.mutex);
      ++device.garbled;
      pthread_mutex_unlock(&device.mutex);
      have = 0;
    }
  }
  return NULL;
}

static pthread_t device_thread;

static void start_device(long long hold_first_ns) {
  device.count = 0;
  device.idles = 0;
  device.answers = 0;
  atomic_store(&device.stop, 0);
  atomic_store(&device.hold_next_ns, hold_first_ns);
  const int rc = pthread_create(&device_thread, NULL, play_device, NULL);
  if (rc != 0) {
    errno = rc;
    fail("pthread_create");
  }
}

static void stop_device(void) {
  atomic_store(&device.stop, 1);
  pthread_join(device_thread, NULL);
}

/* --- the requests ------------------------------------------------------ */

static const char kAnswered[] = "\"ok\":true";
static int log_fd = -1;

/* The body of request `request` of client `client`: its text names both,
 * padded to 63 characters that need no escaping, then the CR. */
static size_t make_body(char* body, size_t room, int client, int request) {
  char text[TEXT_BYTES + 1];
  const int n = snprintf(text, sizeof text, "client-%02d-request-%06d-", client, request);
  memset(text + n, 'x', (size_t)(TEXT_BYTES - n));
  text[TEXT_BYTES] = 0;
  return (size_t)snprintf(body, room, "zentakcommtext=%s%%0D", text);
}

struct request {
  pid_t pid;
  int from_program;
  double started_ms;
};

static struct request start_request(const struct program* p, int client, int number) {
  char body[256];
  const size_t size = make_body(body, sizeof body, client, number);
  struct request r;
  int to_program;
  r.pid = spawn_cgi(p->path, p->folder, (char**)p->env, log_fd, &to_program, &r.from_program, &r.started_ms);
  write_all(to_program, body, size);
  close(to_program);
  return r;
}

/* Reads the request's answer to its end and reaps it; true when it
 * succeeded. The moment it was reaped goes to `ended_ms`. */
static int finish_request(const struct request* r, char* out, size_t room, double* ended_ms) {
  const size_t got = read_output(r->from_program, out, room, NULL);
  int status;
  while (waitpid(r->pid, &status, 0) < 0) {
    if (errno != EINTR) fail("waitpid");
  }
  *ended_ms = now_ms();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && memmem(out, got, kAnswered, strlen(kAnswered)) &&
         memmem(out, got, "\"answer_text\":\"OK", 17);
}

struct client {
  pthread_t thread;
  const struct program* program;
  int id;
  double until_ms;
  long ok, failed;
  double first_start_ms, last_end_ms;
  char out[1 << 16];
};

static void* run_client(void* arg) {
  struct client* c = arg;
  for (int n = 0; now_ms() < c->until_ms; ++n) {
    const struct request r = start_request(c->program, c->id, n);
    if (c->first_start_ms == 0) c->first_start_ms = r.started_ms;
    if (finish_request(&r, c->out, sizeof c->out, &c->last_end_ms)) ++c->ok;
    else ++c->failed;
  }
  return NULL;
}

struct load {
  int clients;
  long exchanges, ok, failed;
  double wall_ms, idle_median_ms, idle_p90_ms;
  long per_client[MAX_CLIENTS];
};

/* `clients` clients for `seconds`, then those under way finished. */
static struct load run_load(const struct program* p, int clients, double seconds) {
  static struct client cs[MAX_CLIENTS];
  struct load l = {.clients = clients};
  start_device(0);
  const double until = now_ms() + seconds * 1e3;
  for (int i = 0; i < clients; ++i) {
    struct client* c = &cs[i];
    c->program = p;
    c->id = i + 1;
    c->until_ms = until;
    c->ok = c->failed = 0;
    c->first_start_ms = c->last_end_ms = 0;
    const int rc = pthread_create(&c->thread, NULL, run_client, c);
    if (rc != 0) {
      errno = rc;
      fail("pthread_create");
    }
  }
  double first = 0, last = 0;
  for (int i = 0; i < clients; ++i) {
    struct client* c = &cs[i];
    pthread_join(c->thread, NULL);
    if (c->first_start_ms > 0 && (first == 0 || c->first_start_ms < first)) first = c->first_start_ms;
    if (c->last_end_ms > last) last = c->last_end_ms;
    l.ok += c->ok;
    l.failed += c->failed;
    l.per_client[i] = c->ok;
  }
  stop_device();
  l.exchanges = device.answers;
  l.wall_ms = last - first;
  l.idle_median_ms = quantile(device.idle_ms, (int)device.idles, 0.5);
  l.idle_p90_ms = quantile(device.idle_ms, (int)device.idles, 0.9);
  return l;
}

/* The floor: one thread of the runner that writes the same commands to the
 * line's own end back to back, each as soon as the answer before it has
 * come, with no process, file or lock between two exchanges. What is left
 * between its exchanges is the pseudo-terminal's: the kernel hands a
 * write to the other end on a work queue, and on a busy machine that
 * waits for a processor too. */
static struct load run_floor(int slave, double seconds) {
  struct load l = {.clients = 1};
  struct termios tio;
  if (tcgetattr(slave, &tio) != 0) fail("tcgetattr");
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  if (tcsetattr(slave, TCSANOW, &tio) != 0) fail("tcsetattr");
  tcflush(slave, TCIFLUSH);
  start_device(0);
  const double first = now_ms(), until = first + seconds * 1e3;
  double last = first;
  for (int n = 0; last < until; ++n) {
    char body[256], answer[64];
    make_body(body, sizeof body, 1, n);
    /* The text after "zentakcommtext=" and its CR, as the program sends it. */
    char command[TEXT_BYTES + 1];
    memcpy(command, body + 15, TEXT_BYTES);
    command[TEXT_BYTES] = '\r';
    write_all(slave, command, sizeof command);
    size_t have = 0;
    while (have == 0 || answer[have - 1] != '\r') {
      const ssize_t got = read(slave, answer + have, sizeof answer - have);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0 || have + (size_t)got == sizeof answer) fail("read the answer on the line");
      have += (size_t)got;
    }
    ++l.ok;
    l.per_client[0] = l.ok;
    last = now_ms();
  }
  stop_device();
  l.exchanges = device.answers;
  l.wall_ms = last - first;
  l.idle_median_ms = quantile(device.idle_ms, (int)device.idles, 0.5);
  l.idle_p90_ms = quantile(device.idle_ms, (int)device.idles, 0.9);
  return l;
}

struct order {
  int requests, on_line, failed;
  int line[MAX_ORDER];
};

/* The fewest requests that must move for `seq` to be in ascending order:
 * its length less its longest ascending subsequence. */
static int out_of_place(const int* seq, int n) {
  int tails[MAX_ORDER], longest = 0;
  for (int i = 0; i < n; ++i) {
    int lo = 0, hi = longest;
    while (lo < hi) {
      const int mid = (lo + hi) / 2;
      if (tails[mid] < seq[i]) lo = mid + 1;
      else hi = mid;
    }
    tails[lo] = seq[i];
    if (lo == longest) ++longest;
  }
  return n - longest;
}

/* `n` requests, one started every `gap_ms`, while the first holds the line:
 * its answer comes late enough for every other to have begun waiting. */
static struct order run_order(const struct program* p, int n, int gap_ms) {
  struct order o = {.requests = n};
  struct request rs[MAX_ORDER];
  start_device(((long long)(n - 1) * gap_ms + 200) * 1000000LL);
  const long long t0 = now_ns();
  for (int i = 0; i < n; ++i) {
    sleep_until_ns(t0 + (long long)i * gap_ms * 1000000LL);
    rs[i] = start_request(p, 0, i);
  }
  static char out[1 << 16];
  for (int i = 0; i < n; ++i) {
    double ended;
    if (!finish_request(&rs[i], out, sizeof out, &ended)) ++o.failed;
  }
  stop_device();
  for (long k = 0; k < device.count && o.on_line < MAX_ORDER; ++k) o.line[o.on_line++] = device.arrivals[k].request;
  return o;
}

/* --- the report -------------------------------------------------------- */

static void print_targets(const struct load* l, double busy) {
  if (l->clients == 8) printf(" at least 0.95: %s |", busy >= 0.95 ? "met" : "**missed**");
  else if (l->clients == 20)
    printf(" at least 0.90, no failures: %s |", busy >= 0.90 && l->failed == 0 ? "met" : "**missed**");
  else printf(" |");
}

/* A row of the load table but its target; returns the busy fraction. */
static double print_load(const char* name, const struct load* l, double exchange_ms) {
  const double busy = l->wall_ms > 0 ? l->exchanges * exchange_ms / l->wall_ms : 0;
  const double per = l->exchanges ? l->wall_ms / l->exchanges : 0;
  printf("| %s | %d | %ld | %ld | %.1f | %.3f | %.3f | %.3f / %.3f |", name, l->clients, l->exchanges, l->failed,
         l->wall_ms > 0 ? l->exchanges / (l->wall_ms / 1e3) : 0, busy, l->exchanges ? per - exchange_ms : 0,
         l->idle_median_ms, l->idle_p90_ms);
  return busy;
}

static int parse_counts(const char* list, int* counts) {
  int n = 0;
  for (const char* s = list; *s && n < MAX_COUNTS;) {
    counts[n] = atoi(s);
    if (counts[n] < 1 || counts[n] > MAX_CLIENTS) {
      fprintf(stderr, "saturate: client counts are 1 to %d: %s\n", MAX_CLIENTS, list);
      exit(2);
    }
    ++n;
    s += strcspn(s, ",");
    if (*s == ',') ++s;
  }
  return n;
}

static void become(const char* user) {
  const struct passwd* pw = getpwnam(user);
  if (!pw) {
    fprintf(stderr, "saturate: no user %s\n", user);
    exit(2);
  }
  if (setgroups(0, NULL) != 0 || setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0) fail(user);
}

int main(int argc, char** argv) {
  double seconds = 5, fair_seconds = 30;
  int counts[MAX_COUNTS] = {1, 4, 8, 20}, n_counts = 4, fair_clients = 4, order_n = 20, order_gap_ms = 5;
  int bps = 115200, n = 0, floor_run = 1;
  double warmup_seconds = 0.5;
  const char *log_file = "/dev/null", *user = NULL;
  static struct program ps[MAX_PROGRAMS];
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
#define NEXT() option_value(argc, argv, &i)
    if (!strcmp(a, "--seconds")) seconds = atof(NEXT());
    else if (!strcmp(a, "--clients")) n_counts = parse_counts(NEXT(), counts);
    else if (!strcmp(a, "--fair-seconds")) fair_seconds = atof(NEXT());
    else if (!strcmp(a, "--fair-clients")) fair_clients = atoi(NEXT());
    else if (!strcmp(a, "--order")) order_n = atoi(NEXT());
    else if (!strcmp(a, "--order-gap-ms")) order_gap_ms = atoi(NEXT());
    else if (!strcmp(a, "--bps")) bps = atoi(NEXT());
    else if (!strcmp(a, "--warmup-seconds")) warmup_seconds = atof(NEXT());
    else if (!strcmp(a, "--log")) log_file = NEXT();
    else if (!strcmp(a, "--user")) user = NEXT();
    else if (!strcmp(a, "--no-floor")) floor_run = 0;
    else if (!strcmp(a, "--program") && n < MAX_PROGRAMS) {
      const char* w[3]; /* NAME PATH SETTINGS */
      option_values(argc, argv, &i, w, 3);
      ps[n++] = (struct program){.name = w[0], .path = w[1], .settings = w[2]};
    } else {
      fprintf(stderr, "saturate: unexpected argument %s\n", a);
      return 2;
    }
  }
  if (!n || seconds <= 0 || fair_seconds < 0 || fair_clients < 1 || fair_clients > MAX_CLIENTS || order_n < 0 ||
      order_n > MAX_ORDER || order_gap_ms < 0 || bps <= 0 || warmup_seconds < 0) {
    fprintf(stderr, "saturate: at least one --program is needed, and the counts within their bounds\n");
    return 2;
  }
  /* A program that stops reading its body early must not end the runner;
   * the programs set their own SIGPIPE handling. */
  signal(SIGPIPE, SIG_IGN);
  log_fd = open(log_file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log_fd < 0) fail(log_file);
  if (user) become(user);

  /* The line: raw at both ends, its slave held open by the runner for the
   * whole run so that the master never reports EIO between two requests. */
  device.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (device.master < 0 || grantpt(device.master) != 0 || unlockpt(device.master) != 0) fail("posix_openpt");
  char line[256];
  snprintf(line, sizeof line, "%s", ptsname(device.master));
  struct termios tio;
  if (tcgetattr(device.master, &tio) != 0) fail("tcgetattr");
  cfmakeraw(&tio);
  if (tcsetattr(device.master, TCSANOW, &tio) != 0) fail("tcsetattr");
  const int held = open(line, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (held < 0) fail(line);
  if (chmod(line, 0666) != 0) fail(line);
  pthread_mutex_init(&device.mutex, NULL);
  device.exchange_ns = (long long)(TEXT_BYTES + 1 + ANSWER_BYTES) * 10 * 1000000000LL / bps;

  char body[256];
  const size_t body_size = make_body(body, sizeof body, 0, 0);
  for (int i = 0; i < n; ++i) {
    struct program* p = &ps[i];
    folder_of(p->path, p->folder, sizeof p->folder);
    const int k = cgi_post_environment(p->env, p->path, body_size);
    p->env[k] = "HTTP_ACCEPT=application/json";
    p->env[k + 1] = NULL;
    write_line_settings(p->path, p->settings, line);
    /* Unmeasured: the programs' pages come into memory. */
    if (warmup_seconds > 0) run_load(p, 1, warmup_seconds);
  }

  const double exchange_ms = device.exchange_ns / 1e6;
  printf("One exchange: %d bytes of command and %d of answer, %.3f ms on the line at %d bit/s.\n\n",
         TEXT_BYTES + 1, ANSWER_BYTES, exchange_ms, bps);
  printf("| program | clients | exchanges | failed requests | exchanges/s | line busy fraction |"
         " wall per exchange less its line time (ms) | quiet from an answer to the next command, median / p90 (ms) |"
         " target |\n");
  printf("|---|---:|---:|---:|---:|---:|---:|---:|---|\n");
  if (floor_run) {
    const struct load l = run_floor(held, seconds);
    print_load("floor: a thread on the line, no process", &l, exchange_ms);
    printf(" |\n");
  }
  for (int c = 0; c < n_counts; ++c) {
    for (int k = 0; k < n; ++k) {
      const struct program* p = &ps[(k + c) % n];
      const struct load l = run_load(p, counts[c], seconds);
      print_targets(&l, print_load(p->name, &l, exchange_ms));
      printf("\n");
      fflush(stdout);
    }
  }
  printf("\n");

  if (fair_seconds > 0) {
    printf("| program | clients | seconds | requests served per client | mean | largest deviation from the mean |"
           " failed requests | target: within 10 %% |\n");
    printf("|---|---:|---:|---|---:|---:|---:|---|\n");
    for (int k = 0; k < n; ++k) {
      const struct program* p = &ps[k];
      const struct load l = run_load(p, fair_clients, fair_seconds);
      double mean = 0, worst = 0;
      for (int i = 0; i < fair_clients; ++i) mean += (double)l.per_client[i] / fair_clients;
      printf("| %s | %d | %.0f | ", p->name, fair_clients, fair_seconds);
      for (int i = 0; i < fair_clients; ++i) {
        const double off = mean > 0 ? 100.0 * ((double)l.per_client[i] - mean) / mean : 100;
        if (off > worst || -off > worst) worst = off < 0 ? -off : off;
        printf("%s%ld", i ? ", " : "", l.per_client[i]);
      }
      printf(" | %.1f | %.1f %% | %ld | %s |\n", mean, worst, l.failed, worst <= 10 ? "met" : "**missed**");
      fflush(stdout);
    }
    printf("\n");
  }

  if (order_n > 0) {
    printf("| program | requests | started apart (ms) | line order = start order | out of place |"
           " failed requests | order on the line |\n");
    printf("|---|---:|---:|---|---:|---:|---|\n");
    for (int k = 0; k < n; ++k) {
      const struct program* p = &ps[k];
      const struct order o = run_order(p, order_n, order_gap_ms);
      int same = o.on_line == o.requests;
      for (int i = 0; same && i < o.on_line; ++i) same = o.line[i] == i;
      /* A request whose command never came is out of place too. */
      const int moved = out_of_place(o.line, o.on_line) + (o.requests - o.on_line);
      printf("| %s | %d | %d | %s | %d | %d | ", p->name, o.requests, order_gap_ms, same ? "yes" : "**no**", moved,
             o.failed);
      for (int i = 0; i < o.on_line; ++i) printf("%s%d", i ? " " : "", o.line[i]);
      printf(" |\n");
      fflush(stdout);
    }
    printf("\n");
  }

  close(held);
  close(device.master);
  if (device.garbled) {
    fprintf(stderr, "saturate: %ld commands reached the line garbled\n", device.garbled);
    return 1;
  }
  return 0;
}
