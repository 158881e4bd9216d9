"""corvane's Debian package: what it holds, and what it does to a system.

The package is built once, with scripts/package, into the build folder.
PackageFiles checks it as files: lintian, hardening-check on the program,
the layout, the conffiles, the relations and the settings file it ships.
CrossBuilt builds it for arm64 and armhf and holds those packages to it.
LifeCycle installs it with Apache in a throwaway Debian 12 root made with
debootstrap, sends a command through it to a pseudo-terminal, finds each
send's record where the system log's socket would be, upgrades it to a
build with a higher version, removes it and purges it. That needs
root and debootstrap: without them it says why and is skipped.

The build folder (CORVANE_PACKAGE_BUILD, default build-package-test in the
source folder) keeps the root's tarball and the packages Apache needs, so
that a second run neither runs debootstrap nor downloads them again.
CORVANE_DEBIAN_MIRROR names the mirror (default http://deb.debian.org/debian).
"""
import contextlib
import datetime
import hashlib
import http.client
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import tty
import unittest
import urllib.parse
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("CORVANE_PACKAGE_BUILD", REPO / "build-package-test")).resolve()
MIRROR = os.environ.get("CORVANE_DEBIAN_MIRROR", "http://deb.debian.org/debian")

# Set by setUpModule: the package scripts/package built, and its version.
PACKAGE = None
VERSION = None
# The Debian root's tarball, and debootstrap while it makes the root: it
# downloads while the package builds.
TARBALL = BUILD / "bookworm-minbase.tar"
STAGING = BUILD / "debootstrap"
DEBOOTSTRAP = None

# What the package installs, each path with its kind: "program", "file" or
# "link -> target".
LAYOUT = {
    "/usr/lib/corvane/corvane": "program",
    "/usr/lib/corvane/corvane.txt": "link -> /etc/corvane/corvane.txt",
    "/etc/corvane/corvane.txt": "file",
    "/etc/corvane/corvane.html": "file",
    "/usr/share/corvane/www/index.html": "file",
    "/etc/apache2/conf-available/corvane.conf": "file",
    "/etc/nginx/snippets/corvane.conf": "file",
    "/etc/lighttpd/conf-available/50-corvane.conf": "file",
    "/usr/share/doc/corvane/README.Debian.gz": "file",
    "/usr/share/doc/corvane/copyright": "file",
    "/usr/share/doc/corvane/examples/70-corvane.rules": "file",
}
CONFFILES = {
    "/etc/corvane/corvane.txt",
    "/etc/corvane/corvane.html",
    "/etc/apache2/conf-available/corvane.conf",
    "/etc/nginx/snippets/corvane.conf",
    "/etc/lighttpd/conf-available/50-corvane.conf",
}
# "No parity" in the program's own spelling: Shift-JIS bytes.
NO_PARITY = b"\x96\xb3\x82\xb5"


def run(args, **kwargs):
    """Runs a command and fails with its output when it fails. The output
    goes through files, not pipes: a server the command starts keeps what
    it inherited, and a pipe would stay open as long as the server runs."""
    kwargs.setdefault("stdin", subprocess.DEVNULL)
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        result = subprocess.run([str(a) for a in args], stdout=out, stderr=err, **kwargs)
        out.seek(0)
        err.seek(0)
        result.stdout, result.stderr = out.read(), err.read()
    if result.returncode != 0:
        raise AssertionError(f"{' '.join(map(str, args))} exited with {result.returncode}:\n"
                             f"{result.stdout.decode(errors='replace')}{result.stderr.decode(errors='replace')}")
    return result


def setUpModule():
    global PACKAGE, VERSION
    BUILD.mkdir(parents=True, exist_ok=True)
    start_debootstrap()
    try:
        # lintian runs as a test of its own below.
        built = run([REPO / "scripts/package", "--build-dir", BUILD / "package", "--no-lintian"], timeout=1800)
    except BaseException:
        stop_debootstrap()
        raise
    PACKAGE = Path(built.stdout.decode().strip().splitlines()[-1])
    VERSION = run(["dpkg-deb", "-f", PACKAGE, "Version"]).stdout.decode().strip()


def tearDownModule():
    # A root whose making no test waited for is finished all the same:
    # the next run takes it.
    if DEBOOTSTRAP is not None and DEBOOTSTRAP.poll() is None:
        DEBOOTSTRAP.wait(timeout=1800)


