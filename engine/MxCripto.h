#pragma once
// TMxCrypto: the encoder component. It carries every setting as a property,
// derives the keys, writes and strips keyed layers, probes files and runs a
// whole encode or decode through its scratch files.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "platform/Component.h"
#include "platform/InOutError.h"
#include "engine/layered/Format.h"
#include "Plan.h"
#include "Run.h"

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
    const std::string& About() const { return about_; }
    void SetAbout(const std::string& value);  // the value is dropped

    const std::string& Owner() const { return owner_; }
    void SetOwner(const std::string& value);

    const std::string& Signature() const { return signature_; }
    void SetSignature(const std::string& value);

    const std::string& OffSet1() const { return offset1_; }
    void SetOffSet1(const std::string& value);
    const std::string& OffSet2() const { return offset2_; }
    void SetOffSet2(const std::string& value);

    const std::string& Password1() const { return password1_; }
    void SetPassword1(const std::string& value);
    const std::string& Password2() const { return password2_; }
    void SetPassword2(const std::string& value);

    const std::string& File_Out() const { return fileOut_; }
    void SetFile_Out(const std::string& value) { fileOut_ = value; }
    const std::string& File_In() const { return fileIn_; }
    void SetFile_In(const std::string& value) { fileIn_ = value; }

    bool Backup() const { return backup_; }
    void SetBackup(bool value) { backup_ = value; }
    const std::string& BackupDir() const { return backupDir_; }
    void SetBackupDir(const std::string& value) { backupDir_ = value; }
    const std::string& BackupFileName() const { return backupFileName_; }
    void SetBackupFileName(const std::string& value) { backupFileName_ = value; }

    // Whether an existing file at File_Out may be replaced (the user agreed
    // to it); a run replaces only the file that bore the name when it began.
    bool ReplaceOutput() const { return replaceOutput_; }
    void SetReplaceOutput(bool value) { replaceOutput_ = value; }
    // The same for an existing file at the backup's name.
    bool ReplaceBackup() const { return replaceBackup_; }
    void SetReplaceBackup(bool value) { replaceBackup_ = value; }

    bool Security() const { return security_; }
    void SetSecurity(bool value) { security_ = value; }
    bool Ehnanced() const { return ehnanced_; }
    void SetEhnanced(bool value) { ehnanced_ = value; }

    // --- Keys ------------------------------------------------------------
    const std::string& Key1() const { return key1_; }
    const std::string& Key2() const { return key2_; }
    // Key bytes: offset character + password character + offset length / 2,
    // the offset used cyclically. Not cut to 6 bytes here.
    static std::string DeriveKey(const std::string& offset, const std::string& password);
    // Six bytes from the first character of OffSet2.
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
    // The state of the file; for a locked file also sets Ehnanced from its
    // marker. veilbox::Probe gives the same without touching the component.
    FileState ProbeFile(const std::string& fileName);
    void ReadMarker(const std::string& fileName);
    std::string ReadOwner(const std::string& fileName);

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
    static constexpr std::size_t ScratchFileCount = 3;
    static const char* const ScratchFiles[ScratchFileCount];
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
    // marker, the padded owner text).
    void Absorb(const veilbox::RunResult& result);

    // --- Progress and cancel ---------------------------------------------
    // Called on the thread that runs Execute: with done 0 when the layer work
    // starts, after each chunk that a layer step reads, and with done == total
    // once the last step has written everything (before the output takes its
    // name). total is the sum of the sizes of every layer step's source; done
    // only grows. Returning false cancels the run. Empty: no progress.
    using ProgressHandler = veilbox::ProgressHandler;
    void SetProgressHandler(ProgressHandler handler) { progress_ = std::move(handler); }
    // Cancels the runs under way in this process; a request while none is
    // under way is dropped. Async-signal-safe: a signal handler may call it.
    static void RequestCancel() noexcept;

private:
    // Writes one layer of the rest of in into out (Layers.cpp).
    void WriteLayer(platform::TFile& in, platform::TFile& out, const std::string& key);

    void BuildSignatureHeads();
    void BuildOwnerField();
    void RecomputeKey1();
    void RecomputeKey2();

    std::string about_;
    std::string owner_;
    std::string signature_;
    std::string offset1_;
    std::string offset2_;
    std::string password1_;
    std::string password2_;
    std::string fileOut_;
    std::string fileIn_;
    bool backup_ = false;
    std::string backupDir_;
    std::string backupFileName_;
    bool security_ = false;
    bool ehnanced_ = false;
    bool replaceOutput_ = true;
    bool replaceBackup_ = false;
    ProgressHandler progress_;

    std::string key1_;
    std::string key2_;
    std::string normalHead_;    // signature + "D"
    std::string enhancedHead_;  // signature + "N"
    std::string ownerField_;    // 21 bytes
};
