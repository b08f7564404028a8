#pragma once
// The transfer-encoding codes an outgoing message may carry (0 to 3), checked where it is
// queued and again where it is composed.
#include <string>

namespace velmo {

// False with the user's message when the header or body code is outside 0 to 3.
bool CheckOutgoingEncodings(int headEncoding, int bodyEncoding, std::wstring& errorText);

}  // namespace velmo
