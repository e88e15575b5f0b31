/*
 * Reads and writes the sidecar text: a magic first line, then one "key value" line per field, each
 * value escaped so it holds no line end. FormatQueueFile writes every field in a fixed order;
 * ParseQueueFile takes the lines in any order, unescapes each value, hands it to ReadQueueLine and
 * throws through Damaged on anything it cannot read.
 */
#include "store/QueueFile.h"

#include <charconv>

#include "store/StoreFiles.h"

namespace {

constexpr std::string_view kMagic = "hongyan-queue 1";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

[[noreturn]] void Damaged(const std::string& name, const std::string& why) {
  throw EStoreError("Damaged queue file " + name + ": " + why);
}

// Reads the escapes EscapeStoreValue writes; false on any other backslash sequence.
bool UnescapeStoreValue(std::string_view text, std::string& value) {
  value.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      value += text[i];
      continue;
    }
    // A backslash at the very end has nothing to escape and makes the value bad.
    if (++i >= text.size()) return false;
    switch (text[i]) {
      case '\\': value += '\\'; break;
      case 'n': value += '\n'; break;
      case 'r': value += '\r'; break;
      case 't': value += '\t'; break;
      case 'x': {
        // \x needs two hex digits of either case after it: "\x7F" gives 7 * 16 + 15 = 127.
        if (i + 2 >= text.size()) return false;
        const int high = HexDigit(text[i + 1]);
        const int low = HexDigit(text[i + 2]);
        if (high < 0 || low < 0) return false;
        value += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return true;
}

int64_t ParseNumber(std::string_view text, const std::string& name) {
  int64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // from_chars takes no leading plus or space, the end check refuses trailing bytes, and a
  // negative value is refused as well.
  if (error != std::errc() || end != text.data() + text.size() || number < 0)
    Damaged(name, "bad number '" + std::string(text) + "'");
  return number;
}

void ReadQueueLine(std::string_view key, const std::string& value, const std::string& name,
                   TOutboxEnvelope& envelope, TQueueState& state) {
  if (key == "from") {
    envelope.Sender = value;
  } else if (key == "to") {
    // Each to line adds a recipient; any other key given twice keeps its last value.
    envelope.Recipients.push_back(value);
  } else if (key == "account") {
    envelope.Account = value;
  } else if (key == "attempts") {
    const int64_t attempts = ParseNumber(value, name);
    // The cap keeps the count within int before the cast.
    if (attempts > 1000000) Damaged(name, "bad number '" + value + "'");
    state.Attempts = static_cast<int>(attempts);
  } else if (key == "first-queued") {
    state.FirstQueued = ParseNumber(value, name);
  } else if (key == "last-attempt") {
    state.LastAttempt = ParseNumber(value, name);
  } else if (key == "next-due") {
    state.NextDue = ParseNumber(value, name);
  } else if (key == "last-error") {
    state.LastError = value;
  } else {
    Damaged(name, "unknown key '" + EscapeStoreValue(key) + "'");
  }
}

}  // namespace

std::string EscapeStoreValue(std::string_view value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  for (const char ch : value) {
    // Read as unsigned so bytes of 0x80 and above, such as UTF-8, pass through unchanged instead
    // of counting as control characters.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\r') {
      escaped += "\\r";
    } else if (c == '\t') {
      escaped += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      escaped += "\\x";
      // Two uppercase hex digits per byte: byte 127 becomes \x7F, which UnescapeStoreValue reads
      // back.
      escaped += kHex[c >> 4];
      escaped += kHex[c & 15];
    } else {
      escaped += ch;
    }
  }
  return escaped;
}

std::string FormatQueueFile(const TOutboxEnvelope& envelope, const TQueueState& state) {
  std::string text = std::string(kMagic) + "\n";
  text += "from " + EscapeStoreValue(envelope.Sender) + "\n";
  for (const std::string& recipient : envelope.Recipients)
    text += "to " + EscapeStoreValue(recipient) + "\n";
  text += "account " + EscapeStoreValue(envelope.Account) + "\n";
  text += "attempts " + std::to_string(state.Attempts) + "\n";
  text += "first-queued " + std::to_string(state.FirstQueued) + "\n";
  text += "last-attempt " + std::to_string(state.LastAttempt) + "\n";
  text += "next-due " + std::to_string(state.NextDue) + "\n";
  text += "last-error " + EscapeStoreValue(state.LastError) + "\n";
  return text;
}

void ParseQueueFile(std::string_view text, const std::string& name, TOutboxEnvelope& envelope,
                    TQueueState& state) {
  envelope = TOutboxEnvelope{};
  state = TQueueState{};
  // The outputs are reset first, so nothing from an earlier call survives, and the first line must
  // be exactly the magic.
  if (text.substr(0, kMagic.size() + 1) != std::string(kMagic) + "\n")
    Damaged(name, "not a queue file");
  text.remove_prefix(kMagic.size() + 1);
  bool sawSender = false;
  std::string value;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    // Every line, the last included, must end in LF; a text without its final LF counts as cut
    // short.
    if (end == std::string_view::npos) Damaged(name, "cut short");
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    // The value starts after the first space, so it may hold spaces itself; "from " with nothing
    // after it gives the empty null sender.
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) Damaged(name, "a line without a value");
    if (!UnescapeStoreValue(line.substr(space + 1), value)) Damaged(name, "a bad escape");
    sawSender = sawSender || line.substr(0, space) == "from";
    ReadQueueLine(line.substr(0, space), value, name, envelope, state);
  }
  if (!sawSender) Damaged(name, "no sender");
}
