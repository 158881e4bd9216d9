#!/usr/bin/python3
"""Small helpers of bench/run.

  report.py fields JSON [JSON_THP]
      The field-scaling table from Google Benchmark's JSON output: bytes per
      second per body size, how level that stays from the smallest body to
      the largest, and what four lookups cost against one decoding. JSON_THP,
      when given, is a second run with the allocator on transparent huge
      pages (few page faults), shown as a column of its own.

  report.py patterns JSON
      The answer patterns' table from patterns_bench's Google Benchmark
      output: per pattern and answer the median single match as the
      expected and as the error pattern, with RE2 not asked for groups,
      the compile time, and the floor (memchr over the same answer), with
      the worse median's ratio to the floor and to the 5 ms bound; and the
      same match on an answer of the same shape at 4 KiB.

  report.py body BASE SIZE OUT
      Writes to OUT the form in file BASE followed by a field "pad" that
      makes it SIZE bytes long (letters, "+" and %XX escapes, as in a long
      command text); the program ignores the field, so the same frame goes
      out.

  report.py shape SHAPE SIZE BASE FRAME BODY_OUT FRAME_OUT
      Writes a body of SIZE bytes in one of the shapes below to BODY_OUT, and
      the bytes it puts on the line to FRAME_OUT. BASE and FRAME are the
      ordinary request and its frame.
        empty    BASE, then "&" to the size: many empty fields
        tiny     BASE, then "&a=1" fields: many tiny fields
        text     one command text of letters: one huge field, sent whole
        spaces   one command text of "+": one huge field that decoding
                 cannot leave in place, sent whole as spaces
        hexlist  hf_on=1 and a head byte list "0,0,...": one huge list, its
                 zero bytes sent

  report.py catalog DEVICES COMMANDS LINE OUT
      Appends to OUT the device and command sections of a site with DEVICES
      devices and COMMANDS commands, spread evenly over them: texts with
      escapes, hex lists and sequences with pauses, labels on the devices.
      The last device, "line", is the one on LINE; the others name ports
      that are not there, which a request for "line" never opens.

  report.py frames CAPTURE FRAME OFFSET
      Checks that the line's capture, from byte OFFSET on, is nothing but
      whole copies of FRAME; prints how many.
"""
import json
import sys


def mib(x):
    return f"{x / 2**20:,.0f}"


def size_name(n):
    return f"{n >> 20} MiB" if n >= 2**20 else f"{n >> 10} KiB"


# The body shapes of fields_bench.cpp, by their number.
SHAPES = ("LargeText", "ManyFields", "EmptyFields", "TinyFields")


def iterations(path):
    """The repetitions a Google Benchmark JSON report holds that ran."""
    with open(path) as f:
        data = json.load(f)
    return [b for b in data["benchmarks"] if b.get("run_type") == "iteration" and not b.get("error_occurred")]


def best_rates(path):
    # The best of the repetitions: on a shared machine other work only ever
    # slows a repetition down, so the fastest is the closest to the code's
    # own cost.
    rate = {}
    for b in iterations(path):
        kind, size, shape = b["run_name"].split("/")
        size = int(size.split(":")[1])
        shape = SHAPES[int(shape.split(":")[1])]
        key = (kind, shape, size)
        if key not in rate or b["bytes_per_second"] > rate[key][0]:
            rate[key] = (b["bytes_per_second"], b.get("faults", 0.0), b.get("held", 0.0))
    return rate


