/*
 * Implements the byte streams. TStream builds exact-count reads and writes, copying and size out
 * of three virtual primitives: Read, Write and Seek. TCustomMemoryStream reads from a block it
 * borrows, TMemoryStream grows a block of its own with realloc, and TFileStream wraps a POSIX
 * descriptor. ReadRegularFile reads a whole regular file up to a byte limit and wipes its stack
 * buffer; FileExists tests a path for anything that is not a folder.
 */
#include "platform/Streams.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/Exceptions.h"

// Finds the size by seeking to the end and then returning to the saved position, so a subclass
// only needs Seek to get a correct Size.
int64_t TStream::Size() {
  const int64_t position = Seek(0, soCurrent);
  const int64_t size = Seek(0, soEnd);
  Seek(position, soBeginning);
  return size;
}

// Streams that cannot change their size inherit this, which does nothing.
void TStream::SetSize(int64_t /*size*/) {}

// Loops because Read may answer fewer bytes than asked. A 0 before `count` is used up means the
// data ended early, and that raises.
void TStream::ReadBuffer(void* buffer, int64_t count) {
  char* out = static_cast<char*>(buffer);
  while (count > 0) {
    const int64_t n = Read(out, count);
    if (n <= 0) throw EReadError("Stream read error");
    out += n;
    count -= n;
  }
}

// Loops because Write may accept fewer bytes than offered. A return of 0 or less would never
// finish the loop, so it raises instead.
void TStream::WriteBuffer(const void* buffer, int64_t count) {
  const char* in = static_cast<const char*>(buffer);
  while (count > 0) {
    const int64_t n = Write(in, count);
    if (n <= 0) throw EWriteError("Stream write error");
    in += n;
    count -= n;
  }
}

// A count of 0 rewinds `source` and copies its whole Size. Any other count copies from the
// source's current position. The copy goes in 64 KiB chunks, so 150000 bytes move as 65536 + 65536
// + 18928. A short source raises from ReadBuffer after the earlier chunks are already written.
int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  const int64_t total = count;
  constexpr int64_t kChunk = int64_t{64} * 1024;
  std::unique_ptr<char[]> chunk(new char[kChunk]);
  while (count > 0) {
    const int64_t n = std::min(count, kChunk);
    source.ReadBuffer(chunk.get(), n);
    WriteBuffer(chunk.get(), n);
    count -= n;
  }
  return total;
}

// The const is cast away because data_ is shared with TMemoryStream, which writes into its own
// block. This class itself never writes, since its Write raises.
void TCustomMemoryStream::SetPointer(const void* data, int64_t size) {
  data_ = static_cast<char*>(const_cast<void*>(data));
  size_ = size;
  position_ = 0;
}

// Answers 0 at or past the end; a Seek may leave the position beyond size_.
int64_t TCustomMemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || position_ >= size_) return 0;
  const int64_t n = std::min(count, size_ - position_);
  std::memcpy(buffer, data_ + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TCustomMemoryStream::Write(const void* /*buffer*/, int64_t /*count*/) {
  throw EWriteError("Stream write error");
}

// The position is held at 0 or more but not at the size, so seeking past the end is allowed. With
// size 10, Seek(-3, soEnd) gives 7, and then Seek(-20, soCurrent) gives 0.
int64_t TCustomMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case soBeginning: position_ = offset; break;
    case soCurrent: position_ += offset; break;
    case soEnd: position_ = size_ + offset; break;
  }
  if (position_ < 0) position_ = 0;
  return position_;
}

TMemoryStream::~TMemoryStream() { std::free(data_); }

// Only ever grows. realloc keeps the existing bytes, and on failure the old block stays in place
// while bad_alloc is raised.
void TMemoryStream::Reserve(int64_t capacity) {
  if (capacity <= capacity_) return;
  void* grown = std::realloc(data_, static_cast<size_t>(capacity));
  if (grown == nullptr) throw std::bad_alloc();
  data_ = static_cast<char*>(grown);
  capacity_ = capacity;
}

// Grows by at least half the capacity so that many small writes don't realloc each time: with
// capacity 1000, SetSize(1001) reserves 1500. Shrinking keeps the capacity and pulls the position
// back to the new size.
void TMemoryStream::SetSize(int64_t size) {
  if (size < 0) size = 0;
  if (size > capacity_) Reserve(std::max<int64_t>(size, capacity_ + capacity_ / 2));
  size_ = size;
  if (position_ > size_) position_ = size_;
}

