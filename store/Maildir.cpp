/*
 * Converts line ends between the stored LF form and the wire CR LF form, and carries out a Maildir
 * write: Deliver writes into tmp/, syncs, then renames into new/ or cur/, and Clean later removes
 * tmp/ files left by writes that never reached the rename.
 */
#include "store/Maildir.h"

#include "store/StoreFiles.h"

std::string StoredLineEnds(std::string_view message) {
  std::string stored;
  stored.reserve(message.size());
  for (size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    // A CR is a line end on its own and takes a following LF with it: "a\r\nb\rc\n" becomes
    // "a\nb\nc\n".
    if (c == '\r') {
      stored += '\n';
      if (i + 1 < message.size() && message[i + 1] == '\n') ++i;
    } else {
      stored += c;
    }
  }
  return stored;
}

std::string WireLineEnds(std::string_view stored) {
  std::string wire;
  wire.reserve(stored.size() + stored.size() / 40);
  for (const char c : stored) {
    if (c == '\n') wire += '\r';
    wire += c;
  }
  return wire;
}

void TMaildir::Create() const {
  MakeStoreDirs(Tmp());
  MakeStoreDirs(New());
  MakeStoreDirs(Cur());
}

std::string TMaildir::Deliver(const std::string& name, std::string_view stored,
                              const std::string& flags) const {
  Create();
  const std::string tmp = Tmp() + "/" + name;
  // Empty flags deliver into new/; any flags mean cur/, with the flags appended to the name.
  std::string target = flags.empty() ? New() + "/" + name : Cur() + "/" + name + flags;
  try {
    WriteSyncedFile(tmp, stored);
    RenameSynced(tmp, target);
  } catch (const EStoreError&) {
    try {
      RemoveSynced(tmp);
    } catch (const EStoreError&) {
      // The first failure is the one to report; the file left in tmp/ goes with Clean.
    }
    throw;
  }
  return target;
}

void TMaildir::Clean(int64_t now) const {
  for (const std::string& name : ListStoreDir(Tmp())) {
    int64_t modified = 0;
    int64_t size = 0;
    const std::string path = Tmp() + "/" + name;
    // A file whose stat fails is left alone; with now at 200000 the cutoff is 200000 - 129600 =
    // 70400.
    if (StatStoreFile(path, modified, size) && modified < now - kStoreTmpLifetime)
      RemoveSynced(path);
  }
}
