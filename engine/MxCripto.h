#pragma once
// TMxCrypto: the encoder component, the top floor of the engine. It carries
// every setting as a property, held as the user's Choice of a run; the keys
// are derived from the settings when read. It writes and strips single keyed
// layers, probes files, and runs a whole encode or decode as Plan + Run.
// Nothing else in the engine depends on it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "platform/Component.h"
#include "platform/InOutError.h"
#include "engine/detail/Chores.h"
#include "engine/layered/Format.h"
#include "engine/Plan.h"
#include "engine/Run.h"

// Result of stripping one layer.
enum LayerResult { lrDone = 1, lrBadKey = 2 };

// What the probe finds at a file name.
enum FileState { stFree = 0, stLocked = 1, stDenied = 2, stMissing = 3 };

class TMxCrypto : public TComponent {
public:
    // The layered format's numbers (engine/layered/Format.h).
    static constexpr std::size_t BlockSize = layered::kBlockSize;
    static constexpr std::size_t HeaderSize = layered::kHeaderSize;
    static constexpr std::size_t MaxKeyLength = layered::kMaxKeyLength;
    static constexpr std::size_t MaxOwnerLength = layered::kMaxOwnerLength;
    static constexpr std::size_t MaxOffsetLength = layered::kMaxOffsetLength;
    static constexpr std::size_t SignatureLength = layered::kSignatureLength;

    explicit TMxCrypto(TComponent* owner);
    ~TMxCrypto() override;

    // --- Settings --------------------------------------------------------
    const std::string& About() const;
    void SetAbout(const std::string& value);  // the value is dropped

    const std::string& Owner() const { return choice_.owner; }
    void SetOwner(const std::string& value);

    const std::string& Signature() const { return choice_.signature; }
    void SetSignature(const std::string& value);

    const std::string& OffSet1() const { return choice_.offset1; }
    void SetOffSet1(const std::string& value);
    const std::string& OffSet2() const { return choice_.offset2; }
    void SetOffSet2(const std::string& value);

    const std::string& Password1() const { return choice_.password1; }
    void SetPassword1(const std::string& value);
    const std::string& Password2() const { return choice_.password2; }
    void SetPassword2(const std::string& value);

    // The output is always named: an empty name is the component's, not
    // the proposal Plan makes for a choice that names none.
    const std::string& File_Out() const { return *choice_.output; }
    void SetFile_Out(const std::string& value) { choice_.output = value; }
    const std::string& File_In() const { return choice_.input; }
    void SetFile_In(const std::string& value) { choice_.input = value; }

    bool Backup() const { return choice_.backup; }
    void SetBackup(bool value) { choice_.backup = value; }
    const std::string& BackupDir() const { return choice_.backupDir; }
    void SetBackupDir(const std::string& value) { choice_.backupDir = value; }
    const std::string& BackupFileName() const { return choice_.backupName; }
    void SetBackupFileName(const std::string& value) { choice_.backupName = value; }

    // Whether an existing file at File_Out may be replaced (the user agreed
    // to it); a run replaces only the file that bore the name when it began.
    bool ReplaceOutput() const { return choice_.replaceOutput; }
    void SetReplaceOutput(bool value) { choice_.replaceOutput = value; }
    // The same for an existing file at the backup's name.
    bool ReplaceBackup() const { return choice_.replaceBackup; }
    void SetReplaceBackup(bool value) { choice_.replaceBackup = value; }

    bool Security() const { return choice_.security; }
    void SetSecurity(bool value) { choice_.security = value; }
    bool Ehnanced() const { return choice_.enhanced; }
    void SetEhnanced(bool value) { choice_.enhanced = value; }

    // --- Keys ------------------------------------------------------------
    // Derived from the offsets and passwords as a run derives them (Plan),
    // each time they are read: no copy of a key outlives its settings.
    std::string Key1() const;
    std::string Key2() const;
    // Key bytes: offset character + password character + offset length / 2,
    // the offset used cyclically. Not cut to 6 bytes here.
    static std::string DeriveKey(const std::string& offset, const std::string& password);
    // Six bytes from the first character of OffSet2 (the middle layer's key).
    std::string MakeMiddleKey() const;
    static std::string MiddleKey(const std::string& offset2);
    // The two key-check bytes of a key; also the keystream's starting state.
    static std::uint8_t KeyCheckA(const std::string& key);
    static std::uint8_t KeyCheckB(const std::string& key);

    // --- Layers ----------------------------------------------------------
    // Writes target as one layer over the whole of source.
    void EncodeLayer(const std::string& source, const std::string& target, const std::string& key);
    // Strips one layer of source into target when the key check passes;
    // on lrBadKey target is not touched.
    LayerResult DecodeLayer(const std::string& source, const std::string& target, const std::string& key);

    // --- Probe -----------------------------------------------------------
    // The state of the file; a locked file also sets Ehnanced from its
    // marker, and a decode keeps that value (the component's callers rely on
    // it). veilbox::Probe reports the same without touching anything.
    FileState ProbeFile(const std::string& fileName);
    // Ehnanced from the marker of a file that carries the signature.
    void ReadMarker(const std::string& fileName);
    std::string ReadOwner(const std::string& fileName) const;

    // --- Chores ----------------------------------------------------------
    // The backup copy of File_In; returns whether a copy was made (true
    // also when Backup is off and nothing was to be done).
    bool BackupInput();
    static void MakeDirectories(const std::string& path);
    static void WipeFile(const std::string& fileName);
    // The same on a file already open.
    static void WipeFile(platform::TFile& file);
    static void RemoveScratchFiles();
    // The scratch files, bare names in the current directory.
    static constexpr std::size_t ScratchFileCount = chores::kScratchFileCount;
    static constexpr const char* const (&ScratchFiles)[chores::kScratchFileCount] = chores::kScratchFiles;
    // Where BackupInput copies File_In: BackupDir followed by BackupFileName.
    std::string BackupTarget() const;

    // --- Pipeline --------------------------------------------------------
    // "c" encodes File_In into File_Out, "d" decodes; any other action does
    // nothing. Outcomes are reported through the information box.
    void Execute(char action);
    // The properties as the user's choice of a run of action, in the
    // current directory; the request Execute(action) runs is its plan.
    veilbox::Choice Chosen(char action) const;
    veilbox::RunRequest Request(char action) const;
    // Takes back what a run learnt that the component keeps (the input's
    // marker, the padded owner text), as Execute does after its run.
    void Absorb(const veilbox::RunResult& result);

    // --- Progress and cancel ---------------------------------------------
    // Called on the thread that runs Execute: with done 0 when the layer work
    // starts, after each chunk that a layer step reads, and with done == total
    // once the last step has written everything (before the output takes its
    // name). total is the sum of the sizes of every layer step's source; done
    // only grows. Returning false cancels the run. Empty: no progress.
    using ProgressHandler = veilbox::ProgressHandler;
    void SetProgressHandler(ProgressHandler handler) { choice_.progress = std::move(handler); }
    // Cancels the runs under way in this process; a request while none is
    // under way is dropped. Async-signal-safe: a signal handler may call it.
    static void RequestCancel() noexcept;

private:
    // Writes one layer of the rest of in into out (Layers.cpp).
    void WriteLayer(platform::TFile& in, platform::TFile& out, const std::string& key);

    // Every setting but About, which is fixed. A choice of no action in
    // particular: Chosen names it.
    veilbox::Choice choice_;
};
