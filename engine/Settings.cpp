// Settings and their setters, and the keys read from them (the derivation
// itself is the layered format's, engine/layered/Key.cpp, applied as Plan
// applies it).
#include <string>

#include "platform/Information.h"
#include "engine/MxCripto.h"
#include "engine/layered/Key.h"
#include "engine/Plan.h"
#include "VeilboxDefaults.h"

namespace {

const std::string kAbout = "Veilbox encoder component, version 1.1 (2026)";

// An empty offset would leave the derivation without characters to cycle
// through; the setters never store one, so it can only come from a bad
// build setting.
static_assert(sizeof(VEILBOX_DEFAULT_OFFSET1) > 1 && sizeof(VEILBOX_DEFAULT_OFFSET1) <= 21,
              "VEILBOX_DEFAULT_OFFSET1 must have 1 to 20 characters");
static_assert(sizeof(VEILBOX_DEFAULT_OFFSET2) > 1 && sizeof(VEILBOX_DEFAULT_OFFSET2) <= 21,
              "VEILBOX_DEFAULT_OFFSET2 must have 1 to 20 characters");

// A key has one byte for each character of its password, so a password
// that is too long says so without deriving the key it would give.
void TellIfKeyTooLong(const std::string& password)
{
    if (password.size() > TMxCrypto::MaxKeyLength) platform::ShowInformation("Max 6 char.");
}

}  // namespace

TMxCrypto::TMxCrypto(TComponent* owner) : TComponent(owner)
{
    choice_.output = std::string();
    choice_.owner = "Self";
    choice_.offset1 = VEILBOX_DEFAULT_OFFSET1;
    choice_.offset2 = VEILBOX_DEFAULT_OFFSET2;
    SetPassword1(VEILBOX_DEFAULT_PASSWORD);
    SetPassword2(VEILBOX_DEFAULT_PASSWORD);
}

TMxCrypto::~TMxCrypto() = default;

const std::string& TMxCrypto::About() const { return kAbout; }

void TMxCrypto::SetAbout(const std::string&) {}

void TMxCrypto::SetOwner(const std::string& value)
{
    if (value.size() > MaxOwnerLength) {
        platform::ShowInformation("Max 20 char.");
        choice_.owner = value.substr(0, MaxOwnerLength);
        return;
    }
    choice_.owner = value;
}

void TMxCrypto::SetSignature(const std::string& value)
{
    if (value.size() != SignatureLength) {
        platform::ShowInformation("Insert 5 char.");
        return;
    }
    choice_.signature = value;
}

void TMxCrypto::SetOffSet1(const std::string& value)
{
    std::string offset = value.substr(0, MaxOffsetLength);
    if (offset.empty()) offset = VEILBOX_DEFAULT_OFFSET1;
    if (offset == choice_.offset1) return;
    choice_.offset1 = offset;
    // A new offset is a new key: the password's check is made again.
    SetPassword1(choice_.password1);
}

void TMxCrypto::SetOffSet2(const std::string& value)
{
    std::string offset = value.substr(0, MaxOffsetLength);
    if (offset.empty()) offset = VEILBOX_DEFAULT_OFFSET2;
    if (offset == choice_.offset2) return;
    choice_.offset2 = offset;
    SetPassword2(choice_.password2);
}

void TMxCrypto::SetPassword1(const std::string& value)
{
    choice_.password1 = value;
    TellIfKeyTooLong(value);
}

void TMxCrypto::SetPassword2(const std::string& value)
{
    choice_.password2 = value;
    TellIfKeyTooLong(value);
}

std::string TMxCrypto::Key1() const
{
    return veilbox::DeriveLayerKeys(choice_.password1, choice_.password2, choice_.offset1, choice_.offset2).key1;
}

std::string TMxCrypto::Key2() const
{
    return veilbox::DeriveLayerKeys(choice_.password1, choice_.password2, choice_.offset1, choice_.offset2).key2;
}

std::string TMxCrypto::DeriveKey(const std::string& offset, const std::string& password)
{
    return layered::DeriveKey(offset, password);
}

std::string TMxCrypto::MakeMiddleKey() const { return MiddleKey(choice_.offset2); }

std::string TMxCrypto::MiddleKey(const std::string& offset2) { return layered::MiddleKey(offset2); }
