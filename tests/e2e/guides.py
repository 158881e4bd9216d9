"""A server set up as its guide says, by the guide's own commands: the
shell blocks of the page (marked `<!-- example: name -->`) run under bash
with the system's paths moved into a folder of the test's own, and the
commands that would touch the machine (apt-get, systemctl, the server's
own check) stood in for by shell functions. The server then runs as a
private instance on a free loopback port, with the installed program and a
pseudo-terminal as its line.

GuideCase holds what every guide's "A dashboard on another origin" lines
must do: let a preflight past the password to the program, and nothing
else."""
import base64
import http.client
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from harness import BOUND, REPO, Line, Site, examples, stop_child, stop_with_parent, wait_for

USER, PASSWORD = "alice", "s3cret"
DASHBOARD = "https://portal.example.com"
COMMAND = b"DASH"

# Shell functions in place of the commands a guide runs on a real machine.
# apt-get and apt only check that the packages a guide names are installed
# (the test run installs them; the package's own files are put in place by
# the test, and the package test installs the .deb itself); htpasswd takes
# the password from here instead of asking for it.
STUBS = f"""
apt-get() {{ [ "$1" = install ] && shift && dpkg-query -W "$@" >/dev/null; }}
apt() {{
  [ "$1" = install ] || return 1; shift
  for p; do case $p in ./build-package/corvane_*.deb) ;; *) dpkg-query -W "$p" >/dev/null || return 1 ;; esac; done
}}
systemctl() {{ :; }}
htpasswd() {{ command htpasswd -b "$@" {PASSWORD}; }}
"""


class Daemon:
    """A server process in the foreground, as our child: should the test
    process be killed, the kernel stops it too."""

    def __init__(self, what, argv, port=None, **popen):
        self.what, self.port = what, port
        self.process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, start_new_session=True,
                                        preexec_fn=stop_with_parent, **popen)

    def wait_ready(self, ready):
        wait_for(f"{self.what} to start", lambda: self.process.poll() is not None or ready())
        if self.process.poll() is not None:
            raise AssertionError(f"{self.what} exited with {self.process.returncode}")

    def stop(self):
        stop_child(self.process)


def request(port, method, path, headers=(), body=None):
    """(status, headers) of one request; the body is read and dropped."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=BOUND)
    try:
        conn.request(method, path, body=body, headers=dict(headers))
        response = conn.getresponse()
        response.read()
        return response.status, response.headers
    finally:
        conn.close()


PASSWORD_HEADER = ("Authorization", "Basic " + base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode())
FORM = ("Content-Type", "application/x-www-form-urlencoded")
ORIGIN = ("Origin", DASHBOARD)
# (what, method, headers, status, sent): what a guide's lines must let
# through to the program, and what they must stop at the server.
CASES = (
    ("a preflight without the password reaches the program", "OPTIONS",
     (ORIGIN, ("Access-Control-Request-Method", "POST"), ("Access-Control-Request-Headers", "content-type")),
     204, False),
    ("a POST without the password", "POST", (ORIGIN, FORM), 401, False),
    ("an OPTIONS that is no preflight, without the password", "OPTIONS", (ORIGIN, FORM), 401, False),
    ("a POST with the password sends", "POST", (ORIGIN, FORM, PASSWORD_HEADER), 200, True),
)


class GuideCase(unittest.TestCase):
    """One site and one line for the class; each layout (step 3's snippet,
    the package's) gets a server set up afresh from the guide."""
    DOC = None  # the guide's page

    @classmethod
    def setUpClass(cls):
        cls.examples = examples(cls.DOC)
        cls.site = Site()
        cls.addClassCleanup(cls.site.remove)
        cls.line = Line()
        cls.addClassCleanup(cls.line.close)

    def sandbox(self):
        """A fresh folder for one server's own files, removed with the site."""
        folder = Path(tempfile.mkdtemp(prefix="corvane-guide.", dir=self.site.root))
        folder.chmod(0o755)
        return folder

    def moved(self, text, paths):
        for system, ours in paths.items():
            text = text.replace(system, str(ours))
        return text

    def run_example(self, name, paths, stubs=""):
        """Runs the guide's block `name` under bash, its system paths moved;
        fails the test with its output when a command fails."""
        script = STUBS + stubs + self.moved(self.examples[name], paths)
        result = subprocess.run(["bash", "-euo", "pipefail", "-c", script],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=BOUND)
        self.assertEqual(result.returncode, 0, f"the guide's block {name!r} failed:\n{result.stdout}")

    def install_package_file(self, source, target, paths):
        """A file the package ships, at its place in the sandbox, with the
        package's paths moved as the guide's blocks' are."""
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text(self.moved((REPO / "debian" / source).read_text(), paths))

    def serve(self, what, argv, ready, **popen):
        """Starts a server of the test's own, stopped when the test ends,
        and waits until `ready()`."""
        server = Daemon(what, argv, **popen)
        self.addCleanup(server.stop)
        server.wait_ready(ready)
        return server

    def check_every_layout(self, layouts):
        """The four cases for each (layout, how start() sets it up, the
        program's address)."""
        for layout, snippet, address in layouts:
            port = self.start(snippet)
            self.check_dashboard_cases(layout, port, address)

    def check_dashboard_cases(self, layout, port, address):
        """The four cases against a server on `port` whose program answers
        at `address`, set up by `layout`."""
        self.site.write_settings(self.line.path)
        self.site.write_settings_bytes(self.site.settings.read_bytes()
                                       + f"[Access]\nTrustedOrigins={DASHBOARD}\n".encode())
        self.line.drain()
        for what, method, headers, status, sent in CASES:
            with self.subTest(what, layout=layout):
                logged = self.site.error_log_size()
                got, answer_headers = request(port, method, address, headers, b"zentakcommtext=" + COMMAND)
                if got != status:
                    self.fail(f"{got} != {status}; the server's error log said:\n{self.site.error_log_since(logged)}")
                self.assertEqual(self.line.drain(), COMMAND if sent else b"")
                if status != 401:
                    self.assertEqual(answer_headers.get("Access-Control-Allow-Origin"), DASHBOARD)
                else:
                    self.assertIn("Basic", answer_headers.get("WWW-Authenticate", ""))


def need(program):
    path = shutil.which(program)
    if path is None:
        raise AssertionError(f"{program} is not installed (scripts/test installs it)")
    return path

