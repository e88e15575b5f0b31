#include "message/IdMessageText.h"

#include <algorithm>
#include <cstdint>

#include "coder/IdCoder3to4.h"
#include "message/IdCoderHeader.h"
#include "message/IdEMailAddress.h"
#include "message/IdGlobal.h"
#include "message/IdMessage.h"
#include "platform/CodePage.h"
#include "platform/Text.h"

namespace {
constexpr size_t kBase64LineBytes = 57;  // the bytes of one 76-character base64 line
}  // namespace

std::string TIdTextPlan::TransferName() const {
  switch (transfer) {
    case tt8Bit: return "8bit";
    case ttQuotedPrintable: return "quoted-printable";
    case ttBase64: return "base64";
    case ttUnchanged:
    case tt7Bit: break;
  }
  return "7bit";
}

std::string TIdTextPlan::ContentTypeValue() const { return "text/plain; charset=" + charset; }

std::string SystemTextCharset() {
  switch (SystemCodePage()) {
    case 950: return "Big5";
    case 936: return "GBK";
    case 932: return "ISO-2022-JP";
    case 949: return "EUC-KR";
    default: break;
  }
  return "windows-1252";
}

namespace {

// PlanText; with `keepShiftJis` Japanese text stays Shift_JIS (and is labelled so) instead of
// becoming ISO-2022-JP.
TIdTextPlan PlanTextAs(const TStringList& lines, bool eightBitOffered, bool keepShiftJis,
                       bool utf8 = false) {
  TIdTextPlan plan;
  const bool japanese = SystemLocaleCharset() == lcISO2022JP && !keepShiftJis && !utf8;
  size_t total = 0;
  size_t high = 0;
  bool longLine = false;
  for (const std::string& stored : lines) {
    size_t length = stored.size();
    for (unsigned char b : stored) {
      if (b >= 0x80) ++high;
    }
    // The ISO-2022-JP form is what travels; its length decides the long-line rule.
    if (japanese && high > 0) length = ConvertToIso2022Jp(stored).size();
    total += length + 2;
    longLine = longLine || length > kMaxWireLine;
  }
  plan.iso2022jp = japanese && high > 0;
  if (plan.iso2022jp) {
    // Shift_JIS text travels as ISO-2022-JP: 7-bit, unless a line is too long.
    plan.charset = "ISO-2022-JP";
    plan.transfer = longLine ? ttQuotedPrintable : tt7Bit;
    return plan;
  }
  if (high == 0 && !longLine) return plan;
  plan.charset = high == 0      ? "us-ascii"
                 : utf8         ? "UTF-8"
                 : keepShiftJis ? "Shift_JIS"
                                : SystemTextCharset();
  if (high > 0 && !longLine && eightBitOffered) {
    plan.transfer = tt8Bit;
  } else {
    // Quoted-printable takes three bytes for each 8-bit byte, base64 four for every three: base64
    // is the shorter once more than a sixth of the bytes are 8-bit.
    plan.transfer = high * 6 > total ? ttBase64 : ttQuotedPrintable;
  }
  return plan;
}

bool Holds8Bit(const std::string& text) {
  for (unsigned char b : text) {
    if (b >= 0x80) return true;
  }
  return false;
}

}  // namespace

TIdTextPlan PlanText(const TStringList& lines, bool eightBitOffered) {
  return PlanTextAs(lines, eightBitOffered, false);
}

TIdTextPlan PlanBodyText(const TIdMessage& message, bool eightBitOffered) {
  if (message.Encoding() == meUU) {
    // The begin lines of the uuencoded files are part of the text and keep the file names' bytes:
    // they count with it, and on Japanese systems 8-bit names keep the whole text in Shift_JIS.
    TStringList lines = message.Body();
    bool eightBitName = false;
    for (int i = 0; i < message.Parts().Count(); ++i) {
      if (const auto* file = dynamic_cast<const TIdAttachment*>(message.Parts().Items(i))) {
        lines.Add("begin 660 " + file->BareFileName());
        eightBitName = eightBitName || Holds8Bit(file->BareFileName());
      }
    }
    TIdTextPlan plan =
        PlanTextAs(lines, eightBitOffered, eightBitName && SystemLocaleCharset() == lcISO2022JP,
                   message.Utf8Text());
    // Uuencoded lines cannot stand inside base64: a uuencoded message's text is quoted-printable.
    if (plan.transfer == ttBase64) plan.transfer = ttQuotedPrintable;
    return plan;
  }
  return PlanMessageText(message, message.Body(), eightBitOffered);
}

TIdTextPlan PlanMessageText(const TIdMessage& message, const TStringList& lines,
                            bool eightBitOffered) {
  return PlanTextAs(lines, eightBitOffered, false, message.Utf8Text());
}

std::string MessageTextCharset(const TIdMessage& message) {
  return message.Utf8Text() ? "UTF-8" : SystemTextCharset();
}

