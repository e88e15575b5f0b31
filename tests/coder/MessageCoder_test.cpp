// Attachment encoders and their registry: line layout, framing, one write per line, files that
// cannot be opened, and the multipart content type.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "EncoderTestSupport.h"
#include "coder/IdMessageCoder.h"
#include "coder/IdMessageCoderMIME.h"
#include "coder/IdMessageCoderUUE.h"
#include "coder/IdMessageEncoderList.h"

namespace {

std::unique_ptr<TIdMessageEncoder> MakeEncoder(const std::string& name) {
  return TIdMessageEncoderList::FindEncoderInfo(name)->WriterClass()(nullptr);
}

// Encodes `bytes` from a file with the named encoder; answers the writes as they came.
std::vector<std::string> EncodeFile(const std::string& encoding, const std::string& bytes,
                                    const std::string& filename = "data.bin") {
  TempDir dir;
  const std::string path = dir.WriteFile("source.bin", bytes);
  std::unique_ptr<TIdMessageEncoder> encoder = MakeEncoder(encoding);
  encoder->SetFilename(filename);
  RecordingStream dest;
  encoder->WriteEncodedFile(path, dest);
  return dest.writes;
}

std::string Join(const std::vector<std::string>& parts) {
  std::string all;
  for (const std::string& p : parts) all += p;
  return all;
}

// ---- registry ----

TEST(EncoderRegistryTest, BuiltInsAreFoundWithoutRegardToCase) {
  struct Case {
    const char* name;
    const char* writerClass;
  };
  for (const Case& c :
       {Case{"MIME", "TIdMessageEncoderMIME"}, Case{"mime", "TIdMessageEncoderMIME"},
        Case{"Uue", "TIdMessageEncoderUUE"}, Case{"xxe", "TIdMessageEncoderXXE"}}) {
    EXPECT_EQ(MakeEncoder(c.name)->ClassName(), c.writerClass) << c.name;
  }
  EXPECT_EQ(TIdMessageEncoderList::FindEncoderInfo("mime"),
            TIdMessageEncoderList::FindEncoderInfo("MIME"));
}

TEST(EncoderRegistryTest, UnknownNameFailsWithTheName) {
  for (const char* name : {"BASE64", "", "MIME "}) {
    EXPECT_THAT([&] { TIdMessageEncoderList::FindEncoderInfo(name); },
                ::testing::ThrowsMessage<EIdException>(
                    ::testing::StrEq(std::string("Message encoder not found: ") + name)))
        << "found " << name;
  }
}

class CountingInfo : public TIdMessageEncoderInfo {
 public:
  explicit CountingInfo(std::string tag) : tag_(std::move(tag)) {}
  void PrepareContentType(const TIdMessagePartCounts&, std::string& contentType) const override {
    contentType = tag_;
  }

