"""A person's path, in a real headless Chromium: open the landing page, fill
in the form, see the bytes it will send, send it, read "Send Com Success"
in the same page, and those bytes are on the line. Then send again from
the answer page, the program's own, which comes filled in with the last
values, until they are cleared. A byte list the program would misread is
refused in the page, and the status shows its outcome in colour, word and
title. Each send goes into a transcript kept in the browser, whose entries
give their values back to the form. When the program's answer does not
come, the page says so. Without script the form posts, and the program's
page comes back with the outcome filled in. And the demo's path: its line
answers, the answer shows under the status and its hex can be copied;
and the screenshots in docs/screenshots are those this run takes, at
desktop and phone size, with script and without.
An answer that opens with a right-to-left override shows it as its bytes,
and reads on screen as it was written, in either page. The pages' own
script logs no error.
A site with devices and named commands: the page asks the program for
them and offers a button per command, which puts the command's bytes on
its device's line, and a choice of device for typed text; a site that
allows only named commands gets no form for typed text. Without script
the program's page offers the same, and a command's button posts it
alone."""
import os
import shutil
import tempfile
import unittest
from datetime import datetime, timezone
from pathlib import Path

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import Select, WebDriverWait

from harness import BOUND, LINE_SETTINGS, DemoLine, Device, GatewayCase, Line, free_port, password_config

SCREENSHOTS = Path(os.environ["CORVANE_BUILD_DIR"]) / "screenshots"
# Where scripts/screenshots copies them to, for the guides.
DOCS_SCREENSHOTS = Path(__file__).resolve().parents[2] / "docs" / "screenshots"
# A desktop's window and a phone's.
SIZES = ((1280, 900), (390, 844))
NO_SUCH_PORT = "/dev/corvane-no-such-line"
# A missing device whose name is markup: the page must show it as text.
MARKUP_PORT = "/dev/corvane-<i>no</i>-such-line"
HEX_PROBLEM = "two hex digits per byte, no 0x"
# A device's answer that opens with U+202E, the right-to-left override,
# which would show all that follows it reversed; how the pages show it.
TURNING = "\u202eOK 12\r".encode()
TURNING_SHOWN = "\\xE2\\x80\\xAEOK 12"
TURNING_HEX = "E2 80 AE 4F 4B 20 31 32 0D"
# A second device on a line of its own, and two commands: one for the
# default device, one for the second, whose label is markup that must show
# as text. @AMP@ is the second line's path.
ROOM = (b"[Device amp]\nlabel=Amplifier\nportname=@AMP@\n"
        b"[Command power-on]\nlabel=Power on\ntext=\\x02PON\\x03\n"
        b"[Command vol-up]\ndevice=amp\nlabel=Volume <b>up</b>\nhex=56 2B 0D\n")

# The room the screenshots show: a projector as the default device, an
# amplifier on a line of its own, and the commands people use.
SHOWN_ROOM = (b"[Device amp]\nlabel=Amplifier\nportname=@AMP@\nwait=1000\nuntil=0d 0a\n"
              b"[Command power-on]\nlabel=Power on\ntext=PWR ON\\r\n"
              b"[Command input-hdmi1]\nlabel=HDMI 1\ntext=INPUT HDMI1\\r\n"
              b"[Command power-off]\nlabel=Power off\ntext=PWR OFF\\r\n"
              b"[Command volume-up]\ndevice=amp\nlabel=Volume up\ntext=VOL+\\r\n"
              b"[Command volume-down]\ndevice=amp\nlabel=Volume down\ntext=VOL-\\r\n")


def reading(browser, selector):
    """The text of the element `selector` finds as a person reads it on
    screen: its characters line by line, each line from left to right,
    white space left out."""
    chars = browser.execute_script("""
        var chars = [], walker = document.createTreeWalker(document.querySelector(arguments[0]),
                                                           NodeFilter.SHOW_TEXT);
        for (var node; (node = walker.nextNode());) {
          for (var i = 0; i < node.length; i++) {
            if (/\\s/.test(node.data[i])) continue;
            var range = document.createRange();
            range.setStart(node, i);
            range.setEnd(node, i + 1);
            var box = range.getBoundingClientRect();
            chars.push([node.data[i], box.top, box.left, box.height]);
          }
        }
        return chars;""", selector)
    lines = []
    for char, top, left, height in sorted(chars, key=lambda c: c[1]):
        if lines and top < lines[-1][0] + height / 2:
            lines[-1][1].append((left, char))
        else:
            lines.append((top, [(left, char)]))
    return "".join(char for _, line in lines for _, char in sorted(line))


