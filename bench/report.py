#!/usr/bin/python3
"""Small helpers of bench/run.

  report.py fields JSON
      The field-scaling table from Google Benchmark's JSON output: bytes per
      second per body size, how level that stays from the smallest body to
      the largest, and what four lookups cost against one decoding.

  report.py body BASE SIZE OUT
      Writes to OUT the form in file BASE followed by a field "pad" that
      makes it SIZE bytes long (letters, "+" and %XX escapes, as in a long
      command text); the program ignores the field, so the same frame goes
      out.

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


def fields(path):
    with open(path) as f:
        data = json.load(f)
    # name like "DecodeOnce/bytes:1024/shape:0_median"
    rate = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name", "median") != "median" or b.get("error_occurred"):
            continue
        name = b.get("run_name", b["name"])
        kind, size, shape = name.split("/")
        size = int(size.split(":")[1])
        shape = "LargeText" if shape.endswith("0") else "ManyFields"
        rate[(kind, shape, size)] = (b["bytes_per_second"], b.get("faults", 0.0))
    sizes = sorted({k[2] for k in rate})
    print("| body | shape | decode once (MiB/s) | four lookups, list built (MiB/s) | read + four lookups (MiB/s) |"
          " read + four lookups / decode once (time) | page faults per MiB of body (read + four lookups) |")
    print("|---|---|---:|---:|---:|---:|---:|")
    for shape in ("LargeText", "ManyFields"):
        for size in sizes:
            d = rate.get(("DecodeOnce", shape, size))
            w = rate.get(("LookupsOnly", shape, size))
            l = rate.get(("FourLookups", shape, size))
            if not d or not w or not l:
                continue
            print(f"| {size_name(size)} | {shape} | {mib(d[0])} | {mib(w[0])} | {mib(l[0])} | {d[0] / l[0]:.2f} |"
                  f" {l[1] / (size / 2**20):,.0f} |")
    print()
    for shape in ("LargeText", "ManyFields"):
        for kind in ("DecodeOnce", "FourLookups"):
            r = [rate[(kind, shape, s)][0] for s in sizes if (kind, shape, s) in rate]
            if len(r) >= 2:
                print(f"{shape}, {kind}: throughput at {size_name(sizes[-1])} is {r[-1] / r[0]:.2f}x that at "
                      f"{size_name(sizes[0])} (1.00 = perfectly linear cost; lowest/highest over all sizes "
                      f"{min(r) / max(r):.2f})")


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
    if len(sys.argv) == 3 and sys.argv[1] == "fields":
        fields(sys.argv[2])
    elif len(sys.argv) == 5 and sys.argv[1] == "body":
        body(*sys.argv[2:])
    elif len(sys.argv) == 5 and sys.argv[1] == "frames":
        sys.exit(frames(*sys.argv[2:]))
    else:
        sys.exit(__doc__)
