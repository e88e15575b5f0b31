#include "message/IdMessage.h"

#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <random>

#include "coder/IdMessageCoder.h"
#include "coder/IdMessageEncoderList.h"
#include "message/IdEMailAddress.h"
#include "message/IdGlobal.h"
#include "message/IdHeaderList.h"
#include "message/IdMessageText.h"
#include "platform/CodePage.h"
#include "platform/Streams.h"
#include "platform/Text.h"

// ---------------------------------------------------------------------------------------------
// Parts

TIdMessagePart::TIdMessagePart()
    : partHeaders_(std::make_unique<TIdHeaderList>()),
      extraHeaders_(std::make_unique<TIdHeaderList>()) {}

TIdMessagePart::~TIdMessagePart() = default;

TIdMessagePart& TIdMessagePart::Create(TIdMessageParts& /*parts*/) {
  throw EIdCanNotCreateMessagePart();
}

std::string TIdMessagePart::ContentType() const { return partHeaders_->ValueOf("Content-Type"); }

void TIdMessagePart::SetContentType(const std::string& value) {
  partHeaders_->StoreValue("Content-Type", value);
}

std::string TIdMessagePart::ContentTransfer() const {
  return partHeaders_->ValueOf("Content-Transfer-Encoding");
}

void TIdMessagePart::SetContentTransfer(const std::string& value) {
  partHeaders_->StoreValue("Content-Transfer-Encoding", value);
}

std::string ExtractBareFileName(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  return Utf8ToCodePage(last);
}

TIdAttachment& TIdAttachment::Create(TIdMessageParts& parts, const std::string& path) {
  std::unique_ptr<TIdAttachment> made(new TIdAttachment());
  made->sourcePath_ = path;
  made->bareFileName_ = ExtractBareFileName(path);
  TIdAttachment& attachment = *made;
  parts.AddItem(std::move(made));
  return attachment;
}

std::string TIdAttachment::Disposition() const {
  return PartHeaders().ValueOf("Content-Disposition");
}

void TIdAttachment::SetDisposition(const std::string& value) {
  PartHeaders().StoreValue("Content-Disposition", value);
}

void TIdAttachment::StreamEncodedContent(TStream& dest) const {
  // An attachment is only ever made in a part collection, which always holds a registered entry.
  const auto& parts = static_cast<const TIdMessageParts&>(*Collection());
  std::unique_ptr<TIdMessageEncoder> encoder = parts.EncoderEntry()->WriterClass()(nullptr);
  encoder->SetFilename(bareFileName_);
  encoder->WriteEncodedFile(sourcePath_, dest);
}

TIdText& TIdText::Create(TIdMessageParts& parts) {
  std::unique_ptr<TIdText> made(new TIdText());
  TIdText& text = *made;
  parts.AddItem(std::move(made));
  return text;
}

TIdText& TIdText::Create(TIdMessageParts& parts, const TStringList& lines) {
  TIdText& text = Create(parts);
  text.textLines_ = lines;
  return text;
}

TIdMessageParts::TIdMessageParts(TIdMessage* owner) : TOwnedCollection(owner) {
  SetAttachmentEncoding("MIME");
}

TIdMessagePart* TIdMessageParts::Items(int index) const {
  return static_cast<TIdMessagePart*>(TCollection::Items(index));
}

void TIdMessageParts::SetAttachmentEncoding(const std::string& name) {
  // Fails for an unregistered name before anything changes.
  TIdMessageEncoderInfo* entry = TIdMessageEncoderList::FindEncoderInfo(name);
  encoderEntry_ = entry;
  attachmentEncoding_ = name;
}

