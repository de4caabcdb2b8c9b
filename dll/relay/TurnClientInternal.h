// What the allocation's and the peers' halves of the TURN client share.
#pragma once

#include "relay/TurnClient.h"

inline bool TurnDue(uint32_t nowMs, uint32_t atMs) { return static_cast<int32_t>(nowMs - atMs) >= 0; }

// Builds the request of kind (for peer, or a delete when deleting) with a
// fresh transaction id and sends it. False when no id could be drawn or it
// did not fit; the transaction is then idle.
bool BeginRequest(TurnClient* client, TurnTransaction* tx, TurnRequestKind kind, int peer, bool deleting,
                  uint32_t nowMs);
// Sends the transaction's bytes again (the same id) when it is due;
// returns true when it has gone unanswered kTurnSends times and its last
// wait is over.
bool RepeatOrGiveUp(TurnClient* client, TurnTransaction* tx, uint32_t nowMs);
// A 438's fresh nonce (and realm) taken; false when the answer lacks them
// or too many came in a row.
bool TakeStaleNonce(TurnClient* client, const StunView& answer);

// TurnPeers.cpp
void ClearTurnPeers(TurnClient* client);
void OnPeerAnswer(TurnClient* client, int index, const StunView& answer, uint32_t nowMs);
void OnPeerGiveUp(TurnClient* client, int index, uint32_t nowMs);
void TickTurnPeers(TurnClient* client, uint32_t nowMs);
int FindPeerByChannel(const TurnClient& client, uint16_t channel);
