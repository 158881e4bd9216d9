"""The sample pages. Both are made from one source, www/page.html.in and
www/parts/, by www/pages.cmake, with the landing page's form address as a
parameter (CORVANE_FORM_ACTION; the Debian package's is /corvane/corvane).

pages.sha256 holds the SHA-256 of the pages as they must come out, byte
for byte: the template because the program serves its bytes as they are,
the landing page because a site serves it as it is. With another address
only the landing page changes, and only where it names the address (what
the package's build once did to it with sed). A change to the pages made
on purpose shows here as a page that differs from its digest: the failure
names the file made and the command that shows what changed in www/; look
it over, then put its sha256sum in pages.sha256.

Each page is one self-contained, valid HTML file in ASCII with its
charset; the template holds each marker exactly once (every copy of a
marker is replaced, so a second one in a comment or a script would be
replaced too), the landing page none; and the two pages share what their
script works on.

The screenshots in docs/screenshots show the pages as they are: their
record there names the pages they were taken of, which must be the pages
recorded here (after a change, scripts/screenshots takes them again), and
each is the size its name says.

Run by CTest, it also checks the pages of the build it belongs to; run on
its own (python3 -m unittest test_pages, in this folder) it makes them with
the cmake on the PATH."""
import functools
import hashlib
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

import html5lib

HERE = pathlib.Path(__file__).resolve().parent
WWW = HERE.parents[1] / "www"
DIGESTS = HERE / "pages.sha256"
SCREENSHOTS = HERE.parents[1] / "docs" / "screenshots"
CMAKE = os.environ.get("CMAKE", "cmake")
PAGES = ("index.html", "corvane.html")
MARKERS = ("<!#SENDMSG>", "<!#RECVMSG>", "<!#RECVHEX>", "<!#ERRMSG>", "<!#SENDHEX>", "<!#PORTINFO>",
           "<!#SENDTEXT>", "<!#HEXHEAD>", "<!#HEXFOOT>", "<!#FRAMED>", "<!#OUTCOME>", "<!#DEVICES>", "<!#COMMANDS>")
# The parts of a page that the shared script fills in or reads, by id.
SHARED = ("port_line", "outcome", "answer", "commands", "send", "transcript_box")
DEFAULT = "/cgi-bin/corvane"
PACKAGED = "/corvane/corvane"  # debian/rules
# The default, the package's, and a full address on another server.
ADDRESSES = (DEFAULT, PACKAGED, "https://device.example/serial/corvane")


