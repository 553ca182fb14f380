// ML-KEM-768 and X-Wing per second of processor time in @noble/post-quantum
// (the version pinned in tests/node), to set beside veilbox_pq_bench's
// counters (also per processor second): each operation run for about a
// second, three rounds, the median printed.
//   node bench/pq-noble.mjs        (after scripts/install-node-deps.sh)
import { ml_kem768 } from '../tests/node/node_modules/@noble/post-quantum/ml-kem.js';
import { XWing } from '../tests/node/node_modules/@noble/post-quantum/hybrid.js';

function perSecond(fn) {
  const rounds = [];
  for (let r = 0; r < 3; r++) {
    let n = 0;
    const start = process.cpuUsage();
    let elapsed = 0;
    do {
      fn();
      n++;
      const used = process.cpuUsage(start);
      elapsed = (used.user + used.system) / 1e6;
    } while (elapsed < 1);
    rounds.push(n / elapsed);
  }
  return rounds.sort((a, b) => a - b)[1];
}

for (const [name, kem, seed] of [['ML-KEM-768', ml_kem768, 64], ['X-Wing', XWing, 32]]) {
  const keys = kem.keygen(new Uint8Array(seed).fill(1));
  const { cipherText } = kem.encapsulate(keys.publicKey);
  const results = {
    keygen: perSecond(() => kem.keygen(new Uint8Array(seed).fill(2))),
    encaps: perSecond(() => kem.encapsulate(keys.publicKey)),
    decaps: perSecond(() => kem.decapsulate(cipherText, keys.secretKey)),
  };
  console.log(`${name}: ` + Object.entries(results).map(([k, v]) => `${k} ${Math.round(v)}/s`).join(', '));
}
