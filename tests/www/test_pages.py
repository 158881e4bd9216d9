"""The sample pages as files: each is one self-contained, valid HTML file in
ASCII with its charset, and the template holds each marker exactly once
(every copy of a marker is replaced, so a second one in a comment or a
script would be replaced too)."""
import pathlib
import re
import unittest

import html5lib

WWW = pathlib.Path(__file__).resolve().parents[2] / "www"
PAGES = ("index.html", "corvane.html")
MARKERS = ("<!#SENDMSG>", "<!#RECVMSG>", "<!#RECVHEX>", "<!#ERRMSG>", "<!#SENDHEX>", "<!#PORTINFO>")


class PagesTest(unittest.TestCase):

    def test_each_page_is_valid_self_contained_ascii_html(self):
        for name in PAGES:
            with self.subTest(page=name):
                raw = (WWW / name).read_bytes()
                self.assertTrue(raw.isascii(), "the program sends the bytes as they are")
                text = raw.decode("ascii")
                self.assertIn('<meta charset="utf-8">', text)
                # As the program serves it: markers filled in with plain text.
                for marker in MARKERS:
                    text = text.replace(marker, "x")
                parser = html5lib.HTMLParser(strict=True)
                parser.parse(text)
                self.assertEqual(parser.errors, [])
                # Nothing fetched from elsewhere: no scripts, styles, fonts or
                # images by address (a data: icon is part of the file).
                addresses = re.findall(r'\b(?:src|href)\s*=\s*"([^"]*)"', text)
                addresses += re.findall(r'url\(([^)]*)\)', text)
                fetched = [a for a in addresses if not a.startswith("data:") and a != "/cgi-bin/corvane"]
                self.assertEqual(fetched, [])

    def test_the_template_holds_each_marker_once(self):
        text = (WWW / "corvane.html").read_text(encoding="ascii")
        for marker in MARKERS:
            with self.subTest(marker=marker):
                self.assertEqual(text.count(marker), 1)
        for outcome in ("Send Com Success", "COM Port Error"):
            self.assertNotIn(outcome, text, "a page that reads the status must not find it in itself")


if __name__ == "__main__":
    unittest.main()
