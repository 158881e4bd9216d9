"""The examples of docs/programs.md ("Use from scripts and home automation"),
taken from the page as written and run against the installed program behind
a real Apache httpd, with a pseudo-terminal as the line. Only the gateway's
address is replaced, by the private server's.

curl runs under bash and the Python script under this interpreter. Home
Assistant and Node-RED are not installed: their examples are read as
configuration, and the request each would make is sent as it would send it.
"""
import fcntl
import http.client
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

import jinja2
import yaml

from harness import BOUND, REPO, Device, GatewayCase, Line, examples, wait_for

DOC = REPO / "docs" / "programs.md"
ADDRESS = "http://gateway.example"  # as the page writes it in every example
PROGRAM = "/cgi-bin/corvane"

# The projector of the page: PWR? and CR in, PWR=01 and CR back.
REPLY = b"[Reply]\nwait=10000\nuntil=0d\n"
DEVICE_ANSWER = b"PWR=01\r"
MISSING_DEVICE = "/dev/corvane-no-such-line"

# The keys a Home Assistant rest_command entry may hold (its documented
# configuration variables); any other is a typing error in the example.
REST_COMMAND_KEYS = {"url", "method", "headers", "payload", "username", "password",
                     "timeout", "content_type", "verify_ssl", "insecure_cipher"}


def hex_pairs(data):
    return " ".join(f"{byte:02X}" for byte in data)


def lookup(message, path):
    """A message property as Node-RED reads one ("payload.match[0]"):
    None where any part of it is missing."""
    for key in re.findall(r"[^.\[\]]+", path):
        if isinstance(message, dict):
            message = message.get(key)
        elif isinstance(message, list) and key.isdigit() and int(key) < len(message):
            message = message[int(key)]
        else:
            return None
    return message


def without_proxies():
    """The environment the examples run in: curl and urllib both take a
    proxy from it, and one would stand between them and the private server."""
    return {key: value for key, value in os.environ.items() if not key.lower().endswith("_proxy")}


