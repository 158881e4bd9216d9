// What checking the largest answer a device may give (64 KiB) against the
// settings' patterns costs: patterns that make a backtracking matcher take
// exponential or high polynomial time, each on the answer worst for a
// backtracker (no match, known only at the end) and on the answer worst for
// RE2 (it matches the whole answer, so the groups come from all 64 KiB),
// and the patterns a device's settings hold, on a device's status dump and
// on an answer that makes their match as long as it can be.
//
// A request compiles its command's patterns and checks one answer with
// them, so every timed match is the first one of a pattern compiled just
// before it (untimed): RE2 builds its automaton's states while it
// matches, and a pattern matched a second time finds them built.
//
// Per case, each match timed alone:
//   Expect    verdict::Check with the pattern as the expected answer;
//   Error     the same with it as the error pattern;
//   NoGroups  RE2 itself, with the options of platform::Pattern, asked
//             whether it matches and not for its groups: what the groups
//             cost, and what the automaton costs without them;
//   DefaultMax  Expect on the same answer's shape at 4 KiB, the most an
//             answer holds unless the settings raise `max`;
// and per answer the floor, a scan of the same 64 KiB that finds nothing:
//   Memchr    memchr for a byte that is not in the answer.
// Counters: median and 90th percentile of the single matches (µs), the
// median compile time (µs), and whether the pattern matched.
#include <benchmark/benchmark.h>
#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "platform/runtime/pattern.h"
#include "uMain/catalog.h"
#include "uMain/verdict.h"

