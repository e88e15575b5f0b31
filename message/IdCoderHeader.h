#pragma once
// Header word encoding: header values that the user types (subject, display names, organization)
// are 8-bit text in the system code page; the words that hold bytes outside printable ASCII are
// written as RFC 2047 encoded words ("=?Big5?B?pKSk5Q==?="), base64 ("B") or quoted-printable
// style ("Q"). Also formats address items and lists for headers, and converts Shift_JIS text to
// ISO-2022-JP for Japanese systems.

#include <cstddef>
#include <functional>
#include <string>

#include "message/IdGlobal.h"

class TComponent;
class TIdEMailAddressItem;
class TIdEMailAddressList;

// How header text is carried. This system chooses bit8 or iso2022jp.
enum TTransfer { bit7, bit8, iso2022jp };

// Lets the message's owner change the transfer mode, the encoding letter and the charset label
// before the headers are built. Receives the sender (the message) first.
using TIdInitializeIsoEvent = std::function<void(TComponent* sender, TTransfer& VTransferHeader,
                                                 char& VHeaderEncoding, std::string& VCharSet)>;

// The 13 characters that must be encoded inside a display name: " ( ) , . : ; < > @ [ \ ]
extern const char* const AddressSpecials;

// Transfer mode, encoding letter and charset label for a locale's character-set class:
//   lcGB2312 "GBK" B bit8; lcBig5 "Big5" B bit8; lcISO2022JP "ISO-2022-JP" B iso2022jp;
//   lcEUCKR "EUC-KR" B bit8; lcISO88591 "windows-1252" Q bit8.
// The labels name the code pages' text truthfully (GBK and windows-1252 hold more than GB2312
// and ISO-8859-1).
void HeaderCharsetOf(TIdLocaleCharset charset, TTransfer& transfer, char& letter,
                     std::string& label);
// The same for this system's locale (SystemLocaleCharset).
void ChooseHeaderCharset(TTransfer& transfer, char& letter, std::string& label);

// The header text of `value`: runs of words that hold bytes 0-31, 127-255 or any of `specials`
// become encoded words of at most 75 characters, separated by CR LF and a tab; other words and
// the separators around a run stay plain. Letter "Q"/"q": quoted-printable style; "8": the text
// unchanged; any other letter: base64, written as given. With transfer iso2022jp the text is
// converted from Shift_JIS first. A double-byte character of the system code page (a UTF-8
// character when the label is "UTF-8") is never split between two encoded words.
//
// The text is meant to start a header line after `lead` columns (the name and ": "): an encoded
// word that begins the text is shortened so that the line keeps to 78 columns. Every ISO-2022-JP
// word holds whole characters and ends back in ASCII, and a plain word over 900 bytes is encoded
// too, so that no line of the folded header passes 998 bytes.
std::string EncodeHeaderWords(const std::string& value, const std::string& specials, char letter,
                              TTransfer transfer, const std::string& label, size_t lead = 0);

// The header text of one mailbox: the address alone without a name; otherwise the name (encoded
// when it holds bytes outside 32-126, else double-quoted with "\" and '"' escaped), a space and
// "<address>".
std::string EncodeMailbox(const TIdEMailAddressItem& item, char letter, TTransfer transfer,
                          const std::string& label, size_t lead = 0);
// The EncodeMailbox texts of the list's items joined by ", "; empty for an empty list.
std::string EncodeMailboxList(const TIdEMailAddressList& list, char letter, TTransfer transfer,
                              const std::string& label, size_t lead = 0);

// `text` converted from Shift_JIS to ISO-2022-JP (half-width katakana widened; bytes without a
// place in ISO-2022-JP dropped).
std::string ConvertToIso2022Jp(const std::string& text);
