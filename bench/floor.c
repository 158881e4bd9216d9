/* The floor of the benchmarks: the least a CGI program can do for a request.
 * It reads the same CGI variables and the whole body that corvane reads and
 * answers with a fixed page; it touches no file and no serial line. Its time
 * is the cost of being a process at all. */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Shaped on the wire as corvane's answer: a header block with the page's
 * length, then the page, in two writes. Apache relays such an answer with
 * its length; a header block and page in one write gets chunked instead,
 * which on a kept-alive connection costs more than the program itself. */
static const char kHeader[] =
    "Status: 200 OK\r\n"
    "Pragma: no-cache\r\n"
    "Cache-Control: no-cache\r\n"
    "Content-Type: text/html\r\n"
    "Content-Length: 117\r\n"
    "\r\n";
static const char kPage[] =
    "<html><head><title>corvane</title></head>\r\n"
    "<body><p class=\"status\" role=\"status\">Send Com Success</p></body></html>\r\n";
_Static_assert(sizeof kPage - 1 == 117, "Content-Length must be the page's length");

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
  (void)!write(1, kHeader, sizeof kHeader - 1);
  (void)!write(1, kPage, sizeof kPage - 1);
  return 0;
}
