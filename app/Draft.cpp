/*
 * Converts a TDraft to and from its draft message text. FormatDraft writes the flattened header
 * fields, the fixed MIME lines, a blank line and the body, all with CR LF ends. ParseDraft splits
 * any line ends, reads fields up to the first empty line and joins the rest of the lines with LF.
 */
#include "app/Draft.h"

#include <string_view>

#include "platform/Text.h"

namespace {

std::string OneLine(const QString& text) {
  QString flat = text;
  for (const QChar lineBreak : {QChar(u'\r'), QChar(u'\n'), QChar(0x2028), QChar(0x2029)}) {
    flat.replace(lineBreak, QChar(u' '));
  }
  return flat.toUtf8().toStdString();
}

void Field(std::string& out, const char* name, const std::string& value) {
  out.append(name).append(": ").append(value).append("\r\n");
}

// The lines of `text`, each without its line end (CR LF, LF or CR).
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    // CR LF counts as one end: "a\r\n\r\nb" gives a, an empty line and b. A final line end adds no
    // empty line.
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

void ReadField(TDraft& draft, const std::string& line) {
  const size_t colon = line.find(':');
  // A line without a colon is ignored; the value may hold further colons, as only the first one
  // splits.
  if (colon == std::string::npos) return;
  const std::string_view name = Trim(std::string_view(line).substr(0, colon));
  const QString value = QString::fromUtf8(Trim(std::string_view(line).substr(colon + 1)));
  if (SameTextAscii(name, "To")) draft.To = value;
  if (SameTextAscii(name, "From")) draft.From = value;
  if (SameTextAscii(name, "Subject")) draft.Subject = value;
  // Names are compared ignoring ASCII case. A repeated To, From or Subject keeps the last value,
  // while attachments accumulate.
  if (SameTextAscii(name, "X-Hongyan-Attachment")) draft.Attachments << value;
}

}  // namespace

std::string FormatDraft(const TDraft& draft) {
  std::string out;
  Field(out, "To", OneLine(draft.To));
  Field(out, "From", OneLine(draft.From));
  Field(out, "Subject", OneLine(draft.Subject));
  for (const QString& path : draft.Attachments) {
    if (path.contains(QChar(u'\r')) || path.contains(QChar(u'\n'))) continue;
    Field(out, "X-Hongyan-Attachment", path.toUtf8().toStdString());
  }
  out +=
      "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
      "Content-Transfer-Encoding: 8bit\r\n\r\n";
  for (const std::string& line : SplitLines(draft.Body.toUtf8().toStdString())) {
    out.append(line).append("\r\n");
  }
  return out;
}

TDraft ParseDraft(const std::string& message) {
  TDraft draft;
  const std::vector<std::string> lines = SplitLines(message);
  size_t i = 0;
  for (; i < lines.size() && !lines[i].empty(); ++i) ReadField(draft, lines[i]);
  QStringList body;
  // ++i steps over the blank separator line; with no blank line, i is already past the end and the
  // body is empty.
  for (++i; i < lines.size(); ++i) body << QString::fromUtf8(lines[i]);
  draft.Body = body.join(QChar(u'\n'));
  return draft;
}
