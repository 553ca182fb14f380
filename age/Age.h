#pragma once
// The strong format's whole interface: age v1 files written and read as
// streams, the kinds of key (X25519, passphrases, SSH keys) behind one interface,
// identity files and recognising an age file by its first bytes.
#include "Armor.h"
#include "Decryptor.h"
#include "Encryptor.h"
#include "Io.h"
#include "KeyKinds.h"
#include "Keys.h"
#include "PqKeys.h"
#include "Scrypt.h"
#include "Secret.h"
#include "SshEd25519.h"
#include "SshRsa.h"
#include "Status.h"
#include "Stream.h"
#include "X25519.h"