def run_pages_script(source, output, address):
    """Runs pages.cmake from the folder `source` into `output`."""
    return subprocess.run([CMAKE, f"-DOUTPUT_DIR={output}", f"-DFORM_ACTION={address}",
                           "-P", str(source / "pages.cmake")],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


@functools.cache
def made(address):
    """The two pages as the source makes them for that address."""
    with tempfile.TemporaryDirectory() as out:
        result = run_pages_script(WWW, out, address)
        if result.returncode != 0:
            raise AssertionError(f"pages.cmake failed for {address}:\n{result.stdout}")
        return {name: (pathlib.Path(out) / name).read_bytes() for name in PAGES}


def recorded(path=DIGESTS):
    """A digests file as {(page, address): digest}; the template's address
    is None, for every address."""
    digests = {}
    for line in path.read_text(encoding="ascii").splitlines():
        if line and not line.startswith("#"):
            digest, page, *address = line.split()
            digests[page, address[0] if address else None] = digest
    return digests


def with_address(pages, address):
    """The pages made for the default address as they must be for another:
    the template as it is, the landing page with each mention of the
    default address replaced. For the package's address that is what its
    build's sed made of the landing page before the address was a
    parameter:
      sed -i 's|/cgi-bin/corvane|/corvane/corvane|g' .../index.html"""
    return {**pages, "index.html": pages["index.html"].replace(DEFAULT.encode(), address.encode())}


class OneSourceTest(unittest.TestCase):

    def assertPagesEqual(self, got, want):
        for name in PAGES:
            with self.subTest(page=name):
                # As text first, for a readable difference; then the bytes.
                self.assertEqual(got[name].decode("latin-1"), want[name].decode("latin-1"))
                self.assertEqual(got[name], want[name])

    def assertPagesRecorded(self, pages, address, folder=None):
        """Each page that pages.sha256 has a line for at this address has
        its digest. A page that is not kept in `folder` is written out, so
        that the failure can name a file to look at."""
        digests = recorded()
        for name in PAGES:
            want = digests.get((name, None)) or digests.get((name, address))
            if want is None:
                continue
            with self.subTest(page=name, address=address):
                got = hashlib.sha256(pages[name]).hexdigest()
                if got == want:
                    continue
                if folder is None:
                    folder = tempfile.mkdtemp(prefix="corvane-pages-")
                    for page, raw in pages.items():
                        (pathlib.Path(folder) / page).write_bytes(raw)
                digests_file = DIGESTS.relative_to(WWW.parent)
                self.fail(f"{name} made for {address} is not the page recorded in {digests_file} "
                          f"(SHA-256 {got}, recorded {want}).\n"
                          f"The page made: {pathlib.Path(folder) / name}\n"
                          f"What changed in www/ since the digests were recorded, in the source folder:\n"
                          f"  git diff $(git log -1 --format=%h -- {digests_file}) -- www/\n"
                          f"A change made on purpose: look the page over, then put its sha256sum there.")

    def test_each_address_gives_the_recorded_pages(self):
        default = made(DEFAULT)
        for address in ADDRESSES:
            with self.subTest(address=address):
                self.assertPagesEqual(made(address), with_address(default, address))
                self.assertPagesRecorded(made(address), address)
        # Each line of the file is checked: one for a page or an address
        # the test no longer makes would hold nothing.
        self.assertEqual({(page, address) for page, address in recorded()},
                         {("corvane.html", None), ("index.html", DEFAULT), ("index.html", PACKAGED)})

    def test_the_build_holds_the_pages_for_its_address(self):
        built = os.environ.get("CORVANE_BUILT_PAGES")
        if not built:
            self.skipTest("run by CTest, this checks the build's pages")
        address = os.environ["CORVANE_FORM_ACTION"]
        pages = {name: (pathlib.Path(built) / name).read_bytes() for name in PAGES}
        self.assertPagesEqual(pages, with_address(made(DEFAULT), address))
        self.assertPagesRecorded(made(DEFAULT), DEFAULT)
        self.assertPagesRecorded(pages, address, built)

    def test_an_address_the_page_cannot_hold_as_it_is_stops_the_build(self):
        for address in ("", "/corvane corvane", '/x" onclick="alert(1)', "/x'y", "/a<b>", "/a&amp;b",
                        "/caf\u00e9", "/tab\there"):
            with self.subTest(address=address), tempfile.TemporaryDirectory() as out:
                result = run_pages_script(WWW, out, address)
                self.assertNotEqual(result.returncode, 0, result.stdout)
                self.assertIn("form address must be", " ".join(result.stdout.split()))
                self.assertEqual(os.listdir(out), [])

    def test_a_placeholder_the_pages_do_not_know_stops_the_build(self):
        # A misspelt marker would otherwise leave its text in the template
        # and the program would never fill it in.
        for file, old, new, unknown in (("page.html.in", "@SENDMSG@", "@SENDMSGS@", "@SENDMSGS@"),
                                        ("parts/index-intro.html", "<p>", "<p>@INTRO@", "@INTRO@"),
                                        # Not on a line of its own.
                                        ("page.html.in", "@PAGE_INTRO@\n", "@PAGE_INTRO@", "@PAGE_INTRO@")):
            with self.subTest(file=file, new=new), tempfile.TemporaryDirectory() as tmp:
                source = pathlib.Path(tmp) / "www"
                shutil.copytree(WWW, source)
                text = (source / file).read_text(encoding="ascii")
                self.assertIn(old, text)
                (source / file).write_text(text.replace(old, new, 1), encoding="ascii")
                out = pathlib.Path(tmp) / "out"
                out.mkdir()
                result = run_pages_script(source, out, DEFAULT)
                self.assertNotEqual(result.returncode, 0, result.stdout)
                self.assertIn(f"holds {unknown}", " ".join(result.stdout.split()))


class PagesTest(unittest.TestCase):

    def test_each_page_is_valid_self_contained_ascii_html(self):
        for address in ADDRESSES:
            for name, raw in made(address).items():
                with self.subTest(address=address, page=name):
                    self.assertTrue(raw.isascii(), "the program sends the bytes as they are")
                    text = raw.decode("ascii")
                    self.assertIn('<meta charset="utf-8">', text)
                    # As the program serves it: markers filled in with plain text.
                    for marker in MARKERS:
                        text = text.replace(marker, "x")
                    parser = html5lib.HTMLParser(strict=True)
                    parser.parse(text)
                    self.assertEqual(parser.errors, [])
                    # Nothing fetched from elsewhere but the program: no
                    # scripts, styles, fonts or images by address (a data:
                    # icon is part of the file).
                    addresses = re.findall(r'\b(?:src|href)\s*=\s*"([^"]*)"', text)
                    addresses += re.findall(r'url\(([^)]*)\)', text)
                    fetched = [a for a in addresses if not a.startswith("data:") and a != address]
                    self.assertEqual(fetched, [])

    def test_the_template_holds_each_marker_once_and_the_landing_page_none(self):
        for name, count in (("corvane.html", 1), ("index.html", 0)):
            text = made(DEFAULT)[name].decode("ascii")
            for marker in MARKERS:
                with self.subTest(page=name, marker=marker):
                    self.assertEqual(text.count(marker), count)
            for outcome in ("Send Com Success", "COM Port Error"):
                self.assertNotIn(outcome, text, "a page that reads the status must not find it in itself")

    def test_both_pages_share_the_form_the_outcome_the_style_and_the_script(self):
        # A part that one page changes and the other does not: the script
        # then finds elements missing, or the landing page looks unlike the
        # answer.
        parts = {}
        for name, raw in made(DEFAULT).items():
            text = raw.decode("ascii")
            for marker in MARKERS:
                text = text.replace(marker, "")
            page = html5lib.parse(text, treebuilder="etree", namespaceHTMLElements=False)
            # The landing page names the program; the template posts back.
            for form in page.iter("form"):
                form.attrib.pop("action", None)
            parts[name] = {f"#{id_}": ET.tostring(page.find(f".//*[@id='{id_}']"), encoding="unicode")
                           for id_ in SHARED}
            for tag in ("style", "script"):
                parts[name][tag] = [element.text for element in page.iter(tag)]
        for part in parts["corvane.html"]:
            with self.subTest(part=part):
                self.assertEqual(parts["index.html"][part], parts["corvane.html"][part])


if __name__ == "__main__":
    unittest.main()


class ScreenshotsTest(unittest.TestCase):

    def test_the_screenshots_show_the_pages_as_they_are(self):
        shown = recorded(SCREENSHOTS / "pages.sha256")
        self.assertEqual(set(shown), {("corvane.html", None), ("index.html", DEFAULT)})
        current = recorded()
        for page, digest in shown.items():
            with self.subTest(page=page):
                self.assertEqual(digest, current[page],
                                 "docs/screenshots show an older page: run scripts/screenshots, look them over "
                                 "and commit them")
        shots = sorted(SCREENSHOTS.glob("*.png"))
        self.assertTrue(shots)
        for shot in shots:
            with self.subTest(shot=shot.name):
                size = re.fullmatch(r"[a-z]+-(?:no)?script-(\d+)x(\d+)\.png", shot.name)
                self.assertTrue(size, "named what-script-WxH.png or what-noscript-WxH.png")
                header = shot.read_bytes()[:24]
                self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
                self.assertEqual((int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")),
                                 (int(size[1]), int(size[2])))
