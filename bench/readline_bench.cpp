// Line reading over a loopback socket.
//
// BM_RawRecv / BM_ReadTextLine / BM_ReadTextLineInto: the same endless stream of 80-byte lines,
// taken with bare recv() calls of 32 KiB, line by line with ReadTextLine (a new string per line),
// and line by line into one reused string. The program prints the throughputs and the ratios to
// bare recv() at the end (ReadTextLine should keep at least half). Run with
// --benchmark_repetitions=5 to compare medians: the sender shares the machine with the reader.
//
// BM_ReadLinesOfStream/<MiB>: one whole stream of short lines (1, 4 and 16 MiB) read line by line
// until the peer closes. The input buffer never moves bytes per line, so the time grows linearly
// with the size (constant bytes per second, complexity O(N)).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

#include "net/IdTCPClient.h"
#include "platform/Application.h"
#include "support/ScriptedPeer.h"

namespace {

constexpr int64_t kChunk = 4 << 20;  // bytes read per benchmark iteration

std::string Lines(int lineLength, int64_t total) {
  std::string line(static_cast<size_t>(lineLength - 2), 'x');
  line += "\r\n";
  std::string all;
  all.reserve(static_cast<size_t>(total));
  for (int64_t i = 0; i < total / lineLength; ++i) {
    line[0] = static_cast<char>('A' + i % 26);
    all += line;
  }
  return all;
}

int ConnectRaw(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot connect");
  }
  return fd;
}

// A loopback peer that sends `block` until the reader goes away.
void StartEndless(ScriptedPeer& peer, std::string block) {
  peer.SendUntilClosed(std::move(block));
  peer.Start();
}

void BM_RawRecv(benchmark::State& state) {
  ScriptedPeer sender;
  StartEndless(sender, Lines(80, 1 << 20));
  const int fd = ConnectRaw(sender.Port());
  std::string block(32768, '\0');
  for (auto _ : state) {
    int64_t left = kChunk;
    while (left > 0) {
      const ssize_t n = ::recv(fd, block.data(), std::min<int64_t>(left, 32768), 0);
      if (n <= 0) throw std::runtime_error("recv failed");
      left -= n;
    }
    benchmark::DoNotOptimize(block.data());
  }
  state.SetBytesProcessed(state.iterations() * kChunk);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}
BENCHMARK(BM_RawRecv)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadTextLine(benchmark::State& state) {
  ScriptedPeer sender;
  StartEndless(sender, Lines(80, 1 << 20));
  TIdTCPClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(sender.Port());
  client.OpenConnection();
  for (auto _ : state) {
    for (int64_t i = 0; i < kChunk / 80; ++i) {
      std::string line = client.ReadTextLine();
      benchmark::DoNotOptimize(line.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * kChunk);
  client.DropConnection();
}
BENCHMARK(BM_ReadTextLine)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with the overload that reuses the caller's string (no allocation per line).
void BM_ReadTextLineInto(benchmark::State& state) {
  ScriptedPeer sender;
  StartEndless(sender, Lines(80, 1 << 20));
  TIdTCPClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(sender.Port());
  client.OpenConnection();
  std::string line;
  for (auto _ : state) {
    for (int64_t i = 0; i < kChunk / 80; ++i) {
      client.ReadTextLine(line);
      benchmark::DoNotOptimize(line.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * kChunk);
  client.DropConnection();
}
BENCHMARK(BM_ReadTextLineInto)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadLinesOfStream(benchmark::State& state) {
  const int64_t size = state.range(0) << 20;
  const std::string stream = Lines(12, size);
  int64_t lines = 0;
  for (auto _ : state) {
    ScriptedPeer sender;
    sender.Send(stream).Close();
    sender.Start();
    TIdTCPClient client;
    client.SetHost("127.0.0.1");
    client.SetPort(sender.Port());
    client.OpenConnection();
    lines = 0;
    try {
      for (;;) {
        client.ReadTextLine();
        ++lines;
      }
    } catch (const EIdConnClosedGracefully&) {
    }
    if (lines != static_cast<int64_t>(stream.size() / 12)) throw std::runtime_error("lines lost");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
  state.SetComplexityN(size);
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_ReadLinesOfStream)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity(benchmark::oN);

// Keeps the bytes per second of each run for the closing comparison.
class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto found = run.counters.find("bytes_per_second");
      if (found != run.counters.end()) rates[run.benchmark_name()] = found->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  MarkMainThread();
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // With --benchmark_repetitions the medians are compared, else the single runs.
  auto pick = [&](const std::string& name) {
    auto found = reporter.rates.find(name + "_median");
    return found != reporter.rates.end() ? found : reporter.rates.find(name);
  };
  auto raw = pick("BM_RawRecv/real_time");
  if (raw != reporter.rates.end() && raw->second > 0) {
    std::printf("\nraw recv():                   %8.1f MiB/s\n", raw->second / (1 << 20));
    for (const char* name : {"BM_ReadTextLine", "BM_ReadTextLineInto"}) {
      auto lines = pick(std::string(name) + "/real_time");
      if (lines == reporter.rates.end()) continue;
      std::printf("%-20s          %8.1f MiB/s  ratio %.2f\n", name + 3, lines->second / (1 << 20),
                  lines->second / raw->second);
    }
  }
  benchmark::Shutdown();
  return 0;
}
