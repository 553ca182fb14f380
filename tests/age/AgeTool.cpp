// A small test program over the age library, so the interop tests run real
// processes in both directions against the age tool:
//   veilbox_age_tool encrypt [-r RECIPIENT]... [-R FILE]... [-p PASSPHRASE] [-w WORK_FACTOR] [-a] IN OUT
//   veilbox_age_tool decrypt [-i FILE]... [-p PASSPHRASE] [-k KEY_PASSPHRASE] IN OUT
//   veilbox_age_tool keygen
// IN and OUT may be "-". On failure prints "error: CODE: message" and exits 1.
// A key file locked with a passphrase takes KEY_PASSPHRASE, when a stanza
// names its key: each time it is asked, "asked: FILE" goes to stderr.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "age/Age.h"

namespace {

// Exit status 2 keeps a bad command line apart from a failed operation, for which Report gives 1.
int Usage()
{
    std::fprintf(stderr, "usage: veilbox_age_tool encrypt|decrypt|keygen [options] IN OUT\n");
    return 2;
}

// The result is the exit status: Encrypt, Decrypt and Keygen return it as their own, and main
// passes it on.
int Report(const age::Status& s)
{
    std::fprintf(stderr, "error: %s: %s\n", age::CodeName(s.code), s.message.c_str());
    return 1;
}

// Binary mode hands the bytes to the parsers unchanged, line ends included. An empty file is a
// success with empty text; a path that does not open gives false and leaves out as it was.
bool ReadText(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

int OpenIn(const std::string& path) { return path == "-" ? 0 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }
// O_TRUNC empties an existing file at once, so callers finish checking their options first. Mode
// 0600 takes effect only when the file is created.
int OpenOut(const std::string& path)
{
    return path == "-" ? 1 : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

// Recipients are parsed before any file is opened, so a bad one leaves an existing OUT untouched.
// After that the order is fixed: Begin, Write for each block read, Finish, close.
int Encrypt(const std::vector<std::string>& args)
{
    age::EncryptOptions options;
    std::optional<age::SecretBytes> passphrase;
    int workFactor = age::kDefaultWorkFactor;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An option without a value falls through to the file names: "IN OUT -r" counts three
        // files and ends in Usage.
        const bool hasValue = i + 1 < args.size();
        if (a == "-r" && hasValue) {
            age::RecipientPtr r;
            // ++i steps onto the value, so args[i] in the error below is the recipient's text and
            // not "-r".
            age::Status s = age::ParseRecipient(args[++i], r);
            if (!s.ok()) return Report(age::Fail(s.code, args[i] + " " + s.message));
            options.recipients.push_back(r);
        } else if (a == "-R" && hasValue) {
            std::string text;
            if (!ReadText(args[++i], text)) return Report(age::Fail(age::Code::Io, "cannot read " + args[i]));
            age::Status s = age::ParseRecipientsFile(text, options.recipients);
            if (!s.ok()) return Report(s);
        } else if (a == "-p" && hasValue) {
            // A later -p replaces an earlier one. The recipient is built after the loop, so -w may
            // stand before or after -p.
            passphrase = age::SecretFrom(args[++i]);
        } else if (a == "-w" && hasValue) {
            workFactor = std::stoi(args[++i]);
        } else if (a == "-a") {
            options.armor = true;
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 2) return Usage();
    if (passphrase) options.recipients.push_back(std::make_shared<age::ScryptRecipient>(*passphrase, workFactor));
    const int in = OpenIn(files[0]);
    const int out = OpenOut(files[1]);
    if (in < 0 || out < 0) return Report(age::Fail(age::Code::Io, std::strerror(errno)));
    age::FdSink sink(out);
    age::Encryptor enc(sink);
    age::Status s = enc.Begin(options);
    if (!s.ok()) return Report(s);
    std::vector<std::uint8_t> buf(1u << 20);
    age::FdSource source(in);
    for (;;) {
        std::size_t got = 0;
        s = source.Read(buf.data(), buf.size(), got);
        if (!s.ok()) return Report(s);
        // Success with zero bytes is the end of input. A short read is fine, since just the got
        // bytes are passed on.
        if (got == 0) break;
        s = enc.Write(buf.data(), got);
        if (!s.ok()) return Report(s);
    }
    // Needed for empty input too, where the loop above writes nothing.
    s = enc.Finish();
    if (!s.ok()) return Report(s);
    // Some file systems report a failed write only at close, so its result decides the exit
    // status. Standard output is left open.
    if (out != 1 && ::close(out) != 0) return Report(age::Fail(age::Code::Io, std::strerror(errno)));
    return 0;
}

// Plain text goes to OUT block by block as the decryptor releases it. If a later chunk is damaged,
// the exit status is 1 but OUT keeps what was written before.
int Decrypt(const std::vector<std::string>& args)
{
    age::DecryptOptions options;
    std::vector<std::string> files;
    // The identity files, read once every option is known.
    std::vector<std::string> identityFiles;
    std::optional<std::string> keyPassphrase;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "-i" && hasValue) {
            identityFiles.push_back(args[++i]);
        } else if (a == "-k" && hasValue) {
            keyPassphrase = args[++i];
        } else if (a == "-p" && hasValue) {
            // Each -p adds one more identity to try, unlike in Encrypt, where the last one wins.
            options.identities.push_back(std::make_shared<age::ScryptIdentity>(age::SecretFrom(args[++i])));
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 2) return Usage();
    for (const std::string& path : identityFiles) {
        std::string text;
        if (!ReadText(path, text)) return Report(age::Fail(age::Code::Io, "cannot read " + path));
        age::IdentitySource from{path, nullptr};
        // Without -k the callback stays null. With it, path and passphrase are captured by value,
        // because Unlock runs after this loop's variables are gone.
        if (keyPassphrase)
            from.passphrase = [path, keyPassphrase](age::SecretBytes& passphrase) {
                std::fprintf(stderr, "asked: %s\n", path.c_str());
                passphrase = age::SecretFrom(*keyPassphrase);
                return age::Status::Ok();
            };
        age::Status s = age::ParseIdentities(text, options.identities, from);
        if (!s.ok()) return Report(s);
    }
    const int in = OpenIn(files[0]);
    const int out = OpenOut(files[1]);
    if (in < 0 || out < 0) return Report(age::Fail(age::Code::Io, std::strerror(errno)));
    age::FdSource source(in);
    age::Decryptor dec(source);
    age::Status s = dec.ReadHeader();
    // Unlock needs the header that ReadHeader parsed; s keeps whichever failure came first.
    if (s.ok()) s = dec.Unlock(options);
    if (!s.ok()) return Report(s);
    std::vector<std::uint8_t> buf(1u << 20);
    age::FdSink sink(out);
    for (;;) {
        std::size_t got = 0;
        s = dec.Read(buf.data(), buf.size(), got);
        if (!s.ok()) return Report(s);
        if (got == 0) break;
        s = sink.Write(buf.data(), got);
        if (!s.ok()) return Report(s);
    }
    if (out != 1 && ::close(out) != 0) return Report(age::Fail(age::Code::Io, std::strerror(errno)));
    return 0;
}

// Standard output gets a whole identity file, with the public key as a comment line. The copy on
// stderr stays visible when stdout is redirected.
int Keygen()
{
    auto id = age::X25519Identity::Generate();
    if (!id) return Report(age::Fail(age::Code::Crypto, "no key"));
    const std::string pub = id->Recipient().Encode();
    const age::SecretText secret = id->Encode();
    // The precision bounds the print by size(), so the secret need not end in a zero byte.
    std::printf("# public key: %s\n%.*s\n", pub.c_str(), static_cast<int>(secret.size()), secret.data());
    std::fprintf(stderr, "Public key: %s\n", pub.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return Usage();
    const std::string command = argv[1];
    // With argc at least 2 the range is valid; it is empty when only the command was given.
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "encrypt") return Encrypt(args);
    if (command == "decrypt") return Decrypt(args);
    if (command == "keygen") return Keygen();
    return Usage();
}