def fields(path, thp_path=None):
    rate = best_rates(path)
    thp = best_rates(thp_path) if thp_path else {}
    sizes = sorted({k[2] for k in rate})
    head = ("| body | shape | decode once (MiB/s) | four lookups, list built (MiB/s) | read + four lookups (MiB/s) |"
            " read + four lookups / decode once (time) | page faults per MiB of body | list bytes per body byte |")
    rule = "|---|---|---:|---:|---:|---:|---:|---:|"
    if thp:
        head += " read + four lookups, huge pages (MiB/s) | page faults per MiB, huge pages |"
        rule += "---:|---:|"
    print(head)
    print(rule)
    for shape in SHAPES:
        for size in sizes:
            d = rate.get(("DecodeOnce", shape, size))
            w = rate.get(("LookupsOnly", shape, size))
            l = rate.get(("FourLookups", shape, size))
            if not d or not w or not l:
                continue
            row = (f"| {size_name(size)} | {shape} | {mib(d[0])} | {mib(w[0])} | {mib(l[0])} | {d[0] / l[0]:.2f} |"
                   f" {l[1] / (size / 2**20):,.0f} | {d[2]:.2f} |")
            h = thp.get(("FourLookups", shape, size))
            if thp:
                row += f" {mib(h[0])} | {h[1] / (size / 2**20):,.0f} |" if h else " - | - |"
            print(row)
    print()
    for label, table in (("", rate), (", huge pages", thp)):
        for shape in SHAPES:
            r = [table[("FourLookups", shape, s)][0] for s in sizes if ("FourLookups", shape, s) in table]
            if len(r) >= 2:
                print(f"- {shape}, read + four lookups{label}: throughput at {size_name(sizes[-1])} is"
                      f" {r[-1] / r[0]:.2f}x that at {size_name(sizes[0])}; lowest / highest over all sizes"
                      f" {min(r) / max(r):.2f} (1.00 = cost exactly proportional to the body)")


PATTERN_BOUND_US = 5000.0


def pattern_runs(path):
    """Per benchmark (work, index): its label and its repetitions' counters."""
    runs = {}
    for b in iterations(path):
        work, index = b["run_name"].split("/")[:2]
        entry = runs.setdefault((work, int(index)), {"label": b.get("label", ""), "reps": []})
        entry["reps"].append(b)
    return runs


