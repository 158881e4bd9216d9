#!/usr/bin/python3
# The program a user would write instead of corvane: a short CGI script with
# pyserial. It reads its port and template from peer.ini beside itself,
# takes the form from the body, frames the command text with the head and
# foot byte lists when hf_on is 1, writes the bytes at 9600 8N1 with the
# port held exclusively, and answers with the template's page.
import configparser
import os
import sys
from urllib.parse import parse_qsl

import serial

here = os.path.dirname(os.path.abspath(__file__))
settings = configparser.ConfigParser()
settings.read(os.path.join(here, "peer.ini"))
port = settings.get("RS232C", "portname", fallback="/dev/null")
template = settings.get("Display", "HTML_DIR", fallback=os.path.join(here, "peer.html"))


def hex_bytes(text):
    return bytes(int(item[:2], 16) for item in text.replace(",", " ").split())


length = int(os.environ.get("CONTENT_LENGTH") or 0)
body = sys.stdin.buffer.read(length).decode("latin-1") if length > 0 else ""
form = dict(parse_qsl(body, keep_blank_values=True, encoding="latin-1"))
text = form.get("zentakcommtext", "").encode("latin-1")
if form.get("hf_on") == "1":
    payload = hex_bytes(form.get("hex_head", "")) + text + hex_bytes(form.get("hex_foot", ""))
else:
    payload = text

status = "COM Port Error"
if payload:
    try:
        with serial.Serial(port, 9600, bytesize=8, parity="N", stopbits=1, exclusive=True) as line:
            line.write(payload)
        status = "Send Com Success"
    except (serial.SerialException, OSError):
        pass

try:
    with open(template, encoding="latin-1") as f:
        page = f.read().replace("<!#SENDMSG>", status)
except OSError:
    page = "File Not Found<BR>"
sys.stdout.write("Content-Type: text/html\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n\r\n")
sys.stdout.write(page)
