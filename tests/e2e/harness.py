"""The parts a user meets, started for real: a private Apache httpd on a
loopback port serving an installed corvane site, and a pseudo-terminal as
the program's serial line.

The program under test is installed with `cmake --install` from the build
folder named by CORVANE_BUILD_DIR into a fresh site folder, so the install
rules are exercised too; CORVANE_PROGRAM names the program as built.
"""
import base64
import ctypes
import filecmp
import hashlib
import http.client
import os
import pwd
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import tty
import unittest
import urllib.parse
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
CONF_TEMPLATE = REPO / "scripts" / "lib" / "httpd.conf.in"
APACHE = "/usr/sbin/apache2"
# Where Debian keeps the modules a test class may load besides the site's.
MODULES = "/usr/lib/apache2/modules"
CGI_USER = "www-data"  # Apache runs CGI programs as this user when started as root
BOUND = 30.0  # seconds: generous limit for anything a test waits for

MARKER = b"<!#SENDMSG>"
ANSWER_TEXT_MARKER = b"<!#RECVMSG>"
ANSWER_HEX_MARKER = b"<!#RECVHEX>"
REASON_MARKER = b"<!#ERRMSG>"
SENT_HEX_MARKER = b"<!#SENDHEX>"
PORT_MARKER = b"<!#PORTINFO>"
# The form as it was sent, and the outcome's class.
FIELD_MARKERS = {b"<!#SENDTEXT>": "zentakcommtext", b"<!#HEXHEAD>": "hex_head", b"<!#HEXFOOT>": "hex_foot"}
FRAMED_MARKER = b"<!#FRAMED>"
OUTCOME_MARKER = b"<!#OUTCOME>"
# The devices and named commands the settings declare: nothing for a file
# without such sections, as write_settings writes it.
CHOICE_MARKERS = (b"<!#DEVICES>", b"<!#COMMANDS>")
# The line settings write_settings gives, as a page's device line shows them.
LINE_SETTINGS = "9600 8N1"
SUCCESS = b"Send Com Success"
FAILURE = b"COM Port Error"
MONITOR = REPO / "scripts" / "lib" / "serial_monitor.py"
# The settings file as the program writes it back, with @portname@ and
# @HTML_DIR@ to fill in; the process tests and the demo read it too.
GOLDEN_SETTINGS = REPO / "tests" / "support" / "settings.golden"


def wait_for(what, condition, bound=BOUND):
    """Polls condition() until it is true; fails the test after `bound`."""
    deadline = time.monotonic() + bound
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"gave up waiting for {what} after {bound:.0f} s")
        time.sleep(0.05)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def password_config(folder, path, user, password, preflights_pass=False):
    """Apache's lines that put `path` behind a password (Basic, as the
    Apache guide does), the user's line in `folder`/htpasswd; with
    `preflights_pass`, a CORS preflight passes without it, as the guide's
    lines for a dashboard let it."""
    digest = base64.b64encode(hashlib.sha1(password.encode()).digest()).decode()
    (folder / "htpasswd").write_text(f"{user}:{{SHA}}{digest}\n")
    modules = "".join(f"LoadModule {name}_module {MODULES}/mod_{name}.so\n"
                      for name in ("authn_core", "authn_file", "auth_basic", "authz_user"))
    if preflights_pass:
        require = ("    <LimitExcept OPTIONS>\n"
                   "        Require valid-user\n"
                   "    </LimitExcept>\n"
                   "    <Limit OPTIONS>\n"
                   "        Require expr \"-n req('Access-Control-Request-Method')\"\n"
                   "    </Limit>\n")
    else:
        require = "    Require valid-user\n"
    return (f'{modules}<Location {path}>\n'
            f'    AuthType Basic\n'
            f'    AuthName "corvane"\n'
            f'    AuthUserFile "{folder}/htpasswd"\n'
            f'{require}</Location>\n')


def accepts(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def accepts_unix(path):
    """A server's socket file exists from its bind(), but takes connections
    only from its listen(): only a connection says it is ready."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
        probe.settimeout(1)
        try:
            probe.connect(str(path))
            return True
        except OSError:
            return False


def stop_with_parent():
    """Runs in a child before it starts: SIGTERM to it when we die."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def stop_child(process):
    """SIGTERM to a server we started, then its end; killed, and the test
    failed, when it does not end within the bound."""
    if process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=BOUND)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        raise


ENTITIES = {"&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;"}


def page_escape(text):
    """Text of the program's own (a reason, a device path) as the page
    shows it: the five characters HTML gives meaning as entities."""
    return "".join(ENTITIES.get(char, char) for char in text).encode()


