/* The floor of the benchmarks: the least a CGI program can do for a request.
 * It reads the same CGI variables and the whole body that corvane reads and
 * answers with a fixed page; it touches no file and no serial line. Its time
 * is the cost of being a process at all. */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char kResponse[] =
    "Status: 200 OK\r\n"
    "Content-Type: text/html\r\n"
    "Pragma: no-cache\r\n"
    "Cache-Control: no-cache\r\n"
    "\r\n"
    "<html><head><title>corvane</title></head>\r\n"
    "<body><p class=\"status\" role=\"status\">Send Com Success</p></body></html>\r\n";

static const char* variable(const char* name, const char* alternate) {
  const char* v = getenv(name);
  if (!v || !*v) v = getenv(alternate);
  return v ? v : "";
}

int main(void) {
  const char* method = variable("REQUEST_METHOD", "HTTP_REQUEST_METHOD");
  const long length = strtol(variable("HTTP_CONTENT_LENGTH", "CONTENT_LENGTH"), NULL, 10);
  (void)method;
  if (length > 0) {
    char* body = malloc((size_t)length);
    if (!body) return 1;
    long got = 0;
    while (got < length) {
      const ssize_t n = read(0, body + got, (size_t)(length - got));
      if (n <= 0) break;
      got += n;
    }
    free(body);
  }
  (void)!write(1, kResponse, sizeof kResponse - 1);
  return 0;
}