class ProgramsCase(GatewayCase):
    @classmethod
    def setUpClass(cls):
        for program, package in (("curl", "curl"), ("http", "httpie")):
            if shutil.which(program) is None:
                raise AssertionError(f"{program} is needed to run the page's examples (apt-get install {package})")
        cls.examples = examples(DOC)
        super().setUpClass()
        cls.scratch = tempfile.mkdtemp(prefix="corvane-programs.")
        cls.addClassCleanup(shutil.rmtree, cls.scratch, ignore_errors=True)

    def setUp(self):
        super().setUp()
        self.site.write_settings(self.line.path, reply=REPLY)

    def example(self, name):
        text = self.examples[name]
        self.assertIn(ADDRESS, text, f"the example {name} does not use the page's address")
        return text.replace(ADDRESS, self.apache.url)

    def run_example(self, name, *arguments):
        """Runs a shell or Python example as a user would; its exit status,
        standard output and standard error."""
        text = self.example(name)
        if name.startswith("python-"):
            script = os.path.join(self.scratch, name + ".py")
            with open(script, "w") as file:
                file.write(text)
            command = [sys.executable, script, *arguments]
        else:
            command = ["bash", "-c", text, name, *arguments]
        done = subprocess.run(command, capture_output=True, text=True, env=without_proxies(),
                              timeout=3 * BOUND)
        return done.returncode, done.stdout, done.stderr

    def request(self, method, url, headers, body):
        """(status, headers, body) of one request made as a client other than
        a browser makes it: no Origin, no Sec-Fetch-* headers."""
        parts = urllib.parse.urlsplit(url)
        conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=BOUND)
        try:
            conn.request(method, parts.path + (f"?{parts.query}" if parts.query else ""),
                         body=body, headers=headers)
            response = conn.getresponse()
            return response.status, response.headers, response.read()
        finally:
            conn.close()

    def home_assistant_request(self, command, example="home-assistant", variable="command"):
        entry = yaml.safe_load(self.example(example))["rest_command"]
        self.assertEqual(len(entry), 1)
        config = next(iter(entry.values()))
        self.assertLessEqual(set(config), REST_COMMAND_KEYS)
        # The payload is a template; Jinja's urlencode filter quotes a string
        # as urllib.parse.quote does, keeping "/".
        template = re.compile(r"\{\{\s*" + variable + r"\s*\|\s*urlencode\s*\}\}")
        self.assertRegex(config["payload"], template)
        body = template.sub(lambda _: urllib.parse.quote(command, safe="/"), config["payload"])
        self.assertNotIn("{{", body)
        headers = dict(config.get("headers", {}), **{"Content-Type": config["content_type"]})
        return config["method"].upper(), config["url"], headers, body

    def node_red_flow(self, example="node-red"):
        """(inject node, http request node, switch node, the debug node at
        each of the switch's outputs), following the wires."""
        flow = json.loads(self.example(example))
        nodes = {node["id"]: node for node in flow}
        self.assertEqual(len(nodes), len(flow), "two nodes share an id")

        def wired(node, output=0):
            (target,) = node["wires"][output]
            return nodes[target]

        (inject,) = [node for node in flow if node["type"] == "inject"]
        request = wired(inject)
        switch = wired(request)
        self.assertEqual((request["type"], switch["type"]), ("http request", "switch"))
        self.assertEqual(len(switch["wires"]), switch["outputs"])
        debugs = [wired(switch, output) for output in range(switch["outputs"])]
        self.assertEqual({debug["type"] for debug in debugs}, {"debug"})
        return inject, request, switch, debugs

    def node_red_send(self, inject, request):
        """The http request node's request for the inject node's payload:
        (status, parsed answer)."""
        headers = {header["keyValue"]: header["valueValue"] for header in request["headers"]
                   if header["keyType"] == header["valueType"] == "other"}
        self.assertEqual(len(headers), len(request["headers"]))
        # An object payload with a form Content-Type is sent as a form.
        self.assertEqual(inject["payloadType"], "json")
        self.assertEqual(headers.get("Content-Type"), "application/x-www-form-urlencoded")
        body = urllib.parse.urlencode(json.loads(inject["payload"]))
        status, _, answer = self.request(request["method"], request["url"], headers, body)
        return status, json.loads(answer)

    def switch_output(self, switch, message):
        """The output a switch node of true/else rules sends `message` to."""
        self.assertEqual(switch["propertyType"], "msg")
        value = lookup(message, switch["property"])
        for output, rule in enumerate(switch["rules"]):
            if rule["t"] == "else" or (rule["t"] == "true" and value is True):
                return output
            self.assertEqual(rule["t"], "true", "a rule this test does not know")
        return None

    # Each arrangement returns what undoes it.
    def hold_port(self):
        """Another process holding the line, as a terminal program would.
        Only the lock: the exclusive flag would outlive the descriptor on a
        pseudo-terminal."""
        fd = os.open(self.line.path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            os.close(fd)
            raise
        return lambda: os.close(fd)

    def missing_device(self):
        self.site.write_settings(MISSING_DEVICE, reply=REPLY)
        return lambda: None  # the next test's set-up writes the settings again

    def nothing(self):
        return lambda: None

    def access_log_statuses_since(self, offset):
        """The statuses of the requests Apache logged from byte `offset` on."""
        with open(self.site.root / "logs" / "access.log", "rb") as log:
            log.seek(offset)
            return [int(line.rsplit(b" ", 2)[1]) for line in log.read().splitlines()]

    def access_log_size(self):
        try:
            return (self.site.root / "logs" / "access.log").stat().st_size
        except FileNotFoundError:
            return 0


class SettingsGuideTest(ProgramsCase):
    """The settings guide's line that adds the [Reply] keys, run on the
    site's file as it stands: the next request reads the device's answer."""

    def test_the_guides_sed_line_makes_the_answer_read(self):
        self.site.write_settings(self.line.path)
        block = examples(REPO / "docs" / "settings.md")["add-reply"]
        script = block.replace("/etc/corvane/corvane.txt", str(self.site.settings))
        subprocess.run(["bash", "-euo", "pipefail", "-c", script], check=True, timeout=BOUND)
        values = self.site.read_settings()
        self.assertEqual(values[(b"RS232C", b"lockwait")], b"2000")
        self.assertEqual((values[(b"Reply", b"wait")], values[(b"Reply", b"until")]), (b"500", b"0d"))
        with Device(self.line, b"PWR?\r", DEVICE_ANSWER):
            status, out, err = self.run_example("curl-send")
        self.assertEqual(status, 0, (out + err)[:500])
        self.assertEqual(json.loads(out)["answer_text"], DEVICE_ANSWER.decode())


class DevicesGuideTest(ProgramsCase):
    """The meeting room of the devices guide, set up by its own commands on
    the site's file, with two pseudo-terminals for the two adapters: its
    requests reach the right device, the list shows no path, and the line
    that allows only named commands does so."""

    GUIDE = REPO / "docs" / "devices-and-commands.md"
    PROJECTOR = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3D4-if00-port0"
    AMPLIFIER = "/dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0"

    def setUp(self):
        super().setUp()
        self.amplifier = Line()
        self.addCleanup(self.amplifier.close)
        self.guide = examples(self.GUIDE)

    def run_guide(self, name):
        """A block of the guide on this site: its file, its address, its
        lines; (exit status, standard output, standard error)."""
        text = self.guide[name]
        for theirs, ours in (("/etc/corvane/corvane.txt", str(self.site.settings)),
                             ("http://gateway.example/corvane/corvane", self.apache.url + PROGRAM),
                             (self.PROJECTOR, self.line.path), (self.AMPLIFIER, self.amplifier.path)):
            text = text.replace(theirs, ours)
        self.assertNotIn("gateway.example", text)
        done = subprocess.run(["bash", "-euo", "pipefail", "-c", text], capture_output=True, text=True,
                              env=without_proxies(), timeout=3 * BOUND)
        return done.returncode, done.stdout, done.stderr

    def test_the_meeting_room(self):
        # The package's file, as far as this guide needs it: a default
        # device and an [Access] section.
        self.site.write_settings(self.line.path)
        with open(self.site.settings, "ab") as settings:
            settings.write(b"[Access]\nSendBy=post\n")
        self.assertEqual(self.run_guide("room")[0], 0)

        with Device(self.line, b"\x02PON\x03", b"PON\r") as projector:
            status, out, err = self.run_guide("room-power-on")
        self.assertEqual((status, err), (0, ""), out)
        self.assertEqual(projector.received, b"\x02PON\x03")
        answer = json.loads(out)
        self.assertEqual((answer["ok"], answer["device"], answer["command"], answer["answer_text"]),
                         (True, "projector", "power-on", "PON\r"))

        with Device(self.amplifier, b"VOL?\r", b"VOL=12\r") as amplifier:
            status, out, err = self.run_guide("room-free-text")
        self.assertEqual((status, err), (0, ""), out)
        self.assertEqual(amplifier.received, b"VOL?\r")
        self.assertEqual(json.loads(out)["answer_text"], "VOL=12\r")
        self.assertEqual((self.line.drain(), self.amplifier.drain()), (b"", b""))

        status, out, err = self.run_guide("room-list")
        self.assertEqual(status, 0, out + err)
        listed = json.loads(out)
        self.assertEqual([(d["name"], d["line"], d["present"]) for d in listed["devices"]],
                         [("default", "9600 8N1", True), ("projector", "9600 8N1", True),
                          ("amplifier", "19200 8N1", True)])
        self.assertEqual([c["name"] for c in listed["commands"]],
                         ["power-on", "input-hdmi1", "volume-up", "movie-night"])
        self.assertNotIn("/dev/", out)

        self.assertEqual(self.run_guide("room-lock")[0], 0)
        with Device(self.amplifier, b"", b""):
            status, out, err = self.run_guide("room-free-text")
        self.assertEqual(status, 22)
        self.assertEqual(json.loads(out)["reason"],
                         "this gateway sends only the commands its settings name ([Access] FreeText=deny)")
        with Device(self.line, b"\x02PON\x03", b"PON\r") as projector:
            self.assertEqual(self.run_guide("room-power-on")[0], 0)
        self.assertEqual(projector.received, b"\x02PON\x03")
        self.assertEqual((self.line.drain(), self.amplifier.drain()), (b"", b""))


    def test_checking_answers(self):
        self.site.write_settings(self.line.path)
        for block in ("room", "room-check"):
            self.assertEqual(self.run_guide(block)[0], 0)
        with Device(self.line, b"\x02QLH\x03", b"LAMP=1234\r") as projector:
            status, out, err = self.run_guide("room-lamp")
        self.assertEqual((status, err), (0, ""), out)
        self.assertEqual(projector.received, b"\x02QLH\x03")
        self.assertEqual(json.loads(out)["match"], ["1234"])
        # The device's error code, checked for every command of the device.
        with Device(self.line, b"\x02PON\x03", b"ER401\r"):
            status, out, err = self.run_guide("room-power-on")
        self.assertEqual(status, 22, out + err)
        answer = json.loads(out)
        self.assertEqual((answer["ok"], answer["reason"], answer["match"]),
                         (False, "the device answered with an error: ER401\\x0d", ["401"]))
        # The amplifier has no pattern: its answers are as they were, with a null match.
        with Device(self.amplifier, b"VOL?\r", b"ER1\r"):
            status, out, err = self.run_guide("room-free-text")
        self.assertEqual((status, json.loads(out)["ok"], json.loads(out)["match"]), (0, True, None))
        self.assertEqual((self.line.drain(), self.amplifier.drain()), (b"", b""))


class PageTest(unittest.TestCase):
    def test_every_address_on_the_page_is_the_one_a_test_can_replace(self):
        text = DOC.read_text()
        blocks = re.findall(r"^```[^\n]*\n(.*?)^```$", text, re.M | re.S)
        addresses = [url for block in blocks for url in re.findall(r"https?://[^\s'\"]+", block)]
        self.assertTrue(addresses)
        for url in addresses:
            self.assertEqual(url.split("?")[0], ADDRESS + PROGRAM, "an example names another address")


class ShellAndPythonTest(ProgramsCase):
    def test_curl_and_httpie_examples_send_and_print_the_answer_object(self):
        shown = list(json.loads(self.examples["answer"], object_pairs_hook=lambda pairs: pairs))
        # (example, bytes it puts on the line)
        cases = [
            ("curl-send", b"PWR?\r"),
            ("curl-format-field", b"PWR ON\r"),
            ("curl-json", b"PWR?\r"),
            ("httpie-send", b"PWR?\r"),
        ]
        for name, on_line in cases:
            with self.subTest(name):
                with Device(self.line, on_line, DEVICE_ANSWER) as device:
                    status, out, err = self.run_example(name)
                self.assertEqual(device.received, on_line)
                self.assertEqual(self.line.drain(), b"")
                self.assertEqual(status, 0, (out + err)[:500])
                answer = json.loads(out, object_pairs_hook=lambda pairs: pairs)
                # The page's sample answer has the keys the program sends, in its order.
                self.assertEqual([key for key, _ in answer], [key for key, _ in shown])
                answer = dict(answer)
                self.assertIs(answer["ok"], True, out)
                self.assertEqual(answer["sent"], hex_pairs(on_line))
                self.assertEqual(answer["answer"], hex_pairs(DEVICE_ANSWER))
                self.assertEqual(answer["answer_text"], DEVICE_ANSWER.decode())

    def test_python_example_prints_the_answer_and_exits_zero(self):
        with Device(self.line, b"PWR?\r", DEVICE_ANSWER) as device:
            status, out, err = self.run_example("python-send", "PWR?")
        self.assertEqual(device.received, b"PWR?\r")
        self.assertEqual(self.line.drain(), b"")
        self.assertEqual((status, out, err), (0, "PWR=01\n", ""))

    def test_failures_exit_non_zero_with_the_reason(self):
        # (what, arrangement, example, its arguments, exit status, reason)
        cases = [
            ("missing device", self.missing_device, "curl-send", (), 22,
             f"cannot open {MISSING_DEVICE}: No such file or directory"),
            ("missing device", self.missing_device, "python-send", ("PWR?",), 1,
             f"cannot open {MISSING_DEVICE}: No such file or directory"),
            ("port held by another process", self.hold_port, "curl-send", (), 22,
             f"{self.line.path} is held by another process"),
            ("nothing to send", self.nothing, "curl-check", (), 22, "nothing to send"),
        ]
        for what, arrange, name, arguments, exit_status, reason in cases:
            with self.subTest(f"{name}, {what}"):
                self.setUp()
                undo = arrange()
                try:
                    status, out, err = self.run_example(name, *arguments)
                finally:
                    undo()
                self.assertEqual(status, exit_status, (out + err)[:500])
                if name.startswith("python-"):
                    self.assertEqual(err, f"COM Port Error: {reason}\n")
                else:
                    answer = json.loads(out)
                    self.assertIs(answer["ok"], False, out)
                    self.assertEqual(answer["status"], "COM Port Error")
                    self.assertEqual(answer["reason"], reason)
                self.assertEqual(self.line.drain(), b"")

    def test_python_example_tries_a_busy_port_once_more_then_gives_the_reason(self):
        self.addCleanup(self.hold_port())
        log_start = self.access_log_size()
        status, out, err = self.run_example("python-send", "PWR?")
        self.assertEqual((status, out), (1, ""))
        self.assertEqual(err, f"COM Port Error: {self.line.path} is held by another process\n")
        self.assertEqual(self.line.drain(), b"")
        # Apache logs a request once its answer has gone, so the second line
        # may come a moment after the script ended.
        wait_for("both requests in the access log", lambda: len(self.access_log_statuses_since(log_start)) >= 2)
        self.assertEqual(self.access_log_statuses_since(log_start), [503, 503])


class HomeAutomationTest(ProgramsCase):
    """The request each configuration makes, sent as its program sends it."""

    def test_home_assistant_rest_command(self):
        method, url, headers, body = self.home_assistant_request("PWR ON")
        # (what, arrangement, bytes on the line, status, ok)
        cases = [
            ("sent", self.nothing, b"PWR ON\r", 200, True),
            ("missing device", self.missing_device, b"", 502, False),
        ]
        for what, arrange, on_line, expected_status, ok in cases:
            with self.subTest(what):
                self.setUp()
                arrange()
                with Device(self.line, on_line, DEVICE_ANSWER) as device:
                    status, answer_headers, answer = self.request(method, url, headers, body)
                self.assertEqual(device.received, on_line)
                self.assertEqual(self.line.drain(), b"")
                self.assertEqual(status, expected_status, answer[:500])
                # Home Assistant parses the content as JSON only for this type.
                self.assertEqual(answer_headers.get_content_type(), "application/json")
                self.assertIs(json.loads(answer)["ok"], ok)

    def test_node_red_flow_routes_by_the_answer(self):
        inject, request, switch, debugs = self.node_red_flow()
        self.assertEqual(request["ret"], "obj")
        # (what, arrangement, bytes on the line, switch output)
        cases = [
            ("sent", self.nothing, b"PWR?\r", 0),
            ("missing device", self.missing_device, b"", 1),
        ]
        for what, arrange, on_line, output in cases:
            with self.subTest(what):
                self.setUp()
                arrange()
                with Device(self.line, on_line, DEVICE_ANSWER) as device:
                    status, answer = self.node_red_send(inject, request)
                self.assertEqual(device.received, on_line)
                self.assertEqual(self.line.drain(), b"")
                message = {"payload": answer, "statusCode": status}
                self.assertEqual(self.switch_output(switch, message), output)
                debug = debugs[output]
                if debug["targetType"] == "msg":
                    # The debug node shows a property of the message: it must be there.
                    self.assertIsNotNone(lookup(message, debug["complete"]), debug["complete"])


class NamedCommandsTest(ProgramsCase):
    """Each recipe's way of sending a named command: its bytes as the
    settings give them, on the line, and the answer naming the command."""

    COMMAND = b"[Command power-on]\nlabel=Power on\ntext=PWR ON\\r\n"

    def setUp(self):
        super().setUp()
        self.site.write_settings(self.line.path, reply=b"wait=10000\nuntil=0d\n" + self.COMMAND)

    def test_each_recipe_sends_the_named_command(self):
        def curl():
            status, out, err = self.run_example("curl-command")
            self.assertEqual(status, 0, out + err)
            return json.loads(out)

        def python():
            # The script prints the device's answer alone.
            status, out, err = self.run_example("python-send", "--command", "power-on")
            self.assertEqual((status, out, err), (0, "PWR=01\n", ""))
            return None

        def home_assistant():
            method, url, headers, body = self.home_assistant_request("power-on", "home-assistant-command", "name")
            status, _, answer = self.request(method, url, headers, body)
            self.assertEqual(status, 200, answer)
            return json.loads(answer)

        def node_red():
            inject, request, _, _ = self.node_red_flow("node-red-command")
            status, answer = self.node_red_send(inject, request)
            self.assertEqual(status, 200, answer)
            return answer

        for send in (curl, python, home_assistant, node_red):
            with self.subTest(send.__name__):
                with Device(self.line, b"PWR ON\r", DEVICE_ANSWER) as device:
                    answer = send()
                self.assertEqual(device.received, b"PWR ON\r")
                self.assertEqual(self.line.drain(), b"")
                if answer is not None:
                    self.assertEqual((answer["ok"], answer["device"], answer["command"], answer["answer_text"]),
                                     (True, "default", "power-on", DEVICE_ANSWER.decode()))

class MatchTest(ProgramsCase):
    """Each recipe that reads what the settings' pattern picked out of the
    answer, for a device that answers and for one that answers with its
    error code."""

    LAMP = b"[Command lamp-hours]\nlabel=Lamp hours\ntext=LAMP?\\r\nexpect=^LAMP=([0-9]+)\n"
    # The keys of a Home Assistant RESTful sensor's configuration.
    REST_SENSOR_KEYS = {"platform", "resource", "resource_template", "method", "payload", "headers", "params",
                        "name", "unique_id", "value_template", "json_attributes", "json_attributes_path",
                        "unit_of_measurement", "device_class", "state_class", "icon", "availability",
                        "scan_interval", "timeout", "verify_ssl", "authentication", "username", "password",
                        "force_update", "encoding"}

    def setUp(self):
        super().setUp()
        self.site.write_settings(self.line.path, reply=b"wait=10000\nuntil=0d\nerror=^ER([0-9]+)\n" + self.LAMP)

    def home_assistant_value(self):
        """The sensor's value as Home Assistant would set it: its request
        sent, its template rendered over the parsed answer."""
        (sensor,) = yaml.safe_load(self.example("home-assistant-match"))["sensor"]
        self.assertEqual(sensor["platform"], "rest")
        self.assertLessEqual(set(sensor), self.REST_SENSOR_KEYS)
        status, _, answer = self.request(sensor["method"], sensor["resource"], sensor["headers"], sensor["payload"])
        template = jinja2.Environment().from_string(sensor["value_template"])
        return template.render(value_json=json.loads(answer))

    def node_red_debug(self):
        """What the match flow's debug node shows, and which it is."""
        inject, request, switch, debugs = self.node_red_flow("node-red-match")
        status, answer = self.node_red_send(inject, request)
        message = {"payload": answer, "statusCode": status}
        debug = debugs[self.switch_output(switch, message)]
        shown = lookup(message, debug["complete"]) if debug["targetType"] == "msg" else message
        return debug["name"], shown

    def test_the_recipes_read_the_match(self):
        def curl():
            return self.run_example("curl-match")[:2]

        def python():
            return self.run_example("python-send", "--command", "lamp-hours")[:2]

        cases = [
            ("curl", curl, (0, "1234\n")),
            ("python", python, (0, "1234\n")),
            ("home assistant", self.home_assistant_value, "1234"),
            ("node-red", self.node_red_debug, ("lamp hours", "1234")),
        ]
        for what, recipe, shown in cases:
            with self.subTest(what):
                with Device(self.line, b"LAMP?\r", b"LAMP=1234\r") as device:
                    self.assertEqual(recipe(), shown)
                self.assertEqual(device.received, b"LAMP?\r")
                self.assertEqual(self.line.drain(), b"")
        # Text of its own meets only the error pattern: no groups, the answer.
        with Device(self.line, b"PWR?\r", DEVICE_ANSWER):
            self.assertEqual(self.run_example("python-send", "PWR?"), (0, "PWR=01\n", ""))

    def test_a_device_error_fails_every_recipe(self):
        reason = "the device answered with an error: ER401\\x0d"
        cases = [
            # curl says the status first, on a line of its own.
            ("curl", lambda: self.run_example("curl-match"),
             (1, "", "curl: (22) The requested URL returned error: 502\n" + reason + "\n")),
            ("python", lambda: self.run_example("python-send", "--command", "lamp-hours"),
             (1, "", f"COM Port Error: {reason}\n")),
            ("home assistant", self.home_assistant_value, "None"),
        ]
        for what, recipe, outcome in cases:
            with self.subTest(what):
                with Device(self.line, b"LAMP?\r", b"ER401\r"):
                    self.assertEqual(recipe(), outcome)
        with Device(self.line, b"LAMP?\r", b"ER401\r"):
            name, message = self.node_red_debug()
        self.assertEqual((name, message["statusCode"], message["payload"]["match"]), ("failed", 502, ["401"]))


if __name__ == "__main__":
    unittest.main()
