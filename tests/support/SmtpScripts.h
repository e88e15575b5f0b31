#pragma once
// The server's side of the scripted SMTP dialogues that the client, window and sender tests share:
// the greeting, the EHLO reply built from the extensions it announces, and the replies of a
// transaction that the server accepts. Only the peer's script: no part of the client.

#include <initializer_list>
#include <string>

#include "support/ScriptedPeer.h"

inline constexpr char kGreeting[] = "220 peer ESMTP\r\n";

// The EHLO reply of a server that announces `extensions`, one line each after the first:
// EhloReply({"PIPELINING", "HELP"}) is "250-peer\r\n250-PIPELINING\r\n250 HELP\r\n".
inline std::string EhloReply(std::initializer_list<std::string> extensions) {
  std::string reply = extensions.size() == 0 ? "250 peer\r\n" : "250-peer\r\n";
  size_t left = extensions.size();
  for (const std::string& extension : extensions) {
    reply.append(--left == 0 ? "250 " : "250-").append(extension).append("\r\n");
  }
  return reply;
}

// The greeting, then the answer to EHLO announcing `extensions`.
inline PeerScript Introduced(std::initializer_list<std::string> extensions = {}) {
  return PeerScript().Send(kGreeting).Answer(EhloReply(extensions));
}

// MAIL FROM, `recipients` RCPT TO and DATA accepted; the message text is the test's own.
inline PeerScript Envelope(int recipients = 1) {
  PeerScript script;
  script.Answer("250 sender ok\r\n");
  for (int i = 0; i < recipients; ++i) script.Answer("250 rcpt ok\r\n");
  return script.Answer("354 go ahead\r\n");
}

// RSET and the envelope accepted, up to the message text.
inline PeerScript UpToTheText(int recipients = 1) {
  return PeerScript().Answer("250 reset\r\n").Play(Envelope(recipients));
}

// A whole transaction the server accepts: RSET, the envelope, the text.
inline PeerScript Accepting(int recipients = 1) {
  return UpToTheText(recipients).ExpectData().Send("250 queued\r\n");
}