def deb_listing(deb):
    """The package's paths (without the leading "."), each with its mode,
    owner and, for a link, the target."""
    entries = {}
    for line in run(["dpkg-deb", "-c", deb]).stdout.decode().splitlines():
        mode, owner, _size, _date, _time, rest = line.split(None, 5)
        path, _, target = rest.partition(" -> ")
        entries[path[1:].rstrip("/") or "/"] = (mode, owner, target)
    return entries


def deb_file(deb, path):
    """The bytes of one file of the package."""
    with tempfile.TemporaryDirectory() as tmp:
        run(["dpkg-deb", "-x", deb, tmp])
        return (Path(tmp) / path.lstrip("/")).read_bytes()


def assert_hardened(test, deb):
    """hardening-check finds its five features on the packaged program."""
    with tempfile.TemporaryDirectory() as tmp:
        run(["dpkg-deb", "-x", deb, tmp])
        report = subprocess.run(["hardening-check", Path(tmp) / "usr/lib/corvane/corvane"],
                                capture_output=True, text=True).stdout
    for feature in ("Position Independent Executable", "Stack protected", "Fortify Source functions",
                    "Read-only relocations", "Immediate binding"):
        with test.subTest(deb=deb.name, feature=feature):
            test.assertRegex(report, rf"\n {re.escape(feature)}: yes", report)


class PackageFiles(unittest.TestCase):
    """The package as files, before anything installs it."""

    def test_lintian_finds_no_error_and_no_warning(self):
        # As scripts/package runs it: as root, lintian reads a copy as
        # nobody and has no cause to warn about its privileges.
        changes = PACKAGE.with_suffix(".changes")
        result = subprocess.run([REPO / "scripts/lib/lintian.sh", changes],
                                capture_output=True, text=True, timeout=600)
        tags = [line for line in result.stdout.splitlines() if re.match(r"[EW]: ", line)]
        self.assertEqual(tags, [], "lintian:\n" + result.stdout + result.stderr)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotIn("root privileges", result.stdout + result.stderr)

    def test_program_has_every_hardening_feature(self):
        assert_hardened(self, PACKAGE)

    def test_layout(self):
        entries = deb_listing(PACKAGE)
        for path, kind in LAYOUT.items():
            with self.subTest(path=path):
                self.assertIn(path, entries)
                mode, owner, target = entries[path]
                self.assertEqual(owner, "root/root")
                if kind.startswith("link -> "):
                    self.assertEqual((mode[0], target), ("l", kind[len("link -> "):]))
                else:
                    # Readable by everyone, the web server's user included;
                    # written by root alone.
                    self.assertEqual(mode, "-rwxr-xr-x" if kind == "program" else "-rw-r--r--")
        # In the servers' folders only the snippets themselves: no file of
        # a server's own, nothing in a folder of enabled configurations
        # (Apache's snippet is enabled by the maintainer scripts).
        for path in entries:
            with self.subTest(path=path):
                self.assertNotRegex(path, r"^/etc/(apache2/(?!conf-available/corvane\.conf$)[^/]+/|"
                                          r"nginx/(?!snippets/)[^/]+/|lighttpd/(?!conf-available/)[^/]+/)")
        with tempfile.TemporaryDirectory() as tmp:
            run(["dpkg-deb", "-e", PACKAGE, tmp])
            conffiles = set((Path(tmp) / "conffiles").read_text().split())
        self.assertEqual(conffiles, CONFFILES)

    def test_pages_are_the_sample_pages_with_the_packaged_address(self):
        # The landing page's form posts to the program where the web server
        # snippets put it, beside the page; the build sets that address,
        # and nothing else in either page differs from the source's: each
        # is the page tests/www holds the source to, by its digest for
        # that address (tests/www/pages.sha256: digest, page[, address]).
        recorded = {tuple(fields[1:]): fields[0]
                    for fields in map(str.split, (REPO / "tests/www/pages.sha256").read_text().splitlines())
                    if fields and not fields[0].startswith("#")}
        template = deb_file(PACKAGE, "/etc/corvane/corvane.html")
        landing = deb_file(PACKAGE, "/usr/share/corvane/www/index.html")
        self.assertIn(b'action="/corvane/corvane"', landing)
        self.assertEqual(hashlib.sha256(template).hexdigest(), recorded["corvane.html",])
        self.assertEqual(hashlib.sha256(landing).hexdigest(), recorded["index.html", "/corvane/corvane"])

    def test_relations(self):
        fields = {name: run(["dpkg-deb", "-f", PACKAGE, name]).stdout.decode().strip()
                  for name in ("Depends", "Recommends", "Suggests")}
        # Only what the program loads: the C and C++ runtimes.
        depends = {re.match(r"[a-z0-9.+-]+", d.strip()).group(0) for d in fields["Depends"].split(",")}
        self.assertLessEqual(depends, {"libc6", "libstdc++6", "libgcc-s1"}, fields["Depends"])
        self.assertEqual(fields["Recommends"], "apache2 | httpd-cgi")
        self.assertEqual({s.strip() for s in fields["Suggests"].split(",")}, {"fcgiwrap", "lighttpd"})

    def test_settings_file_names_a_usb_adapter_and_the_packaged_template(self):
        text = deb_file(PACKAGE, "/etc/corvane/corvane.txt")
        sections = {}
        section = None
        for line in text.splitlines():
            if line.startswith(b"["):
                section = line.strip(b"[]").decode()
                sections.setdefault(section, [])
            elif section:
                sections[section].append(line)
        self.assertEqual([l for l in sections["RS232C"] if not l.startswith(b";")],
                         [b"bps=9600", b"charbit=8", b"flowflag=1", b"paritymode=" + NO_PARITY,
                          b"portname=/dev/ttyUSB0", b"stopbit=1", b"readinterval=0", b"lockwait=5000"])
        self.assertEqual([l for l in sections["Display"] if not l.startswith(b";")],
                         [b"HTML_DIR=/etc/corvane/corvane.html"])
        self.assertEqual([l for l in sections["Log"] if not l.startswith(b";")], [b"Audit=syslog"])
        self.assertEqual([l for l in sections["Access"] if not l.startswith(b";")], [b"SendBy=post"])
        self.assertTrue(any(l.startswith(b";Hosts=") for l in sections["Access"]), sections["Access"])


