#pragma once
// Outcome of every age operation: a small code and a message for people.
// Nothing in this library throws across its interface (except
// std::bad_alloc).
#include <functional>
#include <string>

namespace age {

enum class Code {
    Ok,
    Io,               // the source or the sink failed
    NotAge,           // the input does not start like an age file
    Header,           // malformed or damaged header, including a wrong header MAC
    HeaderSize,       // a header longer than kMaxHeaderSize: read, or about to be written
    Armor,            // malformed ASCII armor
    WorkFactor,       // an scrypt work factor above the accepted limit
    NoIdentity,       // none of the identities opens the file
    WrongPassphrase,  // the passphrase does not open the file
    Payload,          // a chunk failed authentication
    Truncated,        // the input ends before its final chunk
    TrailingData,     // bytes follow the final chunk
    BadKey,           // a recipient, identity or identity file that cannot be read
    Usage,            // the caller broke the API's order or gave no key
    Crypto,           // libcrypto failed where it should not
    Cancelled,        // the caller's cancel check stopped long work (a locked key's derivation)
};

// A short stable name for a code ("header", "no-identity", ...), for logs
// and test tables.
const char* CodeName(Code code);

struct Status {
    Code code = Code::Ok;
    // The words of the refusal. A refused key's or key file's follow its
    // name ("is not an age secret key"): the caller that knows the name
    // sets it below, and its front makes the sentence from both in one
    // place; no caller completes the words by hand.
    std::string message;
    // The names it concerns, when known: the option or place that gave the
    // key ("-r", "-i"), the key's text as given, the key file as named.
    std::string option;
    std::string key;
    std::string file;
    // Code::BadKey: a secret key given where a public key (a recipient) was
    // asked for.
    bool secretKey = false;

    bool ok() const { return code == Code::Ok; }
    static Status Ok() { return {}; }
};

// Asked between the steps of work that may take long; true stops it, with
// Code::Cancelled. Empty: nothing stops it.
using CancelCheck = std::function<bool()>;

inline Status Fail(Code code, std::string message)
{
    Status s;
    s.code = code;
    s.message = std::move(message);
    return s;
}

}  // namespace age
