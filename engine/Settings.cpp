// Settings, their setters and the keys they derive (the derivation itself is
// the layered format's, engine/layered/Key.cpp).
#include <cstdint>
#include <string>

#include "platform/Information.h"
#include "MxCripto.h"
#include "engine/layered/Key.h"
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
    return layered::DeriveKey(offset, password);
}

std::string TMxCrypto::MakeMiddleKey() const { return MiddleKey(offset2_); }

std::string TMxCrypto::MiddleKey(const std::string& offset2) { return layered::MiddleKey(offset2); }
