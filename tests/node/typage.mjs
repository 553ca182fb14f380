// typage (npm age-encryption) for the post-quantum interop test, one job a
// call:
//   identity                          -> prints a new hybrid identity, then its recipient
//   recipient IDENTITY_FILE           -> prints the recipient of the file's identity line
//   encrypt RECIPIENT IN OUT [armor]  -> an age file of IN for RECIPIENT
//   decrypt IDENTITY_FILE IN OUT      -> IN (binary or armored) opened with the identity
//   opens IDENTITY_FILE FILE...       -> one line a FILE: "ok HEX-OF-PLAIN" or "refused"
import { readFileSync, writeFileSync } from 'node:fs';
import { Encrypter, Decrypter, armor, generateHybridIdentity, identityToRecipient } from 'age-encryption';

const identityIn = (path) =>
  readFileSync(path, 'utf8').split(/\r?\n/).find((l) => l.startsWith('AGE-SECRET-KEY-'));

async function open(identityFile, path) {
  const d = new Decrypter();
  d.addIdentity(identityIn(identityFile));
  let file = readFileSync(path);
  if (file.subarray(0, 10).toString() === '-----BEGIN') file = armor.decode(file.toString());
  return d.decrypt(file);
}

const [job, ...args] = process.argv.slice(2);
if (job === 'identity') {
  const id = await generateHybridIdentity();
  console.log(id);
  console.log(await identityToRecipient(id));
} else if (job === 'recipient') {
  console.log(await identityToRecipient(identityIn(args[0])));
} else if (job === 'encrypt') {
  const e = new Encrypter();
  e.addRecipient(args[0]);
  const sealed = await e.encrypt(readFileSync(args[1]));
  writeFileSync(args[2], args[3] === 'armor' ? armor.encode(sealed) : sealed);
} else if (job === 'decrypt') {
  writeFileSync(args[2], await open(args[0], args[1]));
} else if (job === 'opens') {
  for (const path of args.slice(1)) {
    try {
      console.log(`ok ${Buffer.from(await open(args[0], path)).toString('hex')}`);
    } catch {
      console.log('refused');
    }
  }
} else {
  throw new Error(`unknown job ${job}`);
}
