#pragma once
// The message component: addresses, subject, body lines, content settings, extra header lines and
// the collection of its parts (text parts and file attachments), plus the header generation that
// turns a message into its header block.

#include <cstdint>
#include <memory>
#include <string>

#include "message/IdCoderHeader.h"
#include "message/IdMessageText.h"
#include "platform/Component.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/StringList.h"

class TIdEMailAddressItem;
class TIdEMailAddressList;
class TIdHeaderList;
class TIdMessage;
class TIdMessageEncoderInfo;
class TIdMessageParts;
class TStream;

// Failures of the message model.
class EIdMessageException : public EIdException {
 public:
  using EIdException::EIdException;
};

class EIdCanNotCreateMessagePart : public EIdMessageException {
 public:
  EIdCanNotCreateMessagePart()
      : EIdMessageException("TIdMessagePart can not be created.  Use descendant classes. ") {}
};

enum TIdMessagePriority { mpHighest, mpHigh, mpNormal, mpLow, mpLowest };
enum TIdMessageEncoding { meMIME, meUU };

// One part of a message: its own header lines (content type, transfer encoding, disposition) and
// extra header lines written after them. Only the descendants TIdText and TIdAttachment are made.
class TIdMessagePart : public TCollectionItem {
 public:
  ~TIdMessagePart() override;
  TIdMessagePart(const TIdMessagePart&) = delete;
  TIdMessagePart& operator=(const TIdMessagePart&) = delete;
  std::string ClassName() const override { return "TIdMessagePart"; }

  // Making a part of this class itself always fails with EIdCanNotCreateMessagePart.
  static TIdMessagePart& Create(TIdMessageParts& parts);

  TIdHeaderList& PartHeaders() { return *partHeaders_; }
  const TIdHeaderList& PartHeaders() const { return *partHeaders_; }
  TIdHeaderList& ExtraHeaders() { return *extraHeaders_; }
  const TIdHeaderList& ExtraHeaders() const { return *extraHeaders_; }

  // The "Content-Type" and "Content-Transfer-Encoding" lines of PartHeaders; an empty value removes
  // the line.
  std::string ContentType() const;
  void SetContentType(const std::string& value);
  std::string ContentTransfer() const;
  void SetContentTransfer(const std::string& value);

 protected:
  TIdMessagePart();

 private:
  std::unique_ptr<TIdHeaderList> partHeaders_;
  std::unique_ptr<TIdHeaderList> extraHeaders_;
};

// A file attached to a message. The file is opened only when the message is written.
class TIdAttachment : public TIdMessagePart {
 public:
  std::string ClassName() const override { return "TIdAttachment"; }

  // Makes an attachment for `path` (the file system's bytes) at the end of `parts`, which owns it.
  static TIdAttachment& Create(TIdMessageParts& parts, const std::string& path);

  // The path that opens the file.
  const std::string& SourcePath() const { return sourcePath_; }
  void SetSourcePath(const std::string& path) { sourcePath_ = path; }
  // The last component of the path, in the system code page: the name the writer announces.
  const std::string& BareFileName() const { return bareFileName_; }
  void SetBareFileName(const std::string& name) { bareFileName_ = name; }

  // The "Content-Disposition" line of PartHeaders.
  std::string Disposition() const;
  void SetDisposition(const std::string& value);

  // Writes the file, encoded by the encoder of the collection's AttachmentEncoding, into `dest`.
  void StreamEncodedContent(TStream& dest) const;

 private:
  TIdAttachment() = default;
  std::string sourcePath_;
  std::string bareFileName_;
};

// The last component of a path ("/" separates folders), converted from UTF-8 to the system code
// page.
std::string ExtractBareFileName(const std::string& path);

// A text part: its lines and content headers.
class TIdText : public TIdMessagePart {
 public:
  std::string ClassName() const override { return "TIdText"; }

