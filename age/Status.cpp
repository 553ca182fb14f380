/*
 * Maps each status code to a fixed string literal, which callers may keep without copying or
 * freeing.
 */
#include "Status.h"

namespace age {

const char* CodeName(Code code)
{
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a code added without a name.
    switch (code) {
    case Code::Ok: return "ok";
    case Code::Io: return "io";
    case Code::NotAge: return "not-age";
    case Code::Header: return "header";
    case Code::HeaderSize: return "header-size";
    case Code::Armor: return "armor";
    case Code::WorkFactor: return "work-factor";
    case Code::NoIdentity: return "no-identity";
    case Code::WrongPassphrase: return "wrong-passphrase";
    case Code::Payload: return "payload";
    case Code::Truncated: return "truncated";
    case Code::TrailingData: return "trailing-data";
    case Code::BadKey: return "bad-key";
    case Code::Usage: return "usage";
    case Code::Crypto: return "crypto";
    case Code::Cancelled: return "cancelled";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "unknown";
}

}  // namespace age
