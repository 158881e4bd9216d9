"""The sample pages as files: each is one self-contained, valid HTML file in
ASCII with its charset, the template holds each marker exactly once
(every copy of a marker is replaced, so a second one in a comment or a
script would be replaced too), and the two pages share what their script
works on."""
import pathlib
import re
import unittest
import xml.etree.ElementTree as ET

import html5lib

WWW = pathlib.Path(__file__).resolve().parents[2] / "www"
PAGES = ("index.html", "corvane.html")
MARKERS = ("<!#SENDMSG>", "<!#RECVMSG>", "<!#RECVHEX>", "<!#ERRMSG>", "<!#SENDHEX>", "<!#PORTINFO>")
# The parts of a page that the shared script fills in or reads, by id.
SHARED = ("port_line", "outcome", "answer", "send", "transcript_box")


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

    def test_both_pages_share_the_form_the_outcome_the_style_and_the_script(self):
        # One is changed and the other forgotten: the script then finds
        # elements missing, or the landing page looks unlike the answer.
        parts = {}
        for name in PAGES:
            text = (WWW / name).read_text(encoding="ascii")
            for marker in MARKERS:
                text = text.replace(marker, "")
            page = html5lib.parse(text, treebuilder="etree", namespaceHTMLElements=False)
            # The landing page names the program; the template posts back.
            page.find(".//form").attrib.pop("action", None)
            parts[name] = {f"#{id_}": ET.tostring(page.find(f".//*[@id='{id_}']"), encoding="unicode")
                           for id_ in SHARED}
            for tag in ("style", "script"):
                parts[name][tag] = [element.text for element in page.iter(tag)]
        for part in parts["corvane.html"]:
            with self.subTest(part=part):
                self.assertEqual(parts["index.html"][part], parts["corvane.html"][part])


if __name__ == "__main__":
    unittest.main()
