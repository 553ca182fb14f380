#include "KeyRing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "Boxes.h"
#include "KeysFrm.h"
#include "Texts.h"
#include "age/KeyKinds.h"
#include "age/ProtectedIdentities.h"
#include "engine/Run.h"
#include "platform/UniqueFd.h"

namespace ui {
namespace {

constexpr std::size_t kKeyFileLimit = 1 << 20;

std::string Bytes(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

QString FromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

const char* KindText(mode_t mode)
{
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a regular file";
}

// A key file's text, read whole into a wiping buffer. Only a regular file is
// read: a named pipe or a device could keep the window waiting for ever.
// The message that refuses it (file: how it is named), or empty.
// othersCanRead, when given, tells whether other users may read the file.
QString ReadKeyFile(const QString& path, const QString& file, age::SecretText& text, bool* othersCanRead = nullptr)
{
    const platform::UniqueFd fd(::open(Bytes(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st {};
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0)
        return KeyFileRefused(file, QStringLiteral("cannot be opened (%1)").arg(QString::fromLocal8Bit(std::strerror(errno))));
    if (!S_ISREG(st.st_mode)) return KeyFileNotRegular(file, QString::fromLatin1(KindText(st.st_mode)));
    if (static_cast<std::uint64_t>(st.st_size) > kKeyFileLimit)
        return KeyFileRefused(file, QStringLiteral("is too large for a key file"));
    if (othersCanRead) *othersCanRead = (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
    // Read straight into the buffer, so that no other copy is made; one byte
    // more than the limit tells a file that grew meanwhile.
    text.resize(kKeyFileLimit + 1);
    std::size_t size = 0;
    for (;;) {
        const ssize_t n = ::read(fd.Get(), text.data() + size, text.size() - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            text.clear();
            return KeyFileRefused(file, QStringLiteral("cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(error))));
        }
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
        if (size == text.size()) {
            text.clear();
            return KeyFileRefused(file, QStringLiteral("is too large for a key file"));
        }
    }
    text.resize(size);
    return QString();
}

// What a key is called in the lists, by the prefix of its text.
QString KindOf(const std::string& text)
{
    const age::KeyKind* kind = age::RecipientKindOf(text);
    return kind ? QString::fromUtf8(kind->name.data(), static_cast<qsizetype>(kind->name.size()))
                : QStringLiteral("key");
}

TRecipientEntry EntryFor(age::RecipientPtr key, const QString& source)
{
    TRecipientEntry e;
    const std::string text = key->Encode();
    e.kind = KindOf(text);
    e.text = FromUtf8(text);
    // An SSH key's comment follows its type and blob.
    if (const age::KeyKind* kind = age::RecipientKindOf(text); kind && kind->ssh) {
        const QStringList fields = e.text.split(QLatin1Char(' '));
        if (fields.size() > 2) {
            e.text = fields[0] + QLatin1Char(' ') + fields[1];
            e.comment = fields.mid(2).join(QLatin1Char(' '));
        }
    }
    e.key = std::move(key);
    e.source = source;
    return e;
}

// The passphrase of a locked key or file, asked when it is needed.
std::function<age::Status(age::SecretBytes&)> Asker(const QString& path, bool identityFile, const std::string& none)
{
    return [path, identityFile, none](age::SecretBytes& passphrase) {
        if (!AskKeyPassphrase(KeyPassphrasePrompt(path, identityFile), passphrase))
            return age::Fail(age::Code::NoIdentity, none);
        return age::Status::Ok();
    };
}

// An identity file protected by a passphrase (an age file): opened, with
// its passphrase asked, only when a file has a stanza it might open, or
// when an encode needs its keys; what it holds is then kept for the session.
class TProtectedFile : public age::Identity {
public:
    TProtectedFile(QString path, age::SecretText text) : path_(std::move(path)), text_(std::move(text)) {}

    age::Status Unwrap(const std::vector<age::Stanza>& stanzas, age::SecretBytes& fileKey) override
    {
        return Unwrap(stanzas, fileKey, age::CancelCheck());
    }
    age::Status Unwrap(const std::vector<age::Stanza>& stanzas, age::SecretBytes& fileKey,
                       const age::CancelCheck& cancelled) override
    {
        fileKey.clear();
        // A file for a passphrase has nothing an identity could open.
        bool keyed = false;
        for (const age::Stanza& st : stanzas) keyed = keyed || st.args.empty() || st.args[0] != "scrypt";
        if (!keyed) return age::Status::Ok();
        if (age::Status s = Open(); !s.ok()) return s;
        for (const age::IdentityPtr& id : inner_) {
            age::Status s = id->Unwrap(stanzas, fileKey, cancelled);
            if (!s.ok() || !fileKey.empty()) return s;
        }
        return age::Status::Ok();
    }
    age::Status Recipients(std::vector<age::RecipientPtr>& out) override
    {
        if (age::Status s = Open(); !s.ok()) return s;
        for (const age::IdentityPtr& id : inner_)
            if (age::Status s = id->Recipients(out); !s.ok()) return s;
        return age::Status::Ok();
    }

private:
    age::Status Open()
    {
        if (!inner_.empty()) return age::Status::Ok();
        const std::string name = Bytes(path_);
        age::IdentitySource source;
        source.name = name;
        source.passphrase = Asker(path_, false,
                                  "the key \"" + name + "\" is locked with a passphrase, and none was given");
        source.filePassphrase =
            Asker(path_, true, "is protected by a passphrase, and none was given");
        std::vector<age::IdentityPtr> found;
        const age::Status s = age::ParseIdentities(age::View(text_), found, source);
        // Any failure ends the run's search, naming the file: a wrong
        // passphrase for it is no wrong passphrase for the file being opened.
        if (!s.ok()) {
            age::Status named = age::Fail(age::Code::NoIdentity, s.message);
            named.file = name;
            return named;
        }
        for (age::IdentityPtr& id : found) inner_.push_back(std::move(id));
        return s;
    }

    QString path_;
    age::SecretText text_;
    std::vector<age::IdentityPtr> inner_;
};

// The name of what an identity file holds, from its keys' recipients.
QString IdentityKind(const std::vector<age::IdentityPtr>& keys)
{
    QStringList kinds;
    for (const age::IdentityPtr& id : keys) {
        std::vector<age::RecipientPtr> own;
        if (!id->Recipients(own).ok()) continue;
        for (const age::RecipientPtr& r : own) {
            const QString kind = KindOf(r->Encode());
            if (!kinds.contains(kind)) kinds << kind;
        }
    }
    QString text = kinds.join(QStringLiteral(", "));
    if (keys.size() > 1) text += QStringLiteral(" (%1 keys)").arg(keys.size());
    return text;
}

KeyFileChooser& ChooserHook()
{
    static KeyFileChooser hook;
    return hook;
}

// The question open now, and whether questions are stopped (a run being
// cancelled) and one was closed or refused since. UI thread only.
struct TAskerState {
    QPointer<TKeyPassphraseForm> open;
    bool stopped = false;
    bool refused = false;
};
TAskerState& Asking()
{
    static TAskerState state;
    return state;
}

}  // namespace

QString TKeyRing::AddRecipientText(const QString& pasted)
{
    const QString text = pasted.trimmed();
    if (text.isEmpty()) return QString();
    // A secret key pasted by mistake is wiped from this copy at least.
    struct Utf8 {
        QByteArray bytes;
        ~Utf8() { age::Wipe(bytes.data(), static_cast<std::size_t>(bytes.size())); }
    } utf8{text.toUtf8()};
    const std::string_view view(utf8.bytes.constData(), static_cast<std::size_t>(utf8.bytes.size()));
    std::vector<age::RecipientPtr> found;
    age::RecipientPtr one;
    age::Status s = age::ParseRecipient(view, one);
    if (s.ok()) {
        found.push_back(std::move(one));
    } else if (text.contains(QLatin1Char('\n'))) {
        // Several lines pasted: read as a recipients file would be, a key
        // that cannot be used refusing them all.
        std::vector<std::string> skipped;
        s = age::ParseRecipientsFile(view, found, &skipped);
        QStringList why;
        for (const std::string& line : skipped) why << FromUtf8(line);
        if (!s.ok()) why << FromUtf8(s.message);
        if (!why.isEmpty()) return PastedLinesRefused(why.join(QStringLiteral("; ")));
    } else {
        // An authorized_keys line: its options first.
        std::vector<std::string> skipped;
        const age::Status line = age::ParseRecipientsFile(view, found, &skipped);
        if (!line.ok() || !skipped.empty()) {
            found.clear();
            if (s.secretKey) return kPastedSecretKey;
            return PastedRecipientRefused(text, FromUtf8(s.message));
        }
    }
    for (age::RecipientPtr& r : found) {
        const std::string encoded = r->Encode();
        const bool listed = std::any_of(recipients_.begin(), recipients_.end(),
                                        [&](const TRecipientEntry& e) { return e.key->Encode() == encoded; });
        if (!listed) recipients_.push_back(EntryFor(std::move(r), QString()));
    }
    return QString();
}

QString TKeyRing::AddRecipientsFile(const QString& path, QStringList* notes)
{
    const QString file = KeyFileName(QStringLiteral("recipients file"), path);
    age::SecretText text;
    if (QString refused = ReadKeyFile(path, file, text); !refused.isEmpty()) return refused;
    std::vector<age::RecipientPtr> found;
    std::vector<std::string> skipped;
    const age::Status s = age::ParseRecipientsFile(age::View(text), found, &skipped);
    QStringList why;
    for (const std::string& line : skipped) why << FromUtf8(line);
    if (!s.ok()) {
        why << FromUtf8(s.message);
        return KeyFileRefused(file, why.join(QStringLiteral("; ")));
    }
    if (notes && !why.isEmpty()) *notes << KeysSkipped(file, why);
    for (age::RecipientPtr& r : found) {
        const std::string encoded = r->Encode();
        const bool listed = std::any_of(recipients_.begin(), recipients_.end(),
                                        [&](const TRecipientEntry& e) { return e.key->Encode() == encoded; });
        if (!listed) recipients_.push_back(EntryFor(std::move(r), path));
    }
    return QString();
}

QString TKeyRing::AddIdentityFile(const QString& path, QStringList* notes)
{
    for (const TIdentityEntry& e : identities_)
        if (e.path == path) return QString();
    const QString file = KeyFileName(QStringLiteral("identity file"), path);
    age::SecretText text;
    bool othersCanRead = false;
    if (QString refused = ReadKeyFile(path, file, text, &othersCanRead); !refused.isEmpty()) return refused;
    const std::string name = Bytes(path);
    TIdentityEntry entry;
    entry.path = path;
    if (age::LooksLikeAgeFile(age::View(text))) {
        // Read now without its passphrase, which only says whether it is
        // one that a passphrase opens; it is opened when a run needs it.
        std::vector<age::IdentityPtr> none;
        const age::Status s = age::ParseIdentities(age::View(text), none, age::IdentitySource{name, nullptr});
        if (s.code != age::Code::NoIdentity) return KeyFileRefused(file, FromUtf8(s.message));
        entry.kind = QStringLiteral("protected identity file");
        entry.keys.push_back(std::make_shared<TProtectedFile>(path, std::move(text)));
    } else {
        age::IdentitySource source;
        source.name = name;
        source.passphrase = Asker(path, false,
                                  "the key \"" + name + "\" is locked with a passphrase, and none was given");
        std::vector<age::IdentityPtr> found;
        const age::Status s = age::ParseIdentities(age::View(text), found, source);
        if (!s.ok()) return KeyFileRefused(file, FromUtf8(s.message));
        entry.kind = IdentityKind(found);
        for (age::IdentityPtr& id : found) entry.keys.push_back(std::move(id));
    }
    identities_.push_back(std::move(entry));
    // Others may have read it already; it is used all the same, as ssh
    // uses a key file, but the user hears of it.
    if (notes && othersCanRead) *notes << IdentityFileExposed(file);
    return QString();
}

void TKeyRing::RemoveRecipient(int index)
{
    if (index >= 0 && index < static_cast<int>(recipients_.size())) recipients_.erase(recipients_.begin() + index);
}

void TKeyRing::RemoveIdentity(int index)
{
    if (index >= 0 && index < static_cast<int>(identities_.size())) identities_.erase(identities_.begin() + index);
}

std::vector<age::RecipientPtr> TKeyRing::Recipients() const
{
    std::vector<age::RecipientPtr> out;
    for (const TRecipientEntry& e : recipients_) out.push_back(e.key);
    return out;
}

std::vector<age::IdentityPtr> TKeyRing::Identities() const
{
    std::vector<age::IdentityPtr> out;
    for (const TIdentityEntry& e : identities_) out.insert(out.end(), e.keys.begin(), e.keys.end());
    return out;
}

QString TKeyRing::CheckEncode() const
{
    std::vector<age::RecipientPtr> all = Recipients();
    for (const TIdentityEntry& e : identities_)
        for (const age::IdentityPtr& id : e.keys)
            if (const age::Status s = id->Recipients(all); !s.ok()) return KeysRefused(FromUtf8(veilbox::Describe(s)));
    if (const age::Status s = age::CheckRecipientsCanShare(all); !s.ok())
        return KeysRefused(FromUtf8(veilbox::Describe(s)));
    return QString();
}

bool AskKeyPassphrase(const QString& prompt, age::SecretBytes& passphrase)
{
    bool given = false;
    auto ask = [&] {
        TAskerState& state = Asking();
        if (state.stopped) {
            state.refused = true;
            return;
        }
        TKeyPassphraseForm form(prompt, QuestionParent());
        state.open = &form;
        given = form.exec() == QDialog::Accepted && form.Take(passphrase) && !state.stopped;
        state.open = nullptr;
    };
    if (QThread::currentThread() == qApp->thread())
        ask();
    else
        QMetaObject::invokeMethod(qApp, ask, Qt::BlockingQueuedConnection);
    return given;
}

void StopKeyPassphrases()
{
    TAskerState& state = Asking();
    state.stopped = true;
    if (state.open) {
        state.refused = true;
        state.open->reject();
    }
}

void AllowKeyPassphrases()
{
    Asking() = TAskerState{};
}

bool KeyPassphraseStopped()
{
    return Asking().refused;
}

void SetKeyFileChooserHook(KeyFileChooser hook)
{
    ChooserHook() = std::move(hook);
}

QString ChooseKeyFile(QWidget* parent, const QString& caption)
{
    if (ChooserHook()) return ChooserHook()(parent, caption);
    // Hidden files shown: keys live in ~/.ssh.
    QFileDialog dialog(parent, caption);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setFilter(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().first();
}

}  // namespace ui
