// The folders and the delivery rule: where the store lives, what a message file holds, sent
// copies, the one draft, and the clean-up of what an interrupted write left behind.

#include <gtest/gtest.h>
#include <sys/time.h>

#include "StoreFixture.h"
#include "platform/Streams.h"
#include "store/Maildir.h"

namespace {

TEST(StoreLineEnds, EveryLineEndIsOneLfOnDiskAndCrLfOnTheWire) {
  const struct {
    const char* name;
    std::string message;
    std::string stored;
  } cases[] = {
      {"CR LF", "Subject: a\r\n\r\nbody\r\n", "Subject: a\n\nbody\n"},
      {"already LF", "Subject: a\n\nbody\n", "Subject: a\n\nbody\n"},
      {"lone CR", "a\rb\r", "a\nb\n"},
      {"CR CR LF is two line ends", "a\r\r\nb", "a\n\nb"},
      {"LF CR is two line ends", "a\n\rb", "a\n\nb"},
      {"leading dots are not stuffed", "x\r\n.\r\n..two\r\n", "x\n.\n..two\n"},
      {"no final line end", "last line", "last line"},
      {"8-bit and NUL bytes kept", std::string("\xA4\xA4\0\xFF\r\n", 6),
       std::string("\xA4\xA4\0\xFF\n", 5)},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StoredLineEnds(c.message), c.stored);
    std::string wire = c.stored;
    // Builds the expected wire form by putting a CR before each LF. After an insert at `at` the LF
    // has moved to at+1, so the next search starts at at+2. For example, "a\nb" becomes "a\r\nb"
    // and the search resumes at index 3.
    for (size_t at = wire.find('\n'); at != std::string::npos; at = wire.find('\n', at + 2))
      wire.insert(at, "\r");
    EXPECT_EQ(WireLineEnds(c.stored), wire);
    // Converting to the wire form and back gives the stored bytes again, so the two conversions
    // are inverses on stored text.
    EXPECT_EQ(StoredLineEnds(WireLineEnds(c.stored)), c.stored);
  }
}

TEST_F(StoreTest, TheRootFollowsXdgDataHomeOrFallsBackToHome) {
  // The first expectation depends on the fixture's environment, which roots the store at
  // dir_/data.
  EXPECT_EQ(DefaultStoreRoot(), dir_ + "/data/hongyan");
  Keep("HOME", dir_ + "/home");
  // A relative XDG_DATA_HOME is ignored like an empty one, and the root falls back to HOME's
  // .local/share.
  Keep("XDG_DATA_HOME", "relative/not/allowed");
  EXPECT_EQ(DefaultStoreRoot(), dir_ + "/home/.local/share/hongyan");
  Keep("XDG_DATA_HOME", "");
  EXPECT_EQ(DefaultStoreRoot(), dir_ + "/home/.local/share/hongyan");
}

TEST_F(StoreTest, OpeningMakesTheFourMaildirsPrivate) {
  OpenStore();
  for (const char* folder : {"outbox", "sent", "failed", "drafts"}) {
    for (const char* sub : {"", "/tmp", "/new", "/cur"}) {
      const std::string path = DefaultStoreRoot() + "/" + folder + sub;
      // Each maildir and its tmp, new and cur subfolders must be mode 0700.
      EXPECT_EQ(Mode(path), 0700) << path;
    }
  }
}

TEST_F(StoreTest, ASentCopyIsTheWholeMessageInCurMarkedSeenAndNothingInTmp) {
  auto store = OpenStore();
  const std::string message =
      "Date: Tue, 15 Dec 2026 09:30:00 +0800\r\nMessage-ID: <1@x>\r\nBcc: boss@hidden.tw\r\n"
      "\r\n.leading dot\r\n";
  TMemoryStream written;  // as the message writer leaves it
  written.WriteBuffer(message.data(), static_cast<int64_t>(message.size()));
  // The bytes are taken from a memory stream, as the message writer leaves them.
  const std::string path = store->SaveSent(StreamBytes(written));
  EXPECT_EQ(ParentDir(path), DefaultStoreRoot() + "/sent/cur");
  // The ":2,S" suffix marks the copy as seen, and it is delivered straight into cur rather than
  // new.
  EXPECT_EQ(path.substr(path.size() - 4), ":2,S");
  // On disk the line ends are LF; the Bcc header and the leading-dot line are kept unchanged.
  EXPECT_EQ(ReadStoreFile(path), StoredLineEnds(message));
  EXPECT_EQ(WireLineEnds(ReadStoreFile(path)), message);
  EXPECT_EQ(Mode(path), 0600);
  EXPECT_TRUE(Names("sent/tmp").empty());
  EXPECT_TRUE(Names("sent/new").empty());
  // Two copies in one second get two names.
  const std::string second = store->SaveSent(message);
  EXPECT_NE(second, path);
  EXPECT_EQ(Names("sent/cur").size(), 2u);
}

