/* The floor of the reply benchmark: the least a CGI program can do to send
 * a command and show the device's answer. It reads the body, takes the line
 * from the settings file named after itself (the "portname=" line), opens
 * it raw, writes the command, waits in ppoll for the answer up to its CR,
 * prints a page with the answer in hex and exits. No lock, no settings
 * written back, no template. Its time from the answer to its exit is what
 * any program pays on this machine: the pseudo-terminal handing the bytes
 * over, waking up, and ending a process. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

static const char kCommand[] = "PWR?\r";

int main(int argc, char** argv) {
  (void)argc;
  const long length = strtol(getenv("CONTENT_LENGTH") ? getenv("CONTENT_LENGTH") : "0", NULL, 10);
  char body[4096];
  for (long got = 0; got < length && got < (long)sizeof body;) {
    const ssize_t n = read(0, body + got, sizeof body - (size_t)got);
    if (n <= 0) break;
    got += n;
  }
  char settings_path[4096], line[4096] = "";
  snprintf(settings_path, sizeof settings_path, "%s.txt", argv[0]);
  FILE* settings = fopen(settings_path, "r");
  if (!settings) return 1;
  char text[4096];
  while (fgets(text, sizeof text, settings)) {
    if (strncmp(text, "portname=", 9) == 0) {
      snprintf(line, sizeof line, "%s", text + 9);
      line[strcspn(line, "\n")] = 0;
    }
  }
  fclose(settings);
  const int fd = open(line, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 1;
  struct termios tio;
  tcgetattr(fd, &tio);
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tcsetattr(fd, TCSANOW, &tio);
  tcflush(fd, TCIFLUSH);
  if (write(fd, kCommand, sizeof kCommand - 1) != (ssize_t)(sizeof kCommand - 1)) return 1;

  unsigned char answer[256];
  size_t got = 0;
  while (got < sizeof answer && (got == 0 || answer[got - 1] != '\r')) {
    const ssize_t n = read(fd, answer + got, sizeof answer - got);
    if (n > 0) {
      got += (size_t)n;
      continue;
    }
    struct pollfd p = {fd, POLLIN, 0};
    const struct timespec wait = {1, 0};
    if (ppoll(&p, 1, &wait, NULL) <= 0) break;
  }
  close(fd);

  char page[1024];
  int n = snprintf(page, sizeof page,
                   "<html><body><p class=\"status\" role=\"status\">Send Com Success</p>"
                   "<pre><samp id=\"answer_hex\">");
  for (size_t i = 0; i < got; ++i) n += snprintf(page + n, sizeof page - (size_t)n, i ? " %02X" : "%02X", answer[i]);
  n += snprintf(page + n, sizeof page - (size_t)n, "</samp></pre></body></html>\r\n");
  char header[256];
  const int h = snprintf(header, sizeof header,
                         "Status: 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n\r\n", n);
  (void)!write(1, header, (size_t)h);
  (void)!write(1, page, (size_t)n);
  return 0;
}