namespace {

constexpr std::size_t kAnswerBytes = 64 << 10;
// The most a command's answer holds unless its settings raise `max`.
constexpr std::size_t kDefaultMaxBytes = 4 << 10;

// A fixed sequence of bytes from `alphabet`: the same answer every run.
std::string Random(std::size_t size, const char* alphabet) {
  std::uint32_t state = 2463534242u;
  const std::size_t n = std::strlen(alphabet);
  std::string out(size, ' ');
  for (char& c : out) {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    c = alphabet[state % n];
  }
  return out;
}

// Words of one to eight letters, one space between two.
std::string Words(std::size_t size) {
  std::string out = Random(size, "abcdefgh");
  for (std::size_t i = 0; i + 1 < size; i += 2 + static_cast<unsigned char>(out[i]) % 8) out[i + 1] = ' ';
  return out;
}

// A device's status dump: lines of settings and readings, the lamp's hours
// last.
std::string DeviceStatus(std::size_t size) {
  const char* const keys[] = {"PWR=01", "INPUT=HDMI2", "MUTE=0", "VOL=042", "TEMP=38.5", "FAN=1200", "MODE=AUTO"};
  std::string out = "OK\r\n";
  for (int i = 0; out.size() < size - 32; ++i) out += keys[i % 7] + (" SEQ=" + std::to_string(i) + "\r\n");
  out.resize(size - 11, '.');
  return out + "\r\nLAMP=1234\r";
}

// Error codes that share all but their last digits with the literals of
// the long alternation, and are none of them.
std::string NearMisses(std::size_t size) {
  std::string out;
  for (int i = 0; out.size() < size; ++i) out += "ERR1" + std::to_string(1000 + i % 9000) + ' ';
  out.resize(size);
  return out;
}

std::string SparseA(std::size_t size) {
  std::string out(size, 'x');
  for (std::size_t i = 1; i <= 11; ++i) out[i * size / 12] = 'a';
  return out;
}

// `size` bytes: `head`, then `c` repeated, then `tail`.
std::string Run(std::size_t size, const char* head, char c, const char* tail) {
  const std::size_t ends = std::strlen(head) + std::strlen(tail);
  return head + std::string(size - ends, c) + tail;
}

struct Answer {
  const char* name;
  std::string bytes;
};

std::vector<Answer> AnswersOf(std::size_t size) {
  return {
      {"a...a!", Run(size, "", 'a', "!")},
      {"a...a", Run(size, "", 'a', "")},
      {"a...ab", Run(size, "", 'a', "b")},
      {"x...x!", Run(size, "", 'x', "!")},
      {"x...xy", Run(size, "", 'x', "y")},
      {"x...x with 11 a", SparseA(size)},
      {"random a/b, then !", Random(size - 1, "ab") + '!'},
      {"random a/b", Random(size, "ab")},
      {"words, then !", Words(size - 1) + '!'},
      {"words", Words(size)},
      {"error codes, none listed", NearMisses(size)},
      {"device status dump", DeviceStatus(size)},
      {"LAMP=9...9", Run(size, "LAMP=", '9', "")},
      {"ERROR 9...9", Run(size, "ERROR ", '9', "")},
  };
}

const std::vector<Answer>& Answers(std::size_t size) {
  static const std::vector<Answer> large = AnswersOf(kAnswerBytes), small = AnswersOf(kDefaultMaxBytes);
  return size == kAnswerBytes ? large : small;
}

const Answer& AnswerNamed(const char* name, std::size_t size) {
  for (const Answer& answer : Answers(size)) {
    if (std::strcmp(answer.name, name) == 0) return answer;
  }
  std::abort();
}

struct Case {
  std::string name;  // as the table shows it
  std::string pattern;
  const char* answer;
};

std::string Alternation(int n) {
  std::string out = "(?:";
  for (int i = 0; i < n; ++i) out += (i ? "|ERR" : "ERR") + std::to_string(10000 + i);
  return out + ")";
}

std::string Groups(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "(a*)";
  return out + "$";
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  auto both = [&](const char* pattern, const char* fails, const char* matches) {
    cases.push_back({pattern, pattern, fails});
    cases.push_back({pattern, pattern, matches});
  };
  both("(a+)+$", "a...a!", "a...a");
  both("(a|aa)+$", "a...a!", "a...a");
  both("(a|a?)+b", "a...a", "a...ab");
  both("(.*a){12}", "x...x with 11 a", "a...a");
  both("^(\\w+\\s?)*$", "words, then !", "words");
  both("(x+x+)+y", "x...x!", "x...xy");
  both("[ab]*a[ab]{20}$", "random a/b, then !", "random a/b");
  // Unanchored, the automaton must remember which of the last 21 bytes
  // were an a: up to 2^21 states, nearly every byte of random a/b a new one.
  cases.push_back({"a[ab]{20}!", "a[ab]{20}!", "random a/b, then !"});
  cases.push_back({"a[ab]{10}!", "a[ab]{10}!", "random a/b, then !"});
  cases.push_back({"1000 literals (?:ERR10000|...|ERR10999)", Alternation(1000), "error codes, none listed"});
  cases.push_back({"10 groups (a*)...(a*)$", Groups(10), "a...a"});
  cases.push_back({"100 groups (a*)...(a*)$", Groups(100), "a...a"});
  cases.push_back({"((a{1,10}){1,10}){1,10}$", "((a{1,10}){1,10}){1,10}$", "a...a"});
  cases.push_back({"^OK", "^OK", "device status dump"});
  both("LAMP=(\\d+)", "device status dump", "LAMP=9...9");
  both("(?i)err(or)?\\s*(\\d+)", "device status dump", "ERROR 9...9");
  return cases;
}

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  const auto at = static_cast<std::ptrdiff_t>(q * static_cast<double>(values.size() - 1) + 0.5);
  std::nth_element(values.begin(), values.begin() + at, values.end());
  return values[static_cast<std::size_t>(at)];
}

enum Work { kExpect, kError, kNoGroups, kDefaultMax };