 private:
  std::string tag_;
};

TEST(EncoderRegistryTest, RegisteredNamesAreAppendedAndTheFirstWins) {
  TIdMessageEncoderList::RegisterEncoderInfo("X-Test-Encoding",
                                             std::make_unique<CountingInfo>("first"));
  TIdMessageEncoderList::RegisterEncoderInfo("x-test-encoding",
                                             std::make_unique<CountingInfo>("second"));
  std::string contentType;
  TIdMessageEncoderList::FindEncoderInfo("X-TEST-ENCODING")->PrepareContentType({}, contentType);
  EXPECT_EQ(contentType, "first");
  // The built-ins stay as they were.
  EXPECT_EQ(MakeEncoder("MIME")->ClassName(), "TIdMessageEncoderMIME");
}

TEST(PrepareContentTypeTest, FirstMatchingCountDecides) {
  struct Case {
    TIdMessagePartCounts counts;
    const char* expected;
  };
  const std::string unchanged = "text/plain; charset=big5";
  for (const Case& c : {
           Case{{1, 1, 0},
                "multipart/related; type=\"multipart/alternative\"; "
                "boundary=\"=_NextPart_2relrfksadvnqjwxtw3nerasdf\""},
           Case{{1, 3, 2},
                "multipart/related; type=\"multipart/alternative\"; "
                "boundary=\"=_NextPart_2relrfksadvnqjwxtw3nerasdf\""},
           Case{{0, 2, 2}, "multipart/mixed; boundary=\"=_NextPart_2rfkjwxtsadvnqw3nerasdf\""},
           Case{{0, 0, 1},
                "multipart/alternative; boundary=\"=_NextPart_2rfkjwxtsadvnqw3nerasdf\""},
           Case{{0, 0, 0}, "text/plain; charset=big5"},
       }) {
    std::string contentType = unchanged;
    TIdMessageEncoderList::FindEncoderInfo("MIME")->PrepareContentType(c.counts, contentType);
    EXPECT_EQ(contentType, c.expected);
    for (const char* other : {"UUE", "XXE"}) {
      std::string untouched = unchanged;
      TIdMessageEncoderList::FindEncoderInfo(other)->PrepareContentType(c.counts, untouched);
      EXPECT_EQ(untouched, unchanged) << other;
    }
  }
}

// ---- "MIME" ----

// Files of awkward sizes: every line is one write of 76 characters and CR LF but the last, which
// holds 4 characters per 3 bytes left; Python decodes the whole back byte for byte.
TEST(MIMEMessageEncoderTest, LinesOf76CharactersDecodeBack) {
  for (size_t size : {1u, 2u, 3u, 56u, 57u, 58u, 114u, 4096u, 58368u, 58369u, 200000u}) {
    const std::string bytes = RandomBytes(size, static_cast<uint32_t>(size));
    const std::vector<std::string> writes = EncodeFile("MIME", bytes);
    ASSERT_EQ(writes.size(), (size + 56) / 57) << size;
    for (size_t i = 0; i < writes.size(); ++i) {
      const std::string& w = writes[i];
      ASSERT_GE(w.size(), 2u);
      EXPECT_EQ(w.substr(w.size() - 2), "\r\n");
      const size_t expected = i + 1 < writes.size() ? 76 : (size - 57 * i + 2) / 3 * 4;
      ASSERT_EQ(w.size() - 2, expected) << "size " << size << " line " << i;
    }
    EXPECT_EQ(IndependentDecode("base64", Join(writes)), bytes) << size;
  }
}

TEST(MIMEMessageEncoderTest, EmptyFileWritesNothing) {
  EXPECT_TRUE(EncodeFile("MIME", "").empty());
}

TEST(MIMEMessageEncoderTest, FiftyEightBytesGiveAShortPaddedLine) {
  const std::vector<std::string> writes = EncodeFile("MIME", RandomBytes(58, 1));
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].size(), 78u);
  EXPECT_EQ(writes[1].size(), 6u);
  EXPECT_EQ(writes[1].substr(2), "==\r\n");
}

// The encoder starts from the first byte wherever the source stands, and reads sources that
// deliver a few bytes per read as it reads files.
TEST(MIMEMessageEncoderTest, ReadsFromTheStartAndCopesWithShortReads) {
  const std::string bytes = RandomBytes(1000, 42);
  TIdReadMemoryStream whole(bytes.data(), 1000);
  whole.SetPosition(500);
  RecordingStream expected;
  TIdMessageEncoderMIME().WriteEncoded(whole, expected);

  TrickleStream trickle(bytes, 10);
  RecordingStream got;
  TIdMessageEncoderMIME().WriteEncoded(trickle, got);
  EXPECT_EQ(got.writes, expected.writes);
  EXPECT_EQ(IndependentDecode("base64", got.All()), bytes);
}

// A file that holds fewer bytes than its size said when encoding began: what is there is written,
// with padding only at the end, and no empty lines.
TEST(MIMEMessageEncoderTest, SourceEndingEarlyGivesWhatItHeld) {
  const std::string bytes = RandomBytes(100, 8);
  TrickleStream cut(bytes, 7, 400);
  RecordingStream dest;
  TIdMessageEncoderMIME().WriteEncoded(cut, dest);
  ASSERT_EQ(dest.writes.size(), 2u);
  EXPECT_EQ(IndependentDecode("base64", dest.All()), bytes);
}

// ---- "UUE" and "XXE" ----

TEST(UUMessageEncoderTest, Framing) {
  struct Case {
    const char* encoding;
    size_t size;
    std::vector<std::string> framing;  // begin line, then the closing lines
    char lengthChar;                   // of the first encoded line
  };
  for (const Case& c : {
           Case{"UUE", 0, {"begin 660 data.bin\r\n", "`\r\nend\r\n"}, 0},
           Case{"XXE", 0, {"begin 660 data.bin\r\n", "+\r\nend\r\n"}, 0},
           Case{"UUE", 45, {"begin 660 data.bin\r\n", "`\r\nend\r\n"}, 'M'},
           Case{"XXE", 45, {"begin 660 data.bin\r\n", "+\r\nend\r\n"}, 'h'},
           Case{"UUE", 14, {"begin 660 data.bin\r\n", "`\r\nend\r\n"}, '.'},
       }) {
    const std::vector<std::string> writes = EncodeFile(c.encoding, RandomBytes(c.size, 2));
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes.front(), c.framing[0]) << c.encoding;
    EXPECT_EQ(writes.back(), c.framing[1]) << c.encoding;
    if (c.size == 0) {
      EXPECT_EQ(writes.size(), 2u);
    } else {
      ASSERT_EQ(writes.size(), 3u);
      EXPECT_EQ(writes[1][0], c.lengthChar);
      EXPECT_EQ(writes[1].size(), 1 + (c.size + 2) / 3 * 4 + 2);
    }
  }
}

