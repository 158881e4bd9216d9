/* The benchmarks' serial line: a pseudo-terminal pair whose slave stands in
 * for the device and whose master end is read for the whole run, every byte
 * appended to a capture file so that the runs can count what reached the
 * line.
 *
 *   line PATH_FILE CAPTURE_FILE
 *
 * Writes the slave's path into PATH_FILE once the line is ready (the file
 * appears whole, by rename), then drains until SIGTERM or SIGINT.
 *
 * The line holds a descriptor of the slave itself for the whole run. Without
 * one, the master reports EIO between two requests and a reader would spin;
 * with it, a program that opens and closes the slave sees the same device
 * every time, as it would see a real port. The slave is made mode 0666 so
 * that CGI programs running as the web server's user can open it. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

static volatile sig_atomic_t stop;

static void on_signal(int sig) {
  (void)sig;
  stop = 1;
}

static void die(const char* what) {
  fprintf(stderr, "line: %s: %s\n", what, strerror(errno));
  exit(1);
}

static int write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    p += w;
    n -= (size_t)w;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: line PATH_FILE CAPTURE_FILE\n");
    return 2;
  }
  const char* path_file = argv[1];
  const char* capture_file = argv[2];

  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) die("posix_openpt");
  if (grantpt(master) != 0 || unlockpt(master) != 0) die("grantpt/unlockpt");
  const char* slave_name = ptsname(master);
  if (!slave_name) die("ptsname");
  char slave[256];
  snprintf(slave, sizeof slave, "%s", slave_name);

  struct termios tio;
  if (tcgetattr(master, &tio) != 0) die("tcgetattr master");
  cfmakeraw(&tio);
  if (tcsetattr(master, TCSANOW, &tio) != 0) die("tcsetattr master");

  int held = open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (held < 0) die("open slave");
  if (tcgetattr(held, &tio) != 0) die("tcgetattr slave");
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  cfsetispeed(&tio, B9600);
  cfsetospeed(&tio, B9600);
  if (tcsetattr(held, TCSANOW, &tio) != 0) die("tcsetattr slave");
  if (chmod(slave, 0666) != 0) die("chmod slave");

  int capture = open(capture_file, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (capture < 0) die("open capture");

  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal; /* no SA_RESTART: a blocked read must end */
  sigaction(SIGTERM, &sa, NULL);
  sigaction(SIGINT, &sa, NULL);

  char tmp[4096];
  snprintf(tmp, sizeof tmp, "%s.tmp", path_file);
  FILE* f = fopen(tmp, "w");
  if (!f) die("open path file");
  fprintf(f, "%s\n", slave);
  if (fclose(f) != 0 || rename(tmp, path_file) != 0) die("write path file");

  char buf[65536];
  while (!stop) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) {
      if (write_all(capture, buf, (size_t)n) != 0) die("write capture");
    } else if (n < 0 && errno != EINTR && errno != EIO) {
      die("read master");
    } else if (n == 0 || errno == EIO) {
      usleep(1000); /* cannot happen while `held` is open; never spin */
    }
  }
  close(held);
  close(master);
  close(capture);
  return 0;
}
