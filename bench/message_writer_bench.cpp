// Speed of the message writer onto a real loopback connection: a message with one attachment file
// written by WriteMessage to a peer thread that reads and discards. The second run hands every
// line to the connection alone (SendBufferSize 1), as a writer without line batching would. The
// ToMemory runs write the same message as mail data through the data filter into a memory stream,
// with no socket: the writer's own cost.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include "message/IdEMailAddress.h"
#include "message/IdMessage.h"
#include "platform/Streams.h"
#include "writer/IdMessageClient.h"

namespace {

// Listens on a free loopback port; one connection is read to its end and discarded.
class DiscardPeer {
 public:
  DiscardPeer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
    ::listen(listen_, 1);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      const int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) return;
      static char block[1 << 16];
      while (::read(fd, block, sizeof block) > 0) {
      }
      ::close(fd);
    });
  }
  ~DiscardPeer() {
    thread_.join();
    ::close(listen_);
  }
  int Port() const { return port_; }

 private:
  int listen_ = -1;
  int port_ = 0;
  std::thread thread_;
};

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
    DiscardPeer peer;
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

void WriteAttachmentToMemory(benchmark::State& state, TIdMessageEncoding encoding) {
  const int64_t size = state.range(0);
  const std::string path = MakeFile(size);
  TMemoryStream memory;
  memory.Reserve(size * 2);  // room for the encoded text, kept between runs
  for (auto _ : state) {
    memory.SetSize(0);
    TIdMessageClient client;
    TIdMessage msg;
    msg.SetEncoding(encoding);
    msg.From().SetText("a@b");
    msg.Recipients().SetAddressListText("c@d");
    msg.SetSubject("bench");
    msg.Body().Add("see attachment");
    TIdAttachment::Create(msg.Parts(), path);
    client.WriteMessageData(msg, memory);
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
  WriteAttachmentToMemory(state, meMIME);
}
void BM_WriteUUAttachmentToMemory(benchmark::State& state) { WriteAttachmentToMemory(state, meUU); }

BENCHMARK(BM_WriteMimeAttachmentToMemory)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteUUAttachmentToMemory)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
