// Speed of the message writer onto a real loopback connection: a message with one attachment file
// written by WriteMessage to a peer thread that reads and discards. The second run hands every
// line to the connection alone (SendBufferSize 1), as a writer without line batching would. The
// ToMemory runs write the same message with the message writer alone, no client and no socket:
// as mail data through the data filter into a memory stream (the writer's and the filter's cost),
// and as the plain message (the writer's own cost, what a stored copy costs).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>

#include "message/IdEMailAddress.h"
#include "message/IdMessage.h"
#include "platform/Streams.h"
#include "support/ScriptedPeer.h"
#include "writer/IdDataStream.h"
#include "writer/IdMessageClient.h"
#include "writer/IdMessageWriter.h"

namespace {

// The benchmarked message: a short body and the file `path` as its one attachment.
void FillMessage(TIdMessage& msg, TIdMessageEncoding encoding, const std::string& path) {
  msg.SetEncoding(encoding);
  msg.From().SetText("a@b");
  msg.Recipients().SetAddressListText("c@d");
  msg.SetSubject("bench");
  msg.Body().Add("see attachment");
  TIdAttachment::Create(msg.Parts(), path);
}

std::string MakeFile(int64_t size) {
  std::string path = "/tmp/hongyan_writer_bench.bin";
  TFileStream file(path, fmCreate);
  std::mt19937 engine(7);
  constexpr int64_t kBlock = 1 << 16;
  std::string block(kBlock, '\0');
  for (int64_t done = 0; done < size; done += kBlock) {
    for (char& c : block) c = static_cast<char>(engine() & 0xFF);
    file.WriteBuffer(block.data(), std::min(size - done, kBlock));
  }
  return path;
}

void WriteAttachment(benchmark::State& state, int sendBufferSize, TIdMessageEncoding encoding) {
  const int64_t size = state.range(0);
  const std::string path = MakeFile(size);
  for (auto _ : state) {
    ScriptedPeer peer;  // reads the connection to its end and discards it
    peer.DiscardUntilClosed();
    peer.Start();
    TIdMessageClient client;
    if (sendBufferSize > 0) client.SetSendBufferSize(sendBufferSize);
    client.SetHost("127.0.0.1");
    client.SetPort(peer.Port());
    client.OpenConnection();
    TIdMessage msg;
    FillMessage(msg, encoding, path);
    client.WriteMessage(msg);
    client.CloseConnection();
  }
  state.SetBytesProcessed(state.iterations() * size);
  std::remove(path.c_str());
}

void WriteAttachmentToMemory(benchmark::State& state, TIdMessageEncoding encoding, bool asData) {
  const int64_t size = state.range(0);
  const std::string path = MakeFile(size);
  TMemoryStream memory;
  memory.Reserve(size * 2);  // room for the encoded text, kept between runs
  for (auto _ : state) {
    memory.SetSize(0);
    TIdMessage msg;
    FillMessage(msg, encoding, path);
    if (asData) {
      TIdDataStream data(memory);
      TIdMessageWriter(data).WriteMessage(msg);
      data.Finish();
    } else {
      TIdMessageWriter(memory).WriteMessage(msg);
    }
    benchmark::DoNotOptimize(memory.Memory());
  }
  state.SetBytesProcessed(state.iterations() * size);
  std::remove(path.c_str());
}

void BM_WriteMimeAttachment(benchmark::State& state) { WriteAttachment(state, 0, meMIME); }
void BM_WriteMimeAttachmentLineByLine(benchmark::State& state) {
  WriteAttachment(state, 1, meMIME);
}
void BM_WriteUUAttachment(benchmark::State& state) { WriteAttachment(state, 0, meUU); }

BENCHMARK(BM_WriteMimeAttachment)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteMimeAttachmentLineByLine)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteUUAttachment)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

void BM_WriteMimeAttachmentToMemory(benchmark::State& state) {
  WriteAttachmentToMemory(state, meMIME, true);
}
void BM_WriteUUAttachmentToMemory(benchmark::State& state) {
  WriteAttachmentToMemory(state, meUU, true);
}
void BM_WriteMimeAttachmentPlainToMemory(benchmark::State& state) {
  WriteAttachmentToMemory(state, meMIME, false);
}

BENCHMARK(BM_WriteMimeAttachmentToMemory)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteUUAttachmentToMemory)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteMimeAttachmentPlainToMemory)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