  static TIdText& Create(TIdMessageParts& parts);
  static TIdText& Create(TIdMessageParts& parts, const TStringList& lines);

  TStringList& TextLines() { return textLines_; }
  const TStringList& TextLines() const { return textLines_; }
  void SetTextLines(const TStringList& lines) { textLines_ = lines; }

 private:
  TIdText() = default;
  TStringList textLines_;
};

// The parts of a message, in the order they were made, with the attachment encoding they are
// written with and their counts by kind.
class TIdMessageParts : public TOwnedCollection {
 public:
  explicit TIdMessageParts(TIdMessage* owner);
  std::string ClassName() const override { return "TIdMessageParts"; }

  TIdMessagePart* Items(int index) const;

  // The name of the attachment encoding in the encoder registry. Setting an unregistered name fails
  // ("Message encoder not found: <name>") and keeps the previous name and entry.
  const std::string& AttachmentEncoding() const { return attachmentEncoding_; }
  void SetAttachmentEncoding(const std::string& name);
  TIdMessageEncoderInfo* EncoderEntry() const { return encoderEntry_; }

  // Brought up to date only by RecountParts.
  int32_t AttachmentTotal() const { return attachmentTotal_; }
  int32_t TextPartTotal() const { return textPartTotal_; }
  int32_t RelatedPartTotal() const { return relatedPartTotal_; }
  void RecountParts();

 private:
  std::string attachmentEncoding_;
  TIdMessageEncoderInfo* encoderEntry_ = nullptr;
  int32_t attachmentTotal_ = 0;
  int32_t textPartTotal_ = 0;
  int32_t relatedPartTotal_ = 0;
};

// A stack of MIME boundaries, the current one first; used when reading messages.
class TIdMIMEBoundary {
 public:
  std::string CurrentBoundary() const;
  void PushBoundary(const std::string& boundary);
  void PopBoundary();
  void Clear();
  int Count() const { return static_cast<int>(boundaries_.Count()); }
  // Whether the last push met the current boundary again.
  bool NewBoundary() const { return newBoundary_; }

  // The boundary parameter of a content type value, in upper case; empty when there is none.
  static std::string BoundaryFromContentType(const std::string& contentType);

 private:
  TStringList boundaries_;
  bool newBoundary_ = false;
};

// The message component.
class TIdMessage : public TIdBaseComponent {
 public:
  explicit TIdMessage(TComponent* owner = nullptr);
  ~TIdMessage() override;
  TIdMessage(const TIdMessage&) = delete;
  TIdMessage& operator=(const TIdMessage&) = delete;
  std::string ClassName() const override { return "TIdMessage"; }

  // Empties the header fields and the body content; keeps Encoding, AttachmentEncoding, NoEncode,
  // NoDecode and OnInitializeISO.
  virtual void ClearMessage();
  void ClearHeaderFields();
  void ClearBodyContent();

  // Lets OnInitializeISO change the transfer mode, encoding letter and charset label.
  virtual void AdjustHeaderCharset(TTransfer& transfer, char& headerEncoding, std::string& charSet);

  const std::string& AttachmentEncoding() const;
  void SetAttachmentEncoding(const std::string& name);

  TStringList& Body() { return body_; }
  const TStringList& Body() const { return body_; }
  void SetBody(const TStringList& lines) { body_ = lines; }

  TIdEMailAddressList& BccList() { return *bccList_; }
  TIdEMailAddressList& CCList() { return *ccList_; }
  TIdEMailAddressList& Recipients() { return *recipients_; }
  TIdEMailAddressList& ReplyTo() { return *replyTo_; }
  const TIdEMailAddressList& BccList() const { return *bccList_; }
  const TIdEMailAddressList& CCList() const { return *ccList_; }
  const TIdEMailAddressList& Recipients() const { return *recipients_; }
  const TIdEMailAddressList& ReplyTo() const { return *replyTo_; }