TEST_F(StoreTest, ThereIsOneDraftAndTheNewestWins) {
  auto store = OpenStore();
  EXPECT_FALSE(store->LoadDraft().has_value());
  // The first draft is saved with LF line ends; LoadDraft still returns the second one with CRLF,
  // in wire form.
  store->SaveDraft("Subject: first\n\none\n");
  store->SaveDraft("Subject: second\r\n\r\ntwo\r\n");
  EXPECT_EQ(Names("drafts/cur").size(), 1u);
  EXPECT_EQ(store->LoadDraft(), "Subject: second\r\n\r\ntwo\r\n");
  const std::string name = Names("drafts/cur").front();
  // Drafts are flagged ":2,DS".
  EXPECT_EQ(name.substr(name.size() - 5), ":2,DS");

  // A stop between the new draft's rename and the old one's removal leaves two: the newer is
  // taken, and the next save leaves one again.
  TMaildir(DefaultStoreRoot() + "/drafts").Deliver(UniqueStoreName(), "Subject: third\n", ":2,DS");
  EXPECT_EQ(Names("drafts/cur").size(), 2u);
  EXPECT_EQ(store->LoadDraft(), "Subject: third\r\n");
  store->SaveDraft("Subject: fourth\n");
  EXPECT_EQ(Names("drafts/cur").size(), 1u);
  EXPECT_EQ(store->LoadDraft(), "Subject: fourth\r\n");

  store->DeleteDraft();
  EXPECT_TRUE(Names("drafts/cur").empty());
  EXPECT_FALSE(store->LoadDraft().has_value());
  // Deleting a draft that is not there does not throw.
  store->DeleteDraft();  // nothing to delete is not an error
}

// Leaves a file in `folder`/tmp as a writer stopped midway would, last changed `age` seconds
// before `now`.
void LeaveTmpFile(const std::string& path, int64_t now, int64_t age) {
  WriteSyncedFile(path, "Subject: half");
  // Both the access time and the modification time are set to `age` seconds before `now`.
  const timeval times[2] = {{static_cast<time_t>(now - age), 0},
                            {static_cast<time_t>(now - age), 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

TEST_F(StoreTest, OpeningRemovesTmpLeftoversOlderThan36Hours) {
  OpenStore();
  const std::string root = DefaultStoreRoot();
  const int64_t hour = 3600;
  // 37 hours is past the 36-hour limit; the 35-hour and 1-second files are younger and must stay.
  LeaveTmpFile(root + "/sent/tmp/old", now_, 37 * hour);
  LeaveTmpFile(root + "/drafts/tmp/old", now_, 37 * hour);
  LeaveTmpFile(root + "/failed/tmp/old", now_, 37 * hour);
  LeaveTmpFile(root + "/outbox/tmp/old", now_, 37 * hour);
  LeaveTmpFile(root + "/outbox/tmp/young", now_, 35 * hour);  // may be a delivery under way
  LeaveTmpFile(root + "/sent/tmp/young", now_, 1);
  OpenStore();
  EXPECT_TRUE(Names("drafts/tmp").empty());
  EXPECT_TRUE(Names("failed/tmp").empty());
  EXPECT_EQ(Names("outbox/tmp"), std::vector<std::string>{"young"});
  EXPECT_EQ(Names("sent/tmp"), std::vector<std::string>{"young"});
}

TEST_F(StoreTest, AFileWhereAFolderShouldBeIsAClearError) {
  // The root is created first so that only the file standing in for sent/ is wrong, and the error
  // must name that path.
  MakeStoreDirs(dir_ + "/data/hongyan");
  WriteSyncedFile(dir_ + "/data/hongyan/sent", "not a folder");
  try {
    OpenStore();
    ADD_FAILURE() << "opened";
  } catch (const EStoreError& error) {
    EXPECT_NE(error.Message().find("/data/hongyan/sent"), std::string::npos) << error.Message();
  }
}

}  // namespace
