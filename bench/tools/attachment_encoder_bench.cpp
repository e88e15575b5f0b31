// Throughput and peak memory of the "MIME" attachment encoder against coreutils' `base64 -w 76`,
// whole processes measured the same way: each run is a fresh child process, timed from fork to
// exit, its peak resident set taken from its own resource usage.
//
//   attachment_encoder_bench [folder]        compare at 10 and 100 MiB (files made in folder)
//   attachment_encoder_bench --encode FILE   (child) encode FILE into a stream that discards

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../DiscardStream.h"
#include "coder/IdMessageCoder.h"
#include "coder/IdMessageEncoderList.h"

namespace {

int EncodeChild(const char* path) {
  std::unique_ptr<TIdMessageEncoder> encoder =
      TIdMessageEncoderList::FindEncoderInfo("MIME")->WriterClass()(nullptr);
  TDiscardStream sink;
  encoder->WriteEncodedFile(path, sink);
  // The caller checks that the whole file went through.
  std::printf("%lld\n", static_cast<long long>(sink.written));
  return 0;
}

struct RunResult {
  double seconds = 0;
  long peakKiB = 0;
  bool ok = false;
};

RunResult RunChild(const std::vector<std::string>& argv) {
  RunResult result;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, STDOUT_FILENO);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.peakKiB = usage.ru_maxrss;
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

RunResult Best(const std::vector<std::string>& argv, int runs) {
  RunResult best;
  for (int i = 0; i < runs; ++i) {
    const RunResult r = RunChild(argv);
    if (!r.ok) return r;
    if (!best.ok || r.seconds < best.seconds) best = r;
    best.peakKiB = std::max(best.peakKiB, r.peakKiB);
  }
  return best;
}

// The encoded size the child must report: 76 characters and CR LF per 57 bytes, the last line
// 4 characters per 3 bytes left.
int64_t ExpectedOutput(int64_t size) {
  const int64_t full = size / 57;
  const int64_t rest = size % 57;
  return full * 78 + (rest ? (rest + 2) / 3 * 4 + 2 : 0);
}

bool CheckCount(const std::string& self, const std::string& path, int64_t size) {
  std::string command = "'" + self + "' --encode '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  long long count = -1;
  const int fields = std::fscanf(pipe, "%lld", &count);
  pclose(pipe);
  return fields == 1 && count == ExpectedOutput(size);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--encode") == 0) return EncodeChild(argv[2]);

  const std::string folder = argc > 1 ? argv[1] : "/tmp";
  const std::string self = argv[0];
  std::printf("%-8s %14s %14s %7s %16s %16s\n", "size", "MIME MiB/s", "base64 MiB/s", "ratio",
              "MIME peak RSS", "base64 peak RSS");
  int failures = 0;
  for (int mib : {10, 100}) {
    const std::string path = folder + "/hongyan-encoder-bench-" + std::to_string(getpid()) + "-" +
                             std::to_string(mib) + ".bin";
    {
      // Random bytes, so the file is as hard to encode as a compressed attachment.
      FILE* f = std::fopen(path.c_str(), "wb");
      if (f == nullptr) {
        std::perror(path.c_str());
        return 1;
      }
      std::mt19937_64 engine(mib);
      constexpr int64_t kChunkBytes = int64_t{1} << 20;
      std::vector<uint64_t> chunk(kChunkBytes / sizeof(uint64_t));
      for (int64_t left = int64_t{mib} << 20; left > 0; left -= kChunkBytes) {
        for (uint64_t& v : chunk) v = engine();
        std::fwrite(chunk.data(), 1, std::min(left, kChunkBytes), f);
      }
      std::fclose(f);
    }
    const int64_t size = int64_t{mib} << 20;
    if (!CheckCount(self, path, size)) {
      std::printf("%d MiB: the encoder did not write the expected number of bytes\n", mib);
      ++failures;
    }
    const int runs = mib >= 100 ? 3 : 5;
    const RunResult base64 = Best({"base64", "-w", "76", path}, runs);
    const RunResult ours = Best({self, "--encode", path}, runs);
    std::remove(path.c_str());
    if (!base64.ok || !ours.ok) {
      std::printf("%d MiB: a run failed\n", mib);
      ++failures;
      continue;
    }
    const double oursRate = mib / ours.seconds;
    const double base64Rate = mib / base64.seconds;
    std::printf("%-8s %14.0f %14.0f %7.2f %12ld KiB %12ld KiB\n",
                (std::to_string(mib) + " MiB").c_str(), oursRate, base64Rate, oursRate / base64Rate,
                ours.peakKiB, base64.peakKiB);
  }
  return failures == 0 ? 0 : 1;
}
