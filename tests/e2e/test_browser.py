"""A person's path, in a real headless Chromium: open the landing page, fill
in the form, see the bytes it will send, send it, read "Send Com Success",
and those bytes are on the line. Then send again from the answer page,
whose form posts back to the program and comes back filled in with the
last values, until they are cleared. A byte list the program would misread
is refused in the page, and the status shows its outcome in colour, word
and title. And the demo's path: its line answers, the answer shows under
the status and its hex can be copied; screenshots of that page at desktop
and phone size go to the build folder. The pages' own script logs no
error."""
import os
import shutil
import tempfile
import unittest
from datetime import datetime, timezone
from pathlib import Path

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait

from harness import BOUND, DemoLine, GatewayCase

SCREENSHOTS = Path(os.environ["CORVANE_BUILD_DIR"]) / "screenshots"
NO_SUCH_PORT = "/dev/corvane-no-such-line"
HEX_PROBLEM = "two hex digits per byte, no 0x"


def start_chromium(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--no-first-run", "--no-default-browser-check", f"--user-data-dir={profile}"):
        options.add_argument(flag)
    # What the pages log, errors of their script among it.
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


class BrowserCase(GatewayCase):
    """A gateway case with a fresh headless Chromium for each test."""

    def setUp(self):
        super().setUp()
        profile = tempfile.mkdtemp(prefix="corvane-chromium.")
        self.addCleanup(shutil.rmtree, profile, ignore_errors=True)
        self.browser = start_chromium(profile)
        self.addCleanup(self.browser.quit)


class BrowserTest(BrowserCase):

    def setUp(self):
        super().setUp()
        # Runs before the browser quits.
        self.addCleanup(self.assertNoBrowserErrors)

    def assertNoBrowserErrors(self):
        errors = [entry["message"] for entry in self.browser.get_log("browser") if entry["level"] == "SEVERE"]
        self.assertEqual(errors, [], "the pages logged errors")

    def field(self, name):
        return self.browser.find_element(By.ID, name)

    def fill(self, text, head, foot):
        """Fills in the form of the page on show, framed, over whatever
        it holds."""
        if not self.field("hf_on").is_selected():
            # Ticked through its label, as a person on a phone would.
            self.browser.find_element(By.CSS_SELECTOR, "label.check").click()
        for name, value in (("zentakcommtext", text), ("hex_head", head), ("hex_foot", foot)):
            self.field(name).clear()
            self.field(name).send_keys(value)

    def send(self):
        """Sends the form on show, keeping the bytes it previewed, and
        returns the status line of the page that answers."""
        b = self.browser
        page = b.find_element(By.TAG_NAME, "html")
        self.previewed = self.field("preview").text
        b.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
        # The answer replaces the page; until then the old one is on show.
        WebDriverWait(b, BOUND).until(expected_conditions.staleness_of(page))
        return WebDriverWait(b, BOUND).until(
            lambda b: b.find_element(By.CSS_SELECTOR, "[role=status]")).text

    def fill_and_send(self, text, head, foot):
        self.fill(text, head, foot)
        return self.send()

    def assertLineGot(self, expected):
        """The line holds exactly `expected`, the bytes the page previewed
        before the last send."""
        self.assertEqual(self.line.drain(), expected)
        self.assertEqual(self.previewed, expected.hex(" ").upper())

    def form_values(self):
        return (self.field("zentakcommtext").get_attribute("value"), self.field("hf_on").is_selected(),
                self.field("hex_head").get_attribute("value"), self.field("hex_foot").get_attribute("value"))

    def test_landing_page_form_sends_and_the_answer_page_sends_again(self):
        self.browser.get(self.apache.url + "/")
        self.assertEqual(self.browser.title, "corvane")

        self.assertEqual(self.fill_and_send("HELLO", "02", "0d 0a"), "Send Com Success")
        self.assertTrue(self.browser.current_url.endswith("/cgi-bin/corvane"))
        self.assertLineGot(b"\x02HELLO\r\n")
        self.assertFalse(self.browser.find_element(By.CSS_SELECTOR, ".answer").is_displayed(),
                         "no answer was asked for, so none is shown")

        # The text goes out in the page's charset; one hex digit is a byte.
        self.assertEqual(self.fill_and_send("again, gr\u00fc\u00dfe from the answer page", "1b 41", "3"),
                         "Send Com Success")
        self.assertLineGot("\x1bAagain, gr\u00fc\u00dfe from the answer page\x03".encode())

    def test_the_last_values_fill_the_form_again_until_cleared(self):
        b = self.browser
        b.get(self.apache.url + "/")
        self.assertEqual(self.fill_and_send("PWR ON", "02", "0d, 0a"), "Send Com Success")
        sent = ("PWR ON", True, "02", "0d, 0a")
        self.assertEqual(self.form_values(), sent, "the answer page")
        b.get(self.apache.url + "/")
        self.assertEqual(self.form_values(), sent, "the landing page")

        self.field("clear").click()
        self.assertEqual(self.form_values(), ("", False, "", ""))
        self.assertFalse(self.field("hex_head").is_enabled(), "unframed, the byte lists are out of play")
        self.assertFalse(self.field("hex_foot").is_enabled())
        b.refresh()
        self.assertEqual(self.form_values(), ("", False, "", ""), "forgotten")

    def test_a_byte_list_the_program_would_misread_is_refused_in_the_page(self):
        b = self.browser
        b.get(self.apache.url + "/")
        self.fill("HELLO", "", "")
        page = b.find_element(By.TAG_NAME, "html")
        for name, value in (("hex_head", "0x02"), ("hex_head", "zz"), ("hex_foot", "020d"), ("hex_foot", "02;03")):
            with self.subTest(name=name, value=value):
                field, problem = self.field(name), self.field(name + "_problem")
                field.send_keys(value)
                b.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
                # The field's own pattern refuses it, so it works without
                # the page's script too.
                self.assertTrue(b.execute_script("return arguments[0].validity.patternMismatch", field))
                self.assertEqual(problem.text, f"\u201c{value}\u201d: {HEX_PROBLEM}")
                self.assertEqual(field.get_attribute("validationMessage"), problem.text)
                self.assertFalse(expected_conditions.staleness_of(page)(b), "the page stays")
                field.clear()
                self.assertEqual(problem.text, "")

        # Nothing of the refused attempts went out: the line holds the
        # next good send alone.
        self.assertEqual(self.fill_and_send("HELLO", "02", "0d"), "Send Com Success")
        self.assertLineGot(b"\x02HELLO\r")

    def test_the_status_shows_its_outcome_in_colour_word_and_title(self):
        b = self.browser
        colours = {}
        for port, status, word, reason, sent in (
                (self.line.path, "Send Com Success", "Sent", "", "53 54 41 54 55 53 3F 0D"),
                (NO_SUCH_PORT, "COM Port Error", "Error", f"cannot open {NO_SUCH_PORT}: No such file or directory", "")):
            with self.subTest(word):
                self.site.write_settings(port)
                b.get(self.apache.url + "/")
                now = datetime.now(timezone.utc)
                before = now.replace(microsecond=now.microsecond // 1000 * 1000)
                self.assertEqual(self.fill_and_send("STATUS?", "", "0d"), status)
                after = datetime.now(timezone.utc)

                outcome = self.field("outcome")
                self.assertIn(word.lower(), outcome.get_attribute("class").split())
                self.assertEqual(self.field("badge").text, word)
                self.assertEqual(b.title, f"{word} \u2013 corvane")
                colours[word] = outcome.value_of_css_property("border-left-color")
                # The time the answer came, in the browser's own clock.
                shown = datetime.fromisoformat(self.field("when_time").get_attribute("datetime"))
                self.assertTrue(before <= shown <= after, (before, shown, after))
                self.assertTrue(self.field("when").text.startswith("at "))
                # Why it failed, or what went out, and the device it went to.
                self.assertEqual(self.field("reason_line").is_displayed(), bool(reason))
                self.assertEqual(self.field("reason").get_attribute("textContent"), reason)
                self.assertEqual(self.field("sent_line").is_displayed(), bool(sent))
                self.assertEqual(self.field("sent_hex").get_attribute("textContent"), sent)
                self.assertEqual(self.field("port_info").text, f"{port} 9600 8N1")
        self.assertNotEqual(colours["Sent"], colours["Error"])
        self.assertEqual(self.line.drain(), b"STATUS?\r", "only the first went out")

    def test_the_demo_lines_answer_shows_under_the_status(self):
        b = self.browser
        line = DemoLine()
        self.addCleanup(line.stop)
        self.site.write_settings(line.path, reply=b"wait=1000\nuntil=0d 0a\n")
        b.get(self.apache.url + "/")
        self.assertEqual(self.fill_and_send("HELLO", "02", "0d 0a"), "Send Com Success")
        answer = b.find_element(By.CSS_SELECTOR, ".answer")
        self.assertTrue(answer.is_displayed())
        self.assertEqual(self.field("answer_text").text.rstrip("\n"), "OK 8")
        self.assertEqual(self.field("answer_hex").text, "4F 4B 20 38 0D 0A")

        # For a person to look at; nothing compares them.
        SCREENSHOTS.mkdir(exist_ok=True)
        for width, height in ((1280, 900), (390, 844)):
            b.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                              {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 600})
            self.assertLessEqual(b.execute_script("return document.documentElement.scrollWidth"), width,
                                 "no sideways scrolling")
            self.assertEqual(self.field("hex_head").value_of_css_property("font-size"), "16px",
                             "phones zoom in on smaller text fields")
            b.save_screenshot(str(SCREENSHOTS / f"answer-{width}x{height}.png"))
        b.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

        # The copied hex goes back into a byte list as it is.
        self.field("copy_hex").click()
        WebDriverWait(b, BOUND).until(lambda b: self.field("copy_note").text)
        self.assertEqual(self.field("copy_note").text, "Copied")
        self.field("hex_foot").clear()
        self.field("hex_foot").send_keys(Keys.CONTROL, "v")
        self.assertEqual(self.field("hex_foot").get_attribute("value"), "4F 4B 20 38 0D 0A")

        self.assertEqual(self.fill_and_send("PWR?", "", "0d"), "Send Com Success")
        self.assertEqual(self.field("answer_hex").text, "4F 4B 20 35 0D 0A")


if __name__ == "__main__":
    unittest.main()
