#include "writer/IdMessageClient.h"

#include "message/IdMessage.h"

// ---------------------------------------------------------------------------------------------
// TIdTCPStream

TIdTCPStream::TIdTCPStream(TIdMessageClient& connection) : connection_(connection) {}

TIdTCPStream::~TIdTCPStream() = default;

int64_t TIdTCPStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  connection_.ReadBytesExact(buffer, static_cast<int>(count));
  return count;
}

int64_t TIdTCPStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const auto size = static_cast<size_t>(count);
  const int sendBufferSize = connection_.SendBufferSize();
  const size_t limit = sendBufferSize > 0 ? static_cast<size_t>(sendBufferSize) : 1;
  // What was collected before goes out alone when these bytes would take it past the limit.
  if (!pending_.empty() && pending_.size() + size > limit) Flush();
  pending_.append(static_cast<const char*>(buffer), size);
  if (pending_.size() >= limit) Flush();
  return count;
}

int64_t TIdTCPStream::Seek(int64_t /*offset*/, TSeekOrigin /*origin*/) { return -1; }

void TIdTCPStream::Flush() {
  if (pending_.empty()) return;
  sending_.swap(pending_);
  pending_.clear();
  connection_.WriteBytes(sending_.data(), static_cast<int>(sending_.size()));
}

// ---------------------------------------------------------------------------------------------
// TIdMessageClient

TIdMessageClient::TIdMessageClient(TComponent* owner) : TIdTCPClient(owner) {}

TIdMessageClient::~TIdMessageClient() = default;

void TIdMessageClient::WriterEvents::WriterStatus(const std::string& text) {
  client_.ReportStatus(hsStatusText, text);
}

void TIdMessageClient::WriterEvents::BodyBegins() { client_.StartWork(wmWrite, 0); }

void TIdMessageClient::WriterEvents::BodyEnds() { client_.FinishWork(wmWrite); }

template <class Write>
void TIdMessageClient::WriteInto(TIdDataStream& data, Write&& write) {
  TIdMessageWriter writer(data);
  writer.SetEightBitMime(eightBitMime_);
  writer.SetHostName(LocalHostName());
  writer.SetEvents(&events_);
  TIdDataStream* const outerData = data_;
  TIdMessageWriter* const outerWriter = writer_;
  data_ = &data;
  writer_ = &writer;
  try {
    write(writer);
  } catch (...) {
    data_ = outerData;
    writer_ = outerWriter;
    throw;
  }
  data_ = outerData;
  writer_ = outerWriter;
}

template <class Write>
void TIdMessageClient::WithWriter(Write&& write) {
  if (writer_ != nullptr) {
    write(*writer_);
    return;
  }
  TIdTCPStream connection(*this);
  TIdDataStream data(connection);
  try {
    WriteInto(data, write);
  } catch (...) {
    connection.Flush();
    throw;
  }
  connection.Flush();
}

// The message text is one write phase: its work events report the bytes as they go to the
// connection, and the phase ends before the line "." is written, so that a host that stops the
// connection while the phase runs knows the server cannot have received the end of the message.
void TIdMessageClient::WriteMessageData(TIdMessage& message) {
  WithWriter([&](TIdMessageWriter&) {
    StartWork(wmWrite, 0);
    try {
      WriteMessage(message, false);
    } catch (...) {
      FinishWork(wmWrite);
      throw;
    }
    FinishWork(wmWrite);
    data_->Finish();
  });
}

void TIdMessageClient::WriteMessageData(TIdMessage& message, TStream& destination) {
  TIdDataStream data(destination);
  WriteInto(data, [&](TIdMessageWriter&) {
    WriteMessage(message, false);
    data.Finish();
  });
}

void TIdMessageClient::WriteDataLine(const std::string& line) {
  WithWriter([&](TIdMessageWriter& writer) { writer.WriteLine(line); });
}

void TIdMessageClient::WriteDataLines(const TStringList& lines) {
  WithWriter([&](TIdMessageWriter& writer) { writer.WriteLines(lines); });
}

// The two steps go through this client's own operations, so that what they write is what they
// write when called alone.
void TIdMessageClient::WriteMessage(TIdMessage& message, bool headersOnly) {
  WithWriter([&](TIdMessageWriter& writer) {
    if (message.NoEncode()) {
      writer.WriteMessage(message, headersOnly);
      return;
    }
    WriteHeaderBlock(message);
    writer.WriteLine(std::string());
    if (!headersOnly) WriteMessageBody(message);
  });
}

void TIdMessageClient::WriteHeaderBlock(TIdMessage& message) {
  WithWriter([&](TIdMessageWriter& writer) { writer.WriteHeaderBlock(message); });
}

void TIdMessageClient::WriteBodyLines(TIdMessage& message) {
  WithWriter([&](TIdMessageWriter& writer) { writer.WriteBodyLines(message); });
}

void TIdMessageClient::WriteMessageBody(TIdMessage& message) {
  WithWriter([&](TIdMessageWriter& writer) { writer.WriteMessageBody(message); });
}

void TIdMessageClient::WriteTextEntity(TIdText& text) {
  WithWriter([&](TIdMessageWriter& writer) { writer.WriteTextEntity(text); });
}

void TIdMessageClient::WriteAttachmentEntity(TIdMessage& message, TIdAttachment& attachment,
                                             const std::string& boundary) {
  WithWriter([&](TIdMessageWriter& writer) {
    writer.WriteAttachmentEntity(message, attachment, boundary);
  });
}
