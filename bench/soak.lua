-- wrk script for the soak run: four requests in five ask for one of a few searches that serve
-- has cached, the fifth for a search it has never seen (a fresh limit is a fresh cache key;
-- every limit above 50 gets the same 50 products), which goes on to DigiKey.
-- Prints one line "SOAK requests=.. non2xx=.. connect=.. read=.. write=.. timeout=.." and latency
-- percentiles when done.

local cached = {
  "/search?keyword=e&limit=50",
  "/search?keyword=e&limit=10",
  "/search?keyword=resistor&limit=10",
  "/search?keyword=capacitor&limit=20",
  "/search?keyword=LM317&limit=5&inStockOnly=true",
}

local threads = {}

function setup(thread)
  thread:set("id", #threads)
  table.insert(threads, thread)
end

function init(args)
  sent, uncached, non2xx = 0, 0, 0
end

function request()
  sent = sent + 1
  if sent % 5 == 0 then
    uncached = uncached + 1
    return wrk.format("GET", "/search?keyword=e&limit=" .. (1000 + id * 100000000 + uncached))
  end
  return wrk.format("GET", cached[sent % #cached + 1])
end

function response(status, headers, body)
  if status < 200 or status > 299 then non2xx = non2xx + 1 end
end

function done(summary, latency, requests)
  local total_non2xx = 0
  for _, thread in ipairs(threads) do total_non2xx = total_non2xx + thread:get("non2xx") end
  local e = summary.errors
  io.write(string.format(
    "SOAK requests=%d non2xx=%d connect=%d read=%d write=%d timeout=%d p50_ms=%.1f p99_ms=%.1f max_ms=%.1f\n",
    summary.requests, total_non2xx, e.connect, e.read, e.write, e.timeout,
    latency:percentile(50) / 1000, latency:percentile(99) / 1000, latency.max / 1000))
end
