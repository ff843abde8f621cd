// The identification words of the connect handshake, shared by every client
// and server of this runner (and read by the test peers from this file).
#pragma once
#include <cstdint>

// The client's answer to the greeting: these two words, its length (16), 0.
constexpr uint32_t kHandshakeAnswerWord0 = 0x51B0C0A1u;
constexpr uint32_t kHandshakeAnswerWord1 = 0x0C0FFEE1u;
// The server's reply to a good answer: these two words, its length (12).
constexpr uint32_t kHandshakeReplyWord0 = 0x51B0C0A2u;
constexpr uint32_t kHandshakeReplyWord1 = 0x0C0FFEE2u;
