#pragma once
// Quoted-printable, the transfer encoding of text parts: printable ASCII stays as it is, every
// other byte becomes "=" and two upper-case hexadecimal digits, the input's own line breaks stay,
// and a line is broken with a soft line break ("=" and CR LF) as soon as it holds 72 or more
// characters (up to 74 when an escape crosses that mark).

#include "coder/IdCoder3to4.h"

class TIdEncoderQuotedPrintable : public TIdEncoder {
 public:
  explicit TIdEncoderQuotedPrintable(TComponent* owner = nullptr) : TIdEncoder(owner) {}
  std::string ClassName() const override { return "TIdEncoderQuotedPrintable"; }

  // Any maxBytes is accepted. A space or tab is escaped when a CR or LF follows it, and also when
  // it is the last byte of the input, so that no line of the result ends in white space.
  std::string EncodeFromStream(TStream& source, int32_t maxBytes) override;
};
