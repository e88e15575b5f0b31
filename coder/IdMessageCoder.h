#pragma once
// Attachment encoders: objects that read a whole byte stream (an attachment's file) from its start
// and write it, framed and cut into lines, into another byte stream; and the entries of the
// registry that names them (coder/IdMessageEncoderList).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/Component.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

// The boundaries that separate the parts of a multipart message, shared by the Content-Type
// header and the body.
inline constexpr char MixedBoundary[] = "=_NextPart_2rfkjwxtsadvnqw3nerasdf";
inline constexpr char AlternativeBoundary[] = "=_NextPart_2altrfkjwxtsadvnqw3nerasdf";
inline constexpr char RelatedBoundary[] = "=_NextPart_2relrfksadvnqjwxtw3nerasdf";

// An attachment file that cannot be opened; the message names the path and the reason.
class EIdFileOpenError : public EIdException {
 public:
  using EIdException::EIdException;
};

// An attachment file that changed while it was read (it ended before the size it had when it was
// opened, or its size or time of change moved): what was written of it is not the file.
class EIdFileChangedError : public EIdException {
 public:
  using EIdException::EIdException;
};

// Writes a whole source stream, encoded and framed, into a destination stream. A plain component:
// making one touches no process-wide state (no lock, no socket stack).
class TIdMessageEncoder : public TComponent {
 public:
  explicit TIdMessageEncoder(TComponent* owner = nullptr) : TComponent(owner) {}
  std::string ClassName() const override { return "TIdMessageEncoder"; }

  // The name written in the begin line of uuencode and xxencode.
  const std::string& Filename() const { return filename_; }
  void SetFilename(std::string filename) { filename_ = std::move(filename); }
  // Written in decimal in the begin line of uuencode and xxencode.
  int32_t PermissionCode() const { return permissionCode_; }
  void SetPermissionCode(int32_t code) { permissionCode_ = code; }

  // Writes the whole source, from its first byte, into `dest`; every line with its CR LF goes
  // into `dest` in a single write.
  virtual void WriteEncoded(TStream& source, TStream& dest) = 0;

  // Opens the file at `path` for reading, without keeping others from reading or writing it, and
  // writes it encoded into `dest`, read to its end (a file whose size says 0, as in /proc, has its
  // content too). A file that cannot be opened, or is not a regular file, raises EIdFileOpenError
  // before anything is written; a file that changed while it was read raises EIdFileChangedError
  // after it; the file is closed on every path.
  void WriteEncodedFile(const std::string& path, TStream& dest);

 protected:
  using LineWriter = std::function<void(const uint8_t* bytes, size_t count)>;

  // Reads the source from its position to its end in blocks of whole lines of `lineBytes` (a file
  // is never loaded whole, nor read in tiny pieces; the size it states only sets the first block)
  // and hands each line to `writeLine`; only the last line may be shorter, so padding can only
  // come at the very end of the data.
  static void ForEachLine(TStream& source, int64_t lineBytes, const LineWriter& writeLine);

 private:
  std::string filename_;
  int32_t permissionCode_ = 660;
};

// Makes a message encoder of one class with the given owner (none: the caller owns it alone).
using TIdMessageEncoderClass = std::function<std::unique_ptr<TIdMessageEncoder>(TComponent* owner)>;

template <class TEncoder>
TIdMessageEncoderClass MessageEncoderClassOf() {
  return [](TComponent* owner) -> std::unique_ptr<TIdMessageEncoder> {
    return std::make_unique<TEncoder>(owner);
  };
}

// The counts of a message's part collection that decide its multipart content type: related
// parts (attachments with a non-empty "Content-ID"), attachments, and text parts.
struct TIdMessagePartCounts {
  int RelatedPartTotal = 0;
  int AttachmentTotal = 0;
  int TextPartTotal = 0;
};

// A registry entry: the message encoder class of one encoding name, and what that encoding sets
// in the message's header.
class TIdMessageEncoderInfo {
 public:
  TIdMessageEncoderInfo() = default;
  virtual ~TIdMessageEncoderInfo() = default;
  TIdMessageEncoderInfo(const TIdMessageEncoderInfo&) = delete;
  TIdMessageEncoderInfo& operator=(const TIdMessageEncoderInfo&) = delete;

  // The class of the encoder that writes attachments: WriterClass()(nullptr) makes one.
  const TIdMessageEncoderClass& WriterClass() const { return writerClass_; }

  // Called by the header generation of a MIME message with its freshly counted parts and its
  // content type (TIdMessage::ContentType, passed in and stored back by the caller); may replace
  // the content type. Does nothing here.
  virtual void PrepareContentType(const TIdMessagePartCounts& counts,
                                  std::string& contentType) const;

 protected:
  void SetWriterClass(TIdMessageEncoderClass writerClass) { writerClass_ = std::move(writerClass); }

 private:
  TIdMessageEncoderClass writerClass_;
};
