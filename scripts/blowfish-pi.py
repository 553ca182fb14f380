#!/usr/bin/env python3
# Writes age/BlowfishPi.cpp: Blowfish's initial P-array and S-boxes, which are
# the fraction digits of pi in hexadecimal, 32 bits a word (18 + 4 * 256
# words). pi from Machin's formula in integers, with guard bits.
#   python3 scripts/blowfish-pi.py > age/BlowfishPi.cpp
words = 18 + 4 * 256
guard = 64
one = 1 << (words * 32 + guard)


def atan_inv(x):
    total = term = one // x
    n, sign = 1, -1
    while term:
        term //= x * x
        total += sign * (term // (2 * n + 1))
        n, sign = n + 1, -sign
    return total


fraction = (16 * atan_inv(5) - 4 * atan_inv(239) - 3 * one) >> guard
digits = [(fraction >> (32 * (words - 1 - i))) & 0xFFFFFFFF for i in range(words)]
print("// Made by scripts/blowfish-pi.py: the first %d fraction bits of pi, 32 a word." % (words * 32))
print('#include "Blowfish.h"\n\nnamespace age::blowfish {\n')
print("const std::uint32_t kPiWords[%d] = {" % words)
for i in range(0, words, 6):
    print("    " + " ".join("0x%08X," % w for w in digits[i:i + 6]))
print("};\n\n}  // namespace age::blowfish")