// One match of a pattern compiled just before; its time in `took`.
bool MatchOnce(const Case& c, const std::string& answer, Work work, double& took, double& compile) {
  if (work == kNoGroups) {
    // platform::Pattern's options.
    re2::RE2::Options options;
    options.set_encoding(re2::RE2::Options::EncodingLatin1);
    options.set_log_errors(false);
    auto start = Clock::now();
    const re2::RE2 re(c.pattern, options);
    compile = Since(start);
    start = Clock::now();
    const bool found = re.Match(answer, 0, answer.size(), re2::RE2::UNANCHORED, nullptr, 0);
    took = Since(start);
    return found;
  }
  auto start = Clock::now();
  auto compiled = platform::Pattern::Compile(c.pattern);
  compile = Since(start);
  catalog::ReplyRules rules;
  (work == kError ? rules.error : rules.expect) = std::get<platform::Pattern>(std::move(compiled));
  start = Clock::now();
  const verdict::Verdict verdict = verdict::Check(rules, answer);
  took = Since(start);
  benchmark::DoNotOptimize(verdict);
  return work == kError ? !verdict.failure.empty() : verdict.failure.empty();
}

void Publish(benchmark::State& state, const std::vector<double>& times) {
  state.counters["median_us"] = Quantile(times, 0.5) * 1e6;
  state.counters["p90_us"] = Quantile(times, 0.9) * 1e6;
}

void Match(benchmark::State& state, const Case& c, Work work) {
  const Answer& answer = AnswerNamed(c.answer, work == kDefaultMax ? kDefaultMaxBytes : kAnswerBytes);
  std::vector<double> times, compiles;
  bool matched = false;
  for (auto _ : state) {
    double took = 0, compile = 0;
    matched = MatchOnce(c, answer.bytes, work, took, compile);
    state.SetIterationTime(took);
    times.push_back(took);
    compiles.push_back(compile);
  }
  Publish(state, times);
  state.counters["compile_us"] = Quantile(compiles, 0.5) * 1e6;
  state.counters["matched"] = matched;
  state.SetLabel(c.name + "\t" + answer.name);
}

void Floor(benchmark::State& state, const Answer& answer) {
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = Clock::now();
    const void* found = std::memchr(answer.bytes.data(), '\x01', answer.bytes.size());
    benchmark::DoNotOptimize(found);
    const double took = Since(start);
    state.SetIterationTime(took);
    times.push_back(took);
  }
  Publish(state, times);
  state.SetLabel(answer.name);
}

// As many single matches as fit in about 0.2 s, at least 5 and at most 51,
// from the time of one: 100 groups take half a second a match here, the
// device's patterns a few microseconds.
int IterationsFor(const Case& c) {
  double took = 0, compile = 0;
  MatchOnce(c, AnswerNamed(c.answer, kAnswerBytes).bytes, kExpect, took, compile);
  return std::clamp(static_cast<int>(0.2 / (took + compile)), 5, 51);
}

bool Compiles(const Case& c) { return std::holds_alternative<platform::Pattern>(platform::Pattern::Compile(c.pattern)); }

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::vector<Case> cases = Cases();
  const char* const works[] = {"Expect", "Error", "NoGroups", "DefaultMax"};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (!Compiles(cases[i])) {
      std::fprintf(stderr, "patterns_bench: RE2 refuses %s\n", cases[i].name.c_str());
      return 1;
    }
    const int iterations = IterationsFor(cases[i]);
    for (int w = kExpect; w <= kDefaultMax; ++w) {
      const std::string name = std::string(works[w]) + "/" + std::to_string(i);
      benchmark::RegisterBenchmark(name.c_str(), [&cases, i, w](benchmark::State& s) {
        Match(s, cases[i], static_cast<Work>(w));
      })->UseManualTime()->Iterations(iterations)->Unit(benchmark::kMicrosecond);
    }
  }
  for (std::size_t a = 0; a < Answers(kAnswerBytes).size(); ++a) {
    const std::string name = "Memchr/" + std::to_string(a);
    benchmark::RegisterBenchmark(name.c_str(), [a](benchmark::State& s) { Floor(s, Answers(kAnswerBytes)[a]); })
        ->UseManualTime()
        ->Iterations(51)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
