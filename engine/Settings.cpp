// Settings, their setters and the key derivation.
#include <cstdint>
#include <string>

#include "platform/Information.h"
#include "MxCripto.h"
#include "Plan.h"
#include "VeilboxDefaults.h"

namespace {

const char* const kAbout = "Veilbox encoder component, version 1.1 (2026)";

// An empty offset would leave the derivation without characters to cycle
// through; the setters never store one, so it can only come from a bad
// build setting.
static_assert(sizeof(VEILBOX_DEFAULT_OFFSET1) > 1 && sizeof(VEILBOX_DEFAULT_OFFSET1) <= 21,
              "VEILBOX_DEFAULT_OFFSET1 must have 1 to 20 characters");
static_assert(sizeof(VEILBOX_DEFAULT_OFFSET2) > 1 && sizeof(VEILBOX_DEFAULT_OFFSET2) <= 21,
              "VEILBOX_DEFAULT_OFFSET2 must have 1 to 20 characters");

}  // namespace

TMxCrypto::TMxCrypto(TComponent* owner)
    : TComponent(owner),
      about_(kAbout),
      owner_("Self"),
      signature_(veilbox::kDefaultSignature),
      offset1_(VEILBOX_DEFAULT_OFFSET1),
      offset2_(VEILBOX_DEFAULT_OFFSET2)
{
    SetPassword1(VEILBOX_DEFAULT_PASSWORD);
    SetPassword2(VEILBOX_DEFAULT_PASSWORD);
}

TMxCrypto::~TMxCrypto() = default;

void TMxCrypto::SetAbout(const std::string&) {}

void TMxCrypto::SetOwner(const std::string& value)
{
    if (value.size() > MaxOwnerLength) {
        platform::ShowInformation("Max 20 char.");
        owner_ = value.substr(0, MaxOwnerLength);
        return;
    }
    owner_ = value;
}

void TMxCrypto::SetSignature(const std::string& value)
{
    if (value.size() != SignatureLength) {
        platform::ShowInformation("Insert 5 char.");
        return;
    }
    signature_ = value;
}

void TMxCrypto::SetOffSet1(const std::string& value)
{
    std::string offset = value.substr(0, MaxOffsetLength);
    if (offset.empty()) offset = VEILBOX_DEFAULT_OFFSET1;
    if (offset == offset1_) return;
    offset1_ = offset;
    SetPassword1(password1_);
}

void TMxCrypto::SetOffSet2(const std::string& value)
{
    std::string offset = value.substr(0, MaxOffsetLength);
    if (offset.empty()) offset = VEILBOX_DEFAULT_OFFSET2;
    if (offset == offset2_) return;
    offset2_ = offset;
    SetPassword2(password2_);
}

void TMxCrypto::SetPassword1(const std::string& value)
{
    password1_ = value;
    RecomputeKey1();
}

void TMxCrypto::SetPassword2(const std::string& value)
{
    password2_ = value;
    RecomputeKey2();
}

namespace {

std::string CutKey(std::string key)
{
    if (key.size() > TMxCrypto::MaxKeyLength) {
        platform::ShowInformation("Max 6 char.");
        key.resize(TMxCrypto::MaxKeyLength);
    }
    return key;
}

}  // namespace

void TMxCrypto::RecomputeKey1() { key1_ = CutKey(DeriveKey(offset1_, password1_)); }
void TMxCrypto::RecomputeKey2() { key2_ = CutKey(DeriveKey(offset2_, password2_)); }

std::string TMxCrypto::DeriveKey(const std::string& offset, const std::string& password)
{
    const std::size_t m = offset.size();
    const unsigned h = static_cast<unsigned>(m / 2);
    std::string key(password.size(), '\0');
    for (std::size_t i = 0; i < password.size(); ++i) {
        // Without offset characters only the password takes part.
        const unsigned off = m ? static_cast<std::uint8_t>(offset[i % m]) : 0u;
        key[i] = static_cast<char>((off + static_cast<std::uint8_t>(password[i]) + h) & 0xFFu);
    }
    return key;
}

std::string TMxCrypto::MakeMiddleKey() const { return MiddleKey(offset2_); }

std::string TMxCrypto::MiddleKey(const std::string& offset2)
{
    const unsigned c = static_cast<std::uint8_t>(offset2.at(0));
    const std::uint32_t bits = static_cast<std::uint32_t>(c) << (c % 32);
    const auto v = static_cast<std::int32_t>(bits);
    // Two's-complement negation: the most negative value stays negative.
    const auto a = v >= 0 ? v : static_cast<std::int32_t>(0u - bits);
    std::string t = std::to_string(a);
    if (t.size() >= 6) return t.substr(0, 6);
    // Short texts end with a 0 byte and are filled with 0 bytes to 6.
    t.resize(6, '\0');
    return t;
}