  TIdEMailAddressItem& From() { return *from_; }
  TIdEMailAddressItem& Sender() { return *sender_; }
  TIdEMailAddressItem& ReceiptRecipient() { return *receiptRecipient_; }
  const TIdEMailAddressItem& From() const { return *from_; }
  const TIdEMailAddressItem& Sender() const { return *sender_; }
  const TIdEMailAddressItem& ReceiptRecipient() const { return *receiptRecipient_; }

  const std::string& CharSet() const { return charSet_; }
  void SetCharSet(const std::string& value) { charSet_ = value; }
  const std::string& ContentType() const { return contentType_; }
  void SetContentType(const std::string& value) { contentType_ = value; }
  const std::string& ContentTransferEncoding() const { return contentTransferEncoding_; }
  void SetContentTransferEncoding(const std::string& value) { contentTransferEncoding_ = value; }
  const std::string& ContentDisposition() const { return contentDisposition_; }
  void SetContentDisposition(const std::string& value) { contentDisposition_ = value; }

  // 0 means none: the header generation then writes the time of the call.
  TDateTime Date() const { return date_; }
  void SetDate(TDateTime value) { date_ = value; }
  // True exactly when Date is 0. Writing true sets Date to 0; writing false sets Date to the
  // current time when it is 0 and changes nothing otherwise.
  bool UseNowForDate() const { return date_ == 0; }
  void SetUseNowForDate(bool value);

  // Stores the value and sets AttachmentEncoding to "MIME" (meMIME) or "UUE" (meUU).
  TIdMessageEncoding Encoding() const { return encoding_; }
  void SetEncoding(TIdMessageEncoding value);

  TIdHeaderList& ExtraHeaders() { return *extraHeaders_; }
  const TIdHeaderList& ExtraHeaders() const { return *extraHeaders_; }
  void SetExtraHeaders(const TStringList& lines);
  TIdHeaderList& HeaderLines() { return *headerLines_; }
  const TIdHeaderList& HeaderLines() const { return *headerLines_; }

  TStringList& NewsGroups() { return newsGroups_; }
  const TStringList& NewsGroups() const { return newsGroups_; }
  void SetNewsGroups(const TStringList& lines) { newsGroups_ = lines; }

  bool NoEncode() const { return noEncode_; }
  void SetNoEncode(bool value) { noEncode_ = value; }
  bool NoDecode() const { return noDecode_; }
  void SetNoDecode(bool value) { noDecode_ = value; }

  const std::string& Organization() const { return organization_; }
  void SetOrganization(const std::string& value) { organization_ = value; }
  TIdMessagePriority Priority() const { return priority_; }
  void SetPriority(TIdMessagePriority value) { priority_ = value; }
  const std::string& References() const { return references_; }
  void SetReferences(const std::string& value) { references_ = value; }
  const std::string& Subject() const { return subject_; }
  void SetSubject(const std::string& value) { subject_ = value; }
  // Whether the message's text (subject, names, body, text parts, file names) is UTF-8 rather
  // than the code page's: see PrepareMessageText.
  bool Utf8Text() const { return utf8Text_; }
  void SetUtf8Text(bool value) { utf8Text_ = value; }
  // The "Message-ID" value, angle brackets included ("<unique@domain>"); empty means that the
  // header generation makes a new one for each message it builds.
  const std::string& MsgId() const { return msgId_; }
  void SetMsgId(const std::string& value) { msgId_ = value; }

  TIdMessageParts& Parts() { return *parts_; }
  const TIdMessageParts& Parts() const { return *parts_; }
  TIdMIMEBoundary& BoundaryStack() { return boundaryStack_; }

  const TIdInitializeIsoEvent& OnInitializeISO() const { return onInitializeISO_; }
  void SetOnInitializeISO(TIdInitializeIsoEvent handler) { onInitializeISO_ = std::move(handler); }