void TMemoryStream::Clear() {
  std::free(data_);
  data_ = nullptr;
  size_ = capacity_ = position_ = 0;
}

// Writes at the position and extends the size when it passes the end. With size 4 and position 2,
// writing 5 bytes gives an end of 7, so both size and position become 7.
int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const int64_t end = position_ + count;
  if (end > size_) SetSize(end);
  std::memcpy(data_ + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

TFileStream::TFileStream(const std::string& path, TFileMode mode, TShareMode share) : path_(path) {
  // Opened without waiting (a FIFO with no writer would hold open() forever); reads wait again.
  const int flags = mode == fmCreate ? (O_WRONLY | O_CREAT | O_TRUNC) : (O_RDONLY | O_NONBLOCK);
  // The mode 0644 only matters when fmCreate makes the file, and the process umask still applies.
  fd_ = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  // Blocking is turned back on once open() has returned, so that reads wait for data as usual.
  if (fd_ >= 0 && mode == fmOpenRead)
    (void)::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  // A folder can be opened read-only, so fstat checks for one. The descriptor is closed before
  // raising, with EISDIR as the reason.
  if (fd_ < 0 || (mode == fmOpenRead && [&] {
        struct stat st {};
        return ::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode);
      }())) {
    const int error = fd_ < 0 ? errno : EISDIR;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    throw EFOpenError("Cannot open file \"" + path + "\". " + std::strerror(error));
  }
  // Denying writers is advisory here: a shared lock keeps out cooperating writers only.
  if (share == fmShareDenyWrite && mode == fmOpenRead) (void)::flock(fd_, LOCK_SH | LOCK_NB);
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

// Retries when a signal interrupts the call. Answers 0 at the end of the file and may answer fewer
// bytes than asked.
int64_t TFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, static_cast<size_t>(count));
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    throw EReadError("Stream read error: " + path_ + ": " + std::strerror(errno));
  }
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  for (;;) {
    const ssize_t n = ::write(fd_, buffer, static_cast<size_t>(count));
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    throw EWriteError("Stream write error: " + path_ + ": " + std::strerror(errno));
  }
}

// Answers -1 on failure instead of raising, for example on a pipe that cannot seek.
int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
  const off_t position = ::lseek(fd_, offset, whence);
  return position < 0 ? -1 : position;
}

// ftruncate both shortens and extends the file; extending reads back as zero bytes.
void TFileStream::SetSize(int64_t size) {
  if (::ftruncate(fd_, size) != 0) {
    throw EWriteError("Stream write error: " + path_ + ": " + std::strerror(errno));
  }
}

namespace {

// Closes a descriptor on every path.
class FileDescriptor {
 public:
  // Takes ownership of `fd`, which may be negative when open() failed; the destructor then closes
  // nothing.
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

[[noreturn]] void RaiseReadError(const char* what, const std::string& path,
                                 const std::string& reason) {
  throw EFOpenError(std::string("Cannot read the ") + what + " \"" + path + "\": " + reason + ".");
}

}  // namespace

// Opens without blocking, checks the type with fstat, and only then turns blocking back on to read
// in 64 KiB blocks. The limit is tested before each append, so content never grows past
// `maxBytes`: with a limit of 100, a first read of 150 bytes raises at once.
std::string ReadRegularFile(const std::string& path, int64_t maxBytes, const char* what) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.Get() < 0) RaiseReadError(what, path, std::strerror(errno));
  struct stat info {};
  if (::fstat(file.Get(), &info) != 0) RaiseReadError(what, path, std::strerror(errno));
  if (!S_ISREG(info.st_mode)) RaiseReadError(what, path, "it is not a regular file");
  (void)::fcntl(file.Get(), F_SETFL, ::fcntl(file.Get(), F_GETFL) & ~O_NONBLOCK);
  std::string content;
  char block[65536];
  for (;;) {
    const ssize_t n = ::read(file.Get(), block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) RaiseReadError(what, path, std::strerror(errno));
    if (n == 0) break;
    if (static_cast<int64_t>(content.size()) + n > maxBytes) {
      // Wipes the block before raising, because the refused file may hold a secret.
      explicit_bzero(block, sizeof block);
      RaiseReadError(what, path, "it is larger than " + std::to_string(maxBytes) + " bytes");
    }
    content.append(block, static_cast<size_t>(n));
  }
  explicit_bzero(block, sizeof block);  // the file may hold a secret
  return content;
}

// stat follows symbolic links and counts FIFOs and devices as existing. A path that cannot be
// examined, for example for lack of permission, answers false.
bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}