std::string FileNameCharset(const TIdMessage& message) {
  if (!message.Utf8Text() && SystemLocaleCharset() == lcISO2022JP) return "Shift_JIS";
  return MessageTextCharset(message);
}

void MessageHeaderCharset(const TIdMessage& message, TTransfer& transfer, char& letter,
                          std::string& label) {
  if (!message.Utf8Text()) {
    ChooseHeaderCharset(transfer, letter, label);
    return;
  }
  transfer = bit8;
  letter = 'B';
  label = "UTF-8";
}

TIdTextCharset TextCharsetFromName(const std::string& name) {
  const std::string lower = AsciiLowerCase(name);
  if (lower == "auto") return tcAuto;
  if (lower == "utf-8" || lower == "utf8") return tcUtf8;
  throw EIdMessageException("Unknown charset \"" + name + "\": use auto or UTF-8");
}

namespace {

// Calls `visit` on every text of the message that the user typed; a text is put back when
// `visit` answers true. Attachments are named anew by the last component of their paths.
template <class Visit>
void VisitMessageText(TIdMessage& message, Visit&& visit) {
  const auto text = [&visit](const std::string& value, auto&& set) {
    std::string changed = value;
    if (visit(changed)) set(changed);
  };
  text(message.Subject(), [&](const std::string& v) { message.SetSubject(v); });
  text(message.Organization(), [&](const std::string& v) { message.SetOrganization(v); });
  for (TIdEMailAddressItem* item :
       {&message.From(), &message.Sender(), &message.ReceiptRecipient()}) {
    text(item->Name(), [&](const std::string& v) { item->SetName(v); });
  }
  for (TIdEMailAddressList* list :
       {&message.Recipients(), &message.CCList(), &message.BccList(), &message.ReplyTo()}) {
    for (int i = 0; i < list->Count(); ++i) {
      TIdEMailAddressItem* item = list->Items(i);
      text(item->Name(), [&](const std::string& v) { item->SetName(v); });
    }
  }
  const auto lines = [&text](TStringList& list) {
    for (int i = 0; i < list.Count(); ++i) {
      text(list[i], [&](const std::string& v) { list.Put(i, v); });
    }
  };
  lines(message.Body());
  for (int i = 0; i < message.Parts().Count(); ++i) {
    TIdMessagePart* part = message.Parts().Items(i);
    if (auto* textPart = dynamic_cast<TIdText*>(part)) lines(textPart->TextLines());
    if (auto* file = dynamic_cast<TIdAttachment*>(part)) {
      const std::string& path = file->SourcePath();
      const size_t slash = path.rfind('/');
      std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
      visit(name);
      file->SetBareFileName(name);
    }
  }
}

// Whether the code page holds every character of `utf8`: the text comes back unchanged from it.
bool CodePageHolds(const std::string& utf8) {
  return !Holds8Bit(utf8) || CodePageToUtf8(Utf8ToCodePage(utf8)) == utf8;
}

}  // namespace

void PrepareMessageText(TIdMessage& message, TIdTextCharset choice) {
  bool holds = choice == tcAuto;
  if (holds) {
    VisitMessageText(message, [&holds](std::string& text) {
      holds = holds && CodePageHolds(text);
      return false;
    });
  }
  message.SetUtf8Text(!holds);
  VisitMessageText(message, [holds](std::string& text) {
    if (holds) text = Utf8ToCodePage(text);
    return holds;
  });
}

bool MessageNeeds8BitMime(const TIdMessage& message) {
  // The Body is written only when the message has fewer than two text parts.
  int textParts = 0;
  for (int i = 0; i < message.Parts().Count(); ++i) {
    if (dynamic_cast<const TIdText*>(message.Parts().Items(i)) != nullptr) ++textParts;
  }
  return textParts < 2 && PlanBodyText(message, true).transfer == tt8Bit;
}

TStringList PlannedLines(const TStringList& lines, const TIdTextPlan& plan) {
  if (!plan.iso2022jp) return lines;
  TStringList converted;
  for (const std::string& line : lines) converted.Add(ConvertToIso2022Jp(line));
  return converted;
}

TStringList Base64TextLines(const TStringList& lines) {
  TStringList out;
  std::string pending;
  const auto flush = [&out, &pending](size_t upTo) {
    size_t used = 0;
    while (pending.size() - used >= upTo && pending.size() > used) {
      const size_t n = std::min(kBase64LineBytes, pending.size() - used);
      std::string line;
      AppendBase64(line, reinterpret_cast<const uint8_t*>(pending.data() + used), n);
      out.Add(std::move(line));
      used += n;
    }
    pending.erase(0, used);
  };
  for (const std::string& line : lines) {
    pending += line;
    pending += "\r\n";
    flush(kBase64LineBytes);
  }
  flush(1);
  return out;
}