def replaced(page):
    """A wait's condition: the document whose root element is `page` has
    given way to another, as after a form's post. Chromium may answer for
    an element of a document on its way out with an error of its own
    instead of the stale-element one: either says it is gone."""
    def condition(_):
        try:
            page.is_enabled()
            return False
        except WebDriverException:  # StaleElementReferenceException is one
            return True
    return condition


def written(text):
    """`text` in the order it was written, white space left out."""
    return "".join(text.split())


def start_chromium(profile, script=True, flags=()):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--no-first-run", "--no-default-browser-check", f"--user-data-dir={profile}", *flags):
        options.add_argument(flag)
    # What the pages log, errors of their script among it.
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    if not script:
        options.add_experimental_option("prefs", {"profile.managed_default_content_settings.javascript": 2})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


class BrowserCase(GatewayCase):
    """A gateway case with a fresh headless Chromium for each test."""

    script = True
    # More command-line flags for the browser, for a class that needs them.
    chromium_flags = ()

    def setUp(self):
        super().setUp()
        profile = tempfile.mkdtemp(prefix="corvane-chromium.")
        self.addCleanup(shutil.rmtree, profile, ignore_errors=True)
        self.browser = start_chromium(profile, self.script, self.chromium_flags)
        self.addCleanup(self.browser.quit)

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

    def text_of(self, name):
        """An element's text, shown or not."""
        return self.field(name).get_attribute("textContent")

    def form_values(self):
        return (self.field("zentakcommtext").get_attribute("value"), self.field("hf_on").is_selected(),
                self.field("hex_head").get_attribute("value"), self.field("hex_foot").get_attribute("value"))


class SendingCase(BrowserCase):
    """Sending from the page with its script, and reading what it shows;
    the page's own script must log no error."""

    def setUp(self):
        super().setUp()
        # Runs before the browser quits.
        self.addCleanup(self.assertNoBrowserErrors)

    def assertNoBrowserErrors(self):
        # Chromium notes every answer with an error status, and the
        # program's JSON answer has one for every send that failed.
        program = f"{self.apache.url}/cgi-bin/corvane - Failed to load resource: the server responded with a status of "
        errors = [entry["message"] for entry in self.browser.get_log("browser")
                  if entry["level"] == "SEVERE" and not entry["message"].startswith(program)]
        self.assertEqual(errors, [], "the pages logged errors")

    def send(self):
        """Sends the form on show, keeping the bytes it previewed, and
        returns the status line once the answer is shown in the page."""
        b = self.browser
        self.previewed = self.field("preview").text
        # Every answer shown stamps its time, to the millisecond.
        shown_before = self.field("when_time").get_attribute("datetime")
        # The form's own Send: a site's command buttons submit too.
        button = b.find_element(By.CSS_SELECTOR, "#send button[type=submit]")
        button.click()
        WebDriverWait(b, BOUND).until(
            lambda b: self.field("when_time").get_attribute("datetime") != shown_before and button.is_enabled())
        return self.text_of("status")

    def fill_and_send(self, text, head, foot):
        self.fill(text, head, foot)
        return self.send()

    def assertLineGot(self, expected):
        """The line holds exactly `expected`, the bytes the page previewed
        before the last send."""
        self.assertEqual(self.line.drain(), expected)
        self.assertEqual(self.previewed, expected.hex(" ").upper())

    def entries(self):
        """The transcript, newest first: (word, command text, head, foot,
        bytes sent, answer text, answer hex, reason) of each entry, "" for
        what it does not show."""
        return [tuple(row) for row in self.browser.execute_script("""
            return Array.from(document.querySelectorAll("#transcript li"), function (item) {
              return ["t-word", "t-command", "t-head", "t-foot", "t-sent", "t-answer-text", "t-answer-hex",
                      "t-reason"].map(function (name) {
                var part = item.querySelector("." + name);
                return part ? part.textContent : "";
              });
            });""")]

    def assertStoredOnly(self, what):
        """Clear and its note show exactly while something is stored."""
        self.assertEqual(self.field("clear").is_displayed(), what, "Clear")
        self.assertEqual(self.field("memory_note").is_displayed(), what, "the note on stored values")