class CrossBuilt(unittest.TestCase):
    """The package for a Raspberry Pi, cross-built on this machine with
    scripts/package --arch (which also runs lintian and fails on an error
    or a warning): the same package as this machine's, but for the program,
    built for that processor."""

    MACHINES = {"arm64": "ARM aarch64", "armhf": "ARM, EABI5"}

    def test_arm_packages_hold_an_arm_program_and_the_same_files(self):
        native = deb_listing(PACKAGE)
        for arch, machine in self.MACHINES.items():
            with self.subTest(arch=arch):
                started = time.monotonic()
                built = run([REPO / "scripts/package", "--arch", arch, "--build-dir", BUILD / f"package-{arch}"],
                            timeout=1800)
                print(f"\n  {arch}: cross-built and checked by lintian in {time.monotonic() - started:.0f} s",
                      end=" ", flush=True)
                deb = Path(built.stdout.decode().strip().splitlines()[-1])
                self.assertNotIn(b"root privileges", built.stderr, "lintian runs unprivileged")
                self.assertEqual(run(["dpkg-deb", "-f", deb, "Architecture"]).stdout.decode().strip(), arch)
                program = deb_file(deb, "/usr/lib/corvane/corvane")
                kind = run(["file", "-b", "-"], input=program, stdin=None).stdout.decode()
                self.assertIn(machine, kind)
                self.assertNotEqual(program, deb_file(PACKAGE, "/usr/lib/corvane/corvane"))
                cross = deb_listing(deb)
                self.assertEqual(set(cross), set(native))
                for path, (mode, owner, target) in native.items():
                    self.assertEqual(cross[path][1:], (owner, target), path)
                    self.assertEqual(cross[path][0], mode, path)
                for path in CONFFILES:
                    self.assertEqual(deb_file(deb, path), deb_file(PACKAGE, path), path)
                depends = {re.match(r"[a-z0-9.+-]+", d.strip()).group(0)
                           for d in run(["dpkg-deb", "-f", deb, "Depends"]).stdout.decode().split(",")}
                self.assertLessEqual(depends, {"libc6", "libstdc++6", "libgcc-s1"})
                assert_hardened(self, deb)


# --- a throwaway Debian 12 root ------------------------------------------

