/*
 * Wraps the POSIX calls the store needs and turns any failure into an EStoreError whose message
 * holds the step, the path and strerror of the current errno. A durable write is WriteSyncedFile
 * (exclusive create, full write, fsync) followed by RenameSynced, which also syncs each directory
 * the rename touched. RemoveSynced and SyncDir likewise make a removal durable. TFd closes
 * descriptors on every exit, including a throw from Fail. Step runs the optional hook after each
 * disk change, so the hook sees every intermediate state in order.
 */
#include "store/StoreFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

namespace {

// Null means no hook. Step reads this pointer at every call, so a hook set later applies from the
// next step on.
TStoreStepHook gStepHook = nullptr;

void Step() {
  if (gStepHook != nullptr) gStepHook();
}

// Reads errno when it throws, so it must be called straight after the failing call. For example, a
// write failing with ENOSPC gives "Cannot write /x/f: No space left on device".
[[noreturn]] void Fail(const char* what, const std::string& path) {
  throw EStoreError(std::string("Cannot ") + what + " " + path + ": " + std::strerror(errno));
}

// A file descriptor closed when it goes.
class TFd {
 public:
  explicit TFd(int fd) : fd_(fd) {}
  ~TFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

// write may take fewer bytes than offered. The loop drops the written prefix and tries again, and
// retries when a signal interrupts the call. Empty input writes nothing.
void WriteAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("write", path);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void SetStoreStepHook(TStoreStepHook hook) { gStepHook = hook; }

// "a/b/c" gives "a/b", "/x" gives "/", "x" gives ".", and "a/b/" gives "a/b".
std::string ParentDir(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// An existing non-directory fails with ENOTDIR. Recursion stops at "/", at ".", or where ParentDir
// returns the path unchanged. EEXIST is tolerated for a directory made between the stat and the
// mkdir. The mode is still subject to the umask.
void MakeStoreDirs(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    errno = ENOTDIR;
    Fail("make the folder", path);
  }
  const std::string parent = ParentDir(path);
  if (parent != path && parent != "/" && parent != ".") MakeStoreDirs(parent);
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) Fail("make the folder", path);
}

// O_EXCL fails if the file exists. A throw after the create leaves the file behind, holding
// whatever was written.
void WriteSyncedFile(const std::string& path, std::string_view bytes) {
  TFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.Get() < 0) Fail("create", path);
  Step();
  WriteAll(fd.Get(), bytes, path);
  Step();
  if (::fsync(fd.Get()) != 0) Fail("sync", path);
  Step();
}

// O_DIRECTORY makes the open fail on anything that is not a directory.
void SyncDir(const std::string& path) {
  TFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Get() < 0) Fail("open the folder", path);
  if (::fsync(fd.Get()) != 0) Fail("sync the folder", path);
  Step();
}

// For example, "tmp/a" to "new/a" syncs "new" and then "tmp". Within one directory, only one sync
// runs.
void RenameSynced(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) Fail("rename", from + " to " + to);
  Step();
  SyncDir(ParentDir(to));
  if (ParentDir(from) != ParentDir(to)) SyncDir(ParentDir(from));
}

// A missing file returns false without a step or a directory sync.
bool RemoveSynced(const std::string& path) {
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return false;
    Fail("remove", path);
  }
  Step();
  SyncDir(ParentDir(path));
  return true;
}

// Reads in 64 KiB chunks until read returns 0, retrying on EINTR.
std::string ReadStoreFile(const std::string& path) {
  TFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) Fail("open", path);
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("read", path);
    if (n == 0) return content;
    content.append(buffer, static_cast<size_t>(n));
  }
}

// Skipping leading dots drops "." and ".." as well as every hidden name. Sorting is bytewise.
std::vector<std::string> ListStoreDir(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) {
    if (errno == ENOENT) return names;
    Fail("read the folder", path);
  }
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// Any stat failure returns false, not only a missing file. The outputs are then left unchanged.
bool StatStoreFile(const std::string& path, int64_t& modified, int64_t& size) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  modified = st.st_mtime;
  size = st.st_size;
  return true;
}

// The static atomic counter separates names made within one microsecond by different threads. With
// 100 s, 42 µs, pid 7, counter 1 and random 0xabc, the name starts "100.M000042P7Q1R00000abc.".
std::string UniqueStoreName() {
  static std::atomic<unsigned> counter{0};
  timeval now{};
  ::gettimeofday(&now, nullptr);
  char host[256] = "localhost";
  ::gethostname(host, sizeof host - 1);
  std::string safeHost;
  // For example, host "a/b:c" becomes "a\057b\072c".
  for (const char* p = host; *p != '\0'; ++p) {
    if (*p == '/')
      safeHost += "\\057";
    else if (*p == ':')
      safeHost += "\\072";
    else
      safeHost += *p;
  }
  std::random_device random;
  return Format("%lld.M%06ldP%dQ%uR%08x.", static_cast<long long>(now.tv_sec),
                static_cast<long>(now.tv_usec), static_cast<int>(::getpid()), ++counter,
                static_cast<unsigned>(random())) +
         safeHost;
}
