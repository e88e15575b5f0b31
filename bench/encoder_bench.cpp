// In-process speed of the transfer and attachment encoders (no file system, no process start).

#include <benchmark/benchmark.h>

#include <random>

#include "DiscardStream.h"
#include "coder/IdCoderQuotedPrintable.h"
#include "coder/IdMessageCoderMIME.h"
#include "coder/IdMessageCoderUUE.h"

namespace {

std::string RandomBytes(size_t count) {
  std::mt19937 engine(1);
  std::string bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(engine() & 0xFF);
  return bytes;
}

template <class TEncoder>
void BM_AttachmentEncoder(benchmark::State& state) {
  const std::string bytes = RandomBytes(static_cast<size_t>(state.range(0)));
  TIdReadMemoryStream source(bytes.data(), static_cast<int64_t>(bytes.size()));
  for (auto _ : state) {
    TEncoder encoder;
    encoder.SetFilename("attachment.bin");
    TDiscardStream sink;
    encoder.WriteEncoded(source, sink);
    benchmark::DoNotOptimize(sink.written);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AttachmentEncoder<TIdMessageEncoderMIME>)->Arg(1 << 20);
BENCHMARK(BM_AttachmentEncoder<TIdMessageEncoderUUE>)->Arg(1 << 20);

// One body line of Big5 text as the writer encodes a quoted-printable part, line by line.
void BM_QuotedPrintableLine(benchmark::State& state) {
  std::string line;
  while (line.size() < 120) line += "\xA4\xA4\xA4\xE5 mail text, ";
  line += "\r\n";
  for (auto _ : state) {
    benchmark::DoNotOptimize(TIdEncoder::EncodeTextOnce<TIdEncoderQuotedPrintable>(line));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_QuotedPrintableLine);

// A login text as the SMTP client sends it.
void BM_Base64Text(benchmark::State& state) {
  const std::string text = "someone@example.com.tw";
  for (auto _ : state) {
    benchmark::DoNotOptimize(TIdEncoder::EncodeTextOnce<TIdEncoderMIME>(text));
  }
}
BENCHMARK(BM_Base64Text);

}  // namespace

BENCHMARK_MAIN();