def wait_until(seconds, predicate):
    """Polls predicate until it holds; False when it has not within seconds."""
    deadline = time.monotonic() + seconds
    while not predicate():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def mount_points_under(path):
    """Mount points at or below path, deepest first."""
    path = os.path.realpath(path)
    points = []
    with open("/proc/self/mountinfo") as mounts:
        for line in mounts:
            point = re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)), line.split()[4])
            if point == path or point.startswith(path + "/"):
                points.append(point)
    return sorted(points, key=len, reverse=True)


def processes_inside(root):
    """The processes whose root directory is root or below it."""
    root = os.path.realpath(root)
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            where = os.readlink(f"/proc/{entry}/root")
        except OSError:
            continue
        if where == root or where.startswith(root + "/"):
            pids.append(int(entry))
    return pids


def end_processes_inside(root):
    """Ends what this test started inside root (Apache and its CGI daemon),
    each by its process id: TERM, then KILL for any still there."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        pids = processes_inside(root)
        if not pids:
            return
        for pid in pids:
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, sig)
        wait_until(10, lambda: not processes_inside(root))


# The host's device nodes that apt, dpkg and Apache open in the root.
DEVICES = ("null", "zero", "full", "random", "urandom", "tty", "ptmx")


def mount_dev(root):
    """A /dev of the root's own: a tmpfs with the host's device nodes bound
    in, and the host's /dev/pts, where the test's pseudo-terminal shows. A
    socket the test binds there stays the root's: in the host's /dev,
    bound whole, it would be the host's /dev/log."""
    dev = root / "dev"
    run(["mount", "-t", "tmpfs", "-o", "mode=755,nosuid", "tmpfs", dev])
    for name in DEVICES:
        (dev / name).touch()
        run(["mount", "--bind", f"/dev/{name}", dev / name])
    for name in ("pts", "shm"):
        (dev / name).mkdir()
    (dev / "shm").chmod(0o1777)
    run(["mount", "--bind", "/dev/pts", dev / "pts"])
    for name, target in (("fd", "/proc/self/fd"), ("stdin", "/proc/self/fd/0"),
                         ("stdout", "/proc/self/fd/1"), ("stderr", "/proc/self/fd/2")):
        (dev / name).symlink_to(target)


def remove_root(root):
    """Removes a root, an earlier run's included: first what runs in it,
    then its mounts, so that the removal never reaches the host's /dev
    through a bind; a mount that is still busy is detached."""
    if not os.path.lexists(root):
        return
    end_processes_inside(root)
    for point in mount_points_under(root):
        if subprocess.run(["umount", point], capture_output=True).returncode != 0:
            subprocess.run(["umount", "--lazy", point], capture_output=True)
    left = mount_points_under(root)
    if left:
        raise AssertionError(f"still mounted, {root} left in place: {left}")
    run(["rm", "-rf", "--one-file-system", root])


def guide_install_command(guide):
    """The line of a server's guide that installs the package with it."""
    lines = [line for line in (REPO / "docs" / guide).read_text().splitlines()
             if line.startswith("apt install ./build-package/corvane_*.deb ")]
    if len(lines) != 1:
        raise AssertionError(f"docs/{guide} has {len(lines)} lines that install the package, not one")
    return lines[0]


def in_root(root, *command, timeout=600):
    """Runs a command inside root, as an administrator would."""
    env = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL": "C.UTF-8",
           "DEBIAN_FRONTEND": "noninteractive", "HOME": "/root"}
    return run(["chroot", root, *command], env=env, timeout=timeout)


def why_no_root():
    """Why this machine cannot make a Debian root; None when it can."""
    if os.geteuid() != 0:
        return "making a Debian root (debootstrap, chroot, mount) needs root rights"
    if not shutil.which("debootstrap"):
        return "no debootstrap to make a Debian root with (apt-get install debootstrap)"
    return None


def start_debootstrap():
    """Starts making the Debian root when there is no tarball of it yet."""
    global DEBOOTSTRAP
    if DEBOOTSTRAP is not None or TARBALL.exists() or why_no_root():
        return
    remove_root(STAGING)
    with open(BUILD / "debootstrap.log", "wb") as log:
        DEBOOTSTRAP = subprocess.Popen(["debootstrap", "--variant=minbase", "bookworm", str(STAGING), MIRROR],
                                       stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)


def stop_debootstrap():
    """Ends debootstrap, by its process id; the next run removes what it left."""
    if DEBOOTSTRAP is not None and DEBOOTSTRAP.poll() is None:
        DEBOOTSTRAP.terminate()
        DEBOOTSTRAP.wait(timeout=60)