 private:
  TStringList body_;
  std::unique_ptr<TIdEMailAddressList> recipients_;
  std::unique_ptr<TIdEMailAddressList> bccList_;
  std::unique_ptr<TIdEMailAddressList> ccList_;
  std::unique_ptr<TIdMessageParts> parts_;
  TStringList newsGroups_;
  std::unique_ptr<TIdHeaderList> headerLines_;
  std::unique_ptr<TIdEMailAddressItem> from_;
  std::unique_ptr<TIdEMailAddressList> replyTo_;
  std::unique_ptr<TIdEMailAddressItem> sender_;
  std::unique_ptr<TIdHeaderList> extraHeaders_;
  std::unique_ptr<TIdEMailAddressItem> receiptRecipient_;
  TIdMIMEBoundary boundaryStack_;

  std::string charSet_;
  std::string contentType_;
  std::string contentTransferEncoding_;
  std::string contentDisposition_;
  std::string organization_;
  std::string references_;
  std::string subject_;
  std::string msgId_;
  TDateTime date_ = 0;
  TIdMessageEncoding encoding_ = meMIME;
  TIdMessagePriority priority_ = mpNormal;
  bool noEncode_ = false;
  bool noDecode_ = false;
  bool utf8Text_ = false;
  TIdInitializeIsoEvent onInitializeISO_;
};

// The header block of a message, in a new list the caller owns: recounts the parts, settles the
// content type (which stays in the message), encodes subject, organization and display names, and
// stores every header in its fixed order. A "Message-ID" line follows "Date": MsgId when set,
// else a new identifier (see NewMessageId), unless the stored or extra header lines carry one.
// Refuses, with EIdMessageException naming the header, a value that holds a line break other than a
// fold (CR LF and a space or tab), and an attachment file name that holds a control byte.
//
// A message whose Body is written as the message's only text (no parts in MIME mode; attachments
// only in UU mode) and needs a charset label or a transfer encoding (see PlanBodyText;
// `eightBitOffered` when the server takes 8-bit data) gets "Content-Type: text/plain;
// charset=...", "MIME-Version: 1.0" and its "Content-Transfer-Encoding", unless the message sets
// its own ContentType, CharSet or ContentTransferEncoding.
//
// `hostName` is the name of the machine that writes the message (the caller knows it: the SMTP
// session gives this machine's host name); see NewMessageId.
std::unique_ptr<TIdHeaderList> BuildHeaders(TIdMessage& message, bool eightBitOffered = false,
                                            const std::string& hostName = std::string());

// The labels of the Body when it is the message's single text and the message leaves its content
// fields to the writer (nothing declared otherwise): what BuildHeaders announces and the writer
// follows. Call after BuildHeaders, which settles the content type.
TIdTextPlan SingleBodyPlan(const TIdMessage& message, bool eightBitOffered);

// Holds still, while it lives, what would otherwise change from one writing of the message to the
// next: the date, when the message uses the time of writing, and the Message-ID, when the message
// would get a new one. A send that writes the message twice (once to count its size, once on the
// wire) then writes the same text both times. The message is given back as it was, so that its
// next send gets a date and an identifier of its own. A new identifier is made with `hostName`
// (see NewMessageId).
class TIdMessageStamp {
 public:
  TIdMessageStamp(TIdMessage& message, const std::string& hostName);
  ~TIdMessageStamp();
  TIdMessageStamp(const TIdMessageStamp&) = delete;
  TIdMessageStamp& operator=(const TIdMessageStamp&) = delete;

 private:
  TIdMessage& message_;
  bool dated_ = false;
  bool identified_ = false;
};

// A new message identifier "<unique@domain>": the unique part from the time, the process and a
// random number, each in a fixed number of hex digits; the domain that of `address` (the sender),
// else `hostName`, the name of the machine that writes the message, which the caller hands in
// (message/ knows no network); "localhost" when neither is a plain domain name (letters, digits,
// "-" and "." only).
std::string NewMessageId(const std::string& address, const std::string& hostName);
