#pragma once
// One reply of a text protocol (a three-digit code with one or more lines of text), the set of
// reply codes a command accepts, and the failure raised for a reply outside that set.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/Component.h"
#include "platform/Exceptions.h"
#include "platform/StringList.h"

// `text` without the bytes 0 to 32 at both ends, as reply lines and codes are read.
std::string TrimReplyText(const std::string& text);

// The codes a command accepts. Empty means any code.
class TIdReplyCodes {
 public:
  TIdReplyCodes() = default;
  TIdReplyCodes(std::initializer_list<int16_t> codes) : codes_(codes) {}

  bool Empty() const { return codes_.empty(); }
  bool Contains(int16_t code) const;
  // Whether the set accepts `code`: always when empty.
  bool Accepts(int16_t code) const { return Empty() || Contains(code); }
  void Add(int16_t code) { codes_.push_back(code); }
  const std::vector<int16_t>& Codes() const { return codes_; }

 private:
  std::vector<int16_t> codes_;
};

// A reply whose code the command does not accept. The message is the reply's lines, each followed
// by CR LF.
class EIdProtocolReplyError : public EIdException {
 public:
  EIdProtocolReplyError(int replyCode, std::string message)
      : EIdException(std::move(message)), replyCode_(replyCode) {}
  int ReplyCode() const { return replyCode_; }

 private:
  int replyCode_;
};

// A reply that breaks the form of replies: a code that is not three digits from 200 to 599 at
// the very start of its first line, or a reply longer than a client takes (IdMaxReplyLines lines,
// IdMaxReplyBytes bytes). ReplyCode is 0: the server named no code that could be trusted.
// Its message is the reply's text as RaiseReplyError gives it (the reason alone when no reply
// was read whole); Reason says what is wrong with it.
class EIdMalformedReply : public EIdProtocolReplyError {
 public:
  EIdMalformedReply(std::string reason, std::string message)
      : EIdProtocolReplyError(0, std::move(message)), reason_(std::move(reason)) {}
  const std::string& Reason() const { return reason_; }

 private:
  std::string reason_;
};

// The most lines, and bytes, one reply may take, blank lines and line ends included.
constexpr int IdMaxReplyLines = 1000;
constexpr int64_t IdMaxReplyBytes = 1 << 20;

// Whether `line` (a reply's first line as read, before any trimming) starts with a well-formed
// code: three digits, the first 2 to 5, then the end of the line, a space or a hyphen.
bool IsWellFormedReplyStart(const std::string& line);

// One server reply: its code as a number and as it was read, and its lines without their code.
class TIdRFCReply : public TCollectionItem {
 public:
  TIdRFCReply() = default;
  std::string ClassName() const override { return "TIdRFCReply"; }

  void Clear();

  int NumericCode() const { return numericCode_; }
  // Stores the code; a code above 0 also becomes TextCode's decimal text.
  void SetNumericCode(int code);
  const std::string& TextCode() const { return textCode_; }
  // Stores the text; a non-empty text also sets NumericCode to the integer it spells, or 0.
  void SetTextCode(const std::string& code);
  const TStringList& Text() const { return text_; }
  TStringList& Text() { return text_; }
  void SetText(const TStringList& lines) { text_ = lines; }

  // Fills the record from a reply's lines: the code from the first line's first four characters
  // (without a trailing hyphen), each line's text from its fifth character on.
  void ParseReplyLines(const TStringList& lines);

  void Assign(const TPersistent& source) override;

 private:
  int numericCode_ = 0;
  TStringList text_;
  std::string textCode_;
};