class BrowserTest(SendingCase):

    def test_landing_page_form_sends_and_the_answer_page_sends_again(self):
        b = self.browser
        b.get(self.apache.url + "/")
        self.assertEqual(b.title, "corvane")
        self.assertFalse(self.field("outcome").is_displayed(), "no outcome before a send")
        b.execute_script("window.stillThisPage = true")

        self.assertEqual(self.fill_and_send("HELLO", "02", "0d 0a"), "Send Com Success")
        self.assertLineGot(b"\x02HELLO\r\n")
        # Shown in the page it was sent from, which never reloaded.
        self.assertTrue(b.current_url.endswith(":%d/" % self.apache.port), b.current_url)
        self.assertTrue(b.execute_script("return window.stillThisPage === true"), "the page was loaded again")
        self.assertEqual(self.field("sent_line").text, "Bytes (8): 02 48 45 4C 4C 4F 0D 0A")
        self.assertEqual(self.field("port_info").text, f"{self.line.path} {LINE_SETTINGS}")
        self.assertFalse(self.field("reason_line").is_displayed())
        self.assertFalse(self.field("answer").is_displayed(), "no answer was asked for, so none is shown")

        # The program's own page, for a bare GET: it sends nothing, and its
        # script shows the outcome the program wrote into it.
        b.get(self.apache.url + "/cgi-bin/corvane")
        self.assertIn("failed", self.field("outcome").get_attribute("class").split())
        self.assertEqual(self.field("reason_line").text, "Why: nothing to send (more in the web server's error log)")
        self.assertEqual(self.line.drain(), b"")
        # The text goes out in the page's charset; one hex digit is a byte.
        self.assertEqual(self.fill_and_send("again, gr\u00fc\u00dfe from the answer page", "1b 41", "3"),
                         "Send Com Success")
        self.assertLineGot("\x1bAagain, gr\u00fc\u00dfe from the answer page\x03".encode())
        self.assertIn("sent", self.field("outcome").get_attribute("class").split())
        self.assertFalse(self.field("reason_line").is_displayed(), "the reason of the page's first outcome is gone")

    def test_the_last_values_fill_the_form_again_until_cleared(self):
        b = self.browser
        b.get(self.apache.url + "/")
        self.assertStoredOnly(False)
        self.assertEqual(self.fill_and_send("PWR ON", "02", "0d, 0a"), "Send Com Success")
        self.assertLineGot(b"\x02PWR ON\r\n")
        self.assertStoredOnly(True)
        sent = ("PWR ON", True, "02", "0d, 0a")
        b.get(self.apache.url + "/cgi-bin/corvane")
        self.assertEqual(self.form_values(), sent, "the answer page")
        b.get(self.apache.url + "/")
        self.assertEqual(self.form_values(), sent, "the landing page")

        self.field("clear").click()
        self.assertEqual(self.form_values(), ("", False, "", ""))
        self.assertFalse(self.field("hex_head").is_enabled(), "unframed, the byte lists are out of play")
        self.assertFalse(self.field("hex_foot").is_enabled())
        self.assertStoredOnly(False)
        b.refresh()
        self.assertEqual(self.form_values(), ("", False, "", ""), "forgotten")
        self.assertStoredOnly(False)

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
                self.assertEqual(self.entries(), [], "no send started")
                field.clear()
                self.assertEqual(problem.text, "")

        # Nothing of the refused attempts went out: the line holds the
        # next good send alone.
        self.assertEqual(self.fill_and_send("HELLO", "02", "0d"), "Send Com Success")
        self.assertLineGot(b"\x02HELLO\r")

    def test_the_status_shows_its_outcome_in_colour_word_and_title(self):
        b = self.browser
        colours = {}
        for port, status, word, kind, reason, sent in (
                (self.line.path, "Send Com Success", "Sent", "sent", "", "53 54 41 54 55 53 3F 0D"),
                (NO_SUCH_PORT, "COM Port Error", "Error", "failed",
                 f"cannot open {NO_SUCH_PORT}: No such file or directory", "")):
            with self.subTest(word):
                self.site.write_settings(port)
                b.get(self.apache.url + "/")
                now = datetime.now(timezone.utc)
                before = now.replace(microsecond=now.microsecond // 1000 * 1000)
                self.assertEqual(self.fill_and_send("STATUS?", "", "0d"), status)
                after = datetime.now(timezone.utc)

                outcome = self.field("outcome")
                self.assertIn(kind, outcome.get_attribute("class").split())
                # Said once: the program's words, no other word for them.
                self.assertEqual(outcome.text.count(status), 1, outcome.text)
                self.assertFalse(any(other in outcome.text.replace(status, "") for other in ("Sent", "Error")),
                                 outcome.text)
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
                self.assertEqual(self.field("port_info").text, f"{port} {LINE_SETTINGS}")
        self.assertNotEqual(colours["Sent"], colours["Error"])
        self.assertEqual(self.line.drain(), b"STATUS?\r", "only the first went out")

    def test_each_send_goes_into_the_transcript_newest_first_and_gives_its_values_back(self):
        b = self.browser
        b.get(self.apache.url + "/")
        self.assertFalse(self.field("transcript_box").is_displayed(), "nothing sent yet")
        self.assertEqual(self.fill_and_send("PING", "", "0d"), "Send Com Success")
        self.site.write_settings(MARKUP_PORT)
        self.assertEqual(self.fill_and_send("PWR ON", "02", "03"), "COM Port Error")
        self.assertEqual(self.line.drain(), b"PING\r", "only the first went out")

        # The device's name is markup; it shows as the text it is.
        reason = f"cannot open {MARKUP_PORT}: No such file or directory"
        self.assertEqual(self.text_of("reason"), reason)
        self.assertEqual(self.field("port_info").text, f"{MARKUP_PORT} {LINE_SETTINGS}")
        self.assertEqual(b.find_elements(By.TAG_NAME, "i"), [])
        # Each with the command as typed, a failed one too.
        expected = [("Error", "PWR ON", "02", "03", "", "", "", reason),
                    ("Sent", "PING", "", "0d", "50 49 4E 47 0D", "", "", "")]
        self.assertEqual(self.entries(), expected)
        b.refresh()
        self.assertEqual(self.entries(), expected, "kept in the browser")
        self.assertEqual(b.find_elements(By.TAG_NAME, "i"), [])

        self.assertEqual(self.form_values(), ("PWR ON", True, "02", "03"), "the last values sent")
        b.find_elements(By.CSS_SELECTOR, "#transcript button")[1].click()
        self.assertEqual(self.form_values(), ("PING", True, "", "0d"))
        self.assertEqual(self.field("preview").text, "50 49 4E 47 0D")

        # The newest 50 stay: an old browser's full transcript loses its
        # oldest entry to the next send.
        b.execute_script("""
            var old = [];
            for (var i = 0; i < 50; i++) old.push({time: new Date(0).toISOString(), ok: true, sent: "0" + i % 10,
                                                  answer: "", answer_text: "", reason: "", values: {}});
            old[49].sent = "FF";
            localStorage.setItem("corvane.transcript", JSON.stringify(old));""")
        b.refresh()
        self.site.write_settings(self.line.path)
        self.assertEqual(self.fill_and_send("PING", "", "0d"), "Send Com Success")
        self.assertEqual(self.line.drain(), b"PING\r")
        entries = self.entries()
        self.assertEqual(len(entries), 50)
        self.assertEqual(entries[0][4], "50 49 4E 47 0D")
        self.assertNotIn("FF", [entry[4] for entry in entries])

        self.field("clear").click()
        self.assertEqual(self.entries(), [])
        self.assertFalse(self.field("transcript_box").is_displayed())
        b.refresh()
        self.assertEqual(self.entries(), [], "forgotten")

    def test_an_answer_that_is_not_the_programs_says_so(self):
        b = self.browser
        # (what, where the form posts, the reason shown, whether the web
        # server's error log may say more)
        cases = [
            ("a page of the web server's", self.apache.url + "/",
             "the web server answered HTTP 200 OK (text/html), not the program's answer", True),
            ("no web server there", f"http://127.0.0.1:{free_port()}/cgi-bin/corvane",
             "no answer reached the page (Failed to fetch)", False),
        ]
        for what, action, reason, logged in cases:
            with self.subTest(what):
                b.get(self.apache.url + "/")
                b.execute_script("document.getElementById('send').action = arguments[0]", action)
                self.assertEqual(self.fill_and_send("PING", "", "0d"), "No answer from the program")
                self.assertIn("failed", self.field("outcome").get_attribute("class").split())
                self.assertEqual(self.text_of("reason"), reason)
                self.assertEqual(self.field("reason_more").is_displayed(), logged)
                self.assertEqual(self.entries()[0], ("Error", "PING", "", "0d", "", "", "", reason))
                self.assertEqual(self.line.drain(), b"")
                # The browser itself notes the failed load; nothing else.
                notes = [entry["message"] for entry in b.get_log("browser") if entry["level"] == "SEVERE"]
                self.assertTrue(all(action in note for note in notes), notes)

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
        # The answer as the answer box shows it.
        self.assertEqual(self.entries()[0], ("Sent", "HELLO", "02", "0d 0a", "02 48 45 4C 4C 4F 0D 0A", "OK 8\r\n",
                                             "4F 4B 20 38 0D 0A", ""))

        # The copied hex goes back into a byte list as it is.
        self.field("copy_hex").click()
        WebDriverWait(b, BOUND).until(lambda b: self.field("copy_note").text)
        self.assertEqual(self.field("copy_note").text, "Copied")
        self.field("hex_foot").clear()
        self.field("hex_foot").send_keys(Keys.CONTROL, "v")
        self.assertEqual(self.field("hex_foot").get_attribute("value"), "4F 4B 20 38 0D 0A")

        self.assertEqual(self.fill_and_send("PWR?", "", "0d"), "Send Com Success")
        self.assertEqual(self.field("answer_hex").text, "4F 4B 20 35 0D 0A")


    def test_an_answer_that_opens_with_a_right_to_left_override_reads_as_written(self):
        b = self.browser
        self.site.write_settings(self.line.path, reply=b"wait=10000\nuntil=0d\n")
        b.get(self.apache.url + "/")
        with Device(self.line, b"PING\r", TURNING):
            self.assertEqual(self.fill_and_send("PING", "", "0d"), "Send Com Success")
        # The override shows as its bytes, and nothing reads backwards: the
        # answer, its hex, and the transcript's line with the words between.
        self.assertEqual(self.text_of("answer_text"), TURNING_SHOWN + "\r")
        self.assertEqual(self.text_of("answer_hex"), TURNING_HEX)
        self.assertEqual(self.entries()[0],
                         ("Sent", "PING", "", "0d", "50 49 4E 47 0D", TURNING_SHOWN + "\r", TURNING_HEX, ""))
        row = "#transcript li span:has(> .t-answer-text)"
        for selector in ("#answer_text", "#answer_hex", row):
            with self.subTest(selector):
                text = b.execute_script("return document.querySelector(arguments[0]).textContent", selector)
                self.assertEqual(reading(b, selector), written(text))
        # Each value a run of its own, so that text running right to left
        # stays inside it.
        self.assertEqual(set(b.execute_script("""
            return Array.from(document.querySelectorAll("#port_line samp, #outcome samp, #answer samp, #transcript samp"),
                              function (samp) { return getComputedStyle(samp).unicodeBidi; });""")), {"isolate"})


class ScreenshotsTest(SendingCase):
    """The pages as people see them, at a desktop's and a phone's size,
    with script and without: a send, a failure, a long transcript, and a
    site with devices and named commands.
    Each shot is checked for what a look would miss (no sideways
    scrolling, no text field small enough for a phone to zoom in on) and
    saved to the build folder; scripts/screenshots copies them to
    docs/screenshots, which must hold the same set."""

    def shoot(self, browser, name, top=None):
        """Saves the page on show as SCREENSHOTS/name-WxH.png at each
        size, from the top or from the element `top`."""
        for width, height in SIZES:
            with self.subTest(name, width=width):
                browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                        {"width": width, "height": height, "deviceScaleFactor": 1,
                                         "mobile": width < 600})
                self.assertLessEqual(browser.execute_script("return document.documentElement.scrollWidth"), width,
                                     "no sideways scrolling")
                self.assertEqual(browser.find_element(By.ID, "hex_head").value_of_css_property("font-size"), "16px",
                                 "phones zoom in on smaller text fields")
                if top is None:
                    browser.execute_script("window.scrollTo(0, 0)")
                else:
                    browser.execute_script("document.getElementById(arguments[0]).scrollIntoView()", top)
                path = SCREENSHOTS / f"{name}-{width}x{height}.png"
                browser.save_screenshot(str(path))
                self.made.add(path.name)
        browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def test_the_pages_as_shown_in_the_docs(self):
        SCREENSHOTS.mkdir(exist_ok=True)
        self.made = set()
        line = DemoLine()
        self.addCleanup(line.stop)
        reply = b"wait=1000\nuntil=0d 0a\n"
        b = self.browser

        # With script: the landing page after a send, after a failure,
        # and its transcript once it is long.
        self.site.write_settings(line.path, reply=reply)
        b.get(self.apache.url + "/")
        self.assertEqual(self.fill_and_send("PWR ON", "02", "0d 0a"), "Send Com Success")
        self.shoot(b, "sent-script")
        self.site.write_settings(NO_SUCH_PORT)
        self.assertEqual(self.fill_and_send("INPUT HDMI1", "02", "0d 0a"), "COM Port Error")
        self.shoot(b, "failed-script")
        self.site.write_settings(line.path, reply=reply)
        for text in ("INPUT HDMI1", "VOL 20", "VOL?", "LAMP?", "MUTE ON", "MUTE OFF", "PWR?"):
            self.assertEqual(self.fill_and_send(text, "02", "0d 0a"), "Send Com Success")
        self.assertEqual(len(self.entries()), 9)
        self.shoot(b, "transcript-script", top="transcript_box")

        # Without script: the program's own page after the form's post.
        profile = tempfile.mkdtemp(prefix="corvane-chromium.")
        self.addCleanup(shutil.rmtree, profile, ignore_errors=True)
        plain = start_chromium(profile, script=False)
        self.addCleanup(plain.quit)
        for port, name, status in ((line.path, "sent-noscript", "Send Com Success"),
                                   (NO_SUCH_PORT, "failed-noscript", "COM Port Error")):
            self.site.write_settings(port, reply=reply)
            plain.get(self.apache.url + "/")
            page = plain.find_element(By.TAG_NAME, "html")
            plain.find_element(By.CSS_SELECTOR, "label.check").click()
            for field, value in (("zentakcommtext", "PWR ON"), ("hex_head", "02"), ("hex_foot", "0d 0a")):
                plain.find_element(By.ID, field).send_keys(value)
            plain.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
            WebDriverWait(plain, BOUND).until(replaced(page))
            self.assertEqual(plain.find_element(By.ID, "status").text, status)
            self.shoot(plain, name)

        # A site with two devices and named commands: the buttons, and the
        # device choice, after a press.
        amp = DemoLine()
        self.addCleanup(amp.stop)
        self.site.write_settings(line.path, reply=reply)
        self.site.write_settings_bytes(self.site.settings.read_bytes() + SHOWN_ROOM.replace(b"@AMP@", amp.path.encode()))
        b.get(self.apache.url + "/")
        button = WebDriverWait(b, BOUND).until(
            lambda b: [x for x in b.find_elements(By.CSS_SELECTOR, "#commands button") if x.text == "Power on"])[0]
        shown_before = self.field("when_time").get_attribute("datetime")
        button.click()
        WebDriverWait(b, BOUND).until(lambda b: self.field("when_time").get_attribute("datetime") != shown_before)
        self.assertEqual(self.text_of("status"), "Send Com Success")
        self.shoot(b, "commands-script")
        plain.get(self.apache.url + "/cgi-bin/corvane")
        page = plain.find_element(By.TAG_NAME, "html")
        [x for x in plain.find_elements(By.CSS_SELECTOR, "button[name=command]") if x.text == "Power on"][0].click()
        WebDriverWait(plain, BOUND).until(replaced(page))
        self.assertEqual(plain.find_element(By.ID, "status").text, "Send Com Success")
        self.shoot(plain, "commands-noscript")

        if os.environ.get("CORVANE_NEW_SCREENSHOTS"):
            return  # scripts/screenshots, taking them anew
        self.assertEqual(self.made, {path.name for path in DOCS_SCREENSHOTS.glob("*.png")},
                         "docs/screenshots holds what this test takes: scripts/screenshots takes them there")