TEST(UUMessageEncoderTest, PermissionCodeAndFileName) {
  TempDir dir;
  const std::string path = dir.WriteFile("x", "abc");
  struct Case {
    int32_t permission;
    std::string filename;
    std::string beginLine;
  };
  for (const Case& c : {Case{644, "my report.txt", "begin 644 my report.txt\r\n"},
                        Case{660, "\xA4\xA4\xA4\xE5.doc", "begin 660 \xA4\xA4\xA4\xE5.doc\r\n"},
                        Case{660, "", "begin 660 \r\n"},
                        // A name must not break the begin line apart (or end the message early).
                        Case{660, "a\r\n.\r\nb", "begin 660 a__.__b\r\n"}}) {
    TIdMessageEncoderUUE encoder;
    encoder.SetPermissionCode(c.permission);
    encoder.SetFilename(c.filename);
    RecordingStream dest;
    encoder.WriteEncodedFile(path, dest);
    ASSERT_FALSE(dest.writes.empty());
    EXPECT_EQ(dest.writes[0], c.beginLine);
  }
}

// Sizes around the 45-byte line and the read block; every line is one write, Python decodes back.
TEST(UUMessageEncoderTest, LinesOf45BytesDecodeBack) {
  for (const char* encoding : {"UUE", "XXE"}) {
    for (size_t size : {1u, 2u, 3u, 44u, 45u, 46u, 90u, 4096u, 46080u, 46081u, 100000u}) {
      const std::string bytes = RandomBytes(size, static_cast<uint32_t>(size) + 1);
      std::vector<std::string> writes = EncodeFile(encoding, bytes);
      ASSERT_EQ(writes.size(), (size + 44) / 45 + 2) << encoding << " " << size;
      const std::vector<std::string> body(writes.begin() + 1, writes.end() - 1);
      for (size_t i = 0; i + 1 < body.size(); ++i) {
        ASSERT_EQ(body[i].size(), 63u) << encoding << " " << size << " line " << i;
        ASSERT_EQ(body[i][0], encoding[0] == 'U' ? 'M' : 'h');
      }
      const std::string mode = encoding[0] == 'U' ? "uu" : "xx";
      EXPECT_EQ(IndependentDecode(mode, Join(body)), bytes) << encoding << " " << size;
    }
  }
}

TEST(UUMessageEncoderTest, SourceEndingEarlyStillCloses) {
  const std::string bytes = RandomBytes(50, 4);
  TrickleStream cut(bytes, 3, 500);
  RecordingStream dest;
  TIdMessageEncoderXXE encoder;
  encoder.SetFilename("cut.bin");
  encoder.WriteEncoded(cut, dest);
  ASSERT_EQ(dest.writes.size(), 4u);
  EXPECT_EQ(dest.writes.back(), "+\r\nend\r\n");
  EXPECT_EQ(IndependentDecode("xx", dest.writes[1] + dest.writes[2]), bytes);
}

// ---- files ----

TEST(WriteEncodedFileTest, MissingFileFailsBeforeAnythingIsWritten) {
  TempDir dir;
  for (const char* encoding : {"MIME", "UUE", "XXE"}) {
    for (const std::string& path : {dir.Path() + "/no such file.pdf", dir.Path()}) {
      std::unique_ptr<TIdMessageEncoder> encoder = MakeEncoder(encoding);
      encoder->SetFilename("x");
      RecordingStream dest;
      EXPECT_THAT([&] { encoder->WriteEncodedFile(path, dest); },
                  ::testing::ThrowsMessage<EIdFileOpenError>(::testing::HasSubstr(path)))
          << encoding;
      EXPECT_TRUE(dest.writes.empty()) << encoding;
    }
  }
}

// A destination that, at its first write, checks whether another opener of the file could take
// an exclusive lock on it, as a program that writes the file would.
class LockProbeStream : public RecordingStream {
 public:
  explicit LockProbeStream(std::string path) : path_(std::move(path)) {}
  int64_t Write(const void* buffer, int64_t count) override {
    if (writes.empty()) {
      const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
      othersMayLock = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
      if (fd >= 0) ::close(fd);
    }
    return RecordingStream::Write(buffer, count);
  }
  bool othersMayLock = false;

