// How the cost of reading a request grows with its body: the request object
// takes the body from (memory-backed) standard input, and the four form
// fields of a command are looked up the way the send action looks them up.
//
// Four shapes of body, each at 1 KiB, 64 KiB, 1 MiB and 16 MiB:
//   LargeText   the four fields, the command text holding nearly all bytes
//               (plain letters, "+" and %XX escapes mixed);
//   ManyFields  thousands of small extra fields between the framing fields
//               and the command text, so that lookups walk a long list;
//   EmptyFields the four fields, then "&" to the size;
//   TinyFields  the four fields, then "a=1" fields to the size.
// The counter "held" is what the body's field list holds per byte of body.
// and three amounts of work:
//   DecodeOnce  the request is read and its body field list built once;
//   LookupsOnly the four lookups in a list that is already built (the
//               request is read before the timed loop);
//   FourLookups the request is read and hf_on, hex_head, zentakcommtext and
//               hex_foot are each looked up once: what the send action does.
// FourLookups costing DecodeOnce plus LookupsOnly, not four times
// DecodeOnce, shows that the body is split and decoded once, not once per
// lookup; bytes per second that stay level from 1 KiB to 16 MiB show that
// the cost grows linearly.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <optional>
#include <string>

#include "cgi/fields.h"
#include "cgi/request.h"
#include "platform/host/env.h"
#include "platform/host/rawio.h"
#include "tests/support/host_doubles.h"

namespace {

enum Shape { kLargeText = 0, kManyFields = 1, kEmptyFields = 2, kTinyFields = 3 };

const char* const kShapeNames[] = {"LargeText", "ManyFields", "EmptyFields", "TinyFields"};

std::string Body(std::size_t size, Shape shape) {
  const std::string head = "hf_on=1&hex_head=02&";
  const std::string foot = "&hex_foot=03";
  if (shape == kEmptyFields || shape == kTinyFields) {
    std::string body = head + "zentakcommtext=CMD" + foot;
    if (shape == kTinyFields) {
      while (body.size() + 4 <= size) body += "&a=1";
    }
    body.append(size - body.size(), '&');
    return body;
  }
  std::string body = head;
  if (shape == kManyFields) {
    const std::size_t room = size - head.size() - foot.size() - 40;
    char field[64];
    for (int i = 0; body.size() < room; ++i) {
      const int n = std::snprintf(field, sizeof field, "k%06d=v%%41l+%d&", i % 1000000, i % 97);
      if (body.size() + static_cast<std::size_t>(n) > room) break;
      body += field;
    }
  }
  body += "zentakcommtext=";
  // Units of 16 bytes that decode to 12: letters, a "+" and two escapes.
  const std::string unit = "CMD+%41%2Cbcdefg";
  while (body.size() + unit.size() <= size - foot.size()) body += unit;
  body.append(size - foot.size() - body.size(), 'x');
  body += foot;
  return body;
}

std::string GetFieldValue(TCGIRequest& request, const std::string& name) {
  // The send action's rule: the query string for GET, the body otherwise.
  return std::string(request.Method() == "GET" ? request.QueryFields().Value(name)
                                               : request.ContentFields().Value(name));
}

enum Work { kDecodeOnce, kLookupsOnly, kFourLookups };

void Run(benchmark::State& state, Work work) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const auto shape = static_cast<Shape>(state.range(1));
  const std::string body = Body(size, shape);
  if (body.size() != size) {
    state.SkipWithError("body of the wrong size");
    return;
  }
  testsupport::MemoryEnvironment env{{"REQUEST_METHOD", "POST"},
                                  {"CONTENT_LENGTH", std::to_string(size)},
                                  {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                                  {"SERVER_PROTOCOL", "HTTP/1.1"}};
  testsupport::MemoryIo io(body);
  std::size_t fields = 0;
  TCGIRequest prepared(env, io);
  (void)prepared.ContentFields();
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  for (auto _ : state) {
    io.position = 0;
    std::optional<TCGIRequest> fresh;
    if (work != kLookupsOnly) fresh.emplace(env, io);
    TCGIRequest& request = work == kLookupsOnly ? prepared : *fresh;
    if (work != kDecodeOnce) {
      const std::string on = GetFieldValue(request, "hf_on");
      const std::string head = GetFieldValue(request, "hex_head");
      const std::string text = GetFieldValue(request, "zentakcommtext");
      const std::string foot = GetFieldValue(request, "hex_foot");
      benchmark::DoNotOptimize(on.data());
      benchmark::DoNotOptimize(head.data());
      benchmark::DoNotOptimize(text.data());
      benchmark::DoNotOptimize(foot.data());
      if (on != "1" || head != "02" || foot != "03") {
        state.SkipWithError("field not found");
        return;
      }
    } else {
      fields = request.ContentFields().HeldBytes();
      benchmark::DoNotOptimize(fields);
    }
  }
  getrusage(RUSAGE_SELF, &after);
  // Page faults per request: fresh memory from the kernel. Bodies whose
  // buffers pass the allocator's mmap threshold get fresh pages every
  // iteration; smaller ones reuse the heap.
  state.counters["faults"] = benchmark::Counter(static_cast<double>(after.ru_minflt - before.ru_minflt),
                                                benchmark::Counter::kAvgIterations);
  state.counters["held"] = static_cast<double>(prepared.ContentFields().HeldBytes()) / static_cast<double>(size);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
  state.SetLabel(kShapeNames[shape]);
}

void DecodeOnce(benchmark::State& state) { Run(state, kDecodeOnce); }
void LookupsOnly(benchmark::State& state) { Run(state, kLookupsOnly); }
void FourLookups(benchmark::State& state) { Run(state, kFourLookups); }

void Sizes(benchmark::internal::Benchmark* b) {
  for (int shape : {kLargeText, kManyFields, kEmptyFields, kTinyFields}) {
    for (std::int64_t size : {1LL << 10, 64LL << 10, 1LL << 20, 16LL << 20}) b->Args({size, shape});
  }
  b->ArgNames({"bytes", "shape"});
}

BENCHMARK(DecodeOnce)->Apply(Sizes);
BENCHMARK(LookupsOnly)->Apply(Sizes);
BENCHMARK(FourLookups)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
