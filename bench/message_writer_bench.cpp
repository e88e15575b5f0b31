// Speed of the message writer onto a real loopback connection: a message with one attachment file
// written by WriteMessage to a peer thread that reads and discards. The second run hands every
// line to the connection alone (SendBufferSize 1), as a writer without line batching would.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "message/IdEMailAddress.h"
#include "message/IdMessage.h"
#include "platform/Streams.h"
#include "support/ScriptedPeer.h"
#include "writer/IdMessageClient.h"

namespace {

std::string MakeFile(int64_t size) {
  const std::string path = "/tmp/hongyan_writer_bench.bin";
  TFileStream file(path, fmCreate);
  std::mt19937 engine(7);
  std::string block(1 << 16, '\0');
  for (int64_t done = 0; done < size; done += static_cast<int64_t>(block.size())) {
    for (char& c : block) c = static_cast<char>(engine() & 0xFF);
    file.WriteBuffer(block.data(), std::min<int64_t>(size - done, block.size()));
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
    msg.SetEncoding(encoding);
    msg.From().SetText("a@b");
    msg.Recipients().SetAddressListText("c@d");
    msg.SetSubject("bench");
    msg.Body().Add("see attachment");
    TIdAttachment::Create(msg.Parts(), path);
    client.WriteMessage(msg);
    client.CloseConnection();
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

}  // namespace

BENCHMARK_MAIN();
