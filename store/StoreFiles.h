#pragma once
// The file-system steps the mail store is made of: directories made on demand with mode 700, a file
// written and synced to disk, a rename followed by a sync of the directories it touched, a whole
// file read back. Each step that changes the disk calls the step hook afterwards, so that a test
// can stop the process between any two steps and look at what is left.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Exceptions.h"

// A store operation that the file system refused; the message names the path and the reason.
class EStoreError : public Exception {
 public:
  using Exception::Exception;
};

// Called after every step that changes the disk (a write, a sync, a rename, a removal). Tests set
// it, before any store is used, to stop the process at a chosen step; it is unset otherwise.
using TStoreStepHook = void (*)();
void SetStoreStepHook(TStoreStepHook hook);

// Makes `path` and any missing parent with mode 700; an existing directory is left as it is.
void MakeStoreDirs(const std::string& path);

// Writes `bytes` into a new file `path` (mode 600; it must not exist) and syncs it to disk.
void WriteSyncedFile(const std::string& path, std::string_view bytes);

// Renames `from` to `to` (replacing `to`), then syncs the directory of each.
void RenameSynced(const std::string& from, const std::string& to);

// Removes `path` and syncs its directory; false when it did not exist.
bool RemoveSynced(const std::string& path);

// Syncs the directory `path` (the record of renames and removals inside it).
void SyncDir(const std::string& path);

// The whole content of the file `path`; EStoreError when it cannot be read.
std::string ReadStoreFile(const std::string& path);

// The names in directory `path` that do not start with '.', sorted; none when it does not exist.
std::vector<std::string> ListStoreDir(const std::string& path);

// The file's last change (seconds since the epoch) and size; false when it does not exist.
bool StatStoreFile(const std::string& path, int64_t& modified, int64_t& size);

// A name no other delivery uses, as the Maildir convention makes it: seconds, microseconds,
// process, a counter and random bits, then the host name ('/' and ':' written as \057 and \072).
std::string UniqueStoreName();

// The directory part of `path` (all before its last '/').
std::string ParentDir(const std::string& path);
