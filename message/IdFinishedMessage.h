#pragma once
// A finished message: one whose header lines and body are the bytes it travels as (a message piped
// into the sendmail mode, or one taken back from the outbox), written out as it stands
// (`NoEncode`), with its envelope set beside it.

#include <string>
#include <vector>

class TIdMessage;

// Fills `message` from `bytes` (CR LF line ends; the header lines up to the first empty line, the
// body after it), to go from `sender` to `recipients`.
void FillFinishedMessage(TIdMessage& message, const std::string& bytes, const std::string& sender,
                         const std::vector<std::string>& recipients);

// The Message-ID a record of the message names: the message's own, or for a finished message its
// header field's value; empty when it has none.
std::string MessageIdOf(const TIdMessage& message);