 private:
  std::string path_;
};

// The file is read without keeping others from reading or writing it meanwhile.
TEST(WriteEncodedFileTest, FileStaysOpenToOthers) {
  TempDir dir;
  const std::string path = dir.WriteFile("shared.bin", RandomBytes(100, 9));
  for (const char* encoding : {"MIME", "UUE"}) {
    LockProbeStream dest(path);
    MakeEncoder(encoding)->WriteEncodedFile(path, dest);
    ASSERT_FALSE(dest.writes.empty());
    EXPECT_TRUE(dest.othersMayLock) << encoding;
  }
}

// A destination that fails part-way: the failure passes through as raised.
class FailingStream : public TStream {
 public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t count) override {
    if (++writes_ > 3) throw EWriteError("Stream write error");
    return count;
  }
  int64_t Seek(int64_t, TSeekOrigin) override { return 0; }

 private:
  int writes_ = 0;
};

TEST(WriteEncodedFileTest, DestinationFailurePassesThrough) {
  TempDir dir;
  const std::string path = dir.WriteFile("big.bin", RandomBytes(10000, 6));
  for (const char* encoding : {"MIME", "UUE"}) {
    std::unique_ptr<TIdMessageEncoder> encoder = MakeEncoder(encoding);
    FailingStream dest;
    EXPECT_THROW(encoder->WriteEncodedFile(path, dest), EWriteError) << encoding;
  }
}

// Not a regular file: refused at once (a FIFO with no writer is never waited on), before anything
// is written.
TEST(WriteEncodedFileTest, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
  TempDir dir;
  const std::string fifo = dir.Path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/null")}) {
    std::unique_ptr<TIdMessageEncoder> encoder = MakeEncoder("MIME");
    RecordingStream dest;
    EXPECT_THAT([&] { encoder->WriteEncodedFile(path, dest); },
                ::testing::ThrowsMessage<EIdFileOpenError>(::testing::HasSubstr("not a regular")))
        << path;
    EXPECT_TRUE(dest.writes.empty()) << path;
  }
}

// A file whose size says 0 but that has content (as the files of /proc) is read to its end.
TEST(WriteEncodedFileTest, AFileIsReadToItsEndWhateverSizeItStates) {
  const std::string path = "/proc/self/cmdline";
  std::ifstream in(path, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(content.empty());
  RecordingStream dest;
  MakeEncoder("MIME")->WriteEncodedFile(path, dest);
  EXPECT_EQ(IndependentDecode("base64", dest.All()), content);
}

// A destination that changes the source file at its first write, as another program might while
// the attachment is sent.
class ChangingStream : public RecordingStream {
 public:
  ChangingStream(std::string path, std::function<void(const std::string&)> change)
      : path_(std::move(path)), change_(std::move(change)) {}
  int64_t Write(const void* buffer, int64_t count) override {
    if (writes.empty()) change_(path_);
    return RecordingStream::Write(buffer, count);
  }

 private:
  std::string path_;
  std::function<void(const std::string&)> change_;
};

TEST(WriteEncodedFileTest, AFileThatChangesWhileItIsReadIsReported) {
  const struct {
    const char* name;
    std::function<void(const std::string&)> change;
  } cases[] = {
      {"cut short", [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 10), 0); }},
      {"grown",
       [](const std::string& path) {
         std::ofstream(path, std::ios::app | std::ios::binary) << "more";
       }},
      {"rewritten in place",
       [](const std::string& path) {
         std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(-5, std::ios::end);
         file << "xxxxx";
         // The same second on a coarse clock would hide the change: move the time on.
         const timespec times[2] = {{0, UTIME_OMIT}, {4000000000, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
       }},
  };
  for (const auto& c : cases) {
    for (const char* encoding : {"MIME", "UUE"}) {
      SCOPED_TRACE(std::string(c.name) + " " + encoding);
      TempDir dir;
      const std::string path = dir.WriteFile("moving.bin", RandomBytes(200000, 3));
      ChangingStream dest(path, c.change);
      EXPECT_THAT([&] { MakeEncoder(encoding)->WriteEncodedFile(path, dest); },
                  ::testing::ThrowsMessage<EIdFileChangedError>(::testing::HasSubstr(path)));
      EXPECT_FALSE(dest.writes.empty());
    }
  }
}

}  // namespace
