#pragma once
// The strong format's whole interface: age v1 files written and read as
// streams, X25519 keys, identity files and recognising an age file by its
// first bytes.
#include "Armor.h"
#include "Decryptor.h"
#include "Encryptor.h"
#include "Io.h"
#include "Keys.h"
#include "Secret.h"
#include "Status.h"
#include "Stream.h"
