#pragma once
// How the text of a message travels: the charset that labels it and a transfer encoding that is
// true for its bytes. Text that is 7-bit ASCII with no line over 998 bytes needs no label and is
// written as it is; text with 8-bit bytes is labelled with the MIME name of the code page and
// travels as 8bit where the server takes it, else as quoted-printable (mostly ASCII) or base64
// (mostly not); on Japanese systems the text becomes ISO-2022-JP, which is 7-bit.

#include <string>

#include "message/IdCoderHeader.h"
#include "platform/StringList.h"

class TIdMessage;

enum TIdTextTransfer { ttUnchanged, tt7Bit, tt8Bit, ttQuotedPrintable, ttBase64 };

// Longest line that may travel as it is, line end not counted.
constexpr size_t kMaxWireLine = 998;

// What the writer does with one body of text.
struct TIdTextPlan {
  // ttUnchanged: no content headers needed (ASCII, no long line); the lines go as they are.
  TIdTextTransfer transfer = ttUnchanged;
  // The charset label: the code page's MIME name, or "us-ascii" for 7-bit text that needs a
  // declaration only for a long line.
  std::string charset;
  // Whether the lines are converted to ISO-2022-JP before they are written.
  bool iso2022jp = false;

  bool Declared() const { return transfer != ttUnchanged; }
  // "7bit", "8bit", "quoted-printable" or "base64".
  std::string TransferName() const;
  // "text/plain; charset=<label>".
  std::string ContentTypeValue() const;
};

// The MIME name of the system code page's text: "Big5", "GBK", "ISO-2022-JP" (Shift_JIS text is
// converted), "EUC-KR", "windows-1252".
std::string SystemTextCharset();

// The plan for `lines` (system code page text); `eightBitOffered` when the server takes 8-bit
// message data.
TIdTextPlan PlanText(const TStringList& lines, bool eightBitOffered);
// The same for lines of `message`'s text: UTF-8 text (Utf8Text) is labelled "UTF-8" and never
// converted.
TIdTextPlan PlanMessageText(const TIdMessage& message, const TStringList& lines,
                            bool eightBitOffered);

// The charset of the message's text: "UTF-8" for a UTF-8 message, else SystemTextCharset.
std::string MessageTextCharset(const TIdMessage& message);
// The charset of the message's file names: that of its text, except raw Shift_JIS on Japanese
// systems (only the text is converted to ISO-2022-JP).
std::string FileNameCharset(const TIdMessage& message);
// Transfer mode, encoding letter and label of the message's encoded header words: UTF-8 with "B"
// for a UTF-8 message, else ChooseHeaderCharset.
void MessageHeaderCharset(const TIdMessage& message, TTransfer& transfer, char& letter,
                          std::string& label);

// Which charset the user's text travels in: the code page when it holds all of the text, else
// UTF-8 (tcAuto); or UTF-8 always (tcUtf8).
enum TIdTextCharset { tcAuto, tcUtf8 };
// "auto" or "UTF-8" ("utf8" too), letter case ignored; anything else fails with an
// EIdMessageException naming the accepted values.
TIdTextCharset TextCharsetFromName(const std::string& name);

// Makes the text that the window or the command line put into `message` as UTF-8 (subject,
// organization, address names, Body, text parts) the message's text, and names its attachments by
// the last component of their paths: all of it converted to the code page when the code page
// holds every character and `choice` is tcAuto; otherwise all of it stays UTF-8 and the message
// becomes a UTF-8 message (Utf8Text). No character is ever lost to a "?".
void PrepareMessageText(TIdMessage& message, TIdTextCharset choice);

// The plan for the message's Body, which the writer writes when the message has fewer than two
// text parts. In UU mode the begin lines of the attachments count as part of the text, which is
// never base64 there (the uuencoded lines stay readable inside quoted-printable); on Japanese
// systems 8-bit file names keep the text in Shift_JIS, since a begin line holds the name's bytes.
TIdTextPlan PlanBodyText(const TIdMessage& message, bool eightBitOffered);

// Whether the message, written for a server that offered 8BITMIME, holds 8-bit data: the mail
// transaction then announces BODY=8BITMIME.
bool MessageNeeds8BitMime(const TIdMessage& message);

// The lines as they travel under `plan`, before any transfer encoding: converted to ISO-2022-JP
// when the plan says so, else a copy.
TStringList PlannedLines(const TStringList& lines, const TIdTextPlan& plan);

// `lines` (each ended by CR LF) in base64, in lines of 76 characters.
TStringList Base64TextLines(const TStringList& lines);