def root_tarball():
    """A Debian 12 minbase root as a tarball, made once with debootstrap,
    with its package lists, so that a run's apt-get update only checks them."""
    if TARBALL.exists():
        return TARBALL
    start_debootstrap()
    if DEBOOTSTRAP.wait(timeout=1800) != 0:
        log = (BUILD / "debootstrap.log").read_text(errors="replace")
        raise AssertionError(f"debootstrap failed (mirror {MIRROR}):\n{log[-3000:]}")
    shutil.copyfile("/etc/resolv.conf", STAGING / "etc/resolv.conf")
    in_root(STAGING, "apt-get", "update", "-qq")
    part = TARBALL.with_suffix(".part")
    run(["tar", "-C", STAGING, "-cf", part, "."])
    os.replace(part, TARBALL)
    remove_root(STAGING)
    return TARBALL


@contextlib.contextmanager
def interrupted_by_signals():
    """TERM and HUP end the test like Ctrl-C, so that its clean-up runs."""
    def interrupt(signum, frame):
        raise KeyboardInterrupt(f"signal {signum}")
    previous = {sig: signal.signal(sig, interrupt) for sig in (signal.SIGTERM, signal.SIGHUP)}
    try:
        yield
    finally:
        for sig, handler in previous.items():
            signal.signal(sig, handler)


def free_port():
    """A loopback port nothing listens on: the root shares the host's network."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_open(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


def request(port, method, path, body=None, headers=None):
    """One HTTP request: status, headers, body. Redirects are not followed."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        connection.request(method, path, body=body, headers=headers or {})
        response = connection.getresponse()
        return response.status, response.headers, response.read()
    finally:
        connection.close()


def read_line(master, count, seconds):
    """Up to count bytes from the pseudo-terminal's master side, waiting at
    most seconds for them."""
    got = b""
    deadline = time.monotonic() + seconds
    while len(got) < count:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([master], [], [], left)[0]:
            break
        got += os.read(master, count - len(got))
    return got


def guide_example(guide, name):
    """The shell block of docs/`guide` marked `<!-- example: name -->`."""
    text = (REPO / "docs" / guide).read_text()
    found = re.search(rf"^<!-- example: {re.escape(name)} -->\n```[^\n]*\n(.*?)^```$", text, re.M | re.S)
    if found is None:
        raise AssertionError(f"docs/{guide} has no example {name}")
    return found.group(1)


def build_upgrade():
    """The same source with a higher version, numbered as the install guide
    numbers a rebuild of changed source (its dch line, word for word),
    built in scripts/package's copy of the source, whose compiled program
    it reuses (dpkg-buildpackage -nc)."""
    src = BUILD / "package/src" / f"corvane-{VERSION}"
    run(["bash", "-euo", "pipefail", "-c", guide_example("install.md", "local-version")], cwd=src)
    version = run(["dpkg-parsechangelog", "-S", "Version"], cwd=src).stdout.decode().strip()
    if version != VERSION + "+local1":
        raise AssertionError(f"the guide's dch line numbered the rebuild {version}, not {VERSION}+local1")
    run(["dpkg-buildpackage", "-us", "-uc", "-b", "-nc"], cwd=src, timeout=1800)
    arch = run(["dpkg-architecture", "-qDEB_HOST_ARCH"]).stdout.decode().strip()
    return src.parent / f"corvane_{version}_{arch}.deb", version


# --- the system log's socket --------------------------------------------

# The record's keys, in their order (docs/access-control.md).
AUDIT_KEYS = ["time", "addr", "user", "host", "device", "command", "sent", "sent_hex", "answer", "outcome",
              "status", "ms"]
# A pair as a reader of such logs takes it (tests/support/audit_line.h):
# a value is either bare, up to the next blank, or quoted, with \" \\ and
# \xHH inside.
AUDIT_PAIR = re.compile(r'([^= ]+)=("(?:[^"\\]|\\x[0-9A-Fa-f]{2}|\\["\\])*"|[^" ][^ ]*|)(?: |$)')
# What the program sends to /dev/log, as syslog() does but for the time
# stamp (the log stamps a message as it comes): the priority, then the tag,
# which journald splits into the identifier journalctl -t matches and the
# process id in brackets.
SYSLOG_MESSAGE = re.compile(rb"<(\d+)>([^\s\[:]+)(?:\[(\d+)\])?: (.*)", re.S)