void TIdMessageParts::RecountParts() {
  attachmentTotal_ = 0;
  textPartTotal_ = 0;
  relatedPartTotal_ = 0;
  for (int i = 0; i < Count(); ++i) {
    TIdMessagePart* part = Items(i);
    if (dynamic_cast<TIdText*>(part) != nullptr) {
      ++textPartTotal_;
    } else if (dynamic_cast<TIdAttachment*>(part) != nullptr) {
      ++attachmentTotal_;
      if (!part->ExtraHeaders().ValueOf("Content-ID").empty()) ++relatedPartTotal_;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Boundary stack

std::string TIdMIMEBoundary::CurrentBoundary() const {
  return boundaries_.Empty() ? std::string() : boundaries_[0];
}

void TIdMIMEBoundary::PushBoundary(const std::string& boundary) {
  if (!boundaries_.Empty() && SameTextAscii(boundaries_[0], boundary)) {
    newBoundary_ = true;
    return;
  }
  if (!boundary.empty()) {
    boundaries_.Insert(0, boundary);
    newBoundary_ = false;
  }
}

void TIdMIMEBoundary::PopBoundary() {
  if (!boundaries_.Empty()) boundaries_.Delete(0);
}

void TIdMIMEBoundary::Clear() {
  boundaries_.Clear();
  newBoundary_ = false;
}

std::string TIdMIMEBoundary::BoundaryFromContentType(const std::string& contentType) {
  std::string rest = AsciiUpperCase(contentType);
  CutToken(rest, "BOUNDARY=", true);  // without the parameter nothing remains
  if (!rest.empty() && rest[0] == '"') {
    const size_t close = rest.find('"', 1);
    return rest.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  return rest;
}

// ---------------------------------------------------------------------------------------------
// Message

TIdMessage::TIdMessage(TComponent* owner)
    : TIdBaseComponent(owner),
      recipients_(std::make_unique<TIdEMailAddressList>(this)),
      bccList_(std::make_unique<TIdEMailAddressList>(this)),
      ccList_(std::make_unique<TIdEMailAddressList>(this)),
      parts_(std::make_unique<TIdMessageParts>(this)),
      headerLines_(std::make_unique<TIdHeaderList>()),
      from_(std::make_unique<TIdEMailAddressItem>()),
      replyTo_(std::make_unique<TIdEMailAddressList>(this)),
      sender_(std::make_unique<TIdEMailAddressItem>()),
      extraHeaders_(std::make_unique<TIdHeaderList>()),
      receiptRecipient_(std::make_unique<TIdEMailAddressItem>()) {
  // Not virtual here: a derived class is not yet built.
  TIdMessage::ClearMessage();
  encoding_ = meMIME;
}

TIdMessage::~TIdMessage() = default;

void TIdMessage::ClearMessage() {
  ClearHeaderFields();
  ClearBodyContent();
}

void TIdMessage::ClearHeaderFields() {
  ccList_->Clear();
  bccList_->Clear();
  date_ = 0;
  from_->SetText(std::string());
  newsGroups_.Clear();
  organization_.clear();
  references_.clear();
  replyTo_->Clear();
  subject_.clear();
  msgId_.clear();
  utf8Text_ = false;
  recipients_->Clear();
  priority_ = mpNormal;
  receiptRecipient_->SetText(std::string());
  contentType_.clear();
  charSet_.clear();
  contentTransferEncoding_.clear();
  contentDisposition_.clear();
  sender_->SetText(std::string());
  headerLines_->Clear();
  extraHeaders_->Clear();
  boundaryStack_.Clear();
  SetUseNowForDate(true);
}

void TIdMessage::ClearBodyContent() {
  parts_->Clear();
  body_.Clear();
}

void TIdMessage::AdjustHeaderCharset(TTransfer& transfer, char& headerEncoding,
                                     std::string& charSet) {
  if (onInitializeISO_) onInitializeISO_(this, transfer, headerEncoding, charSet);
}

const std::string& TIdMessage::AttachmentEncoding() const { return parts_->AttachmentEncoding(); }

void TIdMessage::SetAttachmentEncoding(const std::string& name) {
  parts_->SetAttachmentEncoding(name);
}

void TIdMessage::SetUseNowForDate(bool value) {
  if (value) {
    date_ = 0;
  } else if (date_ == 0) {
    date_ = Now();
  }
}

void TIdMessage::SetEncoding(TIdMessageEncoding value) {
  encoding_ = value;
  SetAttachmentEncoding(value == meUU ? "UUE" : "MIME");
}

void TIdMessage::SetExtraHeaders(const TStringList& lines) { extraHeaders_->Assign(lines); }

// ---------------------------------------------------------------------------------------------
// Header generation

namespace {

// Whether `value` holds a CR or LF that is not part of a fold (CR LF followed by a space or tab).
bool HoldsLineBreak(const std::string& value) {
  const size_t n = value.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = value[i];
    if (c == '\n') return true;
    if (c == '\r') {
      if (i + 2 >= n || value[i + 1] != '\n' || (value[i + 2] != ' ' && value[i + 2] != '\t')) {
        return true;
      }
      i += 2;
    }
  }
  return false;
}

bool IsBlank(const std::string& text) { return Trim(text).empty(); }

// The name that a refusal shows for a stored header line: what precedes its colon, cut at the
// first control byte.
std::string LineHeaderName(const std::string& line) {
  std::string name;
  for (char c : line) {
    if (c == ':' || static_cast<unsigned char>(c) < ' ') break;
    name += c;
  }
  return name;
}

[[noreturn]] void RefuseHeader(const std::string& name) {
  throw EIdMessageException("Line break in the value of header \"" + name + "\"");
}

void CheckValue(const char* name, const std::string& value) {
  if (HoldsLineBreak(value)) RefuseHeader(name);
}

void CheckMailbox(const char* name, const TIdEMailAddressItem& item) {
  CheckValue(name, item.Name());
  CheckValue(name, item.Address());
}

void CheckMailboxes(const char* name, const TIdEMailAddressList& list) {
  for (int i = 0; i < list.Count(); ++i) CheckMailbox(name, *list.Items(i));
}

// Whether a fold inside `line` is followed by nothing but blanks (a blank line on the wire).
bool HoldsBlankContinuation(const std::string& line) {
  for (size_t at = line.find("\r\n"); at != std::string::npos;) {
    const size_t next = line.find("\r\n", at + 2);
    if (IsBlank(line.substr(at + 2, next == std::string::npos ? next : next - at - 2))) return true;
    at = next;
  }
  return false;
}

// Lines appended to a header block as they are: none may be blank (that would end the block) or
// hold a line break other than a fold whose continuation has text.
void CheckHeaderLines(const TStringList& lines) {
  for (const std::string& line : lines) {
    if (IsBlank(line)) throw EIdMessageException("Blank line among the header lines");
    if (HoldsLineBreak(line) || HoldsBlankContinuation(line)) RefuseHeader(LineHeaderName(line));
  }
}

// A file name that could end a header line or a quoted parameter early.
void CheckFileName(const TIdAttachment& attachment) {
  const std::string& name = attachment.BareFileName();
  bool control = false;
  std::string shown;
  for (char c : name) {
    const bool isControl = static_cast<unsigned char>(c) < ' ';
    control = control || isControl;
    shown += isControl ? '?' : c;
  }
  if (control) {
    throw EIdMessageException("Control character in attachment file name \"" + shown + "\"");
  }
}

void CheckParts(const TIdMessageParts& parts) {
  for (int i = 0; i < parts.Count(); ++i) {
    TIdMessagePart* part = parts.Items(i);
    CheckValue("Content-Type", part->ContentType());
    CheckValue("Content-Transfer-Encoding", part->ContentTransfer());
    CheckHeaderLines(part->ExtraHeaders());
    if (auto* attachment = dynamic_cast<TIdAttachment*>(part)) {
      CheckValue("Content-Disposition", attachment->Disposition());
      CheckFileName(*attachment);
    }
  }
}

// Everything of the message that goes into a header line as given, checked before any of it is
// used, so that a refusal leaves the message as it was.
void CheckMessageValues(const TIdMessage& message) {
  CheckMailbox("From", message.From());
  CheckValue("Subject", message.Subject());
  CheckMailboxes("To", message.Recipients());
  CheckMailboxes("Cc", message.CCList());
  for (const std::string& group : message.NewsGroups()) CheckValue("Newsgroups", group);
  CheckValue("Content-Type", message.ContentType());
  CheckValue("Content-Type", message.CharSet());
  CheckValue("Content-Transfer-Encoding", message.ContentTransferEncoding());
  CheckMailbox("Sender", message.Sender());
  CheckMailboxes("Reply-To", message.ReplyTo());
  CheckValue("Organization", message.Organization());
  CheckMailbox("Disposition-Notification-To", message.ReceiptRecipient());
  CheckValue("References", message.References());
  CheckValue("Message-ID", message.MsgId());
  CheckHeaderLines(message.HeaderLines());
  CheckHeaderLines(message.ExtraHeaders());
  CheckParts(message.Parts());
}

// The entries joined by ","; an entry holding a byte 0-32, a double quote or a comma is quoted
// with its double quotes doubled.
std::string NewsGroupsText(const TStringList& groups) {
  if (groups.Count() == 1 && groups[0].empty()) return "\"\"";
  std::string text;
  for (int i = 0; i < groups.Count(); ++i) {
    const std::string& entry = groups[i];
    if (i > 0) text += ',';
    bool quote = false;
    for (char c : entry) {
      if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == ',') quote = true;
    }
    if (!quote) {
      text += entry;
      continue;
    }
    text += '"';
    for (char c : entry) {
      if (c == '"') text += '"';
      text += c;
    }
    text += '"';
  }
  return text;
}

// Lets the parts' encoder settle the Content-Type for the parts the message has, then adds the
// charset parameter when the message names one.
void PrepareMimeContentType(TIdMessage& message) {
  TIdMessageParts& parts = message.Parts();
  TIdMessagePartCounts counts;
  counts.RelatedPartTotal = parts.RelatedPartTotal();
  counts.AttachmentTotal = parts.AttachmentTotal();
  counts.TextPartTotal = parts.TextPartTotal();
  std::string contentType = message.ContentType();
  parts.EncoderEntry()->PrepareContentType(counts, contentType);
  message.SetContentType(contentType);
  if (!message.CharSet().empty()) {
    const std::string charset = "charset=\"" + message.CharSet() + "\"";
    message.SetContentType(
        message.ContentType().empty() ? charset : message.ContentType() + ";\r\n\t" + charset);
  }
}

// How header words are written: the transfer, the encoding letter and the charset label.
struct HeaderCharset {
  TTransfer transfer = bit8;
  char letter = 'B';
  std::string label;
  // The Body's labels, when the message's only text is its Body and that needs them.
  TIdTextPlan bodyPlan;
};

// Whether writing the message makes up a new identifier: none set, none among its own lines.
bool GetsNewMessageId(const TIdMessage& message) {
  return message.MsgId().empty() && message.HeaderLines().FindHeader("Message-ID") < 0 &&
         message.ExtraHeaders().FindHeader("Message-ID") < 0;
}

// The message's MsgId, else a new identifier unless the stored or extra lines carry one.
void StoreMessageId(TIdHeaderList& h, const TIdMessage& message, const std::string& hostName) {
  if (!message.MsgId().empty()) {
    h.StoreValue("Message-ID", message.MsgId());
  } else if (GetsNewMessageId(message)) {
    h.StoreValue("Message-ID", NewMessageId(message.From().Address(), hostName));
  }
}

// Stores the message's own header fields in their fixed order; the MIME fields only for a MIME
// message.
void StoreMessageHeaders(TIdHeaderList& h, TIdMessage& message, const HeaderCharset& c, bool mime,
                         const std::string& hostName) {
  // Each value starts its line after the name and ": ".
  const auto words = [&c](const char* name, const std::string& text) {
    return EncodeHeaderWords(text, "", c.letter, c.transfer, c.label, std::strlen(name) + 2);
  };
  const auto mailbox = [&c](const char* name, const TIdEMailAddressItem& item) {
    return EncodeMailbox(item, c.letter, c.transfer, c.label, std::strlen(name) + 2);
  };
  const auto mailboxes = [&c](const char* name, const TIdEMailAddressList& list) {
    return EncodeMailboxList(list, c.letter, c.transfer, c.label, std::strlen(name) + 2);
  };
  h.StoreValue("From", mailbox("From", message.From()));
  h.StoreValue("Subject", words("Subject", message.Subject()));
  h.StoreValue("To", mailboxes("To", message.Recipients()));
  h.StoreValue("Cc", mailboxes("Cc", message.CCList()));
  h.StoreValue("Newsgroups", NewsGroupsText(message.NewsGroups()));
  if (c.bodyPlan.Declared()) {
    h.StoreValue("Content-Type", c.bodyPlan.ContentTypeValue());
    h.StoreValue("MIME-Version", "1.0");
    h.StoreValue("Content-Transfer-Encoding", c.bodyPlan.TransferName());
  } else if (mime) {
    h.StoreValue("Content-Type", message.ContentType());
    if (message.Parts().Count() > 0) h.StoreValue("MIME-Version", "1.0");
    h.StoreValue("Content-Transfer-Encoding", message.ContentTransferEncoding());
  }
  h.StoreValue("Sender", message.Sender().Text());
  h.StoreValue("Reply-To", mailboxes("Reply-To", message.ReplyTo()));
  h.StoreValue("Organization", words("Organization", message.Organization()));
  h.StoreValue("Disposition-Notification-To",
               mailbox("Disposition-Notification-To", message.ReceiptRecipient()));
  h.StoreValue("References", message.References());
  h.StoreValue("Date", FormatInternetDate(message.UseNowForDate() ? Now() : message.Date(), false));
  StoreMessageId(h, message, hostName);
  h.StoreValue("X-Priority", std::to_string(static_cast<int>(message.Priority()) + 1));
  h.StoreValue("X-Library", "Hongyan 1.0");
}

}  // namespace

TIdTextPlan SingleBodyPlan(const TIdMessage& message, bool eightBitOffered) {
  const TIdMessageParts& parts = message.Parts();
  const bool single =
      message.Encoding() == meMIME ? parts.Count() == 0 : parts.TextPartTotal() == 0;
  if (!single || !message.ContentType().empty() || !message.CharSet().empty() ||
      !message.ContentTransferEncoding().empty()) {
    return TIdTextPlan();
  }
  return PlanBodyText(message, eightBitOffered);
}

std::unique_ptr<TIdHeaderList> BuildHeaders(TIdMessage& message, bool eightBitOffered,
                                            const std::string& hostName) {
  TIdMessageParts& parts = message.Parts();
  parts.RecountParts();
  if (message.Encoding() == meUU && (parts.RelatedPartTotal() > 0 || parts.TextPartTotal() > 0)) {
    throw EIdMessageException("Invalid Encoding. UU only allows Body and Attachments");
  }
  CheckMessageValues(message);

  const bool mime = message.Encoding() == meMIME;
  if (mime) PrepareMimeContentType(message);

  HeaderCharset charset;
  charset.bodyPlan = SingleBodyPlan(message, eightBitOffered);
  MessageHeaderCharset(message, charset.transfer, charset.letter, charset.label);
  message.AdjustHeaderCharset(charset.transfer, charset.letter, charset.label);

  auto headers = std::make_unique<TIdHeaderList>();
  if (message.HeaderLines().Count() > 0) headers->AddStrings(message.HeaderLines());
  StoreMessageHeaders(*headers, message, charset, mime, hostName);
  if (message.ExtraHeaders().Count() > 0) headers->AddStrings(message.ExtraHeaders());
  return headers;
}

TIdMessageStamp::TIdMessageStamp(TIdMessage& message, const std::string& hostName)
    : message_(message) {
  if (message.UseNowForDate()) {
    message.SetDate(Now());
    dated_ = true;
  }
  if (GetsNewMessageId(message)) {
    message.SetMsgId(NewMessageId(message.From().Address(), hostName));
    identified_ = true;
  }
}

TIdMessageStamp::~TIdMessageStamp() {
  if (dated_) message_.SetUseNowForDate(true);
  if (identified_) message_.SetMsgId(std::string());
}

namespace {

// Whether `domain` can stand in an identifier as it is: letters, digits, "-" and "." only (no
// literal, no blank, no line break), and not empty.
bool FitsMessageId(const std::string& domain) {
  if (domain.empty()) return false;
  for (char c : domain) {
    const bool alnum = (c >= '0' && c <= '9') || (AsciiUpper(c) >= 'A' && AsciiUpper(c) <= 'Z');
    if (!alnum && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

std::string NewMessageId(const std::string& address, const std::string& hostName) {
  const size_t at = address.rfind('@');
  std::string domain = at == std::string::npos ? std::string() : address.substr(at + 1);
  // A domain that could not stand in the identifier gives way to the host name, and a host name
  // that could not either to "localhost".
  if (!FitsMessageId(domain)) domain = FitsMessageId(hostName) ? hostName : "localhost";
  static thread_local std::mt19937_64 random{std::random_device{}()};
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  char unique[64];
  std::snprintf(unique, sizeof unique, "%016" PRIx64 ".%08x.%016" PRIx64,
                static_cast<uint64_t>(micros), static_cast<unsigned>(getpid()),
                static_cast<uint64_t>(random()));
  return "<" + std::string(unique) + "@" + domain + ">";
}