class RoomCase(BrowserCase):
    """A site with the default device on the class's line, a second device
    on a line of its own, and a command for each (ROOM)."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.amp = Line()
        cls.addClassCleanup(cls.amp.close)

    def setUp(self):
        super().setUp()
        self.write_room()
        self.amp.drain()

    def write_room(self, more=b""):
        self.site.write_settings(self.line.path)
        self.site.write_settings_bytes(self.site.settings.read_bytes() + ROOM.replace(b"@AMP@", self.amp.path.encode())
                                       + more)

    def buttons(self):
        """The command buttons on show, by their text."""
        return {button.text: button for button in self.browser.find_elements(By.CSS_SELECTOR, "#commands button")
                if button.is_displayed()}

    def devices(self):
        return [option.text for option in Select(self.field("device")).options]


class RoomTest(RoomCase, SendingCase):

    def wait_for_buttons(self):
        """The buttons, once the program's list has come."""
        return WebDriverWait(self.browser, BOUND).until(lambda b: self.buttons())

    def press(self, label):
        """Sends a named command by its button, and returns the status
        line once the answer is shown in the page."""
        button = self.buttons()[label]
        shown_before = self.field("when_time").get_attribute("datetime")
        button.click()
        WebDriverWait(self.browser, BOUND).until(
            lambda b: self.field("when_time").get_attribute("datetime") != shown_before and button.is_enabled())
        return self.text_of("status")

    def named_entries(self):
        return [item.text for item in self.browser.find_elements(By.CSS_SELECTOR, "#transcript .t-named")]

    def test_each_button_puts_its_commands_bytes_on_its_devices_line(self):
        b = self.browser
        b.get(self.apache.url + "/")
        # The landing page holds none of them: they come from the program.
        self.assertEqual(sorted(self.wait_for_buttons()), ["Power on", "Volume <b>up</b>"])
        self.assertEqual(b.find_elements(By.TAG_NAME, "b"), [])
        for label, line, other, sent, port in (
                ("Volume <b>up</b>", self.amp, self.line, b"V+\r",
                 f"amp on {self.amp.path} {LINE_SETTINGS}, command vol-up"),
                ("Power on", self.line, self.amp, b"\x02PON\x03",
                 f"default on {self.line.path} {LINE_SETTINGS}, command power-on")):
            with self.subTest(label):
                self.assertEqual(self.press(label), "Send Com Success", self.text_of("reason"))
                self.assertEqual(line.drain(), sent)
                self.assertEqual(other.drain(), b"")
                self.assertEqual(self.text_of("sent_hex"), sent.hex(" ").upper())
                self.assertEqual(self.field("port_info").text, port)
        self.assertEqual(self.named_entries(), ["Power on", "Volume <b>up</b>"])

    def test_typed_text_goes_to_the_chosen_device(self):
        b = self.browser
        b.get(self.apache.url + "/")
        WebDriverWait(b, BOUND).until(lambda b: self.field("device_choice").is_displayed())
        self.assertEqual(self.devices(), ["default", "Amplifier"])
        for label, line, other, name in (("default", self.line, self.amp, "default"),
                                         ("Amplifier", self.amp, self.line, "amp")):
            with self.subTest(label):
                Select(self.field("device")).select_by_visible_text(label)
                self.assertEqual(self.fill_and_send("PING", "", "0d"), "Send Com Success", self.text_of("reason"))
                self.assertEqual(line.drain(), b"PING\r")
                self.assertEqual(other.drain(), b"")
                self.assertEqual(self.field("port_info").text, f"{name} on {line.path} {LINE_SETTINGS}")
        self.assertEqual([entry[1] for entry in self.entries()], ["PING", "PING"])
        self.assertEqual([item.text for item in b.find_elements(By.CSS_SELECTOR, "#transcript .t-device")],
                         ["amp", "default"])
        # The last values, the device among them, fill the form again once
        # the list has come.
        b.refresh()
        WebDriverWait(b, BOUND).until(lambda b: self.field("device_choice").is_displayed())
        self.assertEqual(Select(self.field("device")).first_selected_option.text, "Amplifier")

    def test_only_named_commands_leave_no_form_for_typed_text(self):
        b = self.browser
        self.write_room(b"[Access]\nFreeText=deny\n")
        b.get(self.apache.url + "/")
        self.wait_for_buttons()
        self.assertFalse(self.field("send").is_displayed())
        self.assertEqual(self.press("Power on"), "Send Com Success", self.text_of("reason"))
        self.assertEqual(self.line.drain(), b"\x02PON\x03")
        # The transcript can still be forgotten.
        self.field("clear").click()
        self.assertEqual(self.named_entries(), [])
        self.assertFalse(self.field("transcript_box").is_displayed())