def audit_pairs(line):
    """The record's line as key, value pairs; None where it is not one."""
    pairs, at = [], 0
    while at < len(line):
        pair = AUDIT_PAIR.match(line, at)
        if pair is None:
            return None
        key, value = pair.groups()
        if value.startswith('"'):
            value = re.sub(r'\\x([0-9A-Fa-f]{2})|\\(.)',
                           lambda m: chr(int(m.group(1), 16)) if m.group(1) else m.group(2), value[1:-1])
        pairs.append((key, value))
        at = pair.end()
    return pairs


def syslog_stand_in(path):
    """A datagram socket at path, as the journal's /dev/log: anyone may
    send to it, and each datagram comes with its sender's process, user and
    group as the kernel gives them."""
    log = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    log.setsockopt(socket.SOL_SOCKET, socket.SO_PASSCRED, 1)
    log.bind(str(path))
    os.chmod(path, 0o666)
    return log


def receive_datagram(log, seconds):
    """The next datagram and its sender's (pid, uid, gid); None when none
    comes within seconds."""
    if not select.select([log], [], [], seconds)[0]:
        return None
    credentials = struct.Struct("3i")
    data, ancillary, _, _ = log.recvmsg(65536, socket.CMSG_SPACE(credentials.size))
    sender = next(credentials.unpack(payload) for level, kind, payload in ancillary
                  if (level, kind) == (socket.SOL_SOCKET, socket.SCM_CREDENTIALS))
    return data, sender


