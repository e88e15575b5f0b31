#pragma once
// The SMTP client on a scripted peer, as the client tests open it.

#include "smtp/IdSMTP.h"
#include "support/ScriptedPeer.h"
#include "support/SmtpScripts.h"

// Starts `peer` and opens `smtp` on it: 127.0.0.1, the peer's bound as the read time-out, and
// "client.test" as the name EHLO gives.
inline void Connect(TIdSMTP& smtp, ScriptedPeer& peer) {
  peer.Start();
  smtp.SetHost("127.0.0.1");
  smtp.SetPort(peer.Port());
  smtp.SetReadTimeout(ScriptedPeer::kBoundMs);
  smtp.SetHeloName("client.test");
  smtp.OpenSession();
}
