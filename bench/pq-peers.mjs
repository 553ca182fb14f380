// Post-quantum operations per second of processor time in the peers pinned
// in tests/node, to set beside veilbox_pq_bench's counters (also per
// processor second): ML-KEM-768 and X-Wing in @noble/post-quantum, and
// typage's own hybrid keys (age-encryption: a recipient derived from an
// identity, a stanza wrapped for it and unwrapped). Each operation runs for
// about a second, three rounds; the median is printed with the spread.
//   node bench/pq-peers.mjs        (after scripts/install-node-deps.sh)
import { ml_kem768 } from '../tests/node/node_modules/@noble/post-quantum/ml-kem.js';
import { XWing } from '../tests/node/node_modules/@noble/post-quantum/hybrid.js';
import { generateHybridIdentity, identityToRecipient } from '../tests/node/node_modules/age-encryption/dist/index.js';
import { HybridIdentity, HybridRecipient } from '../tests/node/node_modules/age-encryption/dist/recipients.js';

async function perSecond(fn) {
  const rounds = [];
  for (let r = 0; r < 3; r++) {
    let n = 0;
    const start = process.cpuUsage();
    let elapsed = 0;
    do {
      await fn();
      n++;
      const used = process.cpuUsage(start);
      elapsed = (used.user + used.system) / 1e6;
    } while (elapsed < 1);
    rounds.push(n / elapsed);
  }
  rounds.sort((a, b) => a - b);
  return rounds;
}

function show(name, results) {
  const text = Object.entries(results).map(([k, [lo, mid, hi]]) =>
    `${k} ${Math.round(mid)}/s (${Math.round(lo)}-${Math.round(hi)})`);
  console.log(`${name}: ${text.join(', ')}`);
}

for (const [name, kem, seed] of [['noble ML-KEM-768', ml_kem768, 64], ['noble X-Wing', XWing, 32]]) {
  const keys = kem.keygen(new Uint8Array(seed).fill(1));
  const { cipherText } = kem.encapsulate(keys.publicKey);
  show(name, {
    keygen: await perSecond(() => kem.keygen(new Uint8Array(seed).fill(2))),
    encaps: await perSecond(() => kem.encapsulate(keys.publicKey)),
    decaps: await perSecond(() => kem.decapsulate(cipherText, keys.secretKey)),
  });
}

// typage: keygen is the recipient from an identity (X-Wing's key derivation
// and the Bech32 text); encaps a stanza wrapped, decaps it unwrapped (each
// with HPKE's key schedule and ChaCha20-Poly1305 over the file key).
const identityText = await generateHybridIdentity();
const recipient = new HybridRecipient(await identityToRecipient(identityText));
const identity = new HybridIdentity(identityText);
const fileKey = new Uint8Array(16).fill(7);
const stanzas = recipient.wrapFileKey(fileKey);
if (identity.unwrapFileKey(stanzas)?.every((b, i) => b === fileKey[i]) !== true) throw Error('typage round trip failed');
show('typage mlkem768x25519', {
  keygen: await perSecond(() => identityToRecipient(identityText)),
  encaps: await perSecond(() => recipient.wrapFileKey(fileKey)),
  decaps: await perSecond(() => identity.unwrapFileKey(stanzas)),
});