class LifeCycle(unittest.TestCase):
    """Install with Apache, send, upgrade, remove and purge, in a Debian 12
    root of its own."""

    @classmethod
    def setUpClass(cls):
        reason = why_no_root()
        if reason:
            raise unittest.SkipTest(reason)

    def setUp(self):
        self.root = BUILD / "root"

    def error_log(self):
        log = self.root / "var/log/apache2/error.log"
        return log.read_text(errors="replace") if log.exists() else ""

    def package_state(self):
        result = subprocess.run(["chroot", self.root, "dpkg-query", "-W", "-f", "${db:Status-Abbrev}${Version}",
                                 "corvane"], capture_output=True, text=True)
        return result.stdout.strip() if result.returncode == 0 else "unknown"

    def send(self, port, action, master, log, text):
        """A form POST as the landing page makes it: the line carries the
        head byte, the text and CR LF, the page says so, and the system
        log gets the send's record."""
        body = urllib.parse.urlencode({"hf_on": "1", "hex_head": "02", "zentakcommtext": text,
                                       "hex_foot": "0d 0a"})
        before = datetime.datetime.now(datetime.timezone.utc)
        status, _, page = request(port, "POST", action, body,
                                  {"Content-Type": "application/x-www-form-urlencoded"})
        expected = b"\x02" + text.encode() + b"\r\n"
        self.assertEqual(read_line(master, len(expected), 10), expected, self.error_log())
        self.assertEqual(status, 200)
        self.assertIn(b"Send Com Success", page, self.error_log())
        self.assert_record(log, before, {"addr": "127.0.0.1", "user": "", "host": f"127.0.0.1:{port}",
                                         "device": "default", "command": "", "sent": str(len(expected)),
                                         "sent_hex": expected.hex().upper(), "answer": "0", "outcome": "sent",
                                         "status": "200"})

    def assert_record(self, log, before, fields):
        """The next datagram at the root's /dev/log is one send's record,
        as syslog() would have sent it from the program, without its time
        stamp: facility user,
        severity info, identifier corvane (what journalctl -t corvane
        matches) and the sender's own process id, and a line of the record's
        keys in their order with `fields` among them."""
        # Apache's helper in the package's maintainer scripts logs under the
        # same name (apache2_invoke, facility daemon), as root: no record.
        got = receive_datagram(log, 10)
        while got is not None and got[1][1] == 0:
            got = receive_datagram(log, 10)
        self.assertIsNotNone(got, "no datagram at /dev/log\n" + self.error_log())
        message, (pid, uid, _) = got
        parts = SYSLOG_MESSAGE.fullmatch(message)
        self.assertIsNotNone(parts, message)
        priority, ident, tagged_pid, line = parts.groups()
        self.assertEqual((divmod(int(priority), 8), ident), ((1, 6), b"corvane"), message)
        self.assertEqual((tagged_pid, uid), (str(pid).encode(), self.www_data), message)
        pairs = audit_pairs(line.decode("ascii"))
        self.assertIsNotNone(pairs, line)
        self.assertEqual([key for key, _ in pairs], AUDIT_KEYS, line)
        record = dict(pairs)
        self.assertEqual({key: record[key] for key in fields}, fields, line)
        self.assertRegex(record["ms"], r"^\d+$")
        # The time the request came, to the millisecond, in UTC.
        came = datetime.datetime.strptime(record["time"], "%Y-%m-%dT%H:%M:%S.%fZ")
        came = came.replace(tzinfo=datetime.timezone.utc)
        self.assertLessEqual(before - datetime.timedelta(milliseconds=1), came, line)
        self.assertLessEqual(came, datetime.datetime.now(datetime.timezone.utc), line)
        self.assertNotIn("record of this request was not written", self.error_log())

    def test_install_send_upgrade_remove_purge(self):
        upgrade, upgrade_version = build_upgrade()
        tarball = root_tarball()
        root = self.root
        with interrupted_by_signals(), contextlib.ExitStack() as stack:
            remove_root(root)
            root.mkdir()
            stack.callback(remove_root, root)
            run(["tar", "-C", root, "-xf", tarball])
            run(["mount", "-t", "proc", "proc", root / "proc"])
            mount_dev(root)
            # Packages start no service here: Apache is started by hand, on
            # a port of the test's choosing.
            policy = root / "usr/sbin/policy-rc.d"
            policy.write_text("#!/bin/sh\nexit 101\n")
            policy.chmod(0o755)
            shutil.copyfile("/etc/resolv.conf", root / "etc/resolv.conf")
            packages = root / "tmp/packages"
            packages.mkdir(mode=0o755)
            for deb in (PACKAGE, upgrade):
                shutil.copyfile(deb, packages / deb.name)
                (packages / deb.name).chmod(0o644)
            archives = BUILD / "apt-archives"
            archives.mkdir(exist_ok=True)
            for deb in archives.glob("*.deb"):
                shutil.copyfile(deb, root / "var/cache/apt/archives" / deb.name)

            in_root(root, "apt-get", "update", "-qq")
            # The nginx and lighttpd guides install the package with their
            # server in one command: apt then brings no Apache, which would
            # hold port 80 before their server.
            for guide in ("nginx.md", "lighttpd.md"):
                with self.subTest(guide):
                    command = guide_install_command(guide).replace("./build-package/corvane_*.deb",
                                                                   f"/tmp/packages/{PACKAGE.name}")
                    plan = in_root(root, *command.split(), "--simulate").stdout.decode()
                    installs = [line.split()[1] for line in plan.splitlines() if line.startswith("Inst ")]
                    self.assertIn("corvane", installs, plan)
                    self.assertFalse([name for name in installs if name.startswith("apache2")], plan)

            # Install, with Apache, as the guide says.
            in_root(root, "apt-get", "install", "-y", f"/tmp/packages/{PACKAGE.name}", "apache2")
            for deb in (root / "var/cache/apt/archives").glob("*.deb"):
                if not (archives / deb.name).exists():
                    shutil.copyfile(deb, archives / deb.name)
            self.assertEqual(self.package_state(), "ii " + VERSION)
            self.assertTrue((root / "etc/apache2/conf-enabled/corvane.conf").is_symlink())
            modules = {p.name for p in (root / "etc/apache2/mods-enabled").iterdir()}
            self.assertTrue({"cgi.load", "cgid.load"} & modules, modules)
            self.assertIn("headers.load", modules)

            port = free_port()
            ports_conf = root / "etc/apache2/ports.conf"
            listen, replaced = re.subn(r"(?m)^Listen 80$", f"Listen 127.0.0.1:{port}", ports_conf.read_text())
            self.assertEqual(replaced, 1, "ports.conf has no 'Listen 80' line")
            ports_conf.write_text(listen)
            in_root(root, "apache2ctl", "start")
            self.assertTrue(wait_until(30, lambda: port_open(port)), self.error_log())

            # The landing page, with the headers that keep it out of frames,
            # and the address its form posts to.
            status, headers, page = request(port, "GET", "/corvane/")
            self.assertEqual(status, 200)
            self.assertEqual(headers.get_all("X-Frame-Options"), ["DENY"])
            self.assertEqual(headers.get_all("Content-Security-Policy"), ["frame-ancestors 'none'"])
            form = re.search(rb'<form[^>]*\saction="([^"]*)"', page)
            self.assertIsNotNone(form, page[:500])
            action = form.group(1).decode()
            self.assertEqual(action, "/corvane/corvane")
            # The settings file beside the program is not served.
            status, _, body = request(port, "GET", "/corvane/corvane.txt")
            self.assertNotEqual(status, 200)
            self.assertNotIn(b"portname", body)

            # The administrator points the settings at a serial line: here a
            # pseudo-terminal made on the host, seen in the root through /dev/pts.
            master, slave = os.openpty()
            stack.callback(os.close, master)
            stack.callback(os.close, slave)
            tty.setraw(master)
            line = os.ttyname(slave)
            os.chmod(line, 0o666)
            in_root(root, "sed", "-i", f"s|^portname=.*|portname={line}|", "/etc/corvane/corvane.txt")
            settings = root / "etc/corvane/corvane.txt"
            edited = settings.read_bytes()
            self.assertIn(f"\nportname={line}\n".encode(), edited)
            inode = settings.stat().st_ino
            self.assertIn(b"\nAudit=syslog\n", edited)

            # The system log as the program meets it: a socket at /dev/log,
            # here the root's own, with no journal behind it.
            log = syslog_stand_in(root / "dev/log")
            stack.callback(log.close)
            self.www_data = int(in_root(root, "id", "-u", "www-data").stdout)

            self.send(port, action, master, log, "HELLO")
            # The file holds every key as the program would write it: no
            # request writes it back (and the server's user could not).
            self.assertEqual((settings.read_bytes(), settings.stat().st_ino), (edited, inode))
            self.assertNotIn("written back", self.error_log())

            # Upgrade: the edited settings file stays, and sending still works.
            in_root(root, "apt-get", "install", "-y", f"/tmp/packages/{upgrade.name}")
            self.assertEqual(self.package_state(), "ii " + upgrade_version)
            self.assertEqual(settings.read_bytes(), edited)
            self.assertTrue((root / "etc/apache2/conf-enabled/corvane.conf").is_symlink())
            self.send(port, action, master, log, "AGAIN")
            # Nothing reads the socket from here on: closed, it refuses the
            # lines of Apache's helper rather than let a full queue hold them.
            log.close()

            # What only this package owns must go with the purge.
            listing = [path for path in deb_listing(upgrade) if path != "/"]
            owners = in_root(root, "dpkg-query", "-S", *listing).stdout.decode()
            alone = [path for owner, path in (l.split(": ", 1) for l in owners.splitlines())
                     if owner == "corvane"]
            self.assertIn("/usr/lib/corvane/corvane", alone)

            # Remove: the snippet is disabled, Apache still starts, and the
            # settings stay.
            in_root(root, "apt-get", "remove", "-y", "corvane")
            self.assertEqual(self.package_state(), "rc " + upgrade_version)
            self.assertFalse(os.path.lexists(root / "etc/apache2/conf-enabled/corvane.conf"))
            self.assertFalse(os.path.lexists(root / "usr/lib/corvane/corvane"))
            self.assertEqual(settings.read_bytes(), edited)
            in_root(root, "apache2ctl", "configtest")
            in_root(root, "apache2ctl", "graceful")
            self.assertTrue(wait_until(30, lambda: request(port, "GET", "/corvane/")[0] == 404),
                            self.error_log())

            # Purge: /etc/corvane goes, and nothing of the package stays.
            in_root(root, "apt-get", "purge", "-y", "corvane")
            self.assertEqual(self.package_state(), "unknown")
            self.assertFalse(os.path.lexists(root / "etc/corvane"))
            self.assertEqual([p for p in alone if os.path.lexists(root / p.lstrip("/"))], [])
            named = []
            for where, dirs, files in os.walk(root):
                here = Path(where)
                dirs[:] = [d for d in dirs if here / d not in (root / "proc", root / "dev", packages)]
                named += [str(here / n) for n in dirs + files if "corvane" in n]
            self.assertEqual(named, [])
            in_root(root, "apache2ctl", "configtest")
            in_root(root, "apache2ctl", "stop")


if __name__ == "__main__":
    unittest.main()