def field_escape(data):
    """A form field's bytes as the page gives them back in an attribute:
    the five characters HTML gives meaning as entities, every other byte
    as it is."""
    for char, entity in ENTITIES.items():  # "&" first, so no entity is escaped again
        data = data.replace(char.encode(), entity.encode())
    return data


def sent_fields(fields):
    """{name: bytes} of a form as the program reads it: `fields` as post()
    and get() take them (a dict, or the encoded form); the first of a name
    counts, letter case aside."""
    if fields is None:
        return {}
    if not isinstance(fields, (str, bytes)):
        fields = form(fields)
    if isinstance(fields, bytes):
        fields = fields.decode("latin-1")
    found = {}
    for name, value in urllib.parse.parse_qsl(fields, keep_blank_values=True, encoding="latin-1"):
        found.setdefault(name.lower(), value.encode("latin-1"))
    return found


def hex_bytes(data):
    """Bytes as the page shows them: upper-case pairs, one space apart."""
    return data.hex(" ").upper().encode()


def page_text(template):
    """The template as the program serves it: every line ended with CR LF,
    the last one too, and nothing from a zero byte on."""
    text = template.split(b"\0", 1)[0]
    lines = re.split(rb"\r\n|\r|\n", text)
    if lines[-1] == b"":
        lines.pop()
    return b"".join(line + b"\r\n" for line in lines)


def examples(doc):
    """{name: text} of the fenced blocks of the page `doc` that follow an
    `<!-- example: name -->` line: the comment does not show when the page
    is rendered, and it names the block whatever its language."""
    text = doc.read_text()
    markers = re.findall(r"^<!-- example: ([\w-]+) -->$", text, re.M)
    blocks = re.findall(r"^<!-- example: ([\w-]+) -->\n```[^\n]*\n(.*?)^```$", text, re.M | re.S)
    names = [name for name, _ in blocks]
    assert names == markers, f"examples without a fenced block right after their marker in {doc.name}: " \
                             f"{sorted(set(markers) - set(names))}"
    assert len(set(names)) == len(names), f"an example name stands twice in {doc.name}: {names}"
    return dict(blocks)


