// Answers for the post-quantum cross-check test, from @noble/post-quantum:
// one request a line on stdin, one answer a line on stdout, all hex.
//   mlkem SEED64 M32 FLIP -> EK DK CT SS SS_OF_CT_WITH_BYTE_FLIP_FLIPPED
//   xwing SEED32 ESEED64  -> PK CT SS SS_DECAPSULATED
import { createInterface } from 'node:readline';
import { ml_kem768 } from '@noble/post-quantum/ml-kem.js';
import { XWing } from '@noble/post-quantum/hybrid.js';

const bytes = (hex) => Uint8Array.from(Buffer.from(hex, 'hex'));
const hex = (b) => Buffer.from(b).toString('hex');

function answer(words) {
  if (words[0] === 'mlkem') {
    const { publicKey, secretKey } = ml_kem768.keygen(bytes(words[1]));
    const { cipherText, sharedSecret } = ml_kem768.encapsulate(publicKey, bytes(words[2]));
    const flipped = Uint8Array.from(cipherText);
    flipped[Number(words[3])] ^= 1;
    return [publicKey, secretKey, cipherText, sharedSecret, ml_kem768.decapsulate(flipped, secretKey)];
  }
  if (words[0] === 'xwing') {
    const { publicKey, secretKey } = XWing.keygen(bytes(words[1]));
    const { cipherText, sharedSecret } = XWing.encapsulate(publicKey, bytes(words[2]));
    return [publicKey, cipherText, sharedSecret, XWing.decapsulate(cipherText, secretKey)];
  }
  throw new Error(`unknown request ${words[0]}`);
}

for await (const line of createInterface({ input: process.stdin })) {
  if (line.trim() === '') continue;
  console.log(answer(line.trim().split(/\s+/)).map(hex).join(' '));
}
