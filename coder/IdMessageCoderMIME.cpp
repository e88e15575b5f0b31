/*
 * Writes the MIME attachment encoding, each 57-byte line becoming 76 base64 characters and CR LF,
 * and picks the multipart content type from the part counts.
 */
#include "coder/IdMessageCoderMIME.h"

#include "coder/IdCoder3to4.h"

void TIdMessageEncoderMIME::WriteEncoded(TStream& source, TStream& dest) {
  source.SetPosition(0);
  TIdEncoderMIME encoder;
  // Room for the longest line: EncodedLength(57) is 76 characters, plus CR and LF.
  char line[TIdEncoder3to4::EncodedLength(LineBytes) + 2];
  ForEachLine(source, LineBytes, [&](const uint8_t* bytes, size_t count) {
    size_t length = encoder.EncodeBytes(bytes, count, line);
    line[length++] = '\r';
    line[length++] = '\n';
    dest.WriteBuffer(line, static_cast<int64_t>(length));
  });
}

TIdMessageEncoderInfoMIME::TIdMessageEncoderInfoMIME() {
  SetWriterClass(MessageEncoderClassOf<TIdMessageEncoderMIME>());
}

void TIdMessageEncoderInfoMIME::PrepareContentType(const TIdMessagePartCounts& counts,
                                                   std::string& contentType) const {
  // Related parts are checked first, so a message with related parts is multipart/related even
  // when it also has attachments.
  if (counts.RelatedPartTotal > 0) {
    contentType = std::string(R"(multipart/related; type="multipart/alternative"; boundary=")") +
                  RelatedBoundary + "\"";
  } else if (counts.AttachmentTotal > 0) {
    contentType = std::string("multipart/mixed; boundary=\"") + MixedBoundary + "\"";
  } else if (counts.TextPartTotal > 0) {
    contentType = std::string("multipart/alternative; boundary=\"") + MixedBoundary + "\"";
  }
}