class RoomScriptOffTest(RoomCase):
    """The program's own page, without script, offers the devices and the
    commands itself."""

    script = False

    def submit(self, button):
        page = self.browser.find_element(By.TAG_NAME, "html")
        button.click()
        WebDriverWait(self.browser, BOUND).until(replaced(page))
        return self.field("status").text

    def test_a_command_button_posts_the_command_alone_and_the_form_its_device(self):
        b = self.browser
        # A bare GET sends nothing and shows the page.
        b.get(self.apache.url + "/cgi-bin/corvane")
        self.assertEqual(self.devices(), ["default", "Amplifier"])
        self.assertTrue(self.field("device_choice").is_displayed())
        self.assertEqual(sorted(self.buttons()), ["Power on", "Volume <b>up</b>"])

        self.assertEqual(self.submit(self.buttons()["Volume <b>up</b>"]), "Send Com Success", self.text_of("reason"))
        self.assertEqual(self.amp.drain(), b"V+\r")
        self.assertEqual(self.line.drain(), b"")
        self.assertEqual(self.field("port_info").text, f"amp on {self.amp.path} {LINE_SETTINGS}, command vol-up")
        # The device the command went to is the one chosen now.
        self.assertEqual(Select(self.field("device")).first_selected_option.text, "Amplifier")

        self.fill("PING", "", "0d")
        self.assertEqual(self.submit(b.find_element(By.CSS_SELECTOR, "#send button[type=submit]")),
                         "Send Com Success", self.text_of("reason"))
        self.assertEqual(self.amp.drain(), b"PING\r")
        self.assertEqual(self.line.drain(), b"")
        self.assertEqual(self.field("port_info").text, f"amp on {self.amp.path} {LINE_SETTINGS}")