def median(values):
    values = sorted(values)
    n = len(values)
    return (values[n // 2] + values[(n - 1) // 2]) / 2


def patterns(path):
    runs = pattern_runs(path)
    # The median of the repetitions' medians; the highest of their 90th
    # percentiles.
    mid = {k: median(r["median_us"] for r in v["reps"]) for k, v in runs.items()}
    p90 = {k: max(r["p90_us"] for r in v["reps"]) for k, v in runs.items()}
    floor = {v["label"]: mid[k] for k, v in runs.items() if k[0] == "Memchr"}
    print("| pattern | answer | matches | as expect, median (µs) | as error, median (µs) | p90, worse of the two (µs) |"
          " RE2 asked for no groups, median (µs) | compile, median (µs) | floor: memchr of an absent byte, median (µs) |"
          " worse median / floor | worse median / 5 ms | as expect, 4 KiB answer, median (µs) |")
    print("|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    over = []
    cases = sorted(i for w, i in runs if w == "Expect")
    for i in cases:
        name, answer = runs[("Expect", i)]["label"].split("\t")
        expect, error = mid[("Expect", i)], mid[("Error", i)]
        worse = max(expect, error)
        matched = runs[("Expect", i)]["reps"][0]["matched"]
        compile_us = median(r["compile_us"] for r in runs[("Expect", i)]["reps"])
        shown = name.replace("|", "\\|")
        print(f"| `{shown}` | {answer} | {'yes' if matched else 'no'} | {expect:,.1f} | {error:,.1f} |"
              f" {max(p90[('Expect', i)], p90[('Error', i)]):,.1f} | {mid[('NoGroups', i)]:,.1f} | {compile_us:,.1f} |"
              f" {floor[answer]:,.2f} | {worse / floor[answer]:,.0f} | {worse / PATTERN_BOUND_US:.3f} |"
              f" {mid[('DefaultMax', i)]:,.1f} |")
        if worse >= PATTERN_BOUND_US:
            over.append(f"`{name}` on {answer} ({worse / 1000:,.1f} ms)")
    print()
    print(f"- within 5 ms (median): {len(cases) - len(over)} of {len(cases)}")
    if over:
        print(f"- **over 5 ms**: {'; '.join(over)}")


def body(base_path, size, out):
    with open(base_path, "rb") as f:
        base = f.read() + b"&pad="
    size = int(size)
    unit = b"CMD+%41%2Cbcdefg"
    room = size - len(base)
    if room < 0:
        sys.exit(f"{size} bytes is less than the form itself")
    pad = unit * (room // len(unit))
    pad += b"x" * (room - len(pad))
    with open(out, "wb") as f:
        f.write(base + pad)


def shape(kind, size, base_path, frame_path, body_out, frame_out):
    size = int(size)
    with open(base_path, "rb") as f:
        base = f.read()
    with open(frame_path, "rb") as f:
        frame = f.read()
    text, framed = b"zentakcommtext=", b"hf_on=1&hex_head="
    if kind == "empty":
        body = base + b"&" * (size - len(base))
    elif kind == "tiny":
        body = base + b"&a=1" * ((size - len(base)) // 4)
        body += b"&" * (size - len(body))
    elif kind == "text":
        body = text + b"A" * (size - len(text))
        frame = b"A" * (size - len(text))
    elif kind == "spaces":
        body = text + b"+" * (size - len(text))
        frame = b" " * (size - len(text))
    elif kind == "hexlist":
        items = (size - len(framed)) // 2
        body = framed + b"0," * items
        body += b"," * (size - len(body))
        frame = b"\0" * items
    else:
        sys.exit(f"no shape {kind}")
    if len(body) != size:
        sys.exit(f"{size} bytes is less than the form itself")
    with open(body_out, "wb") as f:
        f.write(body)
    with open(frame_out, "wb") as f:
        f.write(frame)


def catalog(devices, commands, line, out):
    devices, commands = int(devices), int(commands)
    names = [f"room-{d:02d}" for d in range(1, devices)] + ["line"]
    lines = []
    for d, name in enumerate(names):
        port = line if name == "line" else f"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A{d:05d}-if00-port0"
        lines += [f"[Device {name}]", f"label=Room {d + 1} projector", f"portname={port}", "bps=9600",
                  "paritymode=none", "stopbit=1", "flowflag=none", "wait=0", "until=0d", "lockwait=2000"]
    per_device = -(-commands // devices)
    for c in range(commands):
        device = names[min(c // per_device, devices - 1)]
        name = f"{device}-c{c:03d}"
        lines += [f"[Command {name}]", f"device={device}", f"label=Command {c}"]
        kind = c % 5
        if kind == 4 and c % per_device >= 2:
            lines.append(f"steps={device}-c{c - 1:03d}; pause 500; {device}-c{c - 2:03d}")
        elif kind % 2:
            lines.append(f"hex=02 50 57 52 20 {c % 100:02X} 03")
        else:
            lines.append(f"text=\\x02PWR {c:03d}\\r\\n")
    with open(out, "a") as f:
        f.write("\n".join(lines) + "\n")


def frames(capture, frame_path, offset):
    with open(frame_path, "rb") as f:
        frame = f.read()
    with open(capture, "rb") as f:
        f.seek(int(offset))
        data = f.read()
    whole, rest = divmod(len(data), len(frame))
    good = data == frame * whole
    print(f"{len(data)} bytes, {whole} whole frames{'' if good else ', NOT all equal to the frame'}"
          f"{f', {rest} bytes left over' if rest else ''}")
    return 0 if good else 1


if __name__ == "__main__":
    if len(sys.argv) in (3, 4) and sys.argv[1] == "fields":
        fields(*sys.argv[2:])
    elif len(sys.argv) == 3 and sys.argv[1] == "patterns":
        patterns(sys.argv[2])
    elif len(sys.argv) == 5 and sys.argv[1] == "body":
        body(*sys.argv[2:])
    elif len(sys.argv) == 8 and sys.argv[1] == "shape":
        shape(*sys.argv[2:])
    elif len(sys.argv) == 6 and sys.argv[1] == "catalog":
        catalog(*sys.argv[2:])
    elif len(sys.argv) == 5 and sys.argv[1] == "frames":
        sys.exit(frames(*sys.argv[2:]))
    else:
        sys.exit(__doc__)