class Line:
    """A pseudo-terminal standing in for the serial line. The program opens
    the slave by its path; what it writes arrives on the master."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        # Bytes must arrive unchanged: no CR/LF translation, no ^C or ^S.
        tty.setraw(self.master)
        self.path = os.ttyname(self.slave)
        # The end mark goes out while the master is read: should something
        # have filled the line's buffer, a blocking write of it would wait
        # for ever instead of failing the test.
        os.set_blocking(self.slave, False)
        # A fresh slave is root's, mode 0600; the CGI runs as www-data.
        os.chmod(self.path, 0o666)
        # Our own slave descriptor stays open for the whole test, so the
        # master never reports EIO between two requests.

    def close(self):
        os.close(self.slave)
        os.close(self.master)

    def drain(self):
        """Everything written to the line so far. An end mark written
        through our own slave descriptor follows whatever the program
        wrote before it, so reading up to the mark needs no guessing how
        long to wait."""
        mark = b"\xff<end of test bytes " + os.urandom(8).hex().encode() + b">\xff"
        unsent = mark
        received = b""
        deadline = time.monotonic() + BOUND
        while mark not in received:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"the end mark did not come back; got {received[:200]!r}"
                                     f" ({len(received)} bytes)")
            readable, writable, _ = select.select([self.master], [self.slave] if unsent else [], [], left)
            if writable:
                try:
                    unsent = unsent[os.write(self.slave, unsent):]
                except BlockingIOError:
                    pass
            if readable:
                received += os.read(self.master, 65536)
        before, after = received.split(mark, 1)
        assert after == b"", f"bytes after the end mark: {after!r}"
        return before


class Device(threading.Thread):
    """The far end of a Line while a request runs: collects what the
    program writes until `expected` has come whole, then answers. It reads
    the harness line's master; the program reads the answer through its own
    descriptor of the slave."""

    def __init__(self, line, expected, answer):
        super().__init__(daemon=True)
        self.line, self.expected, self.answer = line, expected, answer
        self.received = b""
        self.stop_read, self.stop_write = os.pipe()

    def run(self):
        if not self.expected:
            return  # nothing should come, so nothing is answered
        while len(self.received) < len(self.expected):
            readable, _, _ = select.select([self.line.master, self.stop_read], [], [], BOUND)
            if not readable or self.stop_read in readable:
                return
            self.received += os.read(self.line.master, 65536)
        if self.received == self.expected:
            os.write(self.line.master, self.answer)

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *_):
        os.write(self.stop_write, b"x")
        self.join(BOUND)
        os.close(self.stop_read)
        os.close(self.stop_write)


class DemoLine:
    """The demo's virtual serial line (scripts/lib/serial_monitor.py), which
    answers every command like a simple device: "OK", the command's byte
    count, CR LF."""

    def __init__(self):
        self.folder = Path(tempfile.mkdtemp(prefix="corvane-demo-line."))
        ready = self.folder / "line"
        self.process = subprocess.Popen(
            ["/usr/bin/python3", str(MONITOR), "--answer", "--ready", str(ready)],
            stdout=subprocess.DEVNULL, preexec_fn=stop_with_parent)
        wait_for("the demo line's path", lambda: ready.exists() or self.process.poll() is not None)
        if self.process.poll() is not None:
            raise AssertionError(f"the demo line exited with {self.process.returncode}")
        self.path = ready.read_text().strip()

    def stop(self):
        self.process.send_signal(signal.SIGINT)
        self.process.wait(timeout=BOUND)
        shutil.rmtree(self.folder, ignore_errors=True)


class Site:
    """An installed corvane site: cgi-bin/ with the program, its template
    and its settings file; share/corvane/ with the landing page."""

    def __init__(self):
        self.root = Path(tempfile.mkdtemp(prefix="corvane-e2e.", dir="/tmp"))
        # Apache's CGI user must reach every folder down to the program.
        self.root.chmod(0o755)
        subprocess.run(
            ["cmake", "--install", os.environ["CORVANE_BUILD_DIR"], "--prefix", str(self.root)],
            check=True, stdout=subprocess.DEVNULL)
        self.cgi_bin = self.root / "cgi-bin"
        self.program = self.cgi_bin / "corvane"
        self.settings = self.cgi_bin / "corvane.txt"
        self.template = self.cgi_bin / "corvane.html"
        self.landing_page = self.root / "share" / "corvane" / "index.html"
        self.error_log = self.root / "logs" / "error.log"
        if not filecmp.cmp(self.program, os.environ["CORVANE_PROGRAM"], shallow=False):
            raise AssertionError(f"{self.program} is not the program as built")
        for folder in ("logs", "run"):
            (self.root / folder).mkdir()
        # The program rewrites its settings file at the end of every request.
        self.give_cgi_folder_to(CGI_USER)

    def give_cgi_folder_to(self, user):
        entry = pwd.getpwnam(user)
        os.chown(self.cgi_bin, entry.pw_uid, entry.pw_gid)

    def write_settings(self, portname, html_dir=None, reply=None):
        """All eight keys, with the line settings the program would choose
        itself, and a [Reply] section of the lines `reply` when given.
        Written before any request, so the program never falls back to its
        default port."""
        html_dir = html_dir if html_dir is not None else str(self.template)
        text = (GOLDEN_SETTINGS.read_bytes().replace(b"@portname@", portname.encode())
                .replace(b"@HTML_DIR@", html_dir.encode()))
        if reply is not None:
            text += b"[Reply]\n" + reply
        self.write_settings_bytes(text)

    def write_settings_bytes(self, text):
        self.settings.write_bytes(text)
        entry = pwd.getpwnam(CGI_USER)
        os.chown(self.settings, entry.pw_uid, entry.pw_gid)

    def read_settings(self):
        """{(section, key): value} of the settings file, all as bytes."""
        values, section = {}, None
        for line in self.settings.read_bytes().splitlines():
            line = line.strip()
            if line.startswith(b"[") and line.endswith(b"]"):
                section = line[1:-1]
            elif b"=" in line:
                key, value = line.split(b"=", 1)
                values[(section, key.strip())] = value.strip()
        return values

    def error_log_size(self):
        try:
            return self.error_log.stat().st_size
        except FileNotFoundError:
            return 0

    def error_log_since(self, offset):
        """The server's error log from byte `offset` on, as text: the
        program's standard error lines (why a request failed) and the
        server's own notes, such as a CGI program that ended on a signal."""
        try:
            with open(self.error_log, "rb") as log:
                log.seek(offset)
                return log.read().decode(errors="replace")
        except FileNotFoundError:
            return ""

    def port_info(self):
        """The device line of a page: the port the settings file names, with
        the line settings write_settings gives it."""
        return self.read_settings()[(b"RS232C", b"portname")].decode() + " " + LINE_SETTINGS

    def expected_page(self, status, answer_text=b"", answer_hex=b"", reason="", sent=b"", port=None, fields=None):
        """The sample template as the program fills it: `reason` is the
        error log's words for a failure, `sent` the bytes that went out,
        `port` the device line (by default the settings file's port),
        `fields` the form as it was sent (as post() and get() take it).
        For a settings file without device or command sections."""
        port = self.port_info() if port is None else port
        given = sent_fields(fields)
        page = (page_text(self.template.read_bytes()).replace(MARKER, status)
                .replace(ANSWER_TEXT_MARKER, answer_text).replace(ANSWER_HEX_MARKER, answer_hex)
                .replace(REASON_MARKER, page_escape(reason)).replace(SENT_HEX_MARKER, hex_bytes(sent))
                .replace(PORT_MARKER, page_escape(port))
                .replace(FRAMED_MARKER, b"checked" if given.get("hf_on") == b"1" else b"")
                .replace(OUTCOME_MARKER, b"sent" if status == SUCCESS else b"failed"))
        for marker, name in FIELD_MARKERS.items():
            page = page.replace(marker, field_escape(given.get(name, b"")))
        for marker in CHOICE_MARKERS:
            page = page.replace(marker, b"")
        return page

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Apache:
    """Apache httpd with the configuration in scripts/lib/httpd.conf.in,
    listening on a free loopback port; started as our child and stopped by
    its process id."""

    def __init__(self, site, extra_config=""):
        self.site = site
        self.port = free_port()
        self.conf = site.root / "httpd.conf"
        self.process = None
        conf = CONF_TEMPLATE.read_text()
        for word, value in (("@SITE@", str(site.root)), ("@PORT@", str(self.port)),
                            ("@USER@", CGI_USER), ("@GROUP@", CGI_USER)):
            conf = conf.replace(word, value)
        self.conf.write_text(conf + extra_config)

    def start(self):
        # In the foreground, as our child: should this test process be
        # killed (a time-out), the kernel stops the server with it. In a
        # session of its own, because on shutdown it signals its whole
        # process group.
        self.process = subprocess.Popen([APACHE, "-f", str(self.conf), "-D", "FOREGROUND"],
                                        stdin=subprocess.DEVNULL, start_new_session=True,
                                        preexec_fn=stop_with_parent)
        wait_for(f"Apache to accept on port {self.port}",
                 lambda: self.process.poll() is not None or accepts(self.port))
        if self.process.poll() is not None:
            raise AssertionError(f"Apache exited with {self.process.returncode}; see {self.site.error_log}")

    def stop(self):
        if self.process is not None:
            stop_child(self.process)

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def request(self, method, path, body=None):
        """(status, headers, body) of one request; the body as bytes."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=BOUND)
        try:
            headers = {}
            if body is not None:
                headers["Content-Type"] = "application/x-www-form-urlencoded"
            conn.request(method, path, body=body, headers=headers)
            response = conn.getresponse()
            return response.status, response.headers, response.read()
        finally:
            conn.close()


def form(fields):
    """A form encoded as a browser does it (spaces as +, bytes escaped)."""
    return urllib.parse.urlencode(fields)


class GatewayCase(unittest.TestCase):
    """One site, one Apache and one line for a whole class of tests; each
    test starts with a fresh settings file and an empty line."""

    @classmethod
    def setUpClass(cls):
        # Cleanups are registered right after each start, so whatever was
        # started is stopped even when a later step fails.
        cls.site = Site()
        cls.addClassCleanup(cls.site.remove)
        cls.line = Line()
        cls.addClassCleanup(cls.line.close)
        cls.site.write_settings(cls.line.path)
        cls.apache = Apache(cls.site, cls.apache_config())
        cls.addClassCleanup(cls.apache.stop)
        cls.apache.start()

    @classmethod
    def apache_config(cls):
        """Configuration added to the server's own, for a class that needs
        more of it (the site exists by now)."""
        return ""

    def setUp(self):
        self.site.write_settings(self.line.path)
        self.line.drain()

    def post(self, fields, path="/cgi-bin/corvane"):
        body = fields if isinstance(fields, (str, bytes)) else form(fields)
        return self.apache.request("POST", path, body)

    def get(self, fields, path="/cgi-bin/corvane"):
        query = fields if isinstance(fields, str) else form(fields)
        return self.apache.request("GET", f"{path}?{query}")

    def assertPage(self, answer, page, msg=None):
        """A normal answer: 200, both no-cache headers, both headers that
        keep it out of frames, and the page."""
        status, headers, body = answer
        self.assertEqual(status, 200, msg or body[:300])
        self.assertEqual(headers.get("Pragma"), "no-cache", msg)
        self.assertEqual(headers.get("Cache-Control"), "no-cache", msg)
        self.assertEqual(headers.get("X-Frame-Options"), "DENY", msg)
        self.assertEqual(headers.get("Content-Security-Policy"), "frame-ancestors 'none'", msg)
        self.assertEqual(headers.get("Content-Type"), "text/html", msg)
        self.assertEqual(body, page, msg)