class PasswordInAddressTest(BrowserCase):
    """The program behind Apache's password, its page opened at an address
    that carries the user and the password: the page sends to the address
    without them, and never shows or keeps them."""

    @classmethod
    def apache_config(cls):
        folder = Path(tempfile.mkdtemp(prefix="corvane-auth.", dir="/tmp"))
        cls.addClassCleanup(shutil.rmtree, folder, ignore_errors=True)
        folder.chmod(0o755)
        return (f'\nScriptAlias /locked-bin/ "{cls.site.cgi_bin}/"\n'
                + password_config(folder, "/locked-bin/corvane", "alice", "s3cret"))

    def test_the_page_sends_and_never_shows_or_keeps_the_password(self):
        b = self.browser
        b.get(f"http://alice:s3cret@127.0.0.1:{self.apache.port}/locked-bin/corvane")
        self.assertEqual(self.text_of("status"), "COM Port Error", "the program's page, past the password")
        self.fill("PWR ON", "", "0d")
        button = b.find_element(By.CSS_SELECTOR, "button[type=submit]")
        button.click()
        WebDriverWait(b, BOUND).until(lambda b: self.text_of("status") != "COM Port Error" and button.is_enabled())
        self.assertEqual(self.text_of("status"), "Send Com Success", self.text_of("reason"))
        self.assertEqual(self.line.drain(), b"PWR ON\r")
        kept = b.execute_script("return JSON.stringify(localStorage) + document.documentElement.outerHTML")
        self.assertNotIn("s3cret", kept)


