#pragma once
// The composition as a draft in drafts/: a message file other mail tools open, in UTF-8 with its
// header fields unencoded (To, From, Subject), one X-Hongyan-Attachment field per attached file's
// full path, and the body's lines as they were typed:
//   To: mei@example.com.tw
//   From: ming@example.com.tw
//   Subject: 週報
//   X-Hongyan-Attachment: /home/ming/報告.pdf
//   MIME-Version: 1.0
//   Content-Type: text/plain; charset=UTF-8
//   Content-Transfer-Encoding: 8bit
//
//   body...
// Line breaks inside a field are blanks (the window's fields take one line); a path with a line
// break in it is left out, as no header field can hold it.

#include <QString>
#include <QStringList>

#include <string>

struct TDraft {
  QString To;
  QString From;
  QString Subject;
  QString Body;
  QStringList Attachments;
  bool operator==(const TDraft&) const = default;
};

std::string FormatDraft(const TDraft& draft);
// Reads what FormatDraft wrote (any line ends); fields it does not know are passed over.
TDraft ParseDraft(const std::string& message);
