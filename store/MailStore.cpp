/*
 * Keeps the mail folders under one root: sent, failed and drafts maildirs and an outbox.
 * Construction creates them and cleans drafts and outbox, using the outbox's clock. The drafts
 * folder keeps one current draft: a save delivers a new file and then removes the earlier ones,
 * and a load reads the last path listed.
 */
#include "store/MailStore.h"

#include <cstdlib>
#include <vector>

#include "store/StoreFiles.h"

namespace {

// The draft files in cur/, oldest first: a delivery name starts with its time (seconds, then
// microseconds in six digits), so the order of the names is the order of the saves.
std::vector<std::string> DraftPaths(const TMaildir& drafts) {
  std::vector<std::string> paths;
  for (const std::string& name : ListStoreDir(drafts.Cur()))
    paths.push_back(drafts.Cur() + "/" + name);
  return paths;
}

}  // namespace

std::string DefaultStoreRoot() {
  const char* data = std::getenv("XDG_DATA_HOME");
  // Only an absolute value is used. When HOME is also unset, the root becomes
  // "/.local/share/hongyan".
  if (data != nullptr && *data == '/') return std::string(data) + "/hongyan";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.local/share/hongyan";
}

std::string StreamBytes(TStream& source) {
  std::string bytes(static_cast<size_t>(source.Size()), '\0');
  // The buffer is sized from Size() before rewinding, and the stream is left positioned at its
  // end.
  source.SetPosition(0);
  source.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

TMailStore::TMailStore(std::string root, TStoreClock clock)
    : root_(std::move(root)),
      sent_(root_ + "/sent"),
      failed_(root_ + "/failed"),
      drafts_(root_ + "/drafts"),
      outbox_(root_, std::move(clock)) {
  for (const TMaildir* folder : {&sent_, &failed_, &drafts_}) folder->Create();
  TMaildir(root_ + "/outbox").Create();
  // The folders must exist before they are cleaned.
  drafts_.Clean(outbox_.Now());
  outbox_.Clean();
}

std::string TMailStore::SaveSent(std::string_view message) {
  return sent_.Deliver(UniqueStoreName(), StoredLineEnds(message), ":2,S");
}

void TMailStore::SaveDraft(std::string_view message) {
  const std::vector<std::string> earlier = DraftPaths(drafts_);
  const std::string saved = drafts_.Deliver(UniqueStoreName(), StoredLineEnds(message), ":2,DS");
  // The earlier drafts are listed before the new one is delivered and removed only after it is
  // delivered, so a failing save leaves the previous draft in place.
  for (const std::string& path : earlier) {
    if (path != saved) RemoveSynced(path);
  }
}

std::optional<std::string> TMailStore::LoadDraft() const {
  const std::vector<std::string> paths = DraftPaths(drafts_);
  if (paths.empty()) return std::nullopt;
  // The stored line ends are converted back to wire line ends.
  return WireLineEnds(ReadStoreFile(paths.back()));
}

void TMailStore::DeleteDraft() {
  for (const std::string& path : DraftPaths(drafts_)) RemoveSynced(path);
}