class ScriptOffTest(BrowserCase):
    """Chromium with JavaScript turned off: the form posts as it is, and the
    program answers with its page template, the outcome filled in."""

    script = False

    def test_the_form_posts_and_the_programs_page_shows_the_outcome(self):
        b = self.browser
        colours = {}
        for port, status, kind, reason, sent in (
                (self.line.path, "Send Com Success", "sent", "", "Bytes: 02 50 27 4E 47 22 3C 26 0D"),
                (NO_SUCH_PORT, "COM Port Error", "failed",
                 f"Why: cannot open {NO_SUCH_PORT}: No such file or directory (more in the web server's error log)",
                 "")):
            with self.subTest(status):
                self.site.write_settings(port)
                b.get(self.apache.url + "/")
                self.assertFalse(self.field("preview_box").is_displayed(), "the preview is the script's")
                page = b.find_element(By.TAG_NAME, "html")
                self.fill("P'NG\"<&", "02", "0d")
                b.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
                WebDriverWait(b, BOUND).until(replaced(page))
                self.assertTrue(b.current_url.endswith("/cgi-bin/corvane"), b.current_url)
                self.assertEqual(self.field("status").text, status)
                # The form comes back as it was sent, for a resend, and the
                # outcome's box is coloured by its class.
                self.assertEqual(self.form_values(), ("P'NG\"<&", True, "02", "0d"))
                self.assertIn(kind, self.field("outcome").get_attribute("class").split())
                colours[kind] = self.field("outcome").value_of_css_property("border-left-color")
                for name, text in (("reason_line", reason), ("sent_line", sent)):
                    self.assertEqual(self.field(name).is_displayed(), bool(text), name)
                    self.assertEqual(self.field(name).text, text, name)
                self.assertEqual(self.field("port_info").text, f"{port} {LINE_SETTINGS}")
                self.assertFalse(self.field("transcript_box").is_displayed())
        self.assertNotEqual(colours["sent"], colours["failed"])
        self.assertEqual(self.line.drain(), b"\x02P'NG\"<&\r", "only the first went out")

    def test_the_programs_page_shows_a_right_to_left_override_and_reads_as_written(self):
        b = self.browser
        self.site.write_settings(self.line.path, reply=b"wait=10000\nuntil=0d\n")
        b.get(self.apache.url + "/")
        page = b.find_element(By.TAG_NAME, "html")
        self.fill("PING", "", "0d")
        with Device(self.line, b"PING\r", TURNING):
            b.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
            WebDriverWait(b, BOUND).until(replaced(page))
        self.assertEqual(self.field("status").text, "Send Com Success")
        # The page's parser reads the CR as a line end.
        self.assertEqual(self.text_of("answer_text"), TURNING_SHOWN + "\n")
        self.assertEqual(self.text_of("answer_hex"), TURNING_HEX)
        for selector in ("#answer_text", "#answer_hex"):
            with self.subTest(selector):
                self.assertEqual(reading(b, selector), written(self.text_of(selector[1:])))


if __name__ == "__main__":
    unittest.main()
