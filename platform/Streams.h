#pragma once
// Byte streams: the abstract stream (read, write, seek, size, position), a read-only view over
// bytes that live elsewhere, a growable memory stream, and a file stream.

#include <cstdint>
#include <string>

#include "platform/Component.h"

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream : public TPersistent {
 public:
  ~TStream() override = default;
  std::string ClassName() const override { return "TStream"; }

  // Reads up to `count` bytes into `buffer`; answers how many were read (0 at the end).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes `count` bytes from `buffer`; answers how many were written.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Moves the position; answers the new position.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

  virtual int64_t Size();
  virtual void SetSize(int64_t size);
  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t position) { Seek(position, soBeginning); }

  // Exactly `count` bytes or EReadError "Stream read error" / EWriteError "Stream write error".
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies `count` bytes from `source` (0: all of it from its start); answers the count copied.
  int64_t CopyFrom(TStream& source, int64_t count);
};

// A stream over bytes it does not own: reading and seeking only. Writing raises EWriteError.
class TCustomMemoryStream : public TStream {
 public:
  TCustomMemoryStream() = default;
  TCustomMemoryStream(const void* data, int64_t size) { SetPointer(data, size); }
  std::string ClassName() const override { return "TCustomMemoryStream"; }

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return size_; }

  // The first byte; valid until the next write or size change.
  virtual char* Memory() { return data_; }

 protected:
  void SetPointer(const void* data, int64_t size);
  char* data_ = nullptr;
  int64_t size_ = 0;
  int64_t position_ = 0;
};

// A growable block of bytes with a size and a position.
class TMemoryStream : public TCustomMemoryStream {
 public:
  TMemoryStream() = default;
  ~TMemoryStream() override;
  // It owns its block: a copy would free the same block a second time.
  TMemoryStream(const TMemoryStream&) = delete;
  TMemoryStream& operator=(const TMemoryStream&) = delete;
  std::string ClassName() const override { return "TMemoryStream"; }

  int64_t Write(const void* buffer, int64_t count) override;
  void SetSize(int64_t size) override;
  void Clear();

  // Reserves room for `capacity` bytes without changing the size.
  void Reserve(int64_t capacity);
  int64_t Capacity() const { return capacity_; }

 private:
  int64_t capacity_ = 0;
};

enum TFileMode {
  fmOpenRead = 0,  // read an existing file
  fmCreate = 1,    // create or truncate, then write
};
enum TShareMode {
  fmShareDenyNone = 0,   // others may read and write meanwhile
  fmShareDenyWrite = 1,  // others may not write meanwhile (advisory on this platform)
};

// A file opened by path. A file that cannot be opened raises EFOpenError
// "Cannot open file \"<path>\". <reason>".
class TFileStream : public TStream {
 public:
  TFileStream(const std::string& path, TFileMode mode, TShareMode share = fmShareDenyNone);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;
  std::string ClassName() const override { return "TFileStream"; }

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t size) override;

  const std::string& FileName() const { return path_; }
  int Handle() const { return fd_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// The whole content of the regular file at `path`, read to its end. The file is opened without
// waiting and looked at before any read, so that a FIFO, a device or a folder is refused rather
// than waited on or read as empty. EFOpenError "Cannot read the <what> \"<path>\": <reason>." when
// it cannot be opened or read, is not a regular file, or holds more than `maxBytes` bytes.
std::string ReadRegularFile(const std::string& path, int64_t maxBytes, const char* what = "file");

// Whether a file exists at `path` (and is not a folder).
bool FileExists(const std::string& path);
