-- wrk script for bench/run: POSTs the form in BENCH_BODY and counts the
-- answers that contain BENCH_EXPECT ("ok") and the others.
wrk.method = "POST"
wrk.body = os.getenv("BENCH_BODY")
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"

local expect = os.getenv("BENCH_EXPECT")
local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  ok = 0
  other = 0
end

function response(status, headers, body)
  if status == 200 and body and string.find(body, expect, 1, true) then
    ok = ok + 1
  else
    other = other + 1
  end
end

function done(summary, latency, requests)
  local o, x = 0, 0
  for _, t in ipairs(threads) do
    o = o + t:get("ok")
    x = x + t:get("other")
  end
  io.write(string.format("result requests=%d duration_us=%d latency_mean_us=%.0f ok=%d other=%d\n",
    summary.requests, summary.duration, latency.mean, o, x))
end
