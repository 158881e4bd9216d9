"""A person's path, in a real headless Chromium: open the landing page, fill
in the form, send it, read "Send Com Success", and the bytes are on the
line. Then send again from the answer page, whose form posts back to the
program. And the demo's path: its line answers, and the answer shows under
the status."""
import shutil
import tempfile
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait

from harness import BOUND, DemoLine, GatewayCase


def start_chromium(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--no-first-run", "--no-default-browser-check", f"--user-data-dir={profile}"):
        options.add_argument(flag)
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

    def fill_and_send(self, text, head, foot):
        """Fills in the form of the page on show, sends it, and returns
        the status line of the page that answers."""
        b = self.browser
        page = b.find_element(By.TAG_NAME, "html")
        b.find_element(By.ID, "zentakcommtext").send_keys(text)
        framed = b.find_element(By.ID, "hf_on")
        if not framed.is_selected():
            # Ticked through its label, as a person on a phone would.
            b.find_element(By.CSS_SELECTOR, "label.check").click()
        b.find_element(By.ID, "hex_head").send_keys(head)
        b.find_element(By.ID, "hex_foot").send_keys(foot)
        b.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
        # The answer replaces the page; until then the old one is on show.
        WebDriverWait(b, BOUND).until(expected_conditions.staleness_of(page))
        return WebDriverWait(b, BOUND).until(
            lambda b: b.find_element(By.CSS_SELECTOR, "[role=status]")).text

    def test_landing_page_form_sends_and_the_answer_page_sends_again(self):
        self.browser.get(self.apache.url + "/")
        self.assertEqual(self.browser.title, "corvane")

        self.assertEqual(self.fill_and_send("HELLO", "02", "0d 0a"), "Send Com Success")
        self.assertTrue(self.browser.current_url.endswith("/cgi-bin/corvane"))
        self.assertEqual(self.line.drain(), b"\x02HELLO\r\n")
        self.assertFalse(self.browser.find_element(By.CSS_SELECTOR, ".answer").is_displayed(),
                         "no answer was asked for, so none is shown")

        self.assertEqual(self.fill_and_send("again, from the answer page", "1b 41", "03"),
                         "Send Com Success")
        self.assertEqual(self.line.drain(), b"\x1bAagain, from the answer page\x03")

    def test_the_demo_lines_answer_shows_under_the_status(self):
        line = DemoLine()
        self.addCleanup(line.stop)
        self.site.write_settings(line.path, reply=b"wait=1000\nuntil=0d 0a\n")
        self.browser.get(self.apache.url + "/")
        self.assertEqual(self.fill_and_send("HELLO", "02", "0d 0a"), "Send Com Success")
        answer = self.browser.find_element(By.CSS_SELECTOR, ".answer")
        self.assertTrue(answer.is_displayed())
        self.assertEqual(self.browser.find_element(By.ID, "answer_text").text.rstrip("\n"), "OK 8")
        self.assertEqual(self.browser.find_element(By.ID, "answer_hex").text, "4F 4B 20 38 0D 0A")

        self.assertEqual(self.fill_and_send("PWR?", "", "0d"), "Send Com Success")
        self.assertEqual(self.browser.find_element(By.ID, "answer_hex").text, "4F 4B 20 35 0D 0A")


if __name__ == "__main__":
    unittest.main()
